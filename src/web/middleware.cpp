#include "web/middleware.h"

#include <boost/asio/ip/address.hpp>

namespace cardora::web {

bool IsLoopbackIP(std::string_view host) {
  if (host.find('%') != std::string_view::npos) return false;
  boost::system::error_code ec;
  auto addr = boost::asio::ip::make_address(std::string(host), ec);
  if (ec) return false;
  if (addr.is_v4()) return addr.to_v4().is_loopback();
  auto v6 = addr.to_v6();
  if (v6.is_loopback()) return true;
  if (v6.is_v4_mapped()) {
    return boost::asio::ip::make_address_v4(boost::asio::ip::v4_mapped, v6).is_loopback();
  }
  return false;
}

bool LoopbackAddr(std::string_view remoteAddr) {
  std::string host, port;
  if (!SplitHostPort(remoteAddr, host, port)) return false;
  return IsLoopbackIP(host);
}

bool Loopback(const Request& req) { return LoopbackAddr(req.remoteAddr); }

Handler WithSecurityHeaders(Handler next) {
  return [next = std::move(next)](const Request& req, Response& res) {
    next(req, res);
    // Set once the handler is done, so that whatever it set for them, every
    // reply carries them as set here, after its other fields.
    res.Set("X-Content-Type-Options", "nosniff");
    res.Set("X-Frame-Options", "DENY");
    res.Set("Referrer-Policy", "no-referrer");
  };
}

}  // namespace cardora::web
