// The origin a request was made to, as the same-origin tests compare it
// with the browser's Origin header.
#pragma once

#include <string>

#include "web/http_server.h"

namespace cardora::web {

// "https://" + Host when `https` (the caller's test of the connection and its
// trusted proxies), else "http://" + Host.
std::string RequestOrigin(const Request& req, bool https);

}  // namespace cardora::web
