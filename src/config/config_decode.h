// TOML text to a checked configuration.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"
#include "config/config.h"
#include "config/formats.h"

namespace cardora::config {

// Decodes the TOML text of a whole configuration from `source` (a file path
// or "database"), fills absent keys, checks it and compiles its tournament
// offerings. `split` says the text was merged from the split file set.
base::Result<Config> decodeConfiguration(std::string_view text, std::string_view source, bool split);

// Decodes TOML text into a zero record of the configuration without filling
// or checking; `defined` receives the key paths the text writes. Keys the
// record lacks fail with "unknown setting(s): a, pacing.b" (text order).
base::Result<Config> decodeConfigurationText(std::string_view text, DefinedKeys* defined);

}  // namespace cardora::config
