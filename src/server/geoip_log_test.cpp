// The log lines of the GeoIP database behind the location checks, on the
// committed country fixture (built 2026-01-01T00:00:00Z) with the checker's
// clock set by the test.
#include "server/geoip_log.h"

#include <filesystem>

#include <gtest/gtest.h>

namespace cardora::server {
namespace {

using namespace std::chrono_literals;

// The fixture's build date in Unix seconds. The clocks below are set as offsets from it, so the
// ages they give do not depend on the day the tests run.
const base::Time kCountryBuild = base::Time::Unix(1767225600);
// Written out instead of taken from kGeoIPDenied, so that a changed wording in the header fails
// these tests.
const std::string kDenied =
    "cash-table seating and tournament registration will be denied, except to requests made straight from this "
    "machine";

// Only the path is set. The tests lean on the defaults for the rest: checks enabled and a limit of
// 45 days, which the first test's expected line quotes.
location::Config CountryConfig() {
  location::Config cfg;
  cfg.Database = CARDORA_GEOIP_TESTDATA_DIR "/test-country.mmdb";
  return cfg;
}

// Returns null when the database does not open. GoogleTest's ASSERT macros need a void function,
// so the failure is recorded with EXPECT and each caller asserts on the pointer.
std::unique_ptr<location::Checker> OpenCountry(const location::Config& cfg) {
  auto opened = location::Checker::Open(cfg);
  EXPECT_TRUE(opened) << opened.error();
  return opened ? std::move(*opened) : nullptr;
}

TEST(GeoIPLogTest, StaleAtStartIsSaidOnce) {
  auto checker = OpenCountry(CountryConfig());
  ASSERT_NE(checker, nullptr);
  // One day past the default limit of 45. The second Check still answers true but adds no line,
  // since the first one set reported_.
  checker->Now = [] { return kCountryBuild + 46 * 24h; };
  std::vector<std::string> lines;
  GeoIPStaleness staleness(*checker, [&](const std::string& l) { lines.push_back(l); });
  EXPECT_TRUE(staleness.Check());
  EXPECT_TRUE(staleness.Check());
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "GeoIP database " CARDORA_GEOIP_TESTDATA_DIR
                       "/test-country.mmdb is stale: built 2026-01-01T00:00:00Z, 46 days ago, past the limit of 45 "
                       "days; " + kDenied}));
}

// The running server's database ages past its limit: said when it does,
// once, by the same test the observations apply.
TEST(GeoIPLogTest, AgeingPastTheLimitIsSaidWhenItHappens) {
  location::Config cfg = CountryConfig();
  cfg.MaxAgeDays = 10;
  auto checker = OpenCountry(cfg);
  ASSERT_NE(checker, nullptr);
  base::Time now = kCountryBuild + 1h;
  // The clock reads `now` by reference, so the loop below ages the database by assigning to it.
  checker->Now = [&now] { return now; };
  std::vector<std::string> lines;
  GeoIPStaleness staleness(*checker, [&](const std::string& l) { lines.push_back(l); });
  struct Step {
    base::Duration age;
    bool stale;
    size_t lines;
  };
  // Ten days to the second is still within the limit, one second more is not. The line count is a
  // running total: it stays at 1 however old the database gets, because it never turns fresh in
  // between.
  for (const Step& s : std::vector<Step>{{1h, false, 0}, {10 * 24h, false, 0}, {10 * 24h + 1s, true, 1},
                                         {11 * 24h, true, 1}, {200 * 24h, true, 1}}) {
    now = kCountryBuild + s.age;
    EXPECT_EQ(staleness.Check(), s.stale) << s.age.count();
    EXPECT_EQ(lines.size(), s.lines) << s.age.count();
    location::Request far;
    far.RemoteAddr = "198.51.100.7:1";
    // An observation has to turn to database_stale at the same step as Check turns true; otherwise
    // the log would date the denials wrongly.
    EXPECT_EQ(checker->Observe(far).Status, s.stale ? "database_stale" : "located") << s.age.count();
  }
  ASSERT_EQ(lines.size(), 1u);
  // The line was written at an age of 10 days and 1 second, yet says 11 days: a day begun counts
  // as a whole one. The exact 46 days of the first test stay 46.
  EXPECT_EQ(lines[0], "GeoIP database " CARDORA_GEOIP_TESTDATA_DIR
                      "/test-country.mmdb is stale: built 2026-01-01T00:00:00Z, 11 days ago, past the limit of 10 "
                      "days; " + kDenied);
}

