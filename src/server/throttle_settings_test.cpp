/*
 * Runs both parsers over tables of accepted and refused texts, with the two ends of each range and
 * the values just past them, and checks the defaults a plain ThrottleSettings carries. The texts
 * are passed in directly, so the process environment plays no part.
 */
#include "server/throttle_settings.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace cardora::server {
namespace {

TEST(ThrottleSettingsTest, WindowsFromTheEnvironmentText) {
  struct Case {
    std::string text;
    bool ok;
    size_t windows;
  };
  const std::vector<Case> cases = {
      {"300", true, 300},   {"1", true, 1},       {"200000", true, 200'000}, {"0", false, 0},
      {"200001", false, 0}, {"-5", false, 0},     {"30x", false, 0},         {"", false, 0},
      {" 300", false, 0},   {"1e3", false, 0},    {"99999999999999999999999", false, 0},
  };
  for (const auto& c : cases) {
    auto got = ParseThrottleWindows(c.text);
    // ASSERT ends the test on a mismatch, before an error could be dereferenced as a number below.
    ASSERT_EQ(got.has_value(), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(*got, c.windows) << c.text;
    }
  }
  EXPECT_EQ(ThrottleSettings{.windows = 300}.Options("sign-up throttle").maxWindows, 300u);
  // Options sets no byte limit, so the table keeps its own default.
  EXPECT_EQ(ThrottleSettings{}.Options("sign-up throttle").maxBytes, web::kThrottleBytes);
}

TEST(ThrottleSettingsTest, SignInsPerAccountFromTheEnvironmentText) {
  struct Case {
    std::string text;
    bool ok;
    int64_t signIns;
  };
  // "10/5m" must fail as a whole, not be read as 10; the last text exceeds int64_t.
  const std::vector<Case> cases = {
      {"30", true, 30},      {"1", true, 1},     {"100000", true, 100'000}, {"0", false, 0},
      {"100001", false, 0},  {"-1", false, 0},   {"10/5m", false, 0},       {"", false, 0},
      {"10 ", false, 0},     {"+10", false, 0},  {"99999999999999999999999", false, 0},
  };
  for (const auto& c : cases) {
    auto got = ParseSignInsPerAccount(c.text);
    ASSERT_EQ(got.has_value(), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(*got, c.signIns) << c.text;
    } else {
      EXPECT_NE(got.error().message().find("CARDORA_SIGN_INS_PER_ACCOUNT"), std::string::npos) << got.error();
    }
  }
  EXPECT_EQ(ThrottleSettings{}.signInsPerAccount, kSignInsPerAccount);
}

}  // namespace
}  // namespace cardora::server
