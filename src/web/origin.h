// The origin a request was made to, as the same-origin tests compare it
// with the browser's Origin header.
#pragma once

#include <string>
#include <string_view>

#include "web/http_server.h"

namespace cardora::web {

// "https://" + Host when `https` (the caller's test of the connection and its
// trusted proxies), else "http://" + Host.
std::string RequestOrigin(const Request& req, bool https);

// True when `origin` (an Origin header) names RequestOrigin(req, https):
// the same scheme, host and port, compared without regard to case (as URL
// schemes and host names are). A path after them, which browsers never
// send, is not compared; "null" and a text with no scheme name no origin.
bool IsRequestOrigin(std::string_view origin, const Request& req, bool https);

}  // namespace cardora::web
