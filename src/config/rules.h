// The built-in configuration and the configuration's rules. They read the
// section rules (cash_stakes.h, formats.h, tournament_settings.h), which read
// only the records of config.h.
#pragma once

#include "base/error.h"
#include "config/config.h"

namespace cardora::config {

// The built-in configuration; every call builds fresh lists.
Config Default();

// The first failure of the configuration's rules, or nothing. The error
// names the setting it is about (setting_errors.h); the loader adds the file.
base::Result<void> Check(const Config& cfg);

}  // namespace cardora::config
