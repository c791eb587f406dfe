// The club's side of a tournament save: club bots' money and the overlays of
// guaranteed prizes. Every step runs inside the save's transaction.
#include "store/store.h"
#include "store/tournament_save.h"

namespace cardora::store {

base::Result<void> Store::adjustPurchaseOverlay(sql::Tx&, TournamentSave&, std::string_view,
                                                std::span<const TournamentMoney>) {
  return {};
}

base::Result<void> Store::tournamentGuarantee(sql::Tx&, TournamentSave&, std::string_view) { return {}; }

base::Result<void> Store::settleClubBots(sql::Tx&, std::span<const TournamentMoney>, int64_t, TournamentSave&) {
  return {};
}

}  // namespace cardora::store
