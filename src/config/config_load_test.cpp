/*
 * Runs loading, default writing and migration against real files in temporary directories. The
 * load tests start from a missing file, an empty directory or an incomplete split set, and compare
 * the result with Default() and with the same files read by Python's tomllib, so reader and writer
 * cannot agree on a shared mistake. The migration tests first check the merging of legacy settings
 * in memory, then publish into a directory of their own and list it, to see what a success, a
 * refusal or a failure halfway leaves behind.
 */
#include "config/config_load.h"

#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <re2/re2.h>

#include "config/config_decode.h"
#include "config/config_migrate.h"
#include "config/rules.h"
#include "config/toml_decode.h"
#include "config/toml_test_util.h"
#include "config/toml_write.h"

namespace cardora::config {
namespace {

namespace fs = std::filesystem;

// A fresh directory that lives as long as the object and is removed with its contents, also when
// an assertion ends the test early.
class TempDir {
 public:
  TempDir() {
    std::string tmpl = (fs::temp_directory_path() / "cardora-config-XXXXXX").string();
    path_ = ::mkdtemp(tmpl.data());
  }
  ~TempDir() {
    // The overload with an error code does not throw on a file system error, which matters in a
    // destructor.
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  const std::string& path() const { return path_; }
  std::string operator/(std::string_view name) const { return (fs::path(path_) / name).string(); }

 private:
  std::string path_;
};

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void writeFile(const std::string& path, std::string_view text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
}

// Sorted because a directory iterator gives no fixed order, and the tests compare whole lists or
// pick names by index.
std::vector<std::string> listDir(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// The file as Python's tomllib reads it, as JSON.
nlohmann::json pythonToml(const std::string& path) { return testing::pythonTomlFiles({path}).at(0); }

// The same file as our reader reads it, as JSON.
nlohmann::json ourToml(const std::string& path) {
  auto table = parseToml(readFile(path));
  EXPECT_TRUE(table.has_value()) << path;
  nlohmann::json j;
  // A std::function rather than plain auto, because the lambda calls itself for nested tables and
  // arrays.
  std::function<nlohmann::json(const toml::node&)> conv = [&](const toml::node& node) -> nlohmann::json {
    if (auto* t = node.as_table()) {
      nlohmann::json o = nlohmann::json::object();
      for (auto&& [k, v] : *t) o[std::string(k.str())] = conv(v);
      return o;
    }
    if (auto* a = node.as_array()) {
      nlohmann::json arr = nlohmann::json::array();
      for (auto&& v : *a) arr.push_back(conv(v));
      return arr;
    }
    if (auto* s = node.as_string()) return s->get();
    if (auto* i = node.as_integer()) return i->get();
    if (auto* b = node.as_boolean()) return b->get();
    // Other kinds of value, such as floats and dates, become null, so the comparison with Python
    // covers strings, integers, booleans and their containers.
    return nullptr;
  };
  return conv(*table);
}

// The "sub" directory does not exist yet, so this also covers the creation of parent directories.
TEST(LoadTest, MissingLegacyFileIsWrittenThenRead) {
  TempDir dir;
  std::string path = dir / "sub/cardora.toml";
  auto first = Load(path);
  ASSERT_TRUE(first.has_value()) << first.error();
  EXPECT_EQ(*first, Default());
  ASSERT_TRUE(fs::exists(path));
  // Mode 0755. The umask of the test run applies too, so it must not take away any of these bits;
  // 022 does not.
  EXPECT_EQ(fs::status(dir / "sub").permissions() & fs::perms::all,
            fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec | fs::perms::others_read |
                fs::perms::others_exec);
  // The first call returned Default() without reading; this one goes through the file it wrote.
  auto second = Load(path);
  ASSERT_TRUE(second.has_value()) << second.error();
  EXPECT_TRUE(sameTOML(*second, Default()));
  EXPECT_EQ(pythonToml(path), ourToml(path));
}

TEST(LoadTest, EmptyDirectoryGetsTheSplitSet) {
  TempDir dir;
  auto cfg = Load(dir.path());
  ASSERT_TRUE(cfg.has_value()) << cfg.error();
  EXPECT_EQ(listDir(dir.path()), (std::vector<std::string>{"games.toml", "payments.toml", "server.toml"}));
  EXPECT_TRUE(cfg->modernTournaments);
  EXPECT_FALSE(cfg->TournamentOffers.empty());
  EXPECT_TRUE(sameTOML(cfg->Pacing, Default().Pacing));
  EXPECT_TRUE(sameTOML(cfg->GeoIP, Default().GeoIP));
  EXPECT_EQ(cfg->Provisioning, Default().Provisioning);
  // The offerings compile: one row per game, profile and entry of each group
  // as Python reads the files, every key its own, both kinds on.
  const nlohmann::json games = pythonToml(dir / "games.toml");
  // Real-money entries count only while this switch is on, and it is in payments.toml, not beside
  // the offerings.
  const bool real = pythonToml(dir / "payments.toml")["real_tournaments"]["enabled"].get<bool>();
  size_t want = 0;
  for (const auto& group : games["tournaments"]) {
    // An absent play_buyin counts as 500, which gives one play-money entry; 0 gives none. Each
    // real buy-in adds one more. A group of 2 games, 3 profiles, a play buy-in and 1 real buy-in
    // gives 2 * 3 * 2 = 12 rows; without a profiles list the factor is 1.
    const size_t entries = (group.value("play_buyin", int64_t{500}) > 0 ? 1 : 0) +
                           (real && group.contains("real_buyins") ? group["real_buyins"].size() : 0);
    want += group["games"].size() * (group.contains("profiles") ? group["profiles"].size() : 1) * entries;
  }
  ASSERT_EQ(cfg->compiledTournaments.size(), want);
  // A set drops duplicates, so a size equal to the row count proves the keys distinct.
  std::set<std::string> keys;
  for (const CompiledTournament& row : cfg->compiledTournaments) keys.insert(row.Key);
  EXPECT_EQ(keys.size(), want);
  EXPECT_TRUE(cfg->SNG.Enabled);
  EXPECT_TRUE(cfg->MTT.Enabled);
  for (const char* name : {"games.toml", "payments.toml", "server.toml"}) {
    std::string path = dir / name;
    // Mode 0600: the split files are for the owner alone, unlike the legacy file, which is opened
    // with 0666 before the umask.
    EXPECT_EQ(fs::status(path).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write) << name;
    EXPECT_TRUE(readFile(path).starts_with(kDocumentHeader)) << name;
    EXPECT_EQ(pythonToml(path), ourToml(path)) << name;
  }
  // Naming server.toml must load the same set as naming its directory.
  auto again = Load(dir / "server.toml");
  ASSERT_TRUE(again.has_value()) << again.error();
  EXPECT_TRUE(sameTOML(*again, *cfg));
}

TEST(LoadTest, SplitSetMissingAFile) {
  TempDir dir;
  ASSERT_TRUE(Load(dir.path()).has_value());
  // server.toml stays in place, so Load must report the missing file by its path and not write the
  // defaults again.
  fs::remove(dir / "payments.toml");
  auto got = Load(dir.path());
  ASSERT_FALSE(got.has_value());
  EXPECT_TRUE(got.error().message().starts_with("config: " + (dir / "payments.toml") + ": ")) << got.error();
}

// Cuts the defaults down to a single kind of sit-and-go with two games and two profiles, so a test
// can tell which setting produced an offering. `apply` runs last and can override any of it.
Config legacyFor(std::function<void(Config&)> apply) {
  Config c = Default();
  c.MTT.Enabled = false;
  c.SNG.Offers.clear();
  c.SNG.MultiTable.clear();
  c.SNG.HeadsUpEnabled = false;
  c.SNG.Games = {"nlhe", "plo"};
  c.SNG.Profiles = {"standard", "turbo"};
  for (TournamentProfile& p : c.TournamentProfiles) p.Games.clear();
  apply(c);
  return c;
}

TEST(MigrateTest, LegacyOfferingsMerge) {
  // Two games times two profiles still make one offering, since the lists are merged into it.
  auto sng = legacyOfferings(legacyFor([](Config&) {}));
  ASSERT_EQ(sng.size(), 1u);
  EXPECT_EQ(sng[0].Format, "6-max");
  EXPECT_EQ(sng[0].Games, (std::vector<std::string>{"nlhe", "plo"}));
  // The legacy profile "standard" is called "normal" in the new form.
  EXPECT_EQ(sng[0].Profiles, (std::vector<std::string>{"normal", "turbo"}));
  EXPECT_EQ(sng[0].PlayBuyin, 500);
  EXPECT_EQ(sng[0].RealBuyins, std::vector<std::string>{"1.00"});

  auto mtt = legacyOfferings(legacyFor([](Config& c) {
    c.SNG.Enabled = false;
    c.MTT.Enabled = true;
    c.MTT.Games = {"stud", "nlhe"};
    c.MTT.Profiles = {"turbo"};
  }));
  ASSERT_EQ(mtt.size(), 1u);
  EXPECT_EQ(mtt[0].Format, "mtt");
  // The games were given as stud, nlhe; the result does not keep that order.
  EXPECT_EQ(mtt[0].Games, (std::vector<std::string>{"nlhe", "stud"}));
  EXPECT_EQ(mtt[0].MinimumPlayers, 6);

  auto tables = splitTables(legacyFor([](Config& c) {
    c.SNG.Enabled = false;
    c.MTT.Enabled = true;
    c.MTT.Games = {"nlhe"};
    c.MTT.Profiles = {"standard"};
  }));
  ASSERT_TRUE(tables.has_value());
  auto* offers = tomlFind(tables->games, "tournaments");
  ASSERT_NE(offers, nullptr);
  // Follows the written form down: the array of offerings, then the table of its first entry.
  auto& first = std::get<TomlTable>(std::get<TomlArray>(offers->v).at(0).v);
  // Durations are written as text with units, so one minute reads "1m0s".
  EXPECT_EQ(*tomlFind(first, "start_delay"), TomlValue{std::string("1m0s")});
}

// Gives each migration test a legacy file in one directory and an empty target in another. Keeping
// them apart means a listing of the target shows nothing but what migrateConfig, or the test
// itself, put there.
class MigrationFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    source_ = src_ / "cardora.toml";
    ASSERT_TRUE(writeDefault(source_, Default()).has_value());
  }
  TempDir src_;
  TempDir out_;
  std::string source_;
};

TEST_F(MigrationFixture, PublishesThreeDocumentsAndOneBackup) {
  auto r = migrateConfig(source_, out_.path());
  ASSERT_TRUE(r.has_value()) << r.error();
  auto names = listDir(out_.path());
  // Three documents and the backup, with no lock or temporary file left. The sorted order puts the
  // backup, which begins with "cardora", first.
  ASSERT_EQ(names.size(), 4u);
  EXPECT_EQ(names[1], "games.toml");
  EXPECT_EQ(names[2], "payments.toml");
  EXPECT_EQ(names[3], "server.toml");
  // The name carries a time stamp such as 20000101T000000Z and then 26 characters from A-Z and
  // 2-7.
  EXPECT_TRUE(RE2::FullMatch(names[0], R"(cardora\.toml\.backup-[0-9]{8}T[0-9]{6}Z-[A-Z2-7]{26})")) << names[0];
  EXPECT_EQ(readFile(out_ / names[0]), readFile(source_));
  for (const auto& name : names) {
    EXPECT_EQ(fs::status(out_ / name).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write)
        << name;
  }
  auto loaded = Load(out_.path());
  ASSERT_TRUE(loaded.has_value()) << loaded.error();
  EXPECT_TRUE(sameTOML(loaded->Pacing, Default().Pacing));
  // The published set is modern already, so migrating it again is refused.
  EXPECT_EQ(migrateConfig(out_ / "server.toml", src_ / "again").error().message(),
            "source already uses tournament offerings; no legacy migration needed");
}

TEST_F(MigrationFixture, RefusesToOverwrite) {
  writeFile(out_ / "games.toml", "x = 1\n");
  auto r = migrateConfig(source_, out_.path());
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message(), "refusing to overwrite " + (out_ / "games.toml"));
  // The refusal comes without a trace: no backup, no lock and none of the other documents.
  EXPECT_EQ(listDir(out_.path()), std::vector<std::string>{"games.toml"});
}

// The mere presence of the lock file blocks a run, even when it is empty. The refused run must
// leave it there, as it belongs to someone else.
TEST_F(MigrationFixture, HeldLock) {
  writeFile(out_ / ".config-migration.lock", "");
  auto r = migrateConfig(source_, out_.path());
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(r.error().message().starts_with("configuration migration already running or directory not writable: "))
      << r.error();
  EXPECT_EQ(listDir(out_.path()), std::vector<std::string>{".config-migration.lock"});
}

TEST_F(MigrationFixture, FailedLinkTakesBackTheDocuments) {
  // Lets the other documents through and fails at payments.toml, to stop publishing partway.
  publishLinkHook = [](std::string_view name) -> base::Result<void> {
    if (name == "payments.toml") return base::Fail("link refused for the test");
    return {};
  };
  auto r = migrateConfig(source_, out_.path());
  // Reset before the assertions: the hook outlives this test, and a failed ASSERT returns at once,
  // which would leave it set for later tests.
  publishLinkHook = nullptr;
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message(), "link refused for the test");
  auto names = listDir(out_.path());
  // No document may remain from the failed run, but the backup is kept.
  ASSERT_EQ(names.size(), 1u);
  EXPECT_TRUE(names[0].starts_with("cardora.toml.backup-"));
}

}  // namespace
}  // namespace cardora::config
