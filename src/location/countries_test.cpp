/*
 * Pins the built-in country data through its public functions: the code list, the display names,
 * the default banned list and the independence of returned copies. The expected sizes and names
 * are written out here, so an intended change to the tables needs a matching change in these
 * tests. One check also reads the system's iso-codes file when it is present.
 */
#include "location/countries.h"

#include <gtest/gtest.h>

#include <fstream>
#include <set>

#include <nlohmann/json.hpp>

namespace cardora::location {
namespace {

TEST(Countries, CodesAreTheIsoList) {
  const auto codes = CountryCodes();
  ASSERT_EQ(codes.size(), 249u);
  EXPECT_TRUE(std::is_sorted(codes.begin(), codes.end()));
  const auto names = CountryNames();
  ASSERT_EQ(names.size(), 249u);
  for (const auto& c : codes) {
    EXPECT_TRUE(names.contains(c)) << c;
    EXPECT_TRUE(IsKnownCountry(c)) << c;
  }
  // Matching is exact, so lower case fails; XK is in common use for Kosovo but is not an assigned
  // ISO 3166-1 code.
  EXPECT_FALSE(IsKnownCountry("us"));
  EXPECT_FALSE(IsKnownCountry("XK"));
  EXPECT_FALSE(IsKnownCountry(""));

  // Debian's iso-codes list of ISO 3166-1, the independent source.
  std::ifstream in("/usr/share/iso-codes/json/iso_3166-1.json");
  // Skipping leaves the test here, after the checks above have already run.
  if (!in) GTEST_SKIP() << "iso-codes is not installed";
  const auto iso = nlohmann::json::parse(in);
  std::set<std::string> want;
  for (const auto& e : iso["3166-1"]) want.insert(e["alpha_2"].get<std::string>());
  EXPECT_EQ(std::set<std::string>(codes.begin(), codes.end()), want);
}

TEST(Countries, NamesAndDefaults) {
  const auto names = CountryNames();
  EXPECT_EQ(names.at("AD"), "Andorra");
  EXPECT_EQ(names.at("DE"), "Germany");
  EXPECT_EQ(names.at("GB"), "United Kingdom");
  EXPECT_EQ(names.at("US"), "United States");
  EXPECT_EQ(names.at("AX"), "Aland Islands");
  EXPECT_EQ(names.at("CD"), "Congo, Democratic Republic");
  EXPECT_EQ(names.at("RE"), "R\u00e9union");
  EXPECT_EQ(names.at("WF"), "Wallis and Futuna Islands");

  const auto banned = DefaultBannedCountries();
  ASSERT_EQ(banned.size(), 149u);
  EXPECT_EQ(banned.front(), (Country{"AU", "Australia"}));
  // Together with both ends, a fixed inner position notices entries shifted by an insertion or
  // removal.
  EXPECT_EQ(banned[12].Code, "US");
  EXPECT_EQ(banned.back(), (Country{"ZW", "Zimbabwe"}));
  std::set<std::string> seen;
  for (const auto& c : banned) {
    EXPECT_TRUE(IsKnownCountry(c.Code)) << c.Code;
    EXPECT_TRUE(seen.insert(c.Code).second) << c.Code;
  }
  // The three names the default list words its own way.
  for (const auto& c : banned) {
    // The banned list carries its own names: WF is written with "&" here but with "and" in
    // CountryNames.
    if (c.Code == "UM") {
      EXPECT_EQ(c.Name, "U.S. Minor Outlying Islands");
    } else if (c.Code == "VI") {
      EXPECT_EQ(c.Name, "U.S. Virgin Islands");
    } else if (c.Code == "WF") {
      EXPECT_EQ(c.Name, "Wallis & Futuna Islands");
    }
  }
}

TEST(Countries, CallersGetCopies) {
  auto banned = DefaultBannedCountries();
  banned.clear();
  auto names = CountryNames();
  names["US"] = "changed";
  EXPECT_EQ(DefaultBannedCountries().size(), 149u);
  EXPECT_EQ(CountryNames().at("US"), "United States");
  EXPECT_EQ(DefaultBannedCountryCodes().size(), 149u);
}

}  // namespace
}  // namespace cardora::location
