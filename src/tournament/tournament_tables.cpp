// The table sessions of a coordinated tournament.
#include "tournament/manager.h"

namespace cardora::tournament {

base::Result<void> TournamentManager::createTournamentTable(const SNGTournament& /*t*/, TableState& /*state*/) {
  return base::Fail("tournament tables are not available");
}

base::Result<void> TournamentManager::applyTournamentPlan(const SNGTournament& /*t*/) {
  return base::Fail("tournament tables are not available");
}

base::Result<void> TournamentManager::finishTournamentSessions(const SNGTournament& /*t*/) { return {}; }

std::string TournamentManager::tournamentTableName(const SNGTournament& t, std::string_view /*tableID*/) const {
  return t.Name;
}

}  // namespace cardora::tournament
