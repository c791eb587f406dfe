/*
 * Converts each upcoming weekly tournament into the site's own type, keeping the list's order.
 */
#include "server/website_upcoming.h"

#include "tournament/upcoming_weekly.h"

namespace cardora::server {

std::vector<site::WebsiteTournament> WebsiteUpcoming(tournament::TournamentManager* manager, base::Time now) {
  std::vector<site::WebsiteTournament> out;
  for (auto& w : tournament::UpcomingWeeklyTournaments(manager, now)) {
    // Fields are filled by position, so this order must match the declaration of
    // site::WebsiteTournament.
    out.push_back({std::move(w.buyinLabel), std::move(w.guaranteeLabel), std::move(w.name), std::move(w.game),
                   w.startsAt, std::move(w.startLabel), std::move(w.dateLabel)});
  }
  return out;
}

}  // namespace cardora::server
