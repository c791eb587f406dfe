#include "config/weekly_schedule.h"

#include <fmt/format.h>

namespace cardora::config {

namespace {

constexpr int64_t kSecondsPerDay = 86'400;

// The two-digit number at text[at], or -1.
int weeklyTwoDigits(std::string_view text, size_t at) {
  char a = text[at], b = text[at + 1];
  if (a < '0' || a > '9' || b < '0' || b > '9') return -1;
  return (a - '0') * 10 + (b - '0');
}

}  // namespace

base::Time nextWeeklyStart(std::string_view timezone, base::Time now, const WeeklyTournamentEntry& entry) {
  if (timezone != "UTC" || entry.Day < 1 || entry.Day > 7 || entry.Time.size() != 5) return base::Time();
  const int hours = weeklyTwoDigits(entry.Time, 0);
  const int minutes = weeklyTwoDigits(entry.Time, 3);
  if (hours < 0 || minutes < 0) return base::Time();

  const int64_t seconds = now.UnixSeconds();
  const int64_t days = seconds >= 0 ? seconds / kSecondsPerDay : -((-seconds + kSecondsPerDay - 1) / kSecondsPerDay);
  const int64_t weekday = ((days + 4) % 7 + 7) % 7;  // 1970-01-01 was a Thursday; Sunday is 0
  const int64_t ahead = ((entry.Day % 7 - weekday) % 7 + 7) % 7;
  base::Time candidate = base::Time::Unix((days + ahead) * kSecondsPerDay + int64_t(hours) * 3600 + minutes * 60);
  if (candidate > now) return candidate;
  return candidate + std::chrono::hours(24 * 7);
}

std::string weeklyOccurrenceID(base::Time start, const CompiledTournament& row) {
  return fmt::format("{}-{}", row.Key, start.UnixSeconds());
}

}  // namespace cardora::config
