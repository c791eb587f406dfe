/*
 * Runs one betting round: it works out whose turn it is, what that seat may do, and what an action
 * changes. NewRound checks the setup and calls advance, which picks the seat to act or marks the
 * round complete. Legal reports that seat's options; Act checks an action against the same options
 * and applies it, leaving bets and raises to aggress. Each accepted action ends in advance again.
 * Bets and raises are given as the seat's total commitment in the round, not as the chips added.
 */
#include "hand/round.h"

#include <algorithm>
#include <limits>

#include <fmt/format.h>

#include "base/text.h"

namespace cardora::hand {

namespace {

constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
constexpr int64_t kMin = std::numeric_limits<int64_t>::min();

// Stacks are not bounded by the caller; sums that could only overflow with
// absurd stacks saturate instead of wrapping.
int64_t Clamp(__int128 v) {
  if (v > kMax) return kMax;
  if (v < kMin) return kMin;
  return static_cast<int64_t>(v);
}

// Widens to 128 bits before adding, so the sum itself can't overflow and Clamp sees the true
// value.
int64_t Add(int64_t a, int64_t b) { return Clamp(static_cast<__int128>(a) + b); }

base::Error Illegal(std::string_view detail) { return base::Detail(ErrIllegalAction, detail); }

}  // namespace

int64_t RoundSeat::MaxCommit() const { return Add(Stack, Commit); }

base::Result<Round> NewRound(std::string_view structure, int64_t unit, int64_t minBet, int64_t cap,
                             int64_t carried, int64_t currentBet, int64_t lastRaise, int64_t bets,
                             int64_t completion, std::vector<int64_t> order, std::vector<RoundSeat> seats) {
  if (structure != "fixed" && structure != "no_limit" && structure != "pot_limit") {
    return base::Fail(fmt::format("hand: unknown betting structure {}", base::Quote(structure)));
  }
  // A missing cap becomes four bets; only fixed limit looks at the cap later.
  if (cap <= 0) cap = 4;
  if (minBet <= 0) return base::Fail("hand: MinBet must be positive");
  if (structure == "fixed" && unit <= 0) return base::Fail("hand: fixed limit needs a positive Unit");
  if (carried < 0) return base::Fail("hand: negative carried pot");
  if (currentBet < 0 || lastRaise < 0 || bets < 0) return base::Fail("hand: negative forced bet");
  if (currentBet > 0 && lastRaise == 0) return base::Fail("hand: a forced bet needs an initial raise size");
  const int64_t n = static_cast<int64_t>(seats.size());
  for (int64_t s : order) {
    if (s < 0 || s >= n) {
      return base::Fail(fmt::format("hand: order references seat {} outside a {}-seat table", s, n));
    }
    // advance picks seats from order alone, so a seat that can't act has no place in it.
    if (!seats[s].Eligible) return base::Fail(fmt::format("hand: order includes seat {}, which is not eligible", s));
  }
  for (int64_t i = 0; i < n; ++i) {
    const RoundSeat& s = seats[i];
    // MaxCommit is stack plus commitment, so it falls below the commitment just when the stack is
    // negative.
    if (s.Commit > 0 && s.MaxCommit() < s.Commit) {
      return base::Fail(fmt::format("hand: seat {} committed more than it had", i));
    }
    if (s.Stack < 0) return base::Fail(fmt::format("hand: seat {} has a negative stack", i));
  }

  Round r;
  r.structure_ = structure == "fixed"      ? Round::Structure::kFixed
                 : structure == "no_limit" ? Round::Structure::kNoLimit
                                           : Round::Structure::kPotLimit;
  r.unit_ = unit;
  r.minBet_ = minBet;
  r.cap_ = cap;
  r.carried_ = carried;
  r.seats_ = std::move(seats);
  r.currentBet_ = currentBet;
  r.lastRaise_ = lastRaise;
  r.bets_ = bets;
  // countedBet_ is the level of the last bet that counted toward the cap. A forced bet with bets
  // at 0, such as a bring-in, leaves it at 0, so the bet can still be completed.
  r.countedBet_ = bets > 0 ? currentBet : 0;
  r.completion_ = completion;
  r.order_ = std::move(order);
  r.toAct_ = -1;
  r.lastAggressor_ = -1;
  // A seat whose forced post took its last chip can't act; without the flag mustAct would still
  // ask it.
  for (RoundSeat& s : r.seats_) {
    if (s.Eligible && s.Stack == 0) s.AllIn = true;
  }
  r.advance();
  return r;
}

RoundSeat Round::Seat(int64_t i) const {
  if (i < 0 || i >= static_cast<int64_t>(seats_.size())) return RoundSeat{.Seat = -1};
  return seats_[i];
}

int64_t Round::Pot() const {
  __int128 sum = carried_;
  for (const RoundSeat& s : seats_) sum += s.Commit;
  return Clamp(sum);
}

int64_t Round::LiveCount() const {
  int64_t n = 0;
  for (const RoundSeat& s : seats_) n += s.Eligible ? 1 : 0;
  return n;
}

bool Round::fixed() const { return structure_ == Structure::kFixed; }

int64_t Round::minRaiseIncrement() const {
  if (fixed()) return unit_;
  return lastRaise_ > 0 ? lastRaise_ : minBet_;
}

// Rounds up, so a unit of 5 has a half bet of 3.
int64_t Round::halfBet() const { return (unit_ + 1) / 2; }

// In fixed limit an all-in raise of half a bet already reopens the betting; the other structures
// ask for a full minimum raise.
int64_t Round::reopenThreshold() const { return fixed() ? halfBet() : minRaiseIncrement(); }

// True while a forced opening bet below the completion level stands and no bet has been counted.
// With a completion of 10, an opening 3 may be completed to 10.
bool Round::completing() const {
  return completion_ > 0 && bets_ == 0 && currentBet_ > 0 && currentBet_ < completion_;
}

// True after a fixed-limit all-in that went less than half a bet over the last counted level. With
// a unit of 10 and a counted bet of 10, an all-in to 13 leaves 3 < 5, so the next raise goes to
// 20, not 23.
bool Round::limitCompletion() const {
  return fixed() && countedBet_ < currentBet_ && currentBet_ - countedBet_ < halfBet();
}

// Compares with the bet the seat faced when it last acted. If it acted at 100 and a short all-in
// makes it 150 with a minimum raise of 100, the seat may only call or fold.
bool Round::mayRaise(const RoundSeat& s) const {
  if (!s.hasActed) return true;
  return currentBet_ - s.actedBet >= reopenThreshold();
}

bool Round::othersCanCall(int64_t seat) const {
  for (int64_t i = 0; i < static_cast<int64_t>(seats_.size()); ++i) {
    if (i != seat && seats_[i].Eligible && !seats_[i].AllIn) return true;
  }
  return false;
}

bool Round::mustAct(int64_t seat) const {
  const RoundSeat& s = seats_[seat];
  if (!s.Eligible || s.AllIn) return false;
  // Only a seat below the bet owes chips. A seat that opened above it (a
  // forced post larger than the bet) owes nothing: asking it again after it
  // acted would ask it for ever.
  return s.Commit < currentBet_ || (!s.acted && othersCanCall(seat));
}

// Scans order_ for one lap from nextIdx_ and leaves nextIdx_ just past the chosen seat, so the
// next call goes on from there. If no seat must act, or one live seat is left, the round is
// complete and toAct_ stays -1.
void Round::advance() {
  toAct_ = -1;
  complete_ = false;
  if (LiveCount() <= 1) {
    complete_ = true;
    return;
  }
  const int64_t n = static_cast<int64_t>(order_.size());
  for (int64_t j = 0; j < n; ++j) {
    const int64_t p = (nextIdx_ + j) % n;
    const int64_t s = order_[p];
    if (mustAct(s)) {
      toAct_ = s;
      nextIdx_ = (p + 1) % n;
      return;
    }
  }
  complete_ = true;
}

void Round::betRange(const RoundSeat& s, int64_t& min, int64_t& max) const {
  const int64_t m = s.MaxCommit();
  if (fixed()) {
    min = max = std::min(unit_, m);
  } else if (structure_ == Structure::kNoLimit) {
    min = std::min(minBet_, m);
    max = m;
  } else {
    min = std::min(minBet_, m);
    // The pot may be smaller than the minimum bet; the outer max then keeps the range from turning
    // upside down.
    max = std::max(min, std::min(m, Add(s.Commit, Pot())));
  }
}

bool Round::raiseRange(const RoundSeat& s, int64_t& min, int64_t& max) const {
  const int64_t m = s.MaxCommit();
  const int64_t owed = currentBet_ - s.Commit;
  if (completing()) {
    if (currentBet_ >= m) return false;
    min = max = std::min(completion_, m);
    return true;
  }
  int64_t target = Add(currentBet_, minRaiseIncrement());
  if (fixed()) {
    if (currentBet_ >= m) return false;
    if (limitCompletion()) target = Add(countedBet_, unit_);
    min = max = std::min(target, m);
    return true;
  }
  if (currentBet_ >= m) return false;
  max = m;
  if (structure_ == Structure::kPotLimit) {
    // The current bet plus the pot after calling.
    __int128 limit = static_cast<__int128>(s.Commit) + Pot() + 2 * static_cast<__int128>(std::max<int64_t>(owed, 0));
    max = Clamp(std::min<__int128>(m, limit));
  }
  if (max <= currentBet_) return false;
  // A stack too short for a full raise may still go all-in, so the minimum drops to the maximum.
  min = std::min(target, max);
  return true;
}

hand::Legal Round::passiveFor(int64_t seat) const {
  const RoundSeat& s = seats_[seat];
  hand::Legal l;
  l.Seat = seat;
  const int64_t owed = currentBet_ - s.Commit;
  l.CanFold = owed > 0;
  if (owed <= 0) {
    l.CanCheck = true;
  } else {
    l.CanCall = true;
    // A seat owing 80 with 50 left calls for 50 and is all-in.
    l.Call = std::min(owed, s.Stack);
    l.CallIsAllIn = l.Call == s.Stack;
  }
  return l;
}

hand::Legal Round::legalFor(int64_t seat) const {
  const RoundSeat& s = seats_[seat];
  hand::Legal l = passiveFor(seat);
  if (currentBet_ == 0) {
    l.CanBet = true;
    betRange(s, l.BetMin, l.BetMax);
    l.BetIsAllIn = l.BetMax == s.MaxCommit();
    return l;
  }
  // Capped covers three cases: betting not reopened for this seat, the fixed-limit cap reached, or
  // no other seat with chips left to answer a raise.
  if (!mayRaise(s) || (fixed() && bets_ >= cap_) || !othersCanCall(seat)) {
    l.Capped = true;
    return l;
  }
  int64_t min = 0, max = 0;
  if (raiseRange(s, min, max)) {
    l.CanRaise = true;
    l.RaiseMin = min;
    l.RaiseMax = max;
    l.RaiseIsAllIn = max == s.MaxCommit();
    if (completing() || limitCompletion()) l.CompletesTo = min;
  }
  return l;
}

base::Result<hand::Legal> Round::Legal() const {
  // toAct_ is -1 once the round is complete, so legalFor must not be reached then.
  if (complete_) return base::Fail(ErrRoundComplete);
  memo_.Options = legalFor(toAct_);
  memo_.Valid = true;
  return memo_.Options;
}

std::string Round::whyNoRaise(const RoundSeat& s) const {
  // Repeats the test of mayRaise, and in the same order as legalFor, so the reason given is the
  // one that blocked the raise.
  if (s.hasActed && currentBet_ - s.actedBet < reopenThreshold()) {
    return "betting was not reopened by the previous all-in";
  }
  if (fixed() && bets_ >= cap_) return "the raise cap has been reached";
  return "no raise is available";
}

// The amount must not exceed the stack. Callers keep to that: a call is cut to the stack, and bet
// and raise targets stay within MaxCommit.
void Round::commit(RoundSeat& s, int64_t amount) {
  if (amount <= 0) return;
  s.Stack -= amount;
  s.Commit += amount;
  if (s.Stack == 0) s.AllIn = true;
}

void Round::markActed(RoundSeat& s) {
  s.acted = true;
  s.hasActed = true;
  s.actedBet = currentBet_;
}

base::Result<Applied> Round::Act(const Action& action) {
  if (complete_) return base::Fail(Illegal("the round is complete"));
  const int64_t seat = toAct_;
  // Folding, checking and calling need only the fold/check/call part of the
  // seat's options; bets and raises need all of them, which Legal() may have
  // just worked out (nothing has changed the round since).
  const bool aggressive = action.Kind == kActionBet || action.Kind == kActionRaise;
  const bool known = aggressive && memo_.Valid && memo_.Options.Seat == seat;
  const hand::Legal l = known ? memo_.Options : aggressive ? legalFor(seat) : passiveFor(seat);
  // Dropped before the action is checked, as an accepted action makes the options stale; after a
  // rejected one they are simply worked out again.
  memo_.Valid = false;
  RoundSeat& s = seats_[seat];
  Applied out;
  out.Seat = seat;
  out.Kind = action.Kind;
  out.Auto = action.Auto;

  if (action.Kind == kActionFold) {
    if (!l.CanFold) return base::Fail(Illegal("there is nothing to fold to; checking is free"));
    // Only eligibility goes. The commitment stays in seats_, so Pot still counts the folded chips.
    s.Eligible = false;
    markActed(s);
  } else if (action.Kind == kActionCheck) {
    if (!l.CanCheck) return base::Fail(Illegal(fmt::format("cannot check facing a bet of {}", currentBet_)));
    if (action.To != 0) return base::Fail(Illegal("a check cannot carry an amount"));
    markActed(s);
  } else if (action.Kind == kActionCall) {
    if (!l.CanCall) return base::Fail(Illegal("nothing to call"));
    commit(s, l.Call);
    out.Amount = l.Call;
    markActed(s);
  } else if (action.Kind == kActionBet) {
    if (!l.CanBet) return base::Fail(Illegal(fmt::format("cannot bet facing a bet of {}", currentBet_)));
    if (action.To < l.BetMin || action.To > l.BetMax) {
      return base::Fail(Illegal(fmt::format("bet of {} is outside [{}, {}]", action.To, l.BetMin, l.BetMax)));
    }
    return aggress(seat, action.To, action);
  } else if (action.Kind == kActionRaise) {
    if (!l.CanRaise) {
      return base::Fail(Illegal(fmt::format("cannot raise to {}: {}", action.To, whyNoRaise(s))));
    }
    if (action.To < l.RaiseMin || action.To > l.RaiseMax) {
      return base::Fail(
          Illegal(fmt::format("raise to {} is outside [{}, {}]", action.To, l.RaiseMin, l.RaiseMax)));
    }
    return aggress(seat, action.To, action);
  } else {
    return base::Fail(Illegal(fmt::format("unknown action {}", base::Quote(action.Kind))));
  }
  out.To = s.Commit;
  out.AllIn = s.AllIn;
  advance();
  return out;
}

base::Result<Applied> Round::aggress(int64_t seat, int64_t to, const Action& action) {
  // All the tests up to the commit compare against the old bet, so they must run before
  // currentBet_ and countedBet_ change.
  const int64_t diff = to - currentBet_;
  if (diff <= 0) {
    return base::Fail(Illegal(fmt::format("target {} does not exceed the current bet {}", to, currentBet_)));
  }
  const bool completed =
      (completing() && to >= completion_) || (limitCompletion() && to >= Add(countedBet_, unit_));
  const bool fullRaise = completed || diff >= minRaiseIncrement();
  const int64_t threshold = reopenThreshold();
  // In fixed limit with a unit of 10, an all-in raise by 6 is no full raise but reaches the half
  // bet of 5, so it reopens the betting.
  bool reopened = fullRaise || diff >= threshold;
  for (int64_t i = 0; i < static_cast<int64_t>(seats_.size()) && !reopened; ++i) {
    // Several short all-ins together reopen the betting for a seat once they
    // add up to the threshold since that seat last acted.
    if (i != seat && seats_[i].hasActed && to - seats_[i].actedBet >= threshold) reopened = true;
  }

  RoundSeat& s = seats_[seat];
  const int64_t before = s.Commit;
  commit(s, to - s.Commit);
  currentBet_ = to;
  // A fixed-limit raise of less than half a bet neither uses up the cap nor moves the counted
  // level, which is what lets the next seat complete it.
  if (!(fixed() && !completed && to - countedBet_ < halfBet())) {
    bets_ += 1;
    countedBet_ = to;
  }
  lastAggressor_ = seat;
  // A completion may add less than a unit, say from 13 to 20, but the raise size is recorded as
  // the full unit. A short all-in leaves the last raise size alone.
  if (fullRaise) lastRaise_ = completed ? unit_ : diff;
  // Everyone has to respond to the new bet. hasActed and actedBet are kept, since mayRaise needs
  // them; markActed comes after the loop so the raiser isn't asked again, and after currentBet_ is
  // set so it records the new level.
  for (RoundSeat& other : seats_) other.acted = false;
  markActed(s);

  Applied out;
  out.Seat = seat;
  out.Kind = action.Kind;
  out.Amount = s.Commit - before;
  out.To = to;
  out.AllIn = s.AllIn;
  out.Auto = action.Auto;
  out.FullRaise = fullRaise;
  out.Reopened = reopened;
  out.Completed = completed;
  advance();
  return out;
}

}  // namespace cardora::hand
