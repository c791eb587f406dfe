// Streets: starting one, opening its betting round with the acting order,
// closing the round and choosing what comes next.
#include <algorithm>

#include "hand/hand.h"
#include "hand/hand_errors.h"

namespace cardora::hand {

namespace {

// The board key of a set of up cards (see boardActsFirst): category, then the
// distinct ranks by count and rank; negated for the lowest-board rule.
struct BoardKey {
  // The first entry is the category, which leaves room for seven ranks; boardKey stops adding
  // ranks once len reaches 8.
  int len = 0;
  int v[8] = {};
};

// Entries are compared from left to right and the larger one acts first. Up cards K K 7 give {1,
// 13, 7}; with lowest set they give {-1, -13, -7}. An empty set of up cards returns len 0, which
// ranks behind a key that has entries.
BoardKey boardKey(const std::vector<Card>& up, bool lowest) {
  BoardKey key;
  if (up.empty()) return key;
  int count[15] = {};
  for (const Card c : up) {
    int r = c.Rank().value;
    // Under the lowest-board rule an ace counts as 1, below a deuce.
    if (lowest && r == 14) r = 1;
    ++count[r];
  }
  int pairs = 0, trips = 0, quads = 0;
  for (int r = 1; r <= 14; ++r) {
    if (count[r] >= 4) ++quads;
    else if (count[r] == 3) ++trips;
    else if (count[r] == 2) ++pairs;
  }
  // The strongest grouping alone decides the category: trips together with a pair is still 3.
  // Straights and flushes play no part.
  int category = quads ? 4 : trips ? 3 : pairs >= 2 ? 2 : pairs == 1 ? 1 : 0;
  key.v[key.len++] = category;
  // Distinct ranks: larger count first, then higher rank.
  for (int c = 4; c >= 1; --c) {
    for (int r = 14; r >= 1; --r) {
      // Capping at 4 lets a rank held more than four times still match the first pass instead of
      // dropping out of the key.
      const int have = std::min(count[r], 4);
      if (have == c && key.len < 8) key.v[key.len++] = r;
    }
  }
  if (lowest) {
    // Negating turns "larger acts first" into "lower board acts first". For 7 4 against 7 5 the
    // keys are {0, -7, -4} and {0, -7, -5}, and -4 wins; an unpaired board (0) beats a pair (-1).
    for (int i = 0; i < key.len; ++i) key.v[i] = -key.v[i];
  }
  return key;
}

// True when a acts strictly before b.
bool boardActsFirst(const BoardKey& a, const BoardKey& b) {
  const int n = std::min(a.len, b.len);
  for (int i = 0; i < n; ++i) {
    if (a.v[i] != b.v[i]) return a.v[i] > b.v[i];
  }
  // With all shared entries equal, the longer key goes first. Two identical keys give false, which
  // boardLeader relies on to break ties.
  return a.len > b.len;
}

}  // namespace

base::Result<void> Hand::startStreet(int64_t index) {
  // Set before anything else because beginBetting and actingOrder read the street from street_. A
  // failed deal or bring-in therefore returns with street_ already moved on. The index must be
  // valid for Streets; it is not checked here.
  street_ = index;
  roundMuck_.clear();
  for (auto& m : marks_) m.Drawn = false;
  const auto& street = ctx_.Spec->Streets[index];
  emit(StreetAdvanced{.Runout = 0, .Index = index, .Name = street.Name});
  for (const auto& d : street.Deal) {
    if (auto ok = deal(d); !ok) return ok;
  }
  if (street.BringIn) {
    if (auto ok = postBringIn(); !ok) return ok;
  }
  return beginBetting();
}

// Walks the live seats from the left of the button and replaces the leader only on a strict win,
// so equal boards go to the seat met first. Returns -1 when no seat is live.
int64_t Hand::boardLeader(bool lowest) const {
  const auto n = TableSize();
  int64_t leader = -1;
  BoardKey best;
  for (int64_t k = 1; k <= n; ++k) {
    const int64_t s = (ctx_.Button + k) % n;
    if (!seats_[s].In() || seats_[s].Folded) continue;
    BoardKey key = boardKey(seats_[s].Up, lowest);
    if (leader < 0 || boardActsFirst(key, best)) {
      leader = s;
      best = key;
    }
  }
  return leader;
}

// Lists the live seats clockwise, starting after ref. With six seats and ref 4 the walk is 5, 0,
// 1, 2, 3, 4. A First value that none of the branches match keeps the button as ref, so play
// starts at its left.
void Hand::actingOrder(std::vector<int64_t>& out) const {
  out.clear();
  const auto n = TableSize();
  const auto& first = ctx_.Spec->Streets[street_].First;
  int64_t ref = ctx_.Button;  // the order starts after ref and ends with it
  if (first == variant::kFirstLeftOfBigBlind) {
    ref = bigBlind_ >= 0 ? bigBlind_ : ctx_.Button;
  } else if (first == variant::kFirstBringInPlayer) {
    ref = bringIn_ >= 0 ? bringIn_ : n - 1;  // no bring-in: start from seat 0
  } else if (first == variant::kFirstLastAggressorElseLeftOfButton) {
    ref = lastAggressor_ >= 0 ? lastAggressor_ : ctx_.Button;
  } else if (first == variant::kFirstHighestBoard || first == variant::kFirstLowestBoard) {
    const int64_t leader = boardLeader(first == variant::kFirstLowestBoard);
    // Adding n before the modulo keeps the result from going negative: leader 0 of 6 gives ref 5,
    // and the walk then starts at seat 0.
    if (leader >= 0) ref = (leader + n - 1) % n;  // the leader itself comes first
  }
  for (int64_t k = 1; k <= n; ++k) {
    const int64_t s = (ref + k) % n;
    // Stacks are not looked at, so a live seat with no chips left is still listed.
    if (seats_[s].In() && !seats_[s].Folded) out.push_back(s);
  }
}

// Turns the stakes, the forced posts and the chips from earlier rounds into the starting state of
// a new round. Phase and round_ change only once NewRound has succeeded.
base::Result<void> Hand::beginBetting() {
  const auto& spec = *ctx_.Spec;
  const auto& street = spec.Streets[street_];
  const auto& st = ctx_.Stakes;
  int64_t unit = 0;
  if (spec.Betting.Kind == variant::kBettingFixed) unit = street.Size == variant::kSizeBig ? st.BigBet : st.SmallBet;
  const int64_t minBet = st.BigBlind >= 1 ? st.BigBlind : st.SmallBet >= 1 ? st.SmallBet : 1;
  int64_t carried = 0;
  for (const int64_t c : committed_) carried += c;
  int64_t currentBet = 0, lastRaise = 0, bets = 0, completion = 0;
  if (street_ == 0 && spec.Forced.Blinds) {
    // The bet to match is the full big blind from the stakes, whatever was actually posted, and it
    // already counts as the first bet of the round.
    currentBet = st.BigBlind;
    lastRaise = st.BigBlind;
    bets = 1;
  } else if (street.BringIn && bringIn_ >= 0) {
    currentBet = marks_[bringIn_].Forced;
    // With a small bet of 10 and a bring-in of 3, the current bet is 3, the last raise 7 and the
    // completion 10. The floor of 1 covers a bring-in that reaches the small bet.
    lastRaise = std::max<int64_t>(1, st.SmallBet - currentBet);
    completion = st.SmallBet;
  }
  // The member vectors are moved out for their storage; old contents don't matter, since
  // actingOrder clears one and assign overwrites the other.
  std::vector<int64_t> order = std::move(roundOrder_);
  order.reserve(seats_.size());
  actingOrder(order);
  std::vector<RoundSeat> rs = std::move(roundSeats_);
  rs.assign(seats_.size(), RoundSeat{});
  for (size_t i = 0; i < seats_.size(); ++i) {
    const auto& seat = seats_[i];
    // Forced chips are still part of seat.Stack at this point. A post of 50 from a stack of 30
    // becomes Commit 30 and Stack 0.
    const int64_t commit = std::min(marks_[i].Forced, seat.Stack);
    rs[i].Seat = static_cast<int64_t>(i);
    rs[i].Commit = commit;
    rs[i].Stack = seat.Stack - commit;
    rs[i].Eligible = seat.In() && !seat.Folded;
  }
  auto round = NewRound(spec.Betting.Kind, unit, minBet, spec.Betting.Cap, carried, currentBet, lastRaise, bets,
                        completion, std::move(order), std::move(rs));
  if (!round) return base::Fail(round.error());
  round_.emplace(std::move(*round));
  phase_ = kPhaseBetting;
  return {};
}

// Copies the finished round back into the seats and adds its commitments to committed_, which
// beginBetting sums as the carried pot. rs refers into round_, so the round may be reset only
// after the loop.
void Hand::syncFromRound() {
  const auto& rs = round_->Seats();
  for (size_t i = 0; i < seats_.size(); ++i) {
    auto& seat = seats_[i];
    seat.Stack = rs[i].Stack;
    if (rs[i].AllIn) seat.AllIn = true;
    if (seat.In() && !rs[i].Eligible) seat.Folded = true;
    committed_[i] += rs[i].Commit;
  }
  // The forced chips are now in committed_; leaving the marks set would charge them again when the
  // next round begins.
  for (auto& m : marks_) m.Forced = 0;
  round_->ReleaseBuffers(roundOrder_, roundSeats_);
  round_.reset();
}

bool Hand::bettingClosed() const {
  if (ctx_.Spec->Family != variant::kFamilyBoard) return false;
  int64_t withChips = 0;
  for (const auto& s : seats_) {
    // A lone player with chips has nobody left to bet against, so a count of one closes the
    // betting just as zero does.
    if (s.In() && !s.Folded && s.Stack > 0) ++withChips;
  }
  return withChips <= 1;
}

base::Result<void> Hand::endBetting() {
  // Both values have to be read before syncFromRound, which destroys the round.
  lastAggressor_ = round_->LastAggressor();
  const int64_t eligible = round_->LiveCount();
  syncFromRound();
  if (eligible <= 1) return awardUncontested();
  const auto& street = ctx_.Spec->Streets[street_];
  if (street.Draw) {
    phase_ = kPhaseDrawing;
    drawOrder_.clear();
    const auto n = TableSize();
    for (int64_t k = 1; k <= n; ++k) {
      const int64_t s = (ctx_.Button + k) % n;
      if (seats_[s].In()) drawOrder_.push_back(s);
    }
    return {};
  }
  if (ctx_.Spec->Family == variant::kFamilyBoard && !runoutDecided_ && bettingClosed()) {
    // Set before the check, so the question is settled even if canRunTwice refuses and later
    // streets do not raise it again.
    runoutDecided_ = true;
    if (canRunTwice()) {
      beginRunTwice();
      return {};
    }
  }
  return advanceStreet();
}

base::Result<void> Hand::advanceStreet() {
  revealClosedRunout();
  // Paced play stops here with street_ unchanged; the next street is not started by this call.
  if (ctx_.PacedStreets) {
    phase_ = kPhaseDealing;
    return {};
  }
  // With four streets, street_ 2 starts street 3, while street_ 3 fails the test and goes on to
  // showdown.
  if (street_ + 1 < static_cast<int64_t>(ctx_.Spec->Streets.size())) return startStreet(street_ + 1);
  phase_ = kPhaseShowdown;
  return {};
}

}  // namespace cardora::hand
