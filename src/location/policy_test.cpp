/*
 * Pins the version, text length and JSON form of the signup policy. A version is a fixed prefix
 * and a suffix that follows from the set of countries, so any change of the digest shows up here.
 */
#include "location/policy.h"

#include <gtest/gtest.h>

#include "base/json.h"
#include "location/countries.h"

namespace cardora::location {
namespace {

TEST(SignupPolicy, VersionsAreDigestsOfTheSortedSet) {
  struct Case {
    std::vector<std::string> countries;
    std::string suffix;
  };
  const std::vector<Case> cases = {
      {{"US"}, "e8bbabee909e6817f638eb6754b85d2c"},
      {{}, "268e96847cdde6ce4445bdf0695df8e5"},
      {DefaultBannedCountryCodes(), "41c8eeded55c4e6c9ac9277d4aecff03"},
  };
  for (const auto& c : cases) {
    const auto p = NewSignupPolicy(c.countries);
    EXPECT_EQ(p.Version, "2026-10-22-signup-v1-" + c.suffix);
    EXPECT_EQ(p.Text.size(), 137u);
  }
  // The repeated "US" and the order must not matter: both lists come down to {"AE", "US"} and so
  // to one version.
  const auto a = NewSignupPolicy({"US", "AE", "US"});
  const auto b = NewSignupPolicy({"AE", "US"});
  EXPECT_EQ(a, b);
  EXPECT_EQ(a.Countries, (std::vector<std::string>{"AE", "US"}));
}

TEST(SignupPolicy, JSONKeysAndEmptyList) {
  const auto p = NewSignupPolicy({});
  EXPECT_EQ(base::DumpJSON(ToJson(p)),
            "{\"version\":\"" + p.Version + "\",\"text\":\"" + std::string(kSignupPolicyText) + "\",\"countries\":[]}");
}

}  // namespace
}  // namespace cardora::location
