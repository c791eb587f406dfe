// The group a client address is counted under by the limits kept per client
// (throttle windows, unfinished requests): an IPv4 address stands for itself,
// an IPv6 address for its /64, since one host is commonly handed a whole /64
// and could otherwise take a fresh address for every request.
#pragma once

#include <string>
#include <string_view>

namespace cardora::web {

// "203.0.113.7" -> "203.0.113.7"; "2001:db8:1:2:aa::1" -> "2001:db8:1:2::/64";
// an IPv4-mapped IPv6 address counts as its IPv4 address. Text that is no
// address (a host name, "invalid IP") is returned as it is.
std::string ClientGroup(std::string_view address);

}  // namespace cardora::web
