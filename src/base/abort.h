// Ending the process on an impossible state or malformed built-in data.
#pragma once

#include <string_view>

namespace cardora::base {

// Writes message and a newline to standard error, then aborts.
[[noreturn]] void Abort(std::string_view message);

}  // namespace cardora::base
