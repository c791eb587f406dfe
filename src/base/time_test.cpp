/*
 * Checks Time against fixed instants: its zero value, the three text forms and their way back
 * through the parser, Unix conversions, arithmetic at the edges, and the clocks. The cases lean on
 * instants before 1970, leap days and fractions with zeros at either end, where rounding or
 * padding mistakes would show.
 */
#include "base/time.h"

#include <gtest/gtest.h>

namespace cardora::base {
namespace {

using namespace std::chrono_literals;

TEST(TimeTest, ZeroTime) {
  Time zero;
  EXPECT_TRUE(zero.IsZero());
  EXPECT_EQ(FormatRFC3339(zero), "0001-01-01T00:00:00Z");
  EXPECT_EQ(FormatRFC3339Nano(zero), "0001-01-01T00:00:00Z");
  EXPECT_EQ(zero.UnixSeconds(), -62135596800);
  EXPECT_EQ(ParseRFC3339("0001-01-01T00:00:00Z").value(), zero);
  // The Unix epoch lies 62135596800 seconds after the zero Time, so it does not count as "no
  // time".
  EXPECT_FALSE(Time::Unix(0).IsZero());
}

TEST(TimeTest, Formats) {
  struct Case {
    Time t;
    std::string seconds, nano, fixed;
  } cases[] = {
      {Time::Unix(0), "1970-01-01T00:00:00Z", "1970-01-01T00:00:00Z",
       "1970-01-01T00:00:00.000000000Z"},
      {Time::Unix(1136214245, 500'000'000), "2006-01-02T15:04:05Z", "2006-01-02T15:04:05.5Z",
       "2006-01-02T15:04:05.500000000Z"},
      {Time::Unix(951782400, 1), "2000-02-29T00:00:00Z", "2000-02-29T00:00:00.000000001Z",
       "2000-02-29T00:00:00.000000001Z"},
      {Time::Unix(-1, 120'000), "1969-12-31T23:59:59Z", "1969-12-31T23:59:59.00012Z",
       "1969-12-31T23:59:59.000120000Z"},
      {Time::Date(9999, 12, 31, 23, 59, 59, 999'999'999), "9999-12-31T23:59:59Z",
       "9999-12-31T23:59:59.999999999Z", "9999-12-31T23:59:59.999999999Z"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FormatRFC3339(c.t), c.seconds);
    EXPECT_EQ(FormatRFC3339Nano(c.t), c.nano);
    EXPECT_EQ(FormatRFC3339Fixed(c.t), c.fixed);
    // Only the two forms that keep the fraction can return the same instant; the whole-second form
    // drops it.
    EXPECT_EQ(ParseRFC3339(c.nano).value(), c.t) << c.nano;
    EXPECT_EQ(ParseRFC3339(c.fixed).value(), c.t) << c.fixed;
  }
  EXPECT_EQ(FormatDate(Time::Unix(1136214245)), "2006-01-02");
}

TEST(TimeTest, ParseOffsetsAndRejects) {
  const Time want = Time::Unix(1136214245);
  // All of these name one instant: 00:34:05 on the 3rd at +09:30 is 15:04:05 on the 2nd in UTC.
  for (const char* text : {"2006-01-02T15:04:05Z", "2006-01-02T08:04:05-07:00",
                           "2006-01-03T00:34:05+09:30", "2006-01-02t15:04:05z",
                           "2006-01-02T15:04:05+00:00"}) {
    auto got = ParseRFC3339(text);
    ASSERT_TRUE(got.has_value()) << text;
    EXPECT_EQ(*got, want) << text;
  }
  // Among the rejects are a leap day in a common year, a dot without digits, ten fraction digits,
  // an offset without its colon and text after the zone.
  for (const char* text : {"", "2006-01-02", "2006-01-02T15:04:05", "2006-01-02 15:04:05Z",
                           "2006-13-02T15:04:05Z", "2006-02-29T15:04:05Z", "2006-01-02T24:00:00Z",
                           "2006-01-02T15:04:05.Z", "2006-01-02T15:04:05.1234567890Z",
                           "2006-01-02T15:04:05+0700", "2006-01-02T15:04:05ZZ"}) {
    auto got = ParseRFC3339(text);
    ASSERT_FALSE(got.has_value()) << text;
    EXPECT_TRUE(Is(got.error(), kBadTime));
  }
  EXPECT_EQ(ParseDate("2024-02-29").value(), Time::Date(2024, 2, 29));
  EXPECT_FALSE(ParseDate("2023-02-29").has_value());
}

TEST(TimeTest, UnixMillisAndArithmetic) {
  EXPECT_EQ(Time::UnixMilli(1'700'000'000'123).UnixMilli(), 1'700'000'000'123);
  // Truncating division would put this in second 0 with a negative remainder.
  EXPECT_EQ(Time::UnixMilli(-1).UnixMilli(), -1);
  EXPECT_EQ(Time::Unix(-1, 999'999'999).UnixMilli(), -1);
  EXPECT_EQ(Time::Unix(1, 999'999'999).UnixMilli(), 1999);
  EXPECT_EQ(Time::UnixNano(1'700'000'000'123'456'789).UnixNano(), 1'700'000'000'123'456'789);

  Time t = Time::Unix(100);
  EXPECT_EQ((t + 1500ms) - t, 1500ms);
  EXPECT_EQ((t - 1ns).UnixNano(), 100'000'000'000 - 1);
  // The gap is about 64 billion seconds, while a Duration holds about 9.2 billion.
  EXPECT_EQ(Time() - Time::Unix(2'000'000'000), Duration::min());  // saturates
  EXPECT_LT(t, t + 1ns);
  EXPECT_EQ(Time::Unix(100, 750'000'000).Truncate(1s), Time::Unix(100));
  EXPECT_EQ(Time::Date(2023, 13, 1), Time::Date(2024, 1, 1));
}

TEST(TimeTest, Clocks) {
  ManualClock clock(Time::Unix(10));
  // Reads go through the base class, as in code that takes a Clock.
  const Clock& c = clock;
  EXPECT_EQ(c.Now(), Time::Unix(10));
  clock.Advance(2s);
  EXPECT_EQ(c.Now(), Time::Unix(12));
  // Set may move the clock backwards, here from 12 to 5.
  clock.Set(Time::Unix(5));
  EXPECT_EQ(c.Now(), Time::Unix(5));
  EXPECT_GT(SystemClock::Get().Now(), Time::Date(2024, 1, 1));
}

}  // namespace
}  // namespace cardora::base
