// toml++ as this library uses it: header-only and without exceptions, so a
// parse failure is a value. Include this instead of <toml++/toml.h>.
#pragma once

#undef TOML_HEADER_ONLY
#define TOML_HEADER_ONLY 1
#undef TOML_SHARED_LIB
#define TOML_SHARED_LIB 0
#undef TOML_EXCEPTIONS
#define TOML_EXCEPTIONS 0
#include <toml++/toml.h>

#include <string>
#include <string_view>

#include "base/error.h"

namespace cardora::config {

// Parses TOML text; the error reads "toml: line L column C: <reason>".
base::Result<toml::table> parseToml(std::string_view text);

}  // namespace cardora::config
