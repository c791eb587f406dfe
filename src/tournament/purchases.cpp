// Rebuy and add-on rounds and the players' decisions.
#include "tournament/purchases.h"

#include "tournament/manager.h"

namespace cardora::tournament {

bool AddonDue(const SNGTournament& /*t*/, base::Time /*now*/) { return false; }

base::Result<void> TournamentManager::openPurchaseRound(SNGTournament& /*t*/, std::string_view /*kind*/,
                                                        std::span<const size_t> /*players*/, base::Time /*now*/) {
  return base::Fail("purchase rounds are not available");
}

base::Result<void> TournamentManager::tickPurchaseRound(const SNGTournament& /*t*/, base::Time /*now*/) {
  return base::Fail("purchase rounds are not available");
}

base::Result<void> TournamentManager::purchase(std::string_view /*tournamentID*/, std::string_view /*accountID*/,
                                               std::string_view /*offerID*/, bool /*accept*/, base::Time /*now*/) {
  return base::Fail("purchase rounds are not available");
}

}  // namespace cardora::tournament
