// TOML text to a checked configuration.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"
#include "config/config.h"
#include "config/formats.h"
#include "config/setting_errors.h"

namespace cardora::config {

// Decodes the TOML text of a whole configuration from `source` (a file path
// or "database"), fills absent keys, checks it and compiles its tournament
// offerings. `split` says the text was merged from the split file set.
//
// Errors read "config: <file>: <message>": the file that holds the setting a
// rule names (setting_errors.h), the source itself when none is named.
base::Result<Config> decodeConfiguration(std::string_view text, std::string_view source, bool split);
// The same, with errors named after `source` ("database" above stands for
// ErrorSource::Document()).
base::Result<Config> decodeConfiguration(std::string_view text, const ErrorSource& source, bool split);

// The whole configuration as one TOML text that decodeConfiguration reads
// back equal. A modern configuration keeps `tournaments` (written
// `tournaments = []` when it has no offerings) and leaves out the legacy
// [sng], [mtt], [[tournament_profile]], [tournament_speeds] and the global
// real-money buy-in lists, which decoding it refuses; a legacy one leaves
// out the modern keys.
base::Result<std::string> encodeConfiguration(const Config& cfg, int indent);

// Decodes TOML text into a zero record of the configuration without filling
// or checking; `defined` receives the key paths the text writes. Keys the
// record lacks fail with "unknown setting(s): a, pacing.b" (text order).
base::Result<Config> decodeConfigurationText(std::string_view text, DefinedKeys* defined);

}  // namespace cardora::config
