// The coordinated multi-table engine: the start and the once-a-second step.
#include "tournament/manager.h"

namespace cardora::tournament {

base::Result<void> TournamentManager::startCoordinated(const SNGTournament& /*t*/) { return {}; }

base::Result<void> TournamentManager::tickCoordinated(const SNGTournament& /*t*/) { return {}; }

}  // namespace cardora::tournament
