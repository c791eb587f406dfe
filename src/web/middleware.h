// What wraps a route table: the loopback test of a request's peer and the
// security headers every reply carries.
#pragma once

#include <string>
#include <string_view>

#include "web/http_server.h"

namespace cardora::web {

// True when the connection's own peer (never a forwarding header) is a
// loopback address: 127.0.0.0/8, ::1, or IPv4 loopback written in IPv6 form.
// An address with a zone, without a port, or that does not parse is not.
bool Loopback(const Request& req);
bool LoopbackAddr(std::string_view remoteAddr);
// The same test for a bare IP text (no port).
bool IsLoopbackIP(std::string_view host);

// X-Content-Type-Options, X-Frame-Options and Referrer-Policy on every reply.
Handler WithSecurityHeaders(Handler next);

}  // namespace cardora::web
