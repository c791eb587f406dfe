/*
 * Builds the origin a request was addressed to from its Host header and tests a given origin text
 * against it.
 */
#include "web/origin.h"

#include "base/text.h"

namespace cardora::web {

std::string RequestOrigin(const Request& req, bool https) {
  std::string_view host = req.Header("Host");
  std::string origin;
  origin.reserve(8 + host.size());
  origin += https ? "https://" : "http://";
  origin += host;
  return origin;
}

bool IsRequestOrigin(std::string_view origin, const Request& req, bool https) {
  const size_t scheme = origin.find("://");
  if (scheme == std::string_view::npos) return false;
  if (size_t end = origin.find_first_of("/?#", scheme + 3); end != std::string_view::npos) {
    origin = origin.substr(0, end);
  }
  return base::EqualFoldASCII(origin, RequestOrigin(req, https));
}

}  // namespace cardora::web
