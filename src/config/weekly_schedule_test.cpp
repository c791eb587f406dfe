#include "config/weekly_schedule.h"

#include <gtest/gtest.h>

namespace cardora::config {
namespace {

TEST(NextWeeklyStartTest, Table) {
  struct Case {
    const char* name;
    const char* timezone;
    int64_t day;
    const char* time;
    base::Time now;
    base::Time want;
  };
  // 2026-12-16 is a Wednesday, 2026-12-20 a Sunday.
  const Case cases[] = {
      {"before the time on its day", "UTC", 3, "18:00", base::Time::Date(2026, 12, 16, 17, 59, 59),
       base::Time::Date(2026, 12, 16, 18, 0, 0)},
      {"exactly at the time", "UTC", 3, "18:00", base::Time::Date(2026, 12, 16, 18, 0, 0),
       base::Time::Date(2026, 12, 23, 18, 0, 0)},
      {"sunday after its time", "UTC", 7, "09:30", base::Time::Date(2026, 12, 20, 10, 0, 0),
       base::Time::Date(2026, 12, 27, 9, 30, 0)},
      {"monday from a sunday", "UTC", 1, "00:00", base::Time::Date(2026, 12, 20, 23, 0, 0),
       base::Time::Date(2026, 12, 21, 0, 0, 0)},
      {"before 1970", "UTC", 4, "12:00", base::Time::Date(1969, 12, 31, 13, 0, 0),
       base::Time::Date(1970, 1, 1, 12, 0, 0)},
      {"other timezone", "Europe/Paris", 3, "18:00", base::Time::Date(2026, 12, 16, 17, 0, 0), base::Time()},
      {"day 0", "UTC", 0, "18:00", base::Time::Date(2026, 12, 16, 17, 0, 0), base::Time()},
      {"four-character time", "UTC", 3, "7:30", base::Time::Date(2026, 12, 16, 17, 0, 0), base::Time()},
  };
  for (const Case& c : cases) {
    WeeklyTournamentEntry entry{.Day = c.day, .Time = c.time};
    EXPECT_EQ(nextWeeklyStart(c.timezone, c.now, entry), c.want) << c.name;
  }
}

TEST(WeeklyOccurrenceIDTest, ConsecutiveWeeksDifferInTheSeconds) {
  CompiledTournament row;
  row.Key = "weekly-abc";
  WeeklyTournamentEntry entry{.Day = 3, .Time = "18:00"};
  base::Time first = nextWeeklyStart("UTC", base::Time::Date(2026, 12, 16, 12, 0, 0), entry);
  base::Time second = nextWeeklyStart("UTC", first, entry);
  EXPECT_EQ(weeklyOccurrenceID(first, row), "weekly-abc-" + std::to_string(first.UnixSeconds()));
  EXPECT_EQ(second.UnixSeconds() - first.UnixSeconds(), 604800);
  EXPECT_EQ(weeklyOccurrenceID(second, row), "weekly-abc-" + std::to_string(first.UnixSeconds() + 604800));
}

}  // namespace
}  // namespace cardora::config
