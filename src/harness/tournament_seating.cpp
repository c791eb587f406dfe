// Tournament seating: registered players at a single table, the manager's
// roster at coordinated tables, purchases between hands, eliminations,
// connections of tournament players and the end of a coordinated table.
#include <algorithm>
#include <set>

#include "harness/session.h"

namespace cardora::harness {

// The per-seat bookkeeping every departure from a tournament seat drops.
void Session::dropTournamentSeat(int64_t seat) {
  // SetTournamentRoster and UnseatTournamentEliminated call this once the table has let the player
  // go. Left behind, these entries would pass to whoever sits here next, such as a bot inheriting
  // a human's disconnection time.
  bots_.erase(seat);
  disconnectedAt_.erase(seat);
  clientExits_.erase(seat);
}

// The table decides first, and the session's maps change once it has accepted, so a refused seat
// leaves no trace here. It needs a tournament table but no installed plan.
base::Result<void> Session::SeatTournamentPlayer(int64_t seat, std::string_view name, int64_t stack, bool bot) {
  std::lock_guard lock(mu_);
  if (!tbl_.Tournament()) return base::Fail(ErrNotTournament);
  if (auto r = tbl_.SeatPlayer(seat, name, stack); !r) return r;
  bots_[seat] = bot;
  // A human counts as disconnected until a connection opens.
  if (!bot) disconnectedAt_[seat] = now();
  return {};
}

base::Result<void> Session::SetTournamentRoster(std::span<const TournamentSeat> seats,
                                                const harness::TournamentSnapshot& checkpoint) {
  std::lock_guard lock(mu_);
  if (!tour_ || !tour_->plan.Coordinated || tbl_.Hand()) return base::Fail(ErrRosterBoundary);
  const int64_t layout = tbl_.Layout();
  // 1. Every check comes before any change.
  std::set<std::string, std::less<>> names;
  std::vector<const TournamentSeat*> bySeat(static_cast<size_t>(layout), nullptr);
  for (const auto& e : seats) {
    // The name goes into the set as the last condition, so one player cannot hold two seats. The
    // range check also guards the index below: with six seats, seat 6 is refused before bySeat is
    // touched.
    if (e.Seat < 0 || e.Seat >= layout || e.Stack <= 0 || e.Bank < 0 || e.Name.empty() ||
        !names.insert(e.Name).second) {
      return base::Fail(ErrInvalidRoster);
    }
    auto& slot = bySeat[static_cast<size_t>(e.Seat)];
    if (slot) return base::Fail(ErrDuplicateTournamentSeat);
    slot = &e;
  }
  // 2.
  if (static_cast<int64_t>(checkpoint.Stacks.size()) != layout ||
      static_cast<int64_t>(checkpoint.Banks.size()) != layout || checkpoint.Button < 0 ||
      checkpoint.Button >= layout) {
    return base::Fail(ErrInvalidRosterCheckpoint);
  }
  // 3.
  for (int64_t i = 0; i < layout; ++i) {
    const TournamentSeat* e = bySeat[static_cast<size_t>(i)];
    auto idx = static_cast<size_t>(i);
    // The roster and the checkpoint must agree: an entry of 900 chips needs exactly 900 in Stacks.
    // For a seat without an entry the stack must be 0, while its bank is not compared.
    bool matches = e ? checkpoint.Stacks[idx] == e->Stack && checkpoint.Banks[idx] == e->Bank
                     : checkpoint.Stacks[idx] == 0;
    if (!matches) return base::Fail(ErrRosterHoldings);
  }
  // 4. Leavers: a seat without an entry, or whose entry names someone else.
  for (int64_t i = 0; i < layout; ++i) {
    const table::Seat& s = *tbl_.SeatRef(i);
    const TournamentSeat* e = bySeat[static_cast<size_t>(i)];
    if (!s.Occupied() || (e && e->Name == s.AccountID)) continue;
    // Departures run for the whole table before arrivals, so a seat passing from one player to
    // another is free by the time step 6 reaches it.
    if (auto r = tbl_.Leave(i); !r) return base::Fail(r.error());
    dropTournamentSeat(i);
    connected_.erase(i);
    busts_.erase(i);
    removed_.erase(i);
    narrator_.lastAction.erase(i);
  }
  // 5.
  tour_->away.clear();
  // 6. Arrivals take free seats; a player who stays keeps the seating.
  for (const auto& e : seats) {
    const table::Seat& s = *tbl_.SeatRef(e.Seat);
    if (!s.Occupied()) {
      if (auto r = tbl_.SeatPlayer(e.Seat, e.Name, e.Stack); !r) return r;
      if (!e.Bot) disconnectedAt_[e.Seat] = now();
    }
    bots_[e.Seat] = e.Bot;
    tour_->away[e.Seat] = e.Away;
  }
  // 7.
  if (auto r = tbl_.RestoreTournament(checkpoint.Stacks, checkpoint.Banks, checkpoint.HandNumber, checkpoint.Button);
      !r) {
    return r;
  }
  // 8. Dealing waits for the manager to store and acknowledge this checkpoint.
  tour_->state = checkpoint;
  // Level and the other checkpoint fields stay, but the next snapshot starts without the busts of
  // the hand already settled.
  tour_->state.Finishers.clear();
  tour_->held = true;
  tour_->needsSave = true;
  publish();
  return {};
}

base::Result<void> Session::ApplyTournamentPurchases(const harness::TournamentSnapshot& checkpoint,
                                                     base::Duration levelPause, bool addonDone) {
  std::lock_guard lock(mu_);
  // The hand number ties the purchase to the hand it was computed from: a checkpoint for hand 11
  // is refused once the table has reached 12.
  if (!tour_ || !tour_->plan.Coordinated || tbl_.Hand() || tbl_.HandNumber() != checkpoint.HandNumber) {
    return base::Fail(ErrPurchaseBoundary);
  }
  if (auto r = tbl_.RestoreTournament(checkpoint.Stacks, checkpoint.Banks, checkpoint.HandNumber, checkpoint.Button);
      !r) {
    return r;
  }
  // Replaces the pause instead of adding to it, so the caller passes the total.
  tour_->plan.LevelPause = levelPause;
  if (addonDone) tour_->plan.AddonAfterLevel = 0;
  tour_->needsSave = true;
  tour_->held = true;
  publish();
  return {};
}

base::Result<void> Session::UnseatTournamentEliminated(int64_t seat) {
  std::lock_guard lock(mu_);
  if (!tour_ || tbl_.Hand()) return base::Fail(ErrEliminationBoundary);
  auto s = tbl_.Seat(seat);
  if (!s) return base::Fail(s.error());
  if (!s->Occupied()) return {};
  if (s->Stack != 0) return base::Fail(ErrStillHasChips);
  const auto& finishers = tour_->state.Finishers;
  if (std::none_of(finishers.begin(), finishers.end(), [&](const TournamentFinish& f) { return f.Seat == seat; })) {
    return base::Fail(ErrPlaceNotRecorded);
  }
  if (auto r = tbl_.Leave(seat); !r) return base::Fail(r.error());
  dropTournamentSeat(seat);
  tour_->away.erase(seat);
  busts_.erase(seat);
  removed_.erase(seat);
  publish();
  return {};
}

std::function<void()> Session::ConnectTournamentSeat(int64_t seat, std::string_view name) {
  std::lock_guard lock(mu_);
  const table::Seat* s = tbl_.SeatRef(seat);
  // Returns a callable that does nothing, so the caller can invoke it without testing it.
  if (!s || !s->Occupied() || s->AccountID != name) return [] {};
  clientExits_.erase(seat);
  ++connected_[seat];
  disconnectedAt_.erase(seat);
  // The close counts only for this seating: the seat may have been emptied
  // and taken again by the time the connection ends.
  return [this, seat, entropy = s->Entropy] {
    // Runs after ConnectTournamentSeat has returned and released its lock, so it locks again; the
    // session must outlive the returned function.
    std::lock_guard lock(mu_);
    const table::Seat* now_ = tbl_.SeatRef(seat);
    if (!now_ || now_->Entropy != entropy) return;
    auto it = connected_.find(seat);
    // With two windows open the first close takes the count from 2 to 1 and the seat stays
    // connected; the second reaches 0, drops the entry and starts the disconnection time.
    if (it != connected_.end() && it->second > 0) --it->second;
    if (it == connected_.end() || it->second == 0) {
      if (it != connected_.end()) connected_.erase(it);
      disconnectedAt_[seat] = now();
    }
  };
}

bool Session::TournamentAway(int64_t seat) {
  std::lock_guard lock(mu_);
  return seatAway(seat);
}

void Session::PublishTournamentSeating() {
  std::lock_guard lock(mu_);
  publish();
}

void Session::FinishCoordinatedTournament(base::Time at, std::string_view line) {
  std::lock_guard lock(mu_);
  // No error is reported when there is no plan or a hand is running, so the caller has to pick the
  // boundary.
  if (!tour_ || tbl_.Hand()) return;
  tour_->state.Finished = true;
  tour_->held = true;
  tour_->closeAt = at;
  lineEvent(line, "tournament");
  publish();
}

}  // namespace cardora::harness
