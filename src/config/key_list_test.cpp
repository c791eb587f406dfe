// docs/configuration.md against the configuration model: every key the model
// knows has its row, with the model's type and built-in value, and the page
// has no row for a key the model does not know.
#include "config/key_list.h"

#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

namespace cardora::config {
namespace {

struct PageRow {
  std::string type;
  std::string builtIn;
  int line = 0;
};

// Strips spaces only, not tabs; text of nothing but spaces becomes empty.
std::string Trim(std::string s) {
  const auto b = s.find_first_not_of(' ');
  if (b == std::string::npos) return "";
  const auto e = s.find_last_not_of(' ');
  return s.substr(b, e - b + 1);
}

// The rows "| `key` | type | built-in | ..." of the page's tables.
std::map<std::string, PageRow> ReadPage(const std::string& path, std::vector<std::string>& doubled) {
  std::ifstream in(path);
  // A page that cannot be opened is a non-fatal failure here, so the empty map is still returned
  // and the model's keys are then reported missing as well.
  EXPECT_TRUE(in) << "cannot read " << path;
  std::map<std::string, PageRow> rows;
  std::string line;
  int n = 0;
  while (std::getline(in, line)) {
    ++n;
    if (!line.starts_with("| `")) continue;
    std::vector<std::string> cells;
    // Dropping the leading bar makes the key the first cell. "| `a` | string | |" splits into
    // "`a`", "string" and "", so an empty built-in cell still counts as the third.
    std::stringstream ss(line.substr(1));
    std::string cell;
    while (std::getline(ss, cell, '|')) cells.push_back(Trim(cell));
    if (cells.size() < 3) continue;
    std::string key = cells[0];
    // The size test refuses a lone backquote, which is both first and last character and would
    // make size() - 2 wrap around.
    if (key.size() < 2 || key.front() != '`' || key.back() != '`') continue;
    key = key.substr(1, key.size() - 2);
    // The map keeps one row per key and the later one wins, so repeats are noted before they
    // overwrite.
    if (rows.contains(key)) doubled.push_back(key);
    rows[key] = PageRow{cells[1], cells[2], n};
  }
  return rows;
}

// Checks both directions: each model key against the page, then each page row against the keys
// collected on the way. The expectations are non-fatal, so one run reports all the differences.
TEST(ConfigurationPageTest, EveryKeyOfTheModelHasItsRowAndNoOther) {
  // CTest runs the package's tests in its source directory.
  const std::string page = "../../docs/configuration.md";
  std::vector<std::string> doubled;
  const auto rows = ReadPage(page, doubled);
  EXPECT_TRUE(doubled.empty()) << "keys with two rows: " << ::testing::PrintToString(doubled);
  std::set<std::string> known;
  for (const SettingKey& k : SettingKeys()) {
    known.insert(k.path);
    auto row = rows.find(k.path);
    if (row == rows.end()) {
      ADD_FAILURE() << "docs/configuration.md has no row for " << k.path << " (" << k.file
                    << "); tools/config_keys prints it: | `" << k.path << "` | " << k.type << " | " << k.builtIn
                    << " |";
      // There is no row to compare, and an end() iterator must not be dereferenced.
      continue;
    }
    EXPECT_EQ(row->second.type, k.type) << k.path << " on line " << row->second.line;
    EXPECT_EQ(row->second.builtIn, k.builtIn) << k.path << " on line " << row->second.line;
  }
  for (const auto& [key, row] : rows) {
    EXPECT_TRUE(known.contains(key)) << "docs/configuration.md line " << row.line << " names " << key
                                     << ", which the configuration does not know";
  }
}

// The walk itself: keys of every shape are listed under the file the
// decoder puts their section in.
TEST(SettingKeysTest, ListsEveryShapeUnderItsFile) {
  std::map<std::string, SettingKey> byPath;
  for (const SettingKey& k : SettingKeys()) {
    // emplace refuses a path already present, so two fields that walk to the same path fail here.
    EXPECT_TRUE(byPath.emplace(k.path, k).second) << "twice: " << k.path;
  }
  struct Case {
    const char* path;
    const char* type;
    const char* builtIn;
    const char* file;
  };
  // An empty built-in means a key below an array or keyed table, or one left unset; a zero reads
  // "0" and an empty array would read "[]".
  const Case cases[] = {
      {"addr", "string", "\":9009\"", "server.toml"},
      {"pacing.hand_delay", "duration", "\"5s\"", "server.toml"},
      {"geoip.max_age_days", "integer", "45", "server.toml"},
      {"geoip.banned_countries", "array of strings", "149 items", "server.toml"},
      {"table[].game", "string", "", "games.toml"},
      {"profiles.<id>.deep_stack", "boolean", "", "games.toml"},
      {"tournaments[].purchases.rebuys", "integer", "", "games.toml"},
      {"tournament_defaults.blinds", "array of integer arrays", "", "games.toml"},
      {"weekly_schedule.entries[].day", "integer", "", "games.toml"},
      {"payments.scan_batch_blocks", "integer", "0", "payments.toml"},
      {"real_tournaments.sng_buyins_usdc", "array of strings", "[\"1.00\"]", "payments.toml"},
      {"sng.offer[].players", "integer", "", "cardora.toml"},
      {"tournament_speeds.turbo.starting_bb", "integer", "50", "cardora.toml"},
  };
  for (const Case& c : cases) {
    auto it = byPath.find(c.path);
    // Fatal, because the lines below dereference the iterator.
    ASSERT_NE(it, byPath.end()) << c.path;
    EXPECT_EQ(it->second.type, c.type) << c.path;
    EXPECT_EQ(it->second.builtIn, c.builtIn) << c.path;
    EXPECT_EQ(it->second.file, c.file) << c.path;
  }
  EXPECT_FALSE(byPath.contains("pacing")) << "sections are not keys";
  EXPECT_FALSE(byPath.contains("table")) << "sections are not keys";
}

}  // namespace
}  // namespace cardora::config
