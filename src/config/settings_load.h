// The running configuration at start-up: the settings document in the
// database, imported once from the TOML files, with the payments file read
// at every start.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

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

// The import source stored (and logged) when the first start found no
// configuration file and took the built-in settings.
inline constexpr std::string_view kBuiltInSource = "built-in settings";

// Where the first start writes the payments file it creates before the
// import is stored: "<payments path>.tmp", renamed into place once the
// settings are.
std::string importedPaymentsTemp(const std::string& paymentsPath);

// The first start's import, held back until the start has bound its
// listeners: a start that fails before it serves (a port taken, a payment
// worker refused) leaves neither settings nor a payments file behind, so
// the next start reads the corrected files again.
struct PendingImport {
  std::string Document;  // JSON text, stored as revision 1
  std::string Source;    // the resolved configuration path, or kBuiltInSource
  std::string PaymentsPath;
  std::optional<std::string> PaymentsText;  // the payments file to write: it was missing
};

struct DatabaseConfiguration {
  Config Running;
  std::unique_ptr<store::Store> Store;  // open
  // The stored row; at a first start, the row the import will store
  // (revision 1), with Import set.
  store::ServerConfiguration Stored;
  std::optional<PendingImport> Import;
};

// Opens the store and reads the settings document, or at the first start
// (no document yet) prepares the import of the files without writing it;
// reads the payments file and decodes the document. The store is closed on
// every error. A first start that stored its settings but ended before its
// payments file was renamed into place left that file, whole, under its
// temporary name: with settings stored and no payments file, it is put in
// place here.
base::Result<DatabaseConfiguration> loadDatabaseConfiguration(const std::string& configFlag, const std::string& dbFlag,
                                                              const std::string& paymentsFlag);

// Writes a pending import, so that a start that ends at any moment leaves
// either nothing or the whole import: the payments file, when it was
// missing, is written whole (synced) under its temporary name; the document
// is stored as revision 1; only then is the file renamed into place (never
// over an existing one) and its directory synced. A refused insert removes
// the temporary file. The stored row.
base::Result<store::ServerConfiguration> commitImport(store::Store& store, const PendingImport& import);

}  // namespace cardora::config
