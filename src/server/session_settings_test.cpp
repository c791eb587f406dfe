/*
 * Runs the parser over a table of texts, without touching the process environment.
 */
#include "server/session_settings.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace cardora::server {
namespace {

TEST(SessionSettingsTest, SessionsPerAccountFromTheEnvironmentText) {
  struct Case {
    std::string text;
    bool ok;
    int64_t sessions;
  };
  // 1 and 100000 pass while their neighbours 0 and 100001 fail; the last text is too large for
  // int64_t.
  const std::vector<Case> cases = {
      {"3", true, 3},       {"1", true, 1},        {"100000", true, 100'000}, {"0", false, 0},
      {"100001", false, 0}, {"-1", false, 0},      {"3x", false, 0},          {"", false, 0},
      {" 3", false, 0},     {"1e2", false, 0},     {"99999999999999999999999", false, 0},
  };
  for (const auto& c : cases) {
    auto got = ParseSessionsPerAccount(c.text);
    // A mismatch ends the test here, so neither the value nor the error is read from a result that
    // lacks it.
    ASSERT_EQ(got.has_value(), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(*got, c.sessions) << c.text;
    } else {
      EXPECT_NE(got.error().message().find("CARDORA_SESSIONS_PER_ACCOUNT"), std::string::npos) << got.error();
    }
  }
}

}  // namespace
}  // namespace cardora::server
