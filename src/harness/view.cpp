// Building the table view, the lobby summary and the small seat queries.
#include <chrono>

#include "hand/snapshot.h"
#include "harness/session.h"

namespace cardora::harness {

namespace {

// Keeps the order of the input, and an empty list gives an empty vector, so an undealt board or a
// seat with no shown cards needs no special case.
std::vector<std::string> cardTexts(const std::vector<cards::Card>& cs) {
  std::vector<std::string> out;
  out.reserve(cs.size());
  for (auto c : cs) out.push_back(c.String());
  return out;
}

// An unset time becomes 0 rather than whatever its raw milliseconds would be. viewLocked depends
// on this when it tests a deadline with "> 0" to see whether one is set.
int64_t viewMillis(base::Time t) { return t.IsZero() ? 0 : t.UnixMilli(); }

}  // namespace

// Starts from the table's configured stakes and then zeroes each forced bet the current game does
// not use. With stakes of 50/100 and an ante of 10, a game with blinds but no ante shows 50/100
// and ante 0.
StakesView Session::stakesViewLocked() const {
  const variant::Spec& game = tbl_.CurrentSpec();  // antes switched on under the blind-game ante rule
  hand::Stakes st = tbl_.Stakes();
  StakesView v{.SmallBlind = st.SmallBlind, .BigBlind = st.BigBlind, .Ante = st.Ante, .BringIn = st.BringIn,
               .SmallBet = st.SmallBet, .BigBet = st.BigBet, .FixedLimit = game.Betting.Kind == variant::kBettingFixed};
  if (!game.Forced.Blinds) v.SmallBlind = v.BigBlind = 0;
  if (!game.Forced.Ante) v.Ante = 0;
  if (!game.Forced.BringIn) v.BringIn = 0;
  return v;
}

// Bet and Draw are filled independently, each only if the hand's decision carries it, so a reader
// has to test which one is present. The pot is passed in by the caller and travels only with the
// betting part.
DecisionView DecisionFor(const hand::Decision& d, int64_t pot, const variant::Spec& game) {
  DecisionView out;
  if (d.Bet) {
    const hand::Legal& l = *d.Bet;
    out.Bet = LegalView{.CanFold = l.CanFold, .CanCheck = l.CanCheck, .CanCall = l.CanCall, .Call = l.Call,
                        .CallIsAllIn = l.CallIsAllIn, .CanBet = l.CanBet, .BetMin = l.BetMin, .BetMax = l.BetMax,
                        .CanRaise = l.CanRaise, .RaiseMin = l.RaiseMin, .RaiseMax = l.RaiseMax,
                        .CompletesTo = l.CompletesTo, .Capped = l.Capped,
                        .Fixed = game.Betting.Kind == variant::kBettingFixed, .Pot = pot};
  }
  if (d.Draw) out.Draw = DrawView{.Held = d.Draw->Held, .Max = d.Draw->Max};
  return out;
}

// Decides whether the seat may see its own cards in this hand. Holding the seat now is not enough:
// the history record must be for this same hand and must show that the present account played it
// from this seat. Someone who sits down in a seat after its previous player was dealt in therefore
// gets the public view. Any failed check answers false.
bool Session::ownHandView(const hand::Hand& h, int64_t seat) const {
  if (seat < 0 || tbl_.HandSeatVacated(seat)) return false;
  if (!currentHistory_ || currentHistory_->ID != h.HandID()) return false;
  const table::Seat* s = tbl_.SeatRef(seat);
  if (!s || !s->Occupied()) return false;
  for (const auto& rs : currentHistory_->Seats) {
    if (rs.Seat == seat) return rs.Played && rs.Name == s->AccountID;
  }
  return false;
}

// Takes no lock itself, yet reads session state and may clear announce_, so mu_ must be held by
// the caller. The numbered steps depend on their order: the hand step sets ToAct and the deadlines
// that the seat and time bank steps read, and the blind prompt later overwrites some of them.
harness::View Session::viewLocked(int64_t seat) {
  harness::View v;
  base::Time t = now();
  int64_t nowMs = t.UnixMilli();
  // 1-2.
  const variant::Spec& game = tbl_.CurrentSpec();
  variant::Spec next = tbl_.NextVariant();
  v.CashRetiring = cashRetired_;
  v.RealMoney = tbl_.CurrencyID() == "USDC" && !tbl_.Tournament();
  v.RunItTwiceSupported = !tbl_.Tournament() && game.Family == variant::kFamilyBoard &&
                          (game.Betting.Kind == variant::kBettingNoLimit || game.Betting.Kind == variant::kBettingPotLimit);
  v.Seq = seq_;
  v.NowMs = nowMs;
  v.HandNumber = tbl_.HandNumber();
  v.Game = game.ID;
  v.GameName = game.Name;
  v.NextGame = next.ID;
  v.NextName = next.Name;
  v.Layout = tbl_.Layout();
  v.You = seat;
  log_.Window(v.Log);
  v.LogCache = logCache_;
  v.LogSeq = log_.Seq();
  v.LogEpoch = log_.Epoch();
  v.LogStart = log_.FirstNumber();
  // 3.
  v.Stakes = stakesViewLocked();
  // 4.
  if (shutdownAt_ != 0 || !shutdownNotice_.empty()) v.Shutdown = ShutdownView{shutdownAt_, shutdownNotice_};
  v.TopUp = topUpInfoLocked(seat);
  // 5.
  if (rotation_) {
    v.Rotation = rotation_->Name;
    v.RotationOf = static_cast<int64_t>(tbl_.Variants().size());
    // Turns the zero-based, possibly growing index into a one-based place: with 3 variants, index
    // 7 gives 7 % 3 + 1 = 2. The guard avoids a modulo by zero when there are no variants.
    v.RotationAt = v.RotationOf > 0 ? tbl_.RotationIndex() % v.RotationOf + 1 : 0;
  }
  // 6.
  if (announce_ && nowMs < announce_->UntilMs) {
    v.Announce = *announce_;
  } else {
    // An expired announcement is dropped here, so building a view for any seat also clears it for
    // the session.
    announce_.reset();
  }
  // 7.
  const hand::Hand* h = tbl_.Hand();
  std::optional<hand::Snapshot> snap;
  if (h) {
    // The viewer chosen here governs which cards the snapshot holds. The seat and decision steps
    // below reuse this one snapshot instead of going back to the hand.
    snap = hand::TakeSnapshot(*h, ownHandView(*h, seat) ? hand::Viewer::ForSeat(seat) : hand::Viewer::Public());
    v.HandID = snap->HandID;
    v.Commitment = snap->ShuffleCommit;
    v.Street = snap->Street;
    v.Phase = snap->Phase;
    v.Button = snap->Button;
    v.Pot = snap->Pot;
    v.CollectedPot = snap->CollectedPot;
    v.Rake = snap->Rake;
    for (const auto& p : snap->Pots) v.Pots.push_back(p.Amount);
    v.Complete = snap->Complete;
    v.Board = cardTexts(snap->Board);
    for (const auto& b : snap->Boards) v.Boards.push_back(cardTexts(b));
    v.Showdown = narrator_.showdown && snap->Complete;
    if (auto it = showChoices_.find(seat); it != showChoices_.end() && nowMs < it->second.DeadlineMs) {
      v.ShowChoice = it->second;
    }
    if (auto d = h->Next()) {
      v.ToAct = d->Seat;
      // The session's timer is copied only when it belongs to the seat now due to act; a timer set
      // for another seat would otherwise be shown against the wrong player.
      if (deadlineSeat_ == d->Seat && !deadline_.IsZero()) {
        v.DeadlineMs = viewMillis(deadline_);
        v.ActionStartedMs = viewMillis(actionStarted_);
        v.ActionDeadlineMs = viewMillis(actionDeadline_);
      }
    }
  }
  // 8.
  for (int64_t i = 0; i < tbl_.Layout(); ++i) {
    const table::Seat& ts = *tbl_.SeatRef(i);
    SeatView sv;
    sv.Seat = i;
    sv.Name = ts.AccountID;
    sv.Stack = ts.Stack;
    sv.Empty = ts.State == table::SeatState::kEmpty;
    sv.Reserved = ts.State == table::SeatState::kReserved;
    sv.SittingOut = ts.SittingOut();
    sv.SitOutPending = ts.SitOutPending || ts.SitOutAllPending;
    sv.SitOutNextBigBlind = ts.SitOutNextBigBlind || ts.SitOutAllNextBigBlind;
    sv.WaitingForBlind = ts.State == table::SeatState::kWaitingForBlind;
    sv.Busted = ts.Busted();
    sv.IsYou = i == seat;
    sv.IsBot = isBot(i);
    sv.OnClock = i == v.ToAct;
    if (auto it = narrator_.lastAction.find(i); it != narrator_.lastAction.end()) sv.LastAction = it->second;
    if (auto it = narrator_.won.find(i); it != narrator_.won.end()) sv.Win = it->second;
    if (ts.Occupied()) {
      if (auto it = narrator_.actionFlashes.find(i); it != narrator_.actionFlashes.end()) sv.ActionFlash = it->second;
    }
    // A seat vacated during the hand keeps its table values, so the cards and bets of the player
    // who left are not shown under it. The size check covers a snapshot with fewer seats than the
    // table layout.
    if (snap && !tbl_.HandSeatVacated(i) && static_cast<size_t>(i) < snap->Seats.size()) {
      const hand::SeatView& hs = snap->Seats[static_cast<size_t>(i)];
      // While the seat is in the hand, its live stack replaces the table's figure set above.
      if (hs.In) sv.Stack = hs.Stack;
      sv.Committed = hs.Committed;
      sv.Folded = hs.Folded;
      sv.AllIn = hs.AllIn;
      sv.IsButton = i == snap->Button;
      sv.HoleCount = hs.Folded ? 0 : hs.HoleCount;
      sv.Hole = cardTexts(hs.Hole);
      sv.Up = cardTexts(hs.Up);
    }
    v.Seats.push_back(std::move(sv));
  }
  // 9.
  if (snap && snap->Decision && snap->Decision->Seat == seat && seat >= 0) {
    v.Decision = DecisionFor(*snap->Decision, v.Pot, game);
  }
  // 10.
  bool valid = seat >= 0 && seat < tbl_.Layout();
  // Default for a viewer without a valid seat; a seated viewer gets the real setting below.
  v.AutoPostBlinds = true;
  if (valid) {
    const table::Seat& ts = *tbl_.SeatRef(seat);
    if (ts.Occupied()) {
      TimeBankView tb{.RemainingMs = tbl_.TimeBankMilliseconds(seat), .MaxMs = tbl_.Clock().TimeBankSeconds * 1000};
      // The bank starts when the ordinary action time ends and runs to the final deadline. With an
      // action deadline at 10000 and a deadline at 40000, it covers those last 30000 ms.
      if (seat == v.ToAct && v.ActionDeadlineMs > 0) {
        tb.StartsAtMs = v.ActionDeadlineMs;
        tb.EndsAtMs = v.DeadlineMs;
      }
      v.TimeBank = tb;
    }
    auto e = entryAutoPost_.find(seat);
    // A choice stored in entryAutoPost_ takes precedence over the seat's own ManualBlinds flag.
    v.AutoPostBlinds = e != entryAutoPost_.end() ? e->second : !ts.ManualBlinds;
    v.RunItTwice = ts.Occupied() && ts.RunItTwice;
  }
  // 11. A current blind-posting prompt.
  if (blindOffer_ && blindOfferCurrent()) {
    // Results of the previous action are wiped from all seats first, since the view now describes
    // the posting prompt. This must follow the seat step, which fills these fields.
    for (auto& sv : v.Seats) {
      sv.LastAction.clear();
      sv.ActionFlash.reset();
      sv.Win = 0;
    }
    int64_t prompted = blindOffer_->post.Seat;
    v.Phase = "posting_blinds";
    v.ToAct = prompted;
    if (prompted >= 0 && static_cast<size_t>(prompted) < v.Seats.size()) {
      v.Seats[static_cast<size_t>(prompted)].OnClock = true;
    }
    if (!blindOffer_->deadline.IsZero()) v.DeadlineMs = viewMillis(blindOffer_->deadline);
    // Only the prompted seat receives the amount and token; other viewers just see who is on the
    // clock.
    if (seat == prompted) {
      v.BlindPost = BlindPostView{.Kind = blindOffer_->post.Kind, .Amount = blindOffer_->post.Amount,
                                  .Token = blindOffer_->token, .DeadlineMs = viewMillis(blindOffer_->deadline)};
    }
  }
  if (valid) {
    const table::Seat& ts = *tbl_.SeatRef(seat);
    // 12.
    if (!tbl_.Tournament() && ts.Occupied() && ts.Stack <= 0) {
      BuyInView b{.Min = tbl_.MinBuyIn(), .Max = tbl_.MaxBuyIn(), .Default = seatStack(0)};
      auto it = busts_.find(seat);
      // Without a bust record the buy-in counts as open; a record closes it only through its
      // closed flag.
      b.Open = it == busts_.end() || !it->second.closed;
      if (b.Open && it != busts_.end() && !it->second.until.IsZero()) b.DeadlineMs = viewMillis(it->second.until);
      v.OutOfChips = b;
    }
    // 13.
    if (auto it = removed_.find(seat); it != removed_.end() && !ts.Occupied()) {
      v.Removed = RemovedView{it->second.Reason, it->second.Stack};
    }
    // 14.
    if (ts.State == table::SeatState::kSittingOut && ts.Stack > 0) {
      table::Debt d = tbl_.BlindDebt(seat);
      // Post is the sum of both parts: 50 dead and 100 live give 150.
      v.Return = ReturnView{.Post = d.Dead + d.Live, .Small = d.Dead, .Big = d.Live};
    }
  }
  // 15.
  for (const auto& n : tableNotices_) {
    // A notice whose end equals the current millisecond is already left out.
    if (n.UntilMs > nowMs) v.TableNotices.push_back(n);
  }
  v.Tournament = tbl_.Tournament();
  // 16.
  tournamentViewLocked(v, seat);
  return v;
}

LobbyInfo Session::Lobby() {
  std::lock_guard lock(mu_);
  LobbyInfo out;
  out.Layout = tbl_.Layout();
  out.AveragePot = tbl_.AveragePot();
  out.Hands = tbl_.HandNumber();
  out.HandsPerHour = perHourLocked(now());
  out.Stakes = tbl_.Stakes();
  out.Variants = tbl_.SharedVariants();
  out.Current = tbl_.SharedCurrentVariant();
  auto games = static_cast<int64_t>(out.Variants.size());
  out.RotationOf = games;
  out.RotationAt = games > 0 ? tbl_.RotationIndex() % games + 1 : 0;
  if (rotation_) out.RotationName = rotation_->Name;
  for (table::WaitlistEntry& w : tbl_.Waitlist()) {
    out.Waitlist.push_back(LobbyWait{.Position = w.Position, .Name = std::move(w.AccountID)});
  }
  out.Wait = static_cast<int64_t>(out.Waitlist.size());
  // The live stacks are read from the hand itself: a whole snapshot (cards,
  // pots, boards) per table per lobby request cost more than the rest of it.
  const hand::Hand* h = tbl_.Hand();
  for (int64_t i = 0; i < tbl_.Layout(); ++i) {
    const table::Seat& s = *tbl_.SeatRef(i);
    // Bots are counted before the seat's state is tested, so this total can include seats that
    // Players does not.
    if (isBot(i)) ++out.Bots;
    if (s.State == table::SeatState::kReserved) {
      ++out.Reserved;
      continue;
    }
    if (!s.Occupied()) continue;
    ++out.Players;
    if (!isBot(i)) ++out.Humans;
    int64_t stack = s.Stack;
    // Falls back to the table's stack when there is no hand, the index is beyond the hand's size,
    // or the seat is not in the current hand.
    if (h && i < h->TableSize() && tbl_.SeatInCurrentHand(i)) stack = h->Stack(i);
    out.Seats.push_back(LobbySeat{.Seat = i, .Name = s.AccountID, .Stack = stack, .SittingOut = s.SittingOut(),
                                  .IsBot = isBot(i)});
  }
  return out;
}

int64_t Session::BotSeats() {
  std::lock_guard lock(mu_);
  int64_t n = 0;
  // Entries can stay in the map with a false value, so its size would overcount.
  for (const auto& [seat, held] : bots_) n += held ? 1 : 0;
  return n;
}

// An unknown or unoccupied seat answers false, so having no chips counts only for a seated player.
bool Session::Busted(int64_t seat) {
  std::lock_guard lock(mu_);
  const table::Seat* s = tbl_.SeatRef(seat);
  return s && s->Occupied() && s->Stack <= 0;
}

}  // namespace cardora::harness
