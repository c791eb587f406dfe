// docs/examples/ against the built-in settings: the three example files load
// to exactly the configuration a start without files runs with (the built-in
// settings written as the three files), and a key is marked "# required"
// there exactly when leaving it out of its file changes what loads.
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/random.h"
#include "config/config_load.h"
#include "config/config_migrate.h"
#include "config/settings_load.h"
#include "config/toml_write.h"

namespace cardora::config {
// Named, so that its helpers never meet another test file's in a unity batch.
namespace example_files {
namespace {

namespace fs = std::filesystem;

// CTest runs the package's tests in its source directory.
const fs::path kExamples = "../../docs/examples";
const char* const kFiles[] = {"server.toml", "games.toml", "payments.toml"};

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path);
  EXPECT_TRUE(in) << "cannot read " << path;
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Every value of a loaded configuration by its dotted path ("pacing.tick",
// "tournaments[2].format"), as TOML writes it.
void Flatten(const TomlValue& value, const std::string& path, std::map<std::string, std::string>& out);

void FlattenTable(const TomlTable& table, const std::string& prefix, std::map<std::string, std::string>& out) {
  for (const TomlEntry& e : table) Flatten(e.second, prefix.empty() ? e.first : prefix + "." + e.first, out);
}

void Flatten(const TomlValue& value, const std::string& path, std::map<std::string, std::string>& out) {
  if (value.isTable()) return FlattenTable(std::get<TomlTable>(value.v), path, out);
  if (value.isTableArray()) {
    const TomlArray& rows = std::get<TomlArray>(value.v);
    out[path + ".rows"] = std::to_string(rows.size());
    for (size_t i = 0; i < rows.size(); ++i) Flatten(rows[i], path + "[" + std::to_string(i) + "]", out);
    return;
  }
  auto text = renderToml(TomlTable{TomlEntry{"v", value}}, 0);
  std::string rendered = text ? *text : "(unrenderable)";
  if (rendered.starts_with("v = ")) rendered.erase(0, 4);
  while (rendered.ends_with("\n")) rendered.pop_back();
  out[path] = rendered;
}

std::map<std::string, std::string> Flat(const Config& cfg) {
  std::map<std::string, std::string> out;
  FlattenTable(recordTable(cfg), "", out);
  return out;
}

// What a start of the set in `dir` runs with: the flat configuration, with
// the database as the start resolves it (an empty `db` is cardora.db beside
// server.toml), and without [tournament_defaults], whose keys only stand for
// the tournament settings they fill in (those are compared themselves).
std::map<std::string, std::string> Effective(const fs::path& dir, const Config& cfg) {
  std::map<std::string, std::string> out = Flat(cfg);
  std::erase_if(out, [](const auto& kv) { return kv.first.starts_with("tournament_defaults."); });
  auto db = configurationDBPath((dir / "server.toml").string(), "");
  out["db"] = db ? fs::path(*db).lexically_relative(fs::absolute(dir)).string() : "(" + db.error().message() + ")";
  return out;
}

// The differences of two flat maps, one line per path.
std::vector<std::string> Differences(const std::map<std::string, std::string>& got,
                                     const std::map<std::string, std::string>& want) {
  std::vector<std::string> out;
  for (const auto& [path, value] : want) {
    auto it = got.find(path);
    if (it == got.end()) {
      out.push_back(path + ": missing instead of " + value);
    } else if (it->second != value) {
      out.push_back(path + ": " + it->second + " instead of " + value);
    }
  }
  for (const auto& [path, value] : got) {
    if (!want.contains(path)) out.push_back(path + ": " + value + " where the other has none");
  }
  return out;
}

class ExampleFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("cardora-examples-" + base::RandomBase32());
    fs::create_directories(dir_);
    for (const char* name : kFiles) texts_[name] = ReadFile(kExamples / name);
    // The built-in settings as the three files: what a start without files
    // runs with, in the form an operator writes.
    const fs::path builtIn = dir_ / "built-in";
    auto written = writeSplitDefaults(builtIn.string(), Default());
    ASSERT_TRUE(written.has_value()) << written.error().message();
    auto loaded = Load((builtIn / "server.toml").string());
    ASSERT_TRUE(loaded.has_value()) << loaded.error().message();
    builtIn_ = Flat(*loaded);
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Loads the three texts from a fresh directory (`into`: that directory).
  base::Result<Config> LoadTexts(const std::map<std::string, std::string>& texts, fs::path* into = nullptr) {
    const fs::path d = dir_ / ("set-" + std::to_string(++sets_));
    fs::create_directories(d);
    for (const auto& [name, text] : texts) std::ofstream(d / name) << text;
    if (into != nullptr) *into = d;
    return Load((d / "server.toml").string());
  }

  fs::path dir_;
  std::map<std::string, std::string> texts_;
  std::map<std::string, std::string> builtIn_;
  int sets_ = 0;
};

TEST_F(ExampleFilesTest, HoldTheBuiltInSettings) {
  auto loaded = LoadTexts(texts_);
  ASSERT_TRUE(loaded.has_value()) << loaded.error().message();
  const std::vector<std::string> diff = Differences(Flat(*loaded), builtIn_);
  EXPECT_TRUE(diff.empty()) << "docs/examples/ differ from the built-in settings:\n"
                            << ::testing::PrintToString(diff);
  // And the first start imports them.
  auto imported = checkImport(*loaded, ErrorSource::Files((dir_ / "server.toml").string(), true));
  EXPECT_TRUE(imported.has_value()) << imported.error().message();
  // The server file's settings are the built-in record's own.
  const Config def = Default();
  EXPECT_TRUE(sameTOML(loaded->Pacing, def.Pacing));
  EXPECT_TRUE(sameTOML(loaded->GeoIP, def.GeoIP));
  EXPECT_TRUE(sameTOML(loaded->Storage, def.Storage));
  EXPECT_TRUE(sameTOML(loaded->Admin, def.Admin));
  EXPECT_TRUE(sameTOML(loaded->Payments, def.Payments));
  EXPECT_EQ(loaded->StartingBalance, def.StartingBalance);
}

// A key line of a plain section (or the top of a file), outside rows.
struct KeyLine {
  std::string file;
  size_t line = 0;
  std::string path;
  bool marked = false;
};

std::vector<KeyLine> KeyLines(const std::string& file, const std::string& text) {
  std::vector<KeyLine> out;
  std::istringstream in(text);
  std::string line, section;
  bool row = false;
  for (size_t n = 0; std::getline(in, line); ++n) {
    if (line.starts_with("[[")) {
      row = true;
      continue;
    }
    if (line.starts_with("[")) {
      section = line.substr(1, line.find(']') - 1);
      row = section.starts_with("profiles.");
      continue;
    }
    if (row || line.empty() || line[0] == '#' || line[0] == ' ') continue;
    const size_t eq = line.find(" = ");
    if (eq == std::string::npos) continue;
    const std::string key = line.substr(0, eq);
    out.push_back(KeyLine{file, n, section.empty() ? key : section + "." + key,
                          line.ends_with("  # required")});
  }
  return out;
}

TEST_F(ExampleFilesTest, MarkExactlyTheKeysThatMustBeWritten) {
  fs::path whole;
  auto example = LoadTexts(texts_, &whole);
  ASSERT_TRUE(example.has_value()) << example.error().message();
  const std::map<std::string, std::string> exampleEffective = Effective(whole, *example);
  int checked = 0;
  for (const char* name : kFiles) {
    for (const KeyLine& k : KeyLines(name, texts_[name])) {
      ++checked;
      // The file without that line.
      std::istringstream in(texts_[name]);
      std::string line, without;
      for (size_t n = 0; std::getline(in, line); ++n) {
        if (n != k.line) without += line + "\n";
      }
      auto texts = texts_;
      texts[name] = without;
      fs::path d;
      auto loaded = LoadTexts(texts, &d);
      const bool changes = !loaded || !Differences(Effective(d, *loaded), exampleEffective).empty();
      EXPECT_EQ(k.marked, changes) << name << ": " << k.path
                                   << (changes ? " changes the settings when left out: mark it \"# required\""
                                               : " takes its built-in value when left out: it is not required")
                                   << (loaded ? "" : " (" + loaded.error().message() + ")");
    }
  }
  EXPECT_GT(checked, 60) << "the examples' key lines were not found";
}

}  // namespace
}  // namespace example_files
}  // namespace cardora::config
