// The split configuration file set: turning a legacy configuration into the
// three documents, and publishing documents into a directory all or nothing.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "config/config.h"
#include "config/toml_write.h"

namespace cardora::config {

inline constexpr std::string_view kDocumentHeader =
    "# Operator configuration. Existing files are preserved by builds.\n";

// The tournament offerings equivalent to the legacy [sng], [mtt],
// [real_tournaments] and [[tournament_profile]] settings.
std::vector<TournamentOffering> legacyOfferings(const Config& cfg);

// The three documents' tables, before rendering.
struct SplitTables {
  TomlTable server;
  TomlTable games;
  TomlTable payments;
};
base::Result<SplitTables> splitTables(const Config& cfg);

// "server.toml", "games.toml" and "payments.toml" with their bytes.
base::Result<std::map<std::string, std::string>> splitDocuments(const Config& cfg);

// Publishes the documents into `dir`: never overwrites, validates a staged
// copy first, links "server.toml" last, and keeps a backup of `legacy`.
base::Result<void> publishConfigDocuments(std::string_view dir, const std::map<std::string, std::string>& documents,
                                          const std::optional<std::string>& legacy);

// splitDocuments, then publishConfigDocuments without legacy bytes.
base::Result<void> writeSplitDefaults(std::string_view dir, const Config& cfg);

// Converts the legacy configuration at `source` into the split set in `outDir`.
base::Result<void> migrateConfig(std::string_view source, std::string_view outDir);

// Test hook: called before each hard link of a document with its name; an
// error makes that link fail.
extern std::function<base::Result<void>(std::string_view name)> publishLinkHook;

}  // namespace cardora::config
