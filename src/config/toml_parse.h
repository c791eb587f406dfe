// toml++ as this library uses it: header-only and without exceptions, so a
// parse failure is a value (see configfiles/toml_reader.h).
#pragma once

#include "configfiles/toml_reader.h"

#include <string>
#include <string_view>

#include "base/error.h"

namespace cardora::config {

// Parses TOML text; the error reads "toml: line L column C: <reason>".
base::Result<toml::table> parseToml(std::string_view text);

}  // namespace cardora::config
