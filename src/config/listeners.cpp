#include "config/listeners.h"

#include <arpa/inet.h>

#include <cstring>

#include "base/text.h"

namespace cardora::config {
namespace {

struct HostPort {
  std::string host;
  std::string port;
};

// Splits like a "host:port" listener address: the host may be empty or a
// bracketed IPv6 literal; the port is whatever follows the last colon.
bool splitHostPort(std::string_view addr, HostPort& out) {
  size_t colon = addr.rfind(':');
  if (colon == std::string_view::npos) return false;
  std::string_view host = addr.substr(0, colon);
  std::string_view port = addr.substr(colon + 1);
  if (!host.empty() && host.front() == '[') {
    if (host.back() != ']') return false;
    host = host.substr(1, host.size() - 2);
    if (host.find('[') != std::string_view::npos || host.find(']') != std::string_view::npos) return false;
  } else {
    if (host.find(':') != std::string_view::npos) return false;  // IPv6 needs brackets
    if (host.find('[') != std::string_view::npos || host.find(']') != std::string_view::npos) return false;
    if (port.find('[') != std::string_view::npos || port.find(']') != std::string_view::npos) return false;
  }
  out.host = std::string(host);
  out.port = std::string(port);
  return true;
}

bool loopbackLiteral(const std::string& host) {
  in_addr v4;
  if (::inet_pton(AF_INET, host.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
  in6_addr v6;
  if (::inet_pton(AF_INET6, host.c_str(), &v6) == 1) {
    if (IN6_IS_ADDR_LOOPBACK(&v6)) return true;
    if (IN6_IS_ADDR_V4MAPPED(&v6)) return v6.s6_addr[12] == 127;
    return false;
  }
  return false;
}

}  // namespace

base::Result<void> validateListener(std::string_view addr) {
  HostPort hp;
  if (!splitHostPort(addr, hp)) return base::Fail("invalid listener address " + base::Quote(addr));
  bool digits = !hp.port.empty() && hp.port.size() <= 5;
  for (char c : hp.port) digits = digits && c >= '0' && c <= '9';
  int port = digits ? std::stoi(hp.port) : 0;
  if (port < 1 || port > 65535) return base::Fail("listener port must be between 1 and 65535");
  return {};
}

base::Result<std::string> controlAddress(std::string_view addr) {
  if (auto r = validateListener(addr); !r) return std::unexpected(r.error());
  HostPort hp;
  if (!splitHostPort(addr, hp) || hp.port.empty()) return base::Fail("invalid control listener address");
  if (hp.host == "localhost" || loopbackLiteral(hp.host)) return std::string(addr);
  return base::Fail("control listener must bind to loopback");
}

}  // namespace cardora::config
