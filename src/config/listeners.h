// Listen addresses as the settings allow them.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"

namespace cardora::config {

// "host:port" (host may be empty, IPv6 in brackets) with a port of 1 to 65535.
base::Result<void> validateListener(std::string_view addr);

// A listener address on loopback ("localhost" or a loopback literal); the address itself.
base::Result<std::string> controlAddress(std::string_view addr);

}  // namespace cardora::config
