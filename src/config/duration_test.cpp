/*
 * Checks ParseDuration and FormatDuration against fixed tables and then against each other. The
 * tables hold edge cases of the notation, among them the lowest and the highest Duration. The last
 * test formats pseudo-random counts and reads them back, so it can catch a change made to one
 * direction alone.
 */
#include "config/duration.h"

#include <random>

#include <gtest/gtest.h>

namespace cardora::config {
namespace {

using namespace std::chrono_literals;

TEST(DurationTest, ReadsTheUsualNotation) {
  struct Case {
    const char* text;
    Duration want;
  };
  // Leading zeros of a fraction count: ".004005006" is 4005006 over 10^9, hence the 4005006ns.
  const Case cases[] = {
      {" 3s ", 3s},          {"1h30m", 90min},        {"1.5h", 90min},          {".5s", 500ms},
      {"+3s", 3s},           {"2us", 2us},            {"2\xC2\xB5s", 2us},      {"700ms", 700ms},
      {"-1s", -1s},          {"1h2m3.004005006s", 1h + 2min + 3s + 4005006ns}, {"0", 0s},
      {"40ms", 40ms},        {"1.5\xC2\xB5s", 1500ns}, {"9223372036854775807ns", Duration::max()},
      {"-9223372036854775808ns", Duration::min()},
  };
  for (const Case& c : cases) {
    auto got = ParseDuration(c.text);
    ASSERT_TRUE(got.has_value()) << c.text << ": " << got.error();
    EXPECT_EQ(*got, c.want) << c.text;
  }
}

TEST(DurationTest, RefusesWithTheSettingsMessage) {
  // "1.s5" gets past "1.s", as a dot without digits is allowed after a whole part, and fails at
  // the 5 without a unit. "9223372036854775808ns" is one more than the highest value and would
  // need a minus sign.
  for (const char* text : {"3", "3x", "", "  ", "s", "1.s5", "--1s", "9223372036854775808ns", "1e3s",
                           // Two terms of 2^63 each: the sum must not wrap to zero.
                           "9223372036854775808ns9223372036854775808ns",
                           "-9223372036854775808ns9223372036854775808ns"}) {
    auto got = ParseDuration(text);
    ASSERT_FALSE(got.has_value()) << text;
    EXPECT_TRUE(got.error().message().starts_with("want a duration like \"3s\" or \"700ms\": ")) << got.error();
  }
  EXPECT_EQ(ParseDuration("3").error().message(),
            "want a duration like \"3s\" or \"700ms\": missing unit in duration \"3\"");
  EXPECT_EQ(ParseDuration("3x").error().message(),
            "want a duration like \"3s\" or \"700ms\": unknown unit \"x\" in duration \"3x\"");
}

TEST(DurationTest, WritesTheShortestForm) {
  struct Case {
    Duration d;
    const char* want;
  };
  const Case cases[] = {
      {1h, "1h0m0s"}, {5min, "5m0s"}, {2200ms, "2.2s"}, {40ms, "40ms"}, {1500ns, "1.5\xC2\xB5s"},
      {0s, "0s"},     {-1s, "-1s"},   {1ns, "1ns"},     {90min, "1h30m0s"}, {Duration::min(), "-2562047h47m16.854775808s"},
  };
  for (const Case& c : cases) EXPECT_EQ(FormatDuration(c.d), c.want);
}

TEST(DurationTest, WriteThenReadIsTheSameValue) {
  // The fixed seed gives the same values on each run, so a failure can be repeated.
  std::mt19937_64 rng(42);
  for (int i = 0; i < 10000; ++i) {
    int64_t n = int64_t(rng());
    // The remainder keeps the sign of n, so the short values, below 1ms and 1000s, come negative
    // too; the other half of the rounds uses the full 64-bit range.
    switch (i % 4) {  // short values as well as huge ones
      case 0: n %= 1'000'000; break;
      case 1: n %= 1'000'000'000'000; break;
      default: break;
    }
    Duration d{n};
    // Exact equality holds although parse uses a double: a written fraction goes no finer than a
    // nanosecond, so its unit divided by its scale is a whole number.
    auto back = ParseDuration(FormatDuration(d));
    ASSERT_TRUE(back.has_value()) << FormatDuration(d);
    ASSERT_EQ(*back, d) << FormatDuration(d);
  }
}

}  // namespace
}  // namespace cardora::config
