// The weekly tournaments the public site advertises: the next registering
// occurrences of the weekly schedule with their amounts and start in the
// short forms the home page shows.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "base/time.h"
#include "tournament/record.h"

namespace cardora::tournament {

class TournamentManager;

inline constexpr size_t kUpcomingWeeklyLimit = 6;

struct UpcomingWeekly {
  std::string buyinLabel;
  std::string guaranteeLabel;  // empty without a guarantee
  std::string name;
  std::string game;
  base::Time startsAt;
  std::string startLabel;  // countdown or date label at `now`
  std::string dateLabel;
};

// The registering weekly "mtt" occurrences starting after now, soonest first
// (then by name, then game), at most kUpcomingWeeklyLimit. The manager's
// mutex is held only while the candidates are copied; nothing without a
// manager.
std::vector<UpcomingWeekly> UpcomingWeeklyTournaments(TournamentManager* manager, base::Time now);

// The prize label without its trailing ".00" (real money) or " play chips"
// (play money): "$5", "$5.50", "500".
std::string UpcomingAmountLabel(const SNGTournament& t, int64_t amount);
// "%dh %02dm" in whole minutes while the start is more than 0 and less than
// 12 hours ahead, else the date label.
std::string UpcomingStartLabel(base::Time start, base::Time now);
// The start in UTC: "Sat 07 Nov · 18:00 UTC".
std::string UpcomingDateLabel(base::Time start);

}  // namespace cardora::tournament
