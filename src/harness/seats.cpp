// Seat operations for the owners and the table protocol.
#include <fmt/format.h>

#include "harness/session.h"

namespace cardora::harness {

namespace {
// Asks only whether the table holds a hand. A completed hand that has not been cleared yet still
// counts.
bool handLiveAt(const table::Table& t) {
  const hand::Hand* h = t.Hand();
  return h != nullptr;
}
}  // namespace

// Seats a player in the first free seat and returns its number. The checks come before any change,
// so a refusal leaves the session's records as they were.
base::Result<int64_t> Session::SeatHuman(std::string_view name, int64_t stack, const SeatOptions& options) {
  std::lock_guard lock(mu_);
  // 1-2.
  if (cashRetired_) return base::Fail(ErrClosingToNewSeats);
  if (err_) return base::Fail(*err_);
  // 3. The lowest empty seat; reserved seats are held for someone else.
  int64_t seat = -1;
  for (int64_t i = 0; i < tbl_.Layout(); ++i) {
    if (tbl_.SeatRef(i)->Free()) {
      seat = i;
      break;
    }
  }
  if (seat < 0) return base::Fail(ErrTableFull);
  // 4.
  if (auto r = tbl_.SeatPlayerWaitingForBlind(seat, name, stack); !r) return base::Fail(r.error());
  // 5.
  autoMuck_.erase(seat);
  // These records are keyed by seat number, so what the last holder left must go before the new
  // player's options are applied.
  narrator_.ForgetFlash(seat);
  // 6.
  applySeatOptionsLocked(seat, options);
  // 7.
  disconnectedAt_[seat] = now();
  publish();
  return seat;
}

// Applies only the options that were given, leaving the others at their current setting. Results
// are dropped, so one refused option does not undo the seating. The caller holds mu_.
void Session::applySeatOptionsLocked(int64_t seat, const SeatOptions& options) {
  if (options.AutoPostBlinds) (void)tbl_.SetAutoPostBlinds(seat, *options.AutoPostBlinds);
  if (options.SitOutAll) (void)tbl_.QueueAllSitOut(seat, *options.SitOutAll);
  if (options.SitOutAllNextBigBlind) (void)tbl_.SetAllSitOutNextBigBlind(seat, *options.SitOutAllNextBigBlind);
  if (options.RunItTwice) setRunItTwiceLocked(seat, *options.RunItTwice);
  if (options.AutoPostEntryBlind) configureEntryPostingLocked(seat, *options.AutoPostEntryBlind, true);
}

// Puts a player back in one particular seat, unlike SeatHuman, which picks one. A bot there is
// moved out, but another player makes the call fail.
base::Result<void> Session::RestoreSeat(int64_t seat, std::string_view name, int64_t stack,
                                        const RestoreOptions& options) {
  std::lock_guard lock(mu_);
  if (err_) return base::Fail(*err_);
  const table::Seat* s = tbl_.SeatRef(seat);
  if (s && s->Occupied()) {
    if (!isBot(seat)) return base::Fail(fmt::format("harness: seat {} is already taken", seat));
    if (auto r = tbl_.Leave(seat); !r) return base::Fail(r.error());
    forgetManualBotLocked(seat);
  }
  if (auto r = tbl_.RestorePlayer(seat, name, stack); !r) return r;
  autoMuck_.erase(seat);
  narrator_.ForgetFlash(seat);
  if (options.AutoPostBlinds) (void)tbl_.SetAutoPostBlinds(seat, *options.AutoPostBlinds);
  if (options.RunItTwice) setRunItTwiceLocked(seat, *options.RunItTwice);
  // As in SeatHuman, the player counts as disconnected until a window opens.
  disconnectedAt_[seat] = now();
  publish();
  return {};
}

// Remembers what a player left with, and on which orbit, for RatholeFloor. A later departure
// replaces the earlier one, and leaving with no chips drops it, so a player who went broke owes no
// minimum on return.
void Session::recordLeftWith(std::string_view name, int64_t chips) {
  if (name.empty()) return;
  if (chips > 0) {
    leftWith_[std::string(name)] = LeftStack{chips, tbl_.Orbit()};
  } else if (auto it = leftWith_.find(name); it != leftWith_.end()) {
    leftWith_.erase(it);
  }
}

// Takes no lock of its own because Depart takes mu_.
base::Result<int64_t> Session::Leave(int64_t seat) {
  auto left = Depart(seat);
  if (!left) return std::unexpected(left.error());
  return left->Chips;
}

void Session::WakeWatchers() {
  std::lock_guard lock(mu_);
  publish();
}

// Empties a seat and hands its chips to the caller. The session's own records of the seat are
// cleared only after the table has agreed, so a refused departure keeps them.
base::Result<table::Departure> Session::Depart(int64_t seat) {
  std::lock_guard lock(mu_);
  // 1.
  if (err_) return base::Fail(*err_);
  const table::Seat* s = tbl_.SeatRef(seat);
  if (!s) return base::Fail(base::Detail(table::ErrNoSuchSeat, fmt::format("{}", seat)));
  // Copied now, because s points into the table and the seat is about to be emptied.
  std::string name = s->AccountID;
  // 2-3.
  chargeTimeBank(now());
  auto left = tbl_.Depart(seat);
  if (!left) return std::unexpected(left.error());
  const int64_t* chips = &left->Chips;
  // 4.
  bool wasBot = isBot(seat);
  if (wasBot) forgetManualBotLocked(seat);
  // 5.
  recordLeftWith(name, *chips);
  // 6.
  manualTopUps_.erase(seat);
  // The next player in this seat would otherwise inherit these entries. connected_ is not touched
  // here: it counts open windows, which SetConnected brings down as they close.
  busts_.erase(seat);
  removed_.erase(seat);
  disconnectedAt_.erase(seat);
  clientExits_.erase(seat);
  autoMuck_.erase(seat);
  narrator_.ForgetFlash(seat);
  // 7. An owner of player-requested bots takes them along.
  if (!wasBot && !manualBotOwner_.empty() && manualBotOwner_ == name) {
    manualBotOwner_.clear();
    retireManualBotsLocked();
  }
  // 8.
  narrator_.lastAction.erase(seat);
  narrator_.won.erase(seat);
  entryAutoPost_.erase(seat);
  publish();
  return *left;
}

// Gives the least a returning player must bring. With RatholeOrbits 3, someone who left with 500
// on orbit 10 gets 500 on orbit 12, or 400 if the maximum buy-in is 400. On orbit 13 the entry is
// dropped and the answer is 0.
int64_t Session::RatholeFloor(std::string_view name) {
  std::lock_guard lock(mu_);
  auto it = leftWith_.find(name);
  if (it == leftWith_.end()) return 0;
  if (cfg_.RatholeOrbits > 0 && tbl_.Orbit() - it->second.orbit < cfg_.RatholeOrbits) {
    int64_t amount = it->second.amount;
    // A maximum of 0 or less means no cap. Without the cap the floor could exceed what the table
    // lets anyone bring.
    if (tbl_.MaxBuyIn() > 0 && amount > tbl_.MaxBuyIn()) amount = tbl_.MaxBuyIn();
    return amount;
  }
  leftWith_.erase(it);
  return 0;
}

// Adds chips and, where it can, brings a sitting-out seat back into play. The caller holds mu_. An
// amount of zero or less means the default from seatStack(0).
base::Result<void> Session::buyIn(int64_t seat, int64_t amount) {
  if (amount <= 0) amount = seatStack(0);
  if (auto r = tbl_.Rebuy(seat, amount); !r) return r;
  const table::Seat* s = tbl_.SeatRef(seat);
  if (s->State != table::SeatState::kSittingOut) return {};
  if (isBot(seat) && cashTable()) return tbl_.ReturnForEntry(seat, table::kWaitForBlind);
  // With no blinds owed the seat returns at once and waits for its blind. With a debt it keeps its
  // new chips but stays sitting out, and the call still succeeds; Return then settles how it comes
  // back.
  table::Debt debt = tbl_.BlindDebt(seat);
  if (debt.Dead + debt.Live <= 0) return tbl_.Return(seat, table::kWaitForBlind);
  return {};
}

// Only for a seat with no chips left; one that still has some gets ErrUseGetChips.
base::Result<void> Session::Rebuy(int64_t seat, int64_t amount) {
  std::lock_guard lock(mu_);
  if (tbl_.Tournament()) return base::Fail(ErrNoRebuys);
  if (err_) return base::Fail(*err_);
  if (clientExiting(seat)) return base::Fail(ErrClientExiting);
  const table::Seat* s = tbl_.SeatRef(seat);
  if (!s) return base::Fail(base::Detail(table::ErrNoSuchSeat, fmt::format("{}", seat)));
  if (s->Stack > 0) return base::Fail(ErrUseGetChips);
  if (auto r = buyIn(seat, amount); !r) return r;
  // Cleared only after the chips are in, so a failed rebuy leaves the bust entry standing.
  busts_.erase(seat);
  publish();
  return {};
}

base::Result<void> Session::SitOut(int64_t seat) {
  std::lock_guard lock(mu_);
  // 1. A tournament seat's turns are timed out at once from now on.
  if (tour_) tour_->away[seat] = true;
  if (err_) return base::Fail(*err_);
  resumeTopUp_.erase(seat);
  if (auto r = tbl_.SitOut(seat); !r) return r;
  // The entry is kept but closed, with its deadline cleared, rather than erased.
  if (auto it = busts_.find(seat); it != busts_.end()) {
    it->second.closed = true;
    it->second.until = base::Time();
  }
  publish();
  return {};
}

base::Result<void> Session::CancelSitOut(int64_t seat) {
  std::lock_guard lock(mu_);
  if (err_) return base::Fail(*err_);
  if (clientExiting(seat)) return base::Fail(ErrClientExiting);
  if (auto r = tbl_.CancelSitOut(seat); !r) return r;
  publish();
  return {};
}

// Brings a seat back into play. Tournament seats take their own path and ignore choice; cash seats
// either wait for the blind or post.
base::Result<void> Session::Return(int64_t seat, std::string_view choice) {
  std::lock_guard lock(mu_);
  if (err_) return base::Fail(*err_);
  if (clientExiting(seat)) return base::Fail(ErrClientExiting);
  if (tour_) {
    tour_->away.erase(seat);
    const table::Seat* s = tbl_.SeatRef(seat);
    // Withdraws a sit-out that was asked for but has not yet taken effect.
    if (s && s->State == table::SeatState::kPlaying) (void)tbl_.CancelSitOut(seat);
    // A seat sat out with chips (a timed-out fold, or the player's own
    // sit-out) plays again now: left sitting out, the next deal's gate would
    // mark it away once more and undo this return. Tournament seats owe no
    // blinds (the gate clears every debt), so posting is always right; during
    // a hand the table's return only changes the state, not the hand.
    if (s && s->State == table::SeatState::kSittingOut && s->Stack > 0) {
      if (tbl_.Hand()) {
        if (auto r = tbl_.Return(seat, table::kPostBlind); !r) return r;
      } else {
        tbl_.TournamentSitIn(seat);
      }
    }
    publish();
    return {};
  }
  // Anything other than "wait" means posting.
  std::string_view option = choice == "wait" ? table::kWaitForBlind : table::kPostBlind;
  auto it = entryAutoPost_.find(seat);
  base::Result<void> r;
  // Only an entry set to false takes the ReturnForEntry path. A seat with no entry, or with one
  // set to true, returns the ordinary way.
  if (it != entryAutoPost_.end() && !it->second && !hasTournament()) {
    r = tbl_.ReturnForEntry(seat, option);
  } else {
    r = tbl_.Return(seat, option);
  }
  if (!r) return r;
  publish();
  return {};
}

void Session::setRunItTwiceLocked(int64_t seat, bool on) { (void)tbl_.SetRunItTwice(seat, on); }

base::Result<void> Session::SetRunItTwice(int64_t seat, bool on) {
  std::lock_guard lock(mu_);
  if (err_) return base::Fail(*err_);
  // The range check must come first, since the next line uses SeatRef's result without a null
  // test.
  if (seat < 0 || seat >= tbl_.Layout()) return base::Fail(table::ErrNoSuchSeat);
  if (!tbl_.SeatRef(seat)->Occupied()) return base::Fail(table::ErrSeatEmpty);
  if (auto r = tbl_.SetRunItTwice(seat, on); !r) return r;
  publish();
  return {};
}

// Counts a seat's open windows, so a player with two stays connected when one closes. The entry is
// erased at zero, which lets unseatClosedWindows treat its mere presence in connected_ as
// connected.
void Session::SetConnected(int64_t seat, bool open) {
  std::lock_guard lock(mu_);
  if (open) {
    if (tbl_.Tournament()) clientExits_.erase(seat);
    connected_[seat] += 1;
    disconnectedAt_.erase(seat);
    return;
  }
  auto it = connected_.find(seat);
  // A close with no matching open is ignored, so the count cannot go below zero and the disconnect
  // time is not restarted.
  if (it == connected_.end() || it->second <= 0) return;
  if (--it->second == 0) {
    connected_.erase(it);
    disconnectedAt_[seat] = now();
  }
}

std::vector<SeatWindow> Session::SeatWindows() {
  std::lock_guard lock(mu_);
  std::vector<SeatWindow> out;
  // Read once, so all seats are measured against the same moment.
  base::Time t = now();
  for (int64_t i = 0; i < tbl_.Layout(); ++i) {
    const table::Seat* s = tbl_.SeatRef(i);
    if (!s->Occupied()) continue;
    SeatWindow w;
    w.Seat = i;
    w.Name = s->AccountID;
    w.Bot = isBot(i);
    auto c = connected_.find(i);
    w.Windows = c == connected_.end() ? 0 : c->second;
    // Reported only while no window is open; otherwise ClosedForSeconds keeps its default.
    if (auto d = disconnectedAt_.find(i); d != disconnectedAt_.end() && w.Windows == 0) {
      w.ClosedForSeconds = std::chrono::duration<double>(t - d->second).count();
    }
    out.push_back(std::move(w));
  }
  return out;
}

// Frees seats whose windows have been closed for at least UnseatAfter and tells whether any was
// freed. A limit of zero or less turns it off, and nobody is removed while the table holds a hand.
// It takes no lock, so the caller must hold mu_.
bool Session::unseatClosedWindows(base::Time t) {
  if (cfg_.UnseatAfter <= base::Duration::zero() || handLiveAt(tbl_)) return false;
  bool acted = false;
  for (auto it = disconnectedAt_.begin(); it != disconnectedAt_.end();) {
    int64_t seat = it->first;
    // An open window makes the recorded time stale, so it is dropped and the seat kept.
    if (connected_.contains(seat)) {
      it = disconnectedAt_.erase(it);
      continue;
    }
    // Bots have no windows and are passed over. With a limit of 60 seconds, a seat closed for 59
    // stays and one closed for exactly 60 goes on.
    if (isBot(seat) || t - it->second < cfg_.UnseatAfter) {
      ++it;
      continue;
    }
    const table::Seat* s = tbl_.SeatRef(seat);
    // The departing player's name is read before the seat is emptied: the
    // seat may be taken by someone else before the owner collects this.
    std::string name = s ? s->AccountID : std::string();
    auto chips = tbl_.Leave(seat);
    // The table refused; the time is kept, so a later call tries again.
    if (!chips) {
      ++it;
      continue;
    }
    recordLeftWith(name, *chips);
    manualTopUps_.erase(seat);
    busts_.erase(seat);
    it = disconnectedAt_.erase(it);
    // Queued for TakeReleased, which hands the chips to the owner.
    released_.push_back(table::ReleasedSeat{.Seat = seat, .AccountID = name, .Stack = *chips,
                                            .Reason = "window closed"});
    acted = true;
  }
  return acted;
}

std::vector<table::ReleasedSeat> Session::TakeReleased() {
  std::lock_guard lock(mu_);
  std::vector<table::ReleasedSeat> out = tbl_.TakeReleased();
  // Only the table's own releases are recorded here; unseatClosedWindows already recorded those it
  // put in released_.
  for (const auto& r : out) recordLeftWith(r.AccountID, r.Stack);
  out.insert(out.end(), released_.begin(), released_.end());
  released_.clear();
  return out;
}

std::vector<table::History> Session::TakeHistory() {
  std::lock_guard lock(mu_);
  return takeHistoryLocked();
}

// Joins the table's settled hands with the text histories kept here, matched by hand ID. Each text
// is moved out and its entry erased, so it is delivered once; a hand without one is returned as it
// came. The caller holds mu_.
std::vector<table::History> Session::takeHistoryLocked() {
  std::vector<table::History> out = tbl_.TakeHistory();
  for (auto& h : out) {
    auto it = finishedHistories_.find(h.HandID);
    if (it == finishedHistories_.end()) continue;
    h.TextHistory = std::move(it->second);
    finishedHistories_.erase(it);
  }
  return out;
}

std::vector<SeatHolding> Session::Holdings() {
  std::string running;
  return Holdings(running);
}

// Reads seats and releases under one lock, so chips leaving a seat in between are neither missed
// nor counted twice. released_ is only copied; TakeReleased still hands it out.
std::vector<SeatHolding> Session::Holdings(std::string& runningHand, std::vector<table::ReleasedSeat>& released) {
  std::lock_guard lock(mu_);
  released = tbl_.PendingReleased();
  released.insert(released.end(), released_.begin(), released_.end());
  return holdingsLocked(runningHand);
}

std::vector<SeatHolding> Session::Holdings(std::string& runningHand, std::vector<table::ReleasedSeat>& released,
                                           std::vector<table::History>& settled) {
  std::lock_guard lock(mu_);
  released = tbl_.PendingReleased();
  released.insert(released.end(), released_.begin(), released_.end());
  // Unlike the releases, the histories are taken: the caller now has the session's only copy and
  // must keep it.
  settled = takeHistoryLocked();
  return holdingsLocked(runningHand);
}

std::vector<SeatHolding> Session::Holdings(std::string& runningHand) {
  std::lock_guard lock(mu_);
  return holdingsLocked(runningHand);
}

// Lists the occupied seats, and sets runningHand to the current hand's ID, or to empty when there
// is none. The caller holds mu_.
std::vector<SeatHolding> Session::holdingsLocked(std::string& runningHand) {
  runningHand = tbl_.Hand() != nullptr ? tbl_.HandID() : std::string();
  std::vector<SeatHolding> out;
  for (int64_t i = 0; i < tbl_.Layout(); ++i) {
    const table::Seat* s = tbl_.SeatRef(i);
    if (!s->Occupied()) continue;
    out.push_back(SeatHolding{.Seat = i, .AccountID = s->AccountID, .Stack = s->Stack,
                              .SittingOut = s->SittingOut(), .Bot = isBot(i)});
  }
  return out;
}

// Adds chips that have left a seat but were not yet collected by the owner. A seat number can
// therefore appear twice, once for its present player and once for the one who left.
std::vector<SeatHolding> Session::CashHoldings() {
  std::vector<SeatHolding> out = Holdings();
  std::lock_guard lock(mu_);
  for (const auto& r : tbl_.PendingReleased()) {
    out.push_back(SeatHolding{.Seat = r.Seat, .AccountID = r.AccountID, .Stack = r.Stack});
  }
  for (const auto& r : released_) {
    out.push_back(SeatHolding{.Seat = r.Seat, .AccountID = r.AccountID, .Stack = r.Stack});
  }
  return out;
}

void Session::Drain() {
  std::lock_guard lock(mu_);
  draining_ = true;
}

void Session::Resume() {
  std::lock_guard lock(mu_);
  draining_ = false;
}

// A zero time is stored as 0 and so withdraws the shutdown. Ignored once the session has failed.
void Session::SetShutdown(base::Time at, std::string notice) {
  std::lock_guard lock(mu_);
  if (err_) return;
  shutdownAt_ = at.IsZero() ? 0 : at.UnixMilli();
  shutdownNotice_ = std::move(notice);
  publish();
}

// A finished hand still held on the table counts as not idle.
bool Session::Idle() {
  std::lock_guard lock(mu_);
  return tbl_.Hand() == nullptr;
}

// True while a human is still in the hand. Once only bots are left in, it is false even though the
// hand goes on.
bool Session::HumanHandPending() {
  std::lock_guard lock(mu_);
  const hand::Hand* h = tbl_.Hand();
  if (!h) return false;
  for (const auto& s : h->Seats()) {
    if (s.In() && !isBot(s.Input.Seat)) return true;
  }
  return false;
}

int64_t Session::Layout() {
  std::lock_guard lock(mu_);
  return tbl_.Layout();
}

int64_t Session::Orbit() {
  std::lock_guard lock(mu_);
  return tbl_.Orbit();
}

// The locking form for outside callers; methods here that already hold mu_ call isBot.
bool Session::IsBot(int64_t seat) {
  std::lock_guard lock(mu_);
  return isBot(seat);
}

}  // namespace cardora::harness
