// The running configuration at start-up: the settings document in the
// database, imported once from the TOML files, with the payments file read
// at every start.
#pragma once

#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "base/error.h"
#include "config/config.h"
#include "config/setting_errors.h"
#include "store/store.h"

namespace cardora::config {

// The absolute database path: the `db` flag made absolute, else the
// bootstrap file's top-level `db` (relative to its directory), else
// "cardora.db" beside it.
base::Result<std::string> configurationDBPath(const std::string& configPath, const std::string& dbFlag);

// The settings document the first start stores for a loaded configuration.
base::Result<nlohmann::json> importDocument(const Config& loaded);

// The rules the first start's import applies to a loaded configuration (its
// document decoded with the configuration's own payment sections, the cash
// offerings provisioned): what `-check-config` runs after Load. Errors name
// the file of `source` that holds the setting.
base::Result<void> checkImport(const Config& loaded, const ErrorSource& source);

struct DatabaseConfiguration {
  Config Running;
  std::unique_ptr<store::Store> Store;  // open
  store::ServerConfiguration Stored;
};

// Opens the store, imports the configuration at the first start, reads the
// payments file and decodes the stored document. The store is closed on
// every error.
base::Result<DatabaseConfiguration> loadDatabaseConfiguration(const std::string& configFlag, const std::string& dbFlag,
                                                              const std::string& paymentsFlag);

}  // namespace cardora::config
