/*
 * Selection and formatting are kept apart. Matching records are copied out of the manager while
 * its mutex is held, and the sorting, trimming and label building then run on the copies after the
 * lock has gone. The label functions need neither lock nor manager, only the values passed in. The
 * same `now` filters the records and drives the countdowns, so a listed start is later than the
 * time its label counts from.
 */
#include "tournament/upcoming_weekly.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <ctime>
#include <mutex>
#include <tuple>

#include <fmt/format.h>

#include "tournament/manager.h"
#include "tournament/names.h"

namespace cardora::tournament {

namespace {

// What the selection copies out of a record while the mutex is held.
struct WeeklyCandidate {
  std::string name;
  std::string game;
  base::Time start;
  int64_t entry = 0;
  int64_t guarantee = 0;
  bool realMoney = false;
};

std::string StripSuffix(std::string text, std::string_view suffix) {
  // "$5.00" loses ".00" and becomes "$5", while "$5.50" does not end in it and stays whole.
  if (text.ends_with(suffix)) text.erase(text.end() - static_cast<std::ptrdiff_t>(suffix.size()), text.end());
  return text;
}

}  // namespace

std::string UpcomingAmountLabel(const SNGTournament& t, int64_t amount) {
  return StripSuffix(TournamentPrizeLabel(t, amount), t.RealMoney ? ".00" : " play chips");
}

std::string UpcomingDateLabel(base::Time start) {
  static constexpr std::array<std::string_view, 7> kWeekdays = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static constexpr std::array<std::string_view, 12> kMonths = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                               "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  std::time_t seconds = static_cast<std::time_t>(start.UnixSeconds());
  std::tm tm{};
  // gmtime_r fills the caller's own tm, so concurrent calls share no buffer. It counts weekdays
  // from Sunday as 0 and months from January as 0, the order of the two arrays.
  gmtime_r(&seconds, &tm);
  return fmt::format("{} {:02} {} · {:02}:{:02} UTC", kWeekdays[static_cast<size_t>(tm.tm_wday)], tm.tm_mday,
                     kMonths[static_cast<size_t>(tm.tm_mon)], tm.tm_hour, tm.tm_min);
}

std::string UpcomingStartLabel(base::Time start, base::Time now) {
  const base::Duration ahead = start - now;
  if (ahead > base::Duration::zero() && ahead < std::chrono::hours(12)) {
    // The cast drops the seconds: 3h 7m 59s is 187 minutes, shown as "3h 07m", and 59 seconds
    // gives "0h 00m".
    const int64_t minutes = std::chrono::duration_cast<std::chrono::minutes>(ahead).count();
    return fmt::format("{}h {:02}m", minutes / 60, minutes % 60);
  }
  return UpcomingDateLabel(start);
}

std::vector<UpcomingWeekly> UpcomingWeeklyTournaments(TournamentManager* manager, base::Time now) {
  if (manager == nullptr) return {};
  std::vector<WeeklyCandidate> picked;
  {
    auto lock = manager->lock();
    for (const auto& [id, t] : manager->items()) {
      if (t.WeeklySlot.empty() || t.Kind != "mtt" || t.Status != kRegistering || !(t.ScheduledAt > now)) continue;
      picked.push_back({t.Name, t.Game, t.ScheduledAt, t.Config.Entry, t.Guarantee, t.RealMoney});
    }
  }
  auto order = [](const WeeklyCandidate& c) { return std::tie(c.start, c.name, c.game); };
  const size_t keep = std::min(picked.size(), kUpcomingWeeklyLimit);
  // Only the first `keep` places get sorted, and the resize below drops the unordered rest.
  // Clamping `keep` to the size keeps the middle iterator in range for short or empty lists.
  std::partial_sort(picked.begin(), picked.begin() + static_cast<std::ptrdiff_t>(keep), picked.end(),
                    [&](const WeeklyCandidate& a, const WeeklyCandidate& b) { return order(a) < order(b); });
  picked.resize(keep);
  std::vector<UpcomingWeekly> out;
  out.reserve(keep);
  // The label function takes a whole record, but the candidates kept just the currency flag, so
  // one blank record carries it through the loop.
  SNGTournament currency;
  for (auto& c : picked) {
    currency.RealMoney = c.realMoney;
    UpcomingWeekly w;
    w.buyinLabel = UpcomingAmountLabel(currency, c.entry);
    if (c.guarantee > 0) w.guaranteeLabel = UpcomingAmountLabel(currency, c.guarantee);
    w.name = std::move(c.name);
    w.game = std::move(c.game);
    w.startsAt = c.start;
    w.startLabel = UpcomingStartLabel(c.start, now);
    w.dateLabel = UpcomingDateLabel(c.start);
    out.push_back(std::move(w));
  }
  return out;
}

}  // namespace cardora::tournament
