// Listen addresses as the settings allow them.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace cardora::config {

// "host:port" (host may be empty, IPv6 in brackets) with a port of 1 to 65535.
base::Result<void> validateListener(std::string_view addr);

// A listener address on loopback ("localhost" or a loopback literal); the address itself.
base::Result<std::string> controlAddress(std::string_view addr);

// One entry of admin.sign_in_hosts: a host as a browser sends it in Host, a
// DNS name, an IPv4 address or a bracketed IPv6 address, with an optional
// port of 1 to 65535; the entry in lower case.
base::Result<std::string> adminSignInHost(std::string_view entry);

// The Host values the administrator's sign-in answers as, in lower case:
// the configured entries, or when there are none, "127.0.0.1", "localhost"
// and "[::1]" with the public listener's port, and the listener's own host
// with its port when it names one (not every address).
std::vector<std::string> adminSignInHosts(std::string_view listener, const std::vector<std::string>& configured);

}  // namespace cardora::config
