// Reading the configuration from disk, and writing the default file.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"
#include "config/config.h"

namespace cardora::config {

// The configuration for the `config` flag's path (a file or a directory).
// A missing legacy file is written from Default() and Default() returned
// unchecked; a split set without server.toml gets the default split set
// written first and is then loaded.
base::Result<Config> Load(std::string_view path);

// Writes the whole record as one legacy TOML file (directories 0755, file
// 0666 before the umask).
base::Result<void> writeDefault(std::string_view path, const Config& cfg);

}  // namespace cardora::config
