#include "web/origin.h"

namespace cardora::web {

std::string RequestOrigin(const Request& req, bool https) {
  std::string_view host = req.Header("Host");
  std::string origin;
  origin.reserve(8 + host.size());
  origin += https ? "https://" : "http://";
  origin += host;
  return origin;
}

}  // namespace cardora::web
