/*
 * Parses and checks listener addresses and the host names for the administrator's sign-in.
 * validateListener, controlAddress and the default branch of adminSignInHosts share splitHostPort,
 * which strips IPv6 brackets, and validPort, while adminSignInHost parses on its own because its
 * port is optional. Address literals are recognised with inet_pton alone, so no name is looked up.
 * The functions keep no state between calls.
 */
#include "config/listeners.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cstring>

#include <fmt/format.h>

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
  // The last colon separates the port: "[::1]:80" gives "[::1]" and "80". Without a port, "[::1]"
  // splits inside the brackets to "[:" and is refused below.
  size_t colon = addr.rfind(':');
  if (colon == std::string_view::npos) return false;
  std::string_view host = addr.substr(0, colon);
  std::string_view port = addr.substr(colon + 1);
  if (!host.empty() && host.front() == '[') {
    // A lone "[" ends here too, so the host has at least two characters when both brackets are cut
    // off.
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

bool validPort(std::string_view port) {
  // Five digits at most keep std::stoi within int; longer, empty or non-digit text becomes 0 and
  // fails the range.
  bool digits = !port.empty() && port.size() <= 5;
  for (char c : port) digits = digits && c >= '0' && c <= '9';
  const int n = digits ? std::stoi(std::string(port)) : 0;
  return n >= 1 && n <= 65535;
}

// A DNS name or an IPv4 address: dot-separated labels of letters, digits
// and inner hyphens, each 1 to 63 characters, at most 253 in all.
bool hostName(std::string_view host) {
  if (host.empty() || host.size() > 253) return false;
  size_t start = 0;
  while (true) {
    const size_t dot = host.find('.', start);
    const std::string_view label = host.substr(start, dot == std::string_view::npos ? dot : dot - start);
    // The empty test comes first because front() and back() need a character. A trailing dot
    // leaves an empty last label, so "club.example." is refused.
    if (label.empty() || label.size() > 63 || label.front() == '-' || label.back() == '-') return false;
    for (char c : label) {
      const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
      if (!ok) return false;
    }
    if (dot == std::string_view::npos) return true;
    start = dot + 1;
  }
}

bool unspecifiedHost(const std::string& host) {
  if (host.empty()) return true;
  in_addr v4;
  if (::inet_pton(AF_INET, host.c_str(), &v4) == 1) return v4.s_addr == 0;
  in6_addr v6;
  return ::inet_pton(AF_INET6, host.c_str(), &v6) == 1 && IN6_IS_ADDR_UNSPECIFIED(&v6);
}

}  // namespace

base::Result<void> validateListener(std::string_view addr) {
  HostPort hp;
  if (!splitHostPort(addr, hp)) return base::Fail("invalid listener address " + base::Quote(addr));
  if (!validPort(hp.port)) return base::Fail("listener port must be between 1 and 65535");
  return {};
}

base::Result<std::string> controlAddress(std::string_view addr) {
  if (auto r = validateListener(addr); !r) return std::unexpected(r.error());
  HostPort hp;
  if (!splitHostPort(addr, hp) || hp.port.empty()) return base::Fail("invalid control listener address");
  // The name must be exactly "localhost" in lower case; an empty host matches neither test and is
  // refused.
  if (hp.host == "localhost" || loopbackLiteral(hp.host)) return std::string(addr);
  return base::Fail("control listener must bind to loopback");
}

base::Result<std::string> adminSignInHost(std::string_view entry) {
  std::string_view host = entry;
  std::string_view port;
  bool ok = true;
  if (host.starts_with('[')) {
    // [v6] or [v6]:port
    const size_t close = host.find(']');
    ok = close != std::string_view::npos;
    if (ok) {
      const std::string_view rest = host.substr(close + 1);
      in6_addr v6;
      ok = ::inet_pton(AF_INET6, std::string(host.substr(1, close - 1)).c_str(), &v6) == 1 &&
           (rest.empty() || (rest.front() == ':' && validPort(rest.substr(1))));
    }
  } else {
    // The first colon ends the host, so a bare "::1" leaves the port ":1" and fails.
    if (const size_t colon = host.find(':'); colon != std::string_view::npos) {
      port = host.substr(colon + 1);
      host = host.substr(0, colon);
      ok = validPort(port);
    }
    ok = ok && hostName(host);
  }
  if (!ok) {
    return base::Fail(fmt::format("{} is not a host name with an optional port, such as \"club.example\" or "
                                  "\"club.example:8443\"",
                                  base::Quote(entry)));
  }
  return base::ToLowerASCII(entry);
}

std::vector<std::string> adminSignInHosts(std::string_view listener, const std::vector<std::string>& configured) {
  std::vector<std::string> out;
  if (!configured.empty()) {
    // Configured entries replace the defaults entirely and are not checked again here.
    for (const std::string& entry : configured) out.push_back(base::ToLowerASCII(entry));
    return out;
  }
  HostPort hp;
  if (!splitHostPort(listener, hp) || !validPort(hp.port)) return out;
  out = {"127.0.0.1:" + hp.port, "localhost:" + hp.port, "[::1]:" + hp.port};
  if (!unspecifiedHost(hp.host)) {
    std::string own = base::ToLowerASCII(hp.host);
    // splitHostPort removed the brackets, so a colon can only mean IPv6 and they go back on.
    if (own.find(':') != std::string::npos) own = "[" + own + "]";
    own += ":" + hp.port;
    if (std::find(out.begin(), out.end(), own) == out.end()) out.push_back(std::move(own));
  }
  return out;
}

}  // namespace cardora::config
