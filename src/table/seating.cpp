// Seating, rebuys, leaving (also in the middle of a hand), sitting out and
// returning, and the release of seats that sat out too long.
#include <bit>

#include "table/table.h"

namespace cardora::table {

namespace {

// Changes who holds a seat and whether that player plays, waits for the blind or sits out. Public
// calls check first and write afterwards, so a refusal leaves the seat as it was. Depart is where
// leaving meets a held hand: it stores the player's result in handDeparted_ before the seat is
// wiped. Sit-outs apply at once, or wait in flags until the seat is no longer live and
// runPendingSitOuts picks them up. Long sit-outs are measured in orbits, and TakeReleased hands
// over the released seats.
base::Error seatErr(const base::Error& err, int64_t seat) { return base::Detail(err, fmt::format("{}", seat)); }

}  // namespace

base::Result<void> Table::checkSeat(int64_t seat) const {
  // The range test must come first, because the next line indexes seats_ with the number.
  if (seat < 0 || seat >= Layout()) return base::Fail(seatErr(ErrNoSuchSeat, seat));
  if (!seats_[static_cast<size_t>(seat)].Occupied()) return base::Fail(seatErr(ErrSeatEmpty, seat));
  return {};
}

// Same tests as checkSeat, but the error carries no seat number: "no such seat" rather than "no
// such seat: 6".
base::Result<void> Table::checkSeatBare(int64_t seat) const {
  if (seat < 0 || seat >= Layout()) return base::Fail(ErrNoSuchSeat);
  if (!seats_[static_cast<size_t>(seat)].Occupied()) return base::Fail(ErrSeatEmpty);
  return {};
}

base::Result<void> Table::checkFreeSeat(int64_t seat, std::string_view account, int64_t stack) const {
  if (seat < 0 || seat >= Layout()) return base::Fail(seatErr(ErrNoSuchSeat, seat));
  if (!seats_[static_cast<size_t>(seat)].Free()) {
    return base::Fail(base::Detail(ErrSeatOccupied, fmt::format("{} is reserved for a waiting player", seat)));
  }
  if (account.empty()) return base::Fail(ErrEmptyAccount);
  if (stack < 0) return base::Fail(ErrNegativeStack);
  return {};
}

// Both limits are inclusive, and a limit of zero or less is off. Only the amount is judged, not
// the stack it joins: with a maximum of 200, a seat holding 200 may add 200 more.
base::Result<void> Table::checkBuyIn(int64_t amount) const {
  if (amount < 0) return base::Fail(base::Detail(ErrBuyInOutOfRange, fmt::format("{} is negative", amount)));
  if (cfg_.MinBuyIn > 0 && amount < cfg_.MinBuyIn) {
    return base::Fail(
        base::Detail(ErrBuyInOutOfRange, fmt::format("{} is below the minimum of {}", amount, cfg_.MinBuyIn)));
  }
  if (cfg_.MaxBuyIn > 0 && amount > cfg_.MaxBuyIn) {
    return base::Fail(
        base::Detail(ErrBuyInOutOfRange, fmt::format("{} is above the maximum of {}", amount, cfg_.MaxBuyIn)));
  }
  return {};
}

// Checks nothing, so callers validate first. Building a new Seat and moving it in drops every
// flag, debt and orbit of the previous holder.
void Table::seatPlayer(int64_t seat, std::string_view account, int64_t stack, SeatState state) {
  table::Seat s;
  s.Index = seat;
  s.AccountID = std::string(account);
  s.Entropy = deck::NewEntropy();
  s.Stack = stack;
  s.BoughtIn = stack;
  s.State = state;
  s.timeBankMs_ = fullBankMs();
  // A player who sits down after the table's first hand owes a big blind.
  s.owesBigBlind_ = handNumber_ > 0;
  // Orbit 0 is a real value, so -1 marks a seat with no sit-out recorded.
  s.satOutAtOrbit_ = -1;
  seats_[static_cast<size_t>(seat)] = std::move(s);
}

// Wipes the stack as well, so callers must copy the chips and account out beforehand.
void Table::resetSeat(int64_t seat) {
  table::Seat s;
  s.Index = seat;
  seats_[static_cast<size_t>(seat)] = std::move(s);
}

base::Result<void> Table::SeatPlayer(int64_t seat, std::string_view account, int64_t stack) {
  if (auto ok = checkFreeSeat(seat, account, stack); !ok) return ok;
  if (auto ok = checkBuyIn(stack); !ok) return ok;
  seatPlayer(seat, account, stack, SeatState::kPlaying);
  return {};
}

// Skips the buy-in range, so a stack of 500 can come back to a table with a maximum of 200, and so
// can an empty one. The blind debt is set as for any seating.
base::Result<void> Table::RestorePlayer(int64_t seat, std::string_view account, int64_t stack) {
  if (auto ok = checkFreeSeat(seat, account, stack); !ok) return ok;
  seatPlayer(seat, account, stack, SeatState::kPlaying);
  return {};
}

base::Result<void> Table::SeatPlayerWaitingForBlind(int64_t seat, std::string_view account, int64_t stack) {
  if (auto ok = checkFreeSeat(seat, account, stack); !ok) return ok;
  if (auto ok = checkBuyIn(stack); !ok) return ok;
  seatPlayer(seat, account, stack, SeatState::kWaitingForBlind);
  return {};
}

base::Result<void> Table::Rebuy(int64_t seat, int64_t amount) {
  if (auto ok = checkSeat(seat); !ok) return ok;
  if (amount <= 0) return base::Fail(ErrRebuyNotPositive);
  if (auto ok = checkBuyIn(amount); !ok) return ok;
  auto& s = seats_[static_cast<size_t>(seat)];
  int64_t stack = 0, boughtIn = 0;
  // Both sums go into locals first, so an overflow in either leaves both fields unchanged.
  if (__builtin_add_overflow(s.Stack, amount, &stack) || __builtin_add_overflow(s.BoughtIn, amount, &boughtIn)) {
    return base::Fail(ErrStackOverflow);
  }
  s.Stack = stack;
  s.BoughtIn = boughtIn;
  return {};
}

base::Result<int64_t> Table::Leave(int64_t seat) {
  auto left = Depart(seat);
  if (!left) return std::unexpected(left.error());
  return left->Chips;
}

base::Result<Departure> Table::Depart(int64_t seat) {
  if (auto ok = checkSeat(seat); !ok) return std::unexpected(ok.error());
  auto& s = seats_[static_cast<size_t>(seat)];
  Departure out{.Chips = s.Stack};
  // Once handDeparted_ is set, the seat's place in the hand belongs to the player who left.
  // Whoever sits there now skips this block and takes the plain stack.
  if (hand_ && inHandSeats(seat) && !handDeparted_[static_cast<size_t>(seat)]) {
    if (cfg_.Tournament) return base::Fail(seatErr(ErrDuringHand, seat));
    // A live player may not leave; one who has folded, or whose hand is complete, may.
    if (!hand_->Folded(seat) && !hand_->Complete()) return base::Fail(seatErr(ErrDuringHand, seat));
    // The hand's stack less the stack dealt in: 970 - 1000 = -30. Applying the change to s.Stack
    // keeps a rebuy made meanwhile, so 1200 becomes 1170.
    const int64_t change = hand_->Stack(seat) - handStacks_[static_cast<size_t>(seat)];
    handDeparted_[static_cast<size_t>(seat)] =
        SeatDelta{.Seat = seat, .AccountID = s.AccountID, .Delta = change, .Stack = s.Stack + change};
    out.Chips = s.Stack + change;
    out.HandID = handID_;
    out.HandChange = change;
  }
  resetSeat(seat);
  // Runs after the reset, since the seat is not free before it. From here s no longer describes
  // the player who left; out does.
  fillWaitlist();
  return out;
}

bool Table::HandSeatVacated(int64_t seat) const {
  return hand_ && seat >= 0 && seat < Layout() && handDeparted_[static_cast<size_t>(seat)].has_value();
}

void Table::sitOutNow(int64_t seat) {
  auto& s = seats_[static_cast<size_t>(seat)];
  s.State = SeatState::kSittingOut;
  s.SitOutPending = s.SitOutAllPending = s.SitOutNextBigBlind = s.SitOutAllNextBigBlind = false;
  s.satOutAtOrbit_ = orbit_;
  // Left set, this flag would still keep the seat out of the deal after the player returns.
  s.sittingOutNext_ = false;
}

base::Result<void> Table::SitOut(int64_t seat) {
  if (auto ok = checkSeat(seat); !ok) return ok;
  auto& s = seats_[static_cast<size_t>(seat)];
  if (s.State == SeatState::kSittingOut) {
    // Requests are dropped but the recorded orbit stays, so asking again does not restart the
    // count towards release.
    s.SitOutPending = s.SitOutAllPending = s.SitOutNextBigBlind = s.SitOutAllNextBigBlind = false;
    return {};
  }
  if (handLive(seat)) {
    s.SitOutPending = true;
    return {};
  }
  sitOutNow(seat);
  return {};
}

uint32_t Table::runPendingSitOuts() {
  uint32_t handled = 0;
  for (int64_t i = 0; i < Layout(); ++i) {
    const auto& s = seats_[static_cast<size_t>(i)];
    if (!(s.SitOutPending || s.SitOutAllPending) || handLive(i)) continue;
    // SitOut clears the flags it serves. Bit i stands for seat i, so seats 1 and 4 give 18; the
    // shift needs seat numbers below 32.
    if (SitOut(i)) handled |= 1u << i;
  }
  return handled;
}

base::Result<void> Table::CancelSitOut(int64_t seat) {
  if (auto ok = checkSeat(seat); !ok) return ok;
  // Clears this one request. The other sit-out flags stay, and a seat already sitting out is not
  // brought back.
  seats_[static_cast<size_t>(seat)].SitOutPending = false;
  return {};
}

base::Result<void> Table::SitOutNext(int64_t seat) {
  if (auto ok = checkSeat(seat); !ok) return ok;
  seats_[static_cast<size_t>(seat)].sittingOutNext_ = true;
  return {};
}

base::Result<void> Table::SetSitOutNextBigBlind(int64_t seat, bool on) {
  if (auto ok = checkSeatBare(seat); !ok) return ok;
  seats_[static_cast<size_t>(seat)].SitOutNextBigBlind = on;
  return {};
}

base::Result<void> Table::SetAllSitOutNextBigBlind(int64_t seat, bool on) {
  if (auto ok = checkSeatBare(seat); !ok) return ok;
  seats_[static_cast<size_t>(seat)].SitOutAllNextBigBlind = on;
  return {};
}

base::Result<void> Table::QueueAllSitOut(int64_t seat, bool on) {
  if (auto ok = checkSeatBare(seat); !ok) return ok;
  seats_[static_cast<size_t>(seat)].SitOutAllPending = on;
  // Goes over the whole table, so a seat outside the hand sits out before this call returns.
  runPendingSitOuts();
  return {};
}

base::Result<void> Table::returnSeat(int64_t seat, std::string_view option, bool entry) {
  if (auto ok = checkSeat(seat); !ok) return ok;
  auto& s = seats_[static_cast<size_t>(seat)];
  if (s.State == SeatState::kPlaying) return base::Fail(seatErr(ErrAlreadyPlaying, seat));
  if (s.Stack <= 0) return base::Fail(ErrNoChipsToReturn);
  // An entering player may wait for the blind even when nothing is owed, provided the current game
  // has blinds.
  if (entry && option == kWaitForBlind && CurrentSpec().Forced.Blinds) {
    s.State = SeatState::kWaitingForBlind;
    s.satOutAtOrbit_ = -1;
    return {};
  }
  const auto [small, big] = owes(seat);
  if (!small && !big) {
    s.State = SeatState::kPlaying;
    s.satOutAtOrbit_ = -1;
    s.owesSmallBlind_ = s.owesBigBlind_ = false;
    return {};
  }
  if (option == kPostBlind) {
    // The debt flags stay set on this path; only the branch for a seat owing nothing clears them.
    s.State = SeatState::kPlaying;
    s.satOutAtOrbit_ = -1;
    return {};
  }
  if (option == kWaitForBlind) {
    s.State = SeatState::kWaitingForBlind;
    s.satOutAtOrbit_ = -1;
    return {};
  }
  return base::Fail(base::Detail(ErrMissedBigBlind, fmt::format("seat {}", seat)));
}

base::Result<void> Table::Return(int64_t seat, std::string_view option) { return returnSeat(seat, option, false); }

base::Result<void> Table::ReturnForEntry(int64_t seat, std::string_view option) {
  return returnSeat(seat, option, true);
}

int64_t Table::SitOutOrbits(int64_t seat) const {
  const table::Seat* s = SeatRef(seat);
  if (s == nullptr || s->State != SeatState::kSittingOut || s->satOutAtOrbit_ < 0) return 0;
  return orbit_ - s->satOutAtOrbit_;
}

void Table::releaseLongSitOuts(std::vector<ReleasedSeat>& out) {
  if (cfg_.MaxSitOutOrbits <= 0) return;
  for (int64_t i = 0; i < Layout(); ++i) {
    auto& s = seats_[static_cast<size_t>(i)];
    if (s.State != SeatState::kSittingOut) continue;
    // A seat with no recorded orbit starts its count now instead of being released at once.
    if (s.satOutAtOrbit_ < 0) {
      s.satOutAtOrbit_ = orbit_;
      continue;
    }
    // Strictly greater: with a limit of 2 and a sit-out at orbit 0, orbits 1 and 2 keep the seat
    // and orbit 3 releases it.
    if (orbit_ - s.satOutAtOrbit_ > cfg_.MaxSitOutOrbits) {
      out.push_back(ReleasedSeat{.Seat = i, .AccountID = s.AccountID, .Stack = s.Stack, .Reason = kReasonSitOutExpired});
      resetSeat(i);
    }
  }
}

std::vector<ReleasedSeat> Table::TakeReleased() {
  std::vector<ReleasedSeat> out;
  out.swap(released_);
  return out;
}

}  // namespace cardora::table
