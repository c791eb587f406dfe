// The address the start-up listing invites the operator to open: the public
// listener's `addr` as a plain-HTTP URL that a browser on this machine opens.
#pragma once

#include <string>
#include <string_view>

namespace cardora::server {

// ":9009", "0.0.0.0:9009" and "[::]:9009" (every address) give
// "http://localhost:9009"; a named host stays as written
// ("127.0.0.1:31009" -> "http://127.0.0.1:31009", "[::1]:9009" ->
// "http://[::1]:9009"). An IPv6 zone is escaped as a URL needs it; an
// address without a port is appended to "http://" unchanged.
std::string OpenURL(std::string_view addr);

}  // namespace cardora::server
