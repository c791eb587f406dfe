/*
 * Turns a listener address into a URL a browser can open, rewriting the host only where it cannot
 * stand in a URL as written.
 */
#include "server/open_url.h"

#include <fmt/format.h>

#include "location/ip.h"
#include "web/http_server.h"

namespace cardora::server {

std::string OpenURL(std::string_view addr) {
  std::string host, port;
  if (!web::SplitHostPort(addr, host, port)) return fmt::format("http://{}", addr);
  const size_t zone = host.find('%');
  // The zone is cut off before parsing; without one, substr(0, npos) keeps the whole host.
  const location::IPAddr ip = location::IPAddr::Parse(std::string_view(host).substr(0, zone));
  // A listener on every address answers on loopback too.
  if (host.empty() || (zone == std::string::npos && ip.Unmap().IsUnspecified())) return fmt::format("http://localhost:{}", port);
  if (host.find(':') == std::string::npos) return fmt::format("http://{}:{}", host, port);
  // A bare % would begin a percent escape, so fe80::1%eth0 becomes fe80::1%25eth0.
  if (zone != std::string::npos) host.replace(zone, 1, "%25");
  return fmt::format("http://[{}]:{}", host, port);
}

}  // namespace cardora::server
