// The GeoIP check of the off-line mode on the MMDB fixtures of the location
// package (built 2026-01-01T00:00:00Z).
#include <filesystem>
#include <fstream>
#include <iterator>

#include <gtest/gtest.h>

#include "base/random.h"
#include "config/rules.h"
#include "config/settings_load.h"
#include "server/geoip_limit.h"
#include "server/startup.h"
#include "store/store.h"

namespace cardora::server {
namespace {

const std::string kFixture = CARDORA_GEOIP_TESTDATA_DIR "/test-country.mmdb";
const base::Time kBuild = base::Time::Unix(1767225600);

TEST(CheckGeoIP, FreshAndStaleByAge) {
  struct Case {
    std::chrono::seconds age;
    std::string error;  // empty: verified
  };
  const std::vector<Case> cases = {
      {std::chrono::hours(1), ""},
      {std::chrono::hours(45 * 24), ""},
      {std::chrono::hours(45 * 24) + std::chrono::seconds(1),
       "geoip database is stale: built 2026-01-01T00:00:00Z, 46 days ago, past the limit of 45 days"},
      {std::chrono::hours(45 * 24) + std::chrono::hours(1),
       "geoip database is stale: built 2026-01-01T00:00:00Z, 46 days ago, past the limit of 45 days"},
      {std::chrono::hours(46 * 24),
       "geoip database is stale: built 2026-01-01T00:00:00Z, 46 days ago, past the limit of 45 days"},
      {std::chrono::hours(300 * 24) + std::chrono::minutes(1),
       "geoip database is stale: built 2026-01-01T00:00:00Z, 301 days ago, past the limit of 45 days"},
  };
  for (const Case& c : cases) {
    auto line = CheckGeoIP(kFixture, kBuild + c.age);
    if (c.error.empty()) {
      ASSERT_TRUE(line) << line.error();
      EXPECT_EQ(*line, "Verified GeoIP database (build 2026-01-01T00:00:00Z)");
    } else {
      ASSERT_FALSE(line) << c.age.count();
      EXPECT_EQ(line.error().message(), c.error);
    }
  }
}

// The fixture with its metadata's build time replaced; the writer stores it
// as a four-byte unsigned 64-bit integer after the key.
std::string FixtureBuiltAt(uint32_t epoch) {
  std::ifstream in(kFixture, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const size_t key = bytes.rfind("build_epoch");
  EXPECT_NE(key, std::string::npos);
  const size_t at = key + std::string_view("build_epoch").size();
  EXPECT_EQ(bytes.substr(at, 2), std::string("\x04\x02", 2));
  for (int i = 0; i < 4; ++i) bytes[at + 2 + i] = static_cast<char>(epoch >> (8 * (3 - i)));
  const std::string path = ::testing::TempDir() + "cardora-build-" + std::to_string(epoch) + ".mmdb";
  std::ofstream(path, std::ios::binary) << bytes;
  return path;
}

// The reader refuses a file without a build time; the first second after
// the epoch is a date like any other.
TEST(CheckGeoIP, BuildDateSaidWhateverItIs) {
  auto line = CheckGeoIP(FixtureBuiltAt(0), kBuild);
  ASSERT_FALSE(line);
  EXPECT_NE(line.error().message().find("invalid metadata"), std::string::npos) << line.error();
  line = CheckGeoIP(FixtureBuiltAt(1), kBuild);
  ASSERT_FALSE(line);
  EXPECT_EQ(line.error().message(),
            "geoip database is stale: built 1970-01-01T00:00:01Z, 20454 days ago, past the limit of 45 days");
}

// A build more than a day ahead of the check's clock is never stale: refused.
TEST(CheckGeoIP, BuildAheadOfTheClock) {
  EXPECT_TRUE(CheckGeoIP(kFixture, kBuild - std::chrono::hours(23)).has_value());
  auto line = CheckGeoIP(kFixture, kBuild - std::chrono::hours(25));
  ASSERT_FALSE(line);
  EXPECT_EQ(line.error().message(), "geoip: implausible build time");
}

TEST(CheckGeoIP, UnreadableFileIsTheOpeningError) {
  auto line = CheckGeoIP("/nonexistent/country.mmdb", kBuild);
  ASSERT_FALSE(line);
  EXPECT_NE(line.error().message().find("/nonexistent/country.mmdb"), std::string::npos) << line.error();
  // Not an MMDB at all.
  line = CheckGeoIP(CARDORA_GEOIP_TESTDATA_DIR "/../checker.h", kBuild);
  ASSERT_FALSE(line);
}

// The club's limit, given with where it was read, is said in both lines.
TEST(CheckGeoIP, TheClubsLimitIsNamedWithItsSource) {
  const GeoIPLimit club{365, "the settings stored in /srv/club/cardora.db"};
  auto line = CheckGeoIP(kFixture, kBuild + std::chrono::hours(300 * 24), club);
  ASSERT_TRUE(line) << line.error();
  EXPECT_EQ(*line,
            "Verified GeoIP database (build 2026-01-01T00:00:00Z), within the limit of 365 days "
            "(geoip.max_age_days of the settings stored in /srv/club/cardora.db)");
  line = CheckGeoIP(kFixture, kBuild + std::chrono::hours(366 * 24), club);
  ASSERT_FALSE(line);
  EXPECT_EQ(line.error().message(),
            "geoip database is stale: built 2026-01-01T00:00:00Z, 366 days ago, past the limit of 365 days "
            "(geoip.max_age_days of the settings stored in /srv/club/cardora.db)");
  line = CheckGeoIP(kFixture, kBuild + std::chrono::hours(1), GeoIPLimit{1, "/srv/club/server.toml"});
  ASSERT_TRUE(line) << line.error();
  EXPECT_EQ(*line,
            "Verified GeoIP database (build 2026-01-01T00:00:00Z), within the limit of 1 day "
            "(geoip.max_age_days of /srv/club/server.toml)");
}

// Where -check-geoip reads the limit: nothing named, the built-in 45 days;
// -config or -db named, the club's geoip.max_age_days where its server
// would read it: the stored settings once there are any, else the files,
// else the built-in settings. Nothing is written.
class CheckGeoIPLimitTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() / ("cardora-geoip-limit-" + base::RandomBase32());
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::string path(const char* name) const { return (dir_ / name).string(); }
  // server.toml with its [geoip] table, beside the two siblings of a split
  // set.
  void writeFiles(const std::string& geoip) {
    std::ofstream(path("server.toml")) << "[geoip]\n" << geoip;
    std::ofstream(path("games.toml")) << "tournaments = []\n[[table]]\ngame = \"nlhe\"\nstakes = 1\n";
    std::ofstream(path("payments.toml")) << "";
  }
  void writeServerToml(int64_t days) { writeFiles("max_age_days = " + std::to_string(days) + "\n"); }
  // The club's database with its settings stored, as a first start leaves it.
  void storeSettings(int64_t days) {
    config::Config cfg = config::Default();
    cfg.GeoIP.MaxAgeDays = days;
    cfg.DB = path("cardora.db");
    auto doc = config::importDocument(cfg);
    ASSERT_TRUE(doc) << doc.error();
    auto store = store::Store::Open(path("cardora.db"));
    ASSERT_TRUE(store) << store.error();
    auto stored = (*store)->InitializeServerConfiguration(doc->dump(), path("server.toml"));
    ASSERT_TRUE(stored) << stored.error();
  }
  Flags flags(std::vector<std::string> args) {
    bool help = false;
    auto parsed = ParseFlags(args, help);
    EXPECT_TRUE(parsed) << parsed.error();
    return parsed ? *parsed : Flags{};
  }
  std::filesystem::path dir_;
};

TEST_F(CheckGeoIPLimitTest, TheClubsLimitWhereItsServerReadsIt) {
  struct Case {
    std::string name;
    // server.toml's max_age_days (0: a [geoip] table without it) and the
    // stored settings'.
    std::optional<int64_t> file, stored;
    std::vector<std::string> args;
    int64_t days;
    std::string source;  // "<dir>" stands for the directory
  };
  const std::vector<Case> cases = {
      {"nothing named", 365, 200, {"-check-geoip", "x.mmdb"}, 45, ""},
      {"files, no database yet", 365, std::nullopt, {"-config", "<dir>/server.toml"}, 365, "<dir>/server.toml"},
      {"the directory named", 30, std::nullopt, {"-config", "<dir>"}, 30, "<dir>/server.toml"},
      {"files without the setting", 0, std::nullopt, {"-config", "<dir>/server.toml"}, 45, "<dir>/server.toml"},
      {"no files", std::nullopt, std::nullopt, {"-config", "<dir>/server.toml"}, 45, "the built-in settings"},
      {"stored settings win over the files", 30, 365, {"-config", "<dir>/server.toml"}, 365,
       "the settings stored in <dir>/cardora.db"},
      {"the database named", std::nullopt, 200, {"-db", "<dir>/cardora.db"}, 200,
       "the settings stored in <dir>/cardora.db"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    if (c.file && *c.file > 0) writeServerToml(*c.file);
    if (c.file && *c.file == 0) writeFiles("enabled = true\n");
    if (c.stored) storeSettings(*c.stored);
    std::vector<std::string> args;
    for (std::string a : c.args) {
      if (auto at = a.find("<dir>"); at != std::string::npos) a.replace(at, 5, dir_.string());
      args.push_back(a);
    }
    auto before = std::filesystem::exists(path("cardora.db"));
    auto limit = CheckGeoIPLimit(flags(args));
    ASSERT_TRUE(limit) << limit.error();
    std::string source = c.source;
    if (auto at = source.find("<dir>"); at != std::string::npos) source.replace(at, 5, dir_.string());
    EXPECT_EQ(limit->days, c.days);
    EXPECT_EQ(limit->source, source);
    EXPECT_EQ(std::filesystem::exists(path("cardora.db")), before) << "a database was made";
  }
}

TEST_F(CheckGeoIPLimitTest, ALimitTheStartWouldRefuseIsItsError) {
  storeSettings(365);
  {
    auto store = store::Store::Open(path("cardora.db"));
    ASSERT_TRUE(store) << store.error();
    auto row = (*store)->ServerConfiguration();
    ASSERT_TRUE(row) << row.error();
    auto doc = nlohmann::json::parse(row->Document);
    doc["geoip"]["max_age_days"] = 400;
    ASSERT_TRUE((*store)->SaveServerConfiguration(row->Revision, doc.dump(), "test"));
  }
  auto limit = CheckGeoIPLimit(flags({"-db", path("cardora.db")}));
  ASSERT_FALSE(limit);
  EXPECT_EQ(limit.error().message(), "config: database: geoip.max_age_days: geoip max_age_days must be from 1 to 365");
  writeServerToml(400);
  std::filesystem::remove(path("cardora.db"));
  limit = CheckGeoIPLimit(flags({"-config", path("server.toml")}));
  ASSERT_FALSE(limit);
}

}  // namespace
}  // namespace cardora::server
