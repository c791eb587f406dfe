// Every configuration key the model knows, for people: its dotted path, its
// type, the built-in value a new file is written with, and the file it
// belongs in. Walked from the same Fields<> descriptions the decoder reads,
// so a key added to a record shows up here with nothing else to change.
//
// Paths: "pacing.action_seconds"; a key of every row of an array of tables
// takes "[]" ("table[].game", "weekly_schedule.entries[].day"); a key of every
// table of a keyed table takes "<id>" ("profiles.<id>.label"). Only leaves
// are listed, never the sections themselves.
#pragma once

#include <string>
#include <vector>

namespace cardora::config {

struct SettingKey {
  std::string path;
  std::string type;     // "integer", "boolean", "string", "duration", "array of strings", ...
  std::string builtIn;  // TOML text of Default()'s value; "" when the built-in file leaves it out
  std::string file;     // "server.toml", "games.toml", "payments.toml" or "cardora.toml" (legacy only)
};

// In the order of the descriptions.
std::vector<SettingKey> SettingKeys();

// The keys as Markdown table rows, "| `path` | type | built-in |", grouped
// under a "## file" heading per file in the order above.
std::string SettingKeysMarkdown();

}  // namespace cardora::config
