// The framing checks of a request, as pure functions of its header: what
// the listener refuses before it reads further, and the path and target
// forms it serves.
#pragma once

#include <string>
#include <string_view>

#include <boost/beast/http/fields.hpp>

namespace cardora::web {

namespace http = boost::beast::http;

// Percent-decodes a path; false on a malformed escape.
bool DecodePath(std::string_view raw, std::string& out);

// A Host value as RFC 3986 writes an authority's host and port: a name or
// an IPv4 address (unreserved, percent escapes, sub-delims) or a bracketed
// IPv6 literal, then ":" and a port. Empty is allowed (a target without an
// authority).
bool ValidHost(std::string_view host);

// Why a request's framing or host is not to be trusted, or empty (RFC 9112
// sections 3.2 and 6). The server implements no transfer coding but chunked:
// a Transfer-Encoding other than a single "chunked", beside a Content-Length
// or in HTTP/1.0 leaves the body's length to guesswork (a proxy in front
// may have read another length: the rest would be taken for the next
// request). An HTTP/1.1 request names exactly one Host, and no request two.
// `chunked`: the parser reads the body as chunked (it must agree); `version`
// is the request's (11 for HTTP/1.1).
std::string_view FramingFault(const http::fields& fields, unsigned version, bool chunked);

// A target in absolute form ("http://host:port/path?query") as the origin
// form and the host it names; false when it is not in that form, or names
// no host, or user information. The scheme is compared without case.
bool SplitAbsoluteTarget(std::string_view target, std::string& origin, std::string& host);

}  // namespace cardora::web
