// The GeoIP check of the off-line mode on the MMDB fixtures of the location
// package (built 2026-01-01T00:00:00Z).
#include <fstream>
#include <iterator>

#include <gtest/gtest.h>

#include "server/startup.h"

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

}  // namespace
}  // namespace cardora::server
