// The site's upcoming weekly tournaments from the tournament manager.
#pragma once

#include <vector>

#include "base/time.h"
#include "site/upcoming_feed.h"

namespace cardora::tournament {
class TournamentManager;
}

namespace cardora::server {

// The registering weekly tournaments after now as the site shows them;
// none without a manager.
std::vector<site::WebsiteTournament> WebsiteUpcoming(tournament::TournamentManager* manager, base::Time now);

}  // namespace cardora::server
