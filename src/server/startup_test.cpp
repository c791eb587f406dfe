// The GeoIP check of the off-line mode on the MMDB fixtures of the location
// package (built 2026-01-01T00:00:00Z).
#include <gtest/gtest.h>

#include "server/startup.h"

namespace cardora::server {
namespace {

const std::string kFixture = CARDORA_GEOIP_TESTDATA_DIR "/test-country.mmdb";
const base::Time kBuild = base::Time::Unix(1767225600);

TEST(CheckGeoIP, FreshAndStaleByAge) {
  struct Case {
    std::chrono::hours age;
    bool fresh;
  };
  for (const Case& c : std::vector<Case>{{std::chrono::hours(1), true},
                                         {std::chrono::hours(45 * 24), true},
                                         {std::chrono::hours(45 * 24) + std::chrono::hours(1), false},
                                         {std::chrono::hours(46 * 24), false}}) {
    auto line = CheckGeoIP(kFixture, kBuild + c.age);
    if (c.fresh) {
      ASSERT_TRUE(line) << line.error();
      EXPECT_EQ(*line, "Verified GeoIP database (build 2026-01-01T00:00:00Z)");
    } else {
      ASSERT_FALSE(line) << c.age.count();
      EXPECT_EQ(line.error().message(), "geoip database is stale or has no valid build date");
    }
  }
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
