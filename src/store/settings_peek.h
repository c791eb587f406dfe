// The stored settings document of a database file, read without opening the
// store: no schema change, no migration, no lock, nothing written, so that an
// off-line check may read the settings of a club whose server is running.
#pragma once

#include <optional>
#include <string>

#include "base/error.h"

namespace cardora::store {

// The settings document's JSON text; none when the file does not exist or
// holds no stored settings (a club that never finished its first start).
// Errors name the file ("store: read settings of <path>: ...").
base::Result<std::optional<std::string>> PeekStoredSettings(const std::string& path);

}  // namespace cardora::store
