// The client's exit: the account's mark, then every table let go of it.
#include "floor/table_manager.h"
#include "table/errors.h"

namespace cardora::floor {

// Stops at the first failure: the mark and the departures already made stay, and saveSeats is not
// reached. The names returned are the tables the account has yet to leave; an empty list means
// none is left.
base::Result<std::vector<std::string>> TableManager::clientExit(const account::Account& account) {
  std::lock_guard arrivals(arrivalMu_);
  markClientExit(account.ID);
  std::vector<std::string> pending;
  for (const TableEntryPtr& e : snapshot()) {
    // Waiting lists hold account names.
    harness::WaitlistStatus state = e->sess->WaitlistState(account.Name);
    if (state.Position > 0 || state.Offer) {
      if (auto left = e->sess->LeaveWaitlist(account.Name); !left) {
        log("client exit of " + account.ID + " at " + e->id + ": " + left.error().message());
        return base::Fail(kClientExitWaitlist);
      }
    }
    auto seat = e->seatOf(account.ID);
    if (!seat) continue;
    if (auto prepared = e->sess->RequestClientExit(*seat); !prepared) {
      log("client exit of " + account.ID + " at " + e->id + ": " + prepared.error().message());
      return base::Fail(kClientExitPrepare);
    }
    // A cash seat is left at once. ErrDuringHand is no failure here: the table is listed as
    // pending and the walk goes on. A tournament seat is not left here, only asked whether its
    // exit is ready.
    if (!e->tournament()) {
      auto left = leaveLocked(account.ID, e->id);
      if (!left) {
        if (base::Is(left.error(), table::ErrDuringHand)) {
          pending.push_back(e->name);
          continue;
        }
        log("client exit of " + account.ID + " at " + e->id + ": " + left.error().message());
        return base::Fail(kClientExitCashOut);
      }
    } else if (!e->sess->TournamentExitReady(*seat)) {
      pending.push_back(e->name);
    }
  }
  // Its reservation, given up with the waiting lists, ends now.
  (void)heldSeatLocked(account.ID, clock_->Now());
  saveSeats();
  return pending;
}

}  // namespace cardora::floor
