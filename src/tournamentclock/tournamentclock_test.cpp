/*
 * Pins down the break arithmetic with fixed UTC moments and hand-worked results, with many rows
 * around minute 55 and the full hour, where play turns into break and back. Tables of cases drive
 * the three functions one at a time. A further loop feeds Deadline's result back into Elapsed, and
 * the last test enters times written with another zone offset.
 */
#include "tournamentclock/tournamentclock.h"

#include <gtest/gtest.h>

namespace cardora::tournamentclock {
namespace {

using std::chrono::milliseconds;
using std::chrono::minutes;

// 2026-12-14 at the given UTC time.
base::Time At(int hour, int minute, int second = 0, int64_t millis = 0) {
  // Date's last argument is in nanoseconds, so milliseconds are scaled by a million: 999 gives
  // 999,000,000.
  return base::Time::Date(2026, 12, 14, hour, minute, second, millis * 1'000'000);
}

TEST(BreakUntilTest, LastFiveMinutesOfTheHour) {
  struct Case {
    base::Time t;
    base::Time want;
  };
  for (const auto& c : std::vector<Case>{
           {At(14, 54, 59, 999), base::Time()},
           {At(14, 55), At(15, 0)},
           {At(14, 59, 59, 999), At(15, 0)},
           {At(15, 0), base::Time()},
           {At(0, 0), base::Time()},
       }) {
    EXPECT_EQ(BreakUntil(c.t), c.want) << base::FormatRFC3339Nano(c.t);
  }
  // In Unix seconds: 1781448900 is 14:55:00Z on 2026-06-14.
  EXPECT_EQ(base::FormatRFC3339(base::Time::Unix(1781448900)), "2026-06-14T14:55:00Z");
  EXPECT_EQ(BreakUntil(base::Time::Unix(1781448900)).UnixSeconds(), 1781449200);
  EXPECT_TRUE(BreakUntil(base::Time::Unix(1781448899, 999'000'000)).IsZero());
}

TEST(ElapsedTest, SkipsBreaks) {
  struct Case {
    base::Time start, now;
    bool synchronized;
    base::Duration want;
  };
  // 14:56 to 15:02 is 6 minutes with one hour boundary. The break time is 5 + 0 - 1 = 4, as start
  // is already 1 minute into its break, which leaves 2.
  for (const auto& c : std::vector<Case>{
           {At(14, 50), At(15, 10), true, minutes(15)},
           {At(14, 50), At(15, 10), false, minutes(20)},
           {At(14, 56), At(14, 58), true, minutes(0)},
           {At(14, 56), At(15, 2), true, minutes(2)},
           {At(13, 0), At(16, 0), true, minutes(165)},
           {At(15, 0), At(14, 0), true, minutes(0)},
           {At(15, 0), At(15, 0), false, minutes(0)},
       }) {
    EXPECT_EQ(Elapsed(c.start, c.now, c.synchronized), c.want)
        << base::FormatRFC3339(c.start) << " -> " << base::FormatRFC3339(c.now);
  }
}

TEST(DeadlineTest, PlaysAroundBreaks) {
  struct Case {
    base::Time start;
    base::Duration play;
    bool synchronized;
    base::Time want;
  };
  // 14:50 plus 10 uses 5 minutes up to 14:55, jumps to 15:00 and ends at 15:05, while plus 5 fits
  // the gap exactly and stays at 14:55.
  for (const auto& c : std::vector<Case>{
           {At(14, 50), minutes(10), true, At(15, 5)},
           {At(14, 50), minutes(5), true, At(14, 55)},
           {At(14, 57), minutes(1), true, At(15, 1)},
           {At(14, 57), minutes(0), true, At(14, 57)},
           {At(14, 57), minutes(-3), true, At(14, 57)},
           {At(14, 50), minutes(10), false, At(15, 0)},
           {At(14, 0), minutes(120), true, At(16, 10)},
       }) {
    EXPECT_EQ(Deadline(c.start, c.play, c.synchronized), c.want) << base::FormatRFC3339(c.start);
  }
}

TEST(DeadlineTest, ElapsedUndoesDeadline) {
  for (int64_t m = 1; m < 200; m += 7) {
    // For m = 57 and m = 176 the start lies inside a break: 12:57 plus 57 minutes waits until
    // 13:00, plays 55 and then 2 more, and ends at 14:02.
    const base::Time start = At(12, static_cast<int>(m % 60));
    const base::Time end = Deadline(start, minutes(m), true);
    EXPECT_EQ(Elapsed(start, end, true), minutes(m)) << m;
  }
}

TEST(ZoneTest, HalfHourOffsetBreaksOnTheUTCHour) {
  // 20:25 at +05:30 is 14:55 UTC: a break; 20:54 there is 15:24 UTC: play.
  auto in = base::ParseRFC3339("2026-12-14T20:25:00+05:30");
  ASSERT_TRUE(in);
  EXPECT_EQ(BreakUntil(*in), At(15, 0));
  auto out = base::ParseRFC3339("2026-12-14T20:54:00+05:30");
  ASSERT_TRUE(out);
  EXPECT_TRUE(BreakUntil(*out).IsZero());
  // 31 minutes remain before 15:55, and the other 9 run from 16:00.
  EXPECT_EQ(Deadline(*out, minutes(40), true), At(16, 9));
}

}  // namespace
}  // namespace cardora::tournamentclock