TEST(GeoIPLogTest, UndatedDatabase) {
  auto checker = OpenCountry(CountryConfig());
  ASSERT_NE(checker, nullptr);
  // A build time of 0 counts as no valid date. The clock is left alone here, since the line then
  // gives no age.
  checker->Build = 0;
  std::vector<std::string> lines;
  GeoIPStaleness staleness(*checker, [&](const std::string& l) { lines.push_back(l); });
  EXPECT_TRUE(staleness.Check());
  EXPECT_EQ(lines, (std::vector<std::string>{"GeoIP database " CARDORA_GEOIP_TESTDATA_DIR
                                             "/test-country.mmdb has no valid build date; " + kDenied}));
}

// Without a database there is no age to speak of: the unavailable line has
// said what is denied; switched off, nothing is.
TEST(GeoIPLogTest, NothingWithoutADatabaseOrWhenSwitchedOff) {
  location::Config missing = CountryConfig();
  missing.Database = "/nonexistent/country.mmdb";
  auto opened = location::Checker::Open(missing);
  ASSERT_FALSE(opened);
  EXPECT_EQ(GeoIPUnavailableLine(opened.error()),
            "GeoIP unavailable; " + kDenied +
                ": geoip: install the country MMDB at /nonexistent/country.mmdb (see docs/location-access.md): "
                "Error opening the specified MaxMind DB file");
  auto unavailable = location::Checker::Unavailable(missing);
  location::Config off = CountryConfig();
  off.Enabled = false;
  auto disabled = OpenCountry(off);
  ASSERT_NE(disabled, nullptr);
  for (location::Checker* c : {unavailable.get(), disabled.get()}) {
    // 400 days is far past the limit, so a false from Check can come only from its guard: the
    // missing database for the first checker, Enabled being off for the second.
    c->Now = [] { return kCountryBuild + 400 * 24h; };
    std::vector<std::string> lines;
    GeoIPStaleness staleness(*c, [&](const std::string& l) { lines.push_back(l); });
    EXPECT_FALSE(staleness.Check());
    EXPECT_TRUE(lines.empty());
  }
}

// The database path as the log names it: resolved against the working
// directory, the file the server tried, whatever the setting's form.
TEST(GeoIPLogTest, TheDatabasePathIsMadeAbsolute) {
  const std::string cwd = std::filesystem::current_path().string();
  struct Case {
    std::string setting, want;
  } cases[] = {
      {"geoip/dbip-country-lite.mmdb", cwd + "/geoip/dbip-country-lite.mmdb"},
      {"./data/../geoip/country.mmdb", cwd + "/geoip/country.mmdb"},
      {"/srv/club/geoip/country.mmdb", "/srv/club/geoip/country.mmdb"},
      {"", ""},
  };
  // The second case loses `data/..` by text alone, so no data directory has to exist. The empty
  // setting has to come back empty, not as the working directory.
  for (const auto& c : cases) {
    location::Config config = CountryConfig();
    config.Database = c.setting;
    EXPECT_EQ(WithAbsoluteDatabase(config).Database, c.want) << c.setting;
  }
  location::Config missing = CountryConfig();
  missing.Database = "no-such-dir/country.mmdb";
  // The path is resolved before opening, so the opening error quotes the full path although the
  // setting was relative.
  auto opened = location::Checker::Open(WithAbsoluteDatabase(missing));
  ASSERT_FALSE(opened);
  EXPECT_EQ(GeoIPUnavailableLine(opened.error()),
            "GeoIP unavailable; " + kDenied + ": geoip: install the country MMDB at " + cwd +
                "/no-such-dir/country.mmdb (see docs/location-access.md): Error opening the specified MaxMind DB file");
}

}  // namespace
}  // namespace cardora::server
