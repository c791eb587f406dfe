// The end of a hand: the uncalled bet, the uncontested award, the showdown
// (who shows and in which order, the Shown record, high/low/scoop awards with
// their odd chips), the rake, the Result and HandEnded.
//
// A failure in the middle (no live seat, an evaluator error, a pot nobody can
// win) returns before `finish`, so the hand stays incomplete.
#include <fmt/format.h>

#include "hand/hand.h"
#include "hand/hand_errors.h"
#include "hand/rake.h"

namespace cardora::hand {

namespace {

using Evals = std::map<int64_t, eval::Evaluation>;

// The contenders of a pot with the lowest high rank (all of them on a tie),
// into out (cleared first).
void highWinners(const Pot& pot, const Evals& evals, std::vector<int64_t>& out) {
  out.clear();
  eval::Rank best = 0;
  for (const int64_t s : pot.Eligible) {
    auto it = evals.find(s);
    if (it == evals.end()) continue;
    const eval::Rank r = it->second.Hi;
    // best means nothing until the first contender is in, hence the test for an empty list. Ranks
    // 20, 10, 10 at seats 1, 4, 6 give {1}, then {4}, then {4, 6}; the winners keep the order of
    // pot.Eligible, which pay relies on for its direct split.
    if (out.empty() || r < best) {
      out.assign(1, s);
      best = r;
    } else if (r == best) {
      out.push_back(s);
    }
  }
}

// The contenders with a qualifying low and the lowest low rank, into out.
void lowWinners(const Pot& pot, const Evals& evals, std::vector<int64_t>& out) {
  out.clear();
  eval::Rank best = 0;
  for (const int64_t s : pot.Eligible) {
    auto it = evals.find(s);
    // A seat without a qualifying low is passed over, so the list can end up empty; awardPot takes
    // that as a scoop for the high hand.
    if (it == evals.end() || !it->second.HasLow) continue;
    const eval::Rank r = it->second.Lo;
    if (out.empty() || r < best) {
      out.assign(1, s);
      best = r;
    } else if (r == best) {
      out.push_back(s);
    }
  }
}

bool contains(const std::vector<int64_t>& v, int64_t x) {
  for (const int64_t y : v) {
    if (y == x) return true;
  }
  return false;
}

}  // namespace

// Folded seats keep their amounts and are only marked ineligible, so their chips still count
// towards the pots. The returned reference is to a reused member, and the next call overwrites it.
const std::vector<Contribution>& Hand::contributions() {
  auto& out = contribs_;
  out.resize(seats_.size());
  for (size_t i = 0; i < seats_.size(); ++i) {
    out[i] = Contribution{.Seat = static_cast<int64_t>(i),
                          .Amount = committed_[i],
                          .Eligible = seats_[i].In() && !seats_[i].Folded};
  }
  return out;
}

// Has to run before the pots are built: it lowers committed_, which both contributions and
// takeRake read, so chips nobody matched are neither won nor counted for rake.
void Hand::returnUncalled() {
  const auto& contribs = contributions();
  const UncalledBet u = Uncalled(contribs);
  if (u.Seat < 0 || u.Amount <= 0) return;
  seats_[u.Seat].Stack += u.Amount;
  committed_[u.Seat] -= u.Amount;
  emit(UncalledReturned{.Seat = u.Seat, .Amount = u.Amount});
}

std::vector<int64_t> Hand::stacks() const {
  std::vector<int64_t> out(seats_.size());
  for (size_t i = 0; i < seats_.size(); ++i) out[i] = seats_[i].Stack;
  return out;
}

RakeSplit Hand::takeRake(const std::vector<Pot>& pots) {
  // The hand counts as rakeable once it has left its first street or somebody has drawn, so a hand
  // that ends on street 0 without a draw is passed on as not rakeable.
  const bool rakeable = street_ > 0 || drewAny_;
  const auto n = TableSize();
  RakeSplit split =
      TakeRakeShares(pots, committed_, rakeable, ctx_.RakeBasisPoints, ctx_.RakeCap, (ctx_.Button + 1) % n);
  if (split.Rake > 0) {
    emit(RakeTaken{.Amount = split.Rake, .Paid = split.Paid, .Contributions = split.Contributions, .Pots = split.PotRake});
  }
  return split;
}

std::vector<int64_t> Hand::deckIndices(std::span<const Card> cs) const {
  std::vector<int64_t> out;
  out.reserve(cs.size());
  for (const Card c : cs) {
    // Cards that are invalid or have no deck index are dropped, so the result can be shorter than
    // the input and its positions need not match.
    if (c.Valid() && index_[c.value] >= 0) out.push_back(index_[c.value]);
  }
  return out;
}

// Safe to repeat: each slot has one bit in the seat's mask, and a set bit means its event has gone
// out. With two hole cards and a mask of binary 01, only slot 1 is emitted. The limit of 64 is the
// width of the mask; a larger shift would be undefined.
void Hand::reveal(int64_t seat) {
  const auto& hole = seats_[seat].Hole;
  for (size_t slot = 0; slot < hole.size() && slot < 64; ++slot) {
    if ((marks_[seat].Revealed >> slot) & 1) continue;
    marks_[seat].Revealed |= uint64_t{1} << slot;
    emit(CardRevealed{.Seat = seat, .Slot = static_cast<int64_t>(slot), .Deck = index_[hole[slot].value]});
  }
}

void Hand::finish(hand::Result result, RakeSplit split, std::vector<Pot> pots, std::vector<Award> awards) {
  // Counted now because pots is moved into the result below, while the event at the end still
  // needs the number.
  const auto potCount = static_cast<int64_t>(pots.size());
  result.Rake = split.Rake;
  result.RakePaid = std::move(split.Paid);
  result.Contributions = std::move(split.Contributions);
  result.PotRake = std::move(split.PotRake);
  result.Pots = std::move(pots);
  result.Awards = std::move(awards);
  // The awards must already be paid when finish is called, since this snapshot is what both the
  // result and HandEnded report as final stacks.
  result.Stacks = stacks();
  deck::Reveal rv;
  rv.Version = ctx_.Seed.SchemeVersion();
  rv.Commitment = commit_;
  rv.ServerSeed = ctx_.Seed.ServerSeed;
  rv.TableSalt = ctx_.Seed.TableSalt;
  rv.PlayerEntropy = ctx_.Seed.PlayerEntropy;
  // A copy, because rv itself is moved into the event after ends_ has taken over the result.
  result.Reveal = rv;
  ends_ = std::move(result);
  emit(HandEnded{.Pots = potCount, .Stacks = ends_.Stacks, .Reveal = std::move(rv)});
  round_.reset();
  phase_ = kPhaseComplete;
  complete_ = true;
}

// Expects one live seat and takes the first it finds. No hand is evaluated or turned up, and an
// empty table of live seats fails before any chips move.
base::Result<void> Hand::awardUncontested() {
  round_.reset();
  int64_t winner = -1;
  for (int64_t s = 0; s < TableSize(); ++s) {
    if (seats_[s].In() && !seats_[s].Folded) {
      winner = s;
      break;
    }
  }
  if (winner < 0) return base::Fail(ErrNoLiveSeat);
  returnUncalled();
  std::vector<Pot> pots = BuildPots(contributions());
  RakeSplit split = takeRake(pots);
  int64_t amount = 0;
  // All pots go to the same winner, so they are paid as one award under index 0: pots of 60 and 40
  // without rake become a single 100.
  for (size_t p = 0; p < pots.size(); ++p) amount += PotAfterRake(pots, split, p);
  seats_[winner].Stack += amount;
  emit(PotAwarded{.Runout = 0,
                  .PotIndex = 0,
                  .Seat = winner,
                  .Amount = amount,
                  .Pot = kPotMain,
                  .Kind = "uncontested",
                  .Label = ""});
  hand::Result r;
  r.Uncontested = true;
  finish(std::move(r), std::move(split), std::move(pots),
         {Award{.Runout = 0, .Seat = winner, .Amount = amount, .Pot = 0, .Kind = "uncontested", .Label = "uncontested"}});
  return {};
}

// For the board family the result depends on board_ at the time of the call, so a caller settling
// several boards must set it first. Other families have their hole and up cards joined into one
// span, and cards past 64 are left out to stay within the array.
base::Result<eval::Evaluation> Hand::evaluate(int64_t seat) const {
  const auto& s = seats_[seat];
  if (ctx_.Spec->Family == variant::kFamilyBoard) {
    return eval::DefaultBackend().Evaluate(ctx_.Spec->Showdown, s.Hole, board_);
  }
  Card pocket[64];
  size_t n = 0;
  for (const Card c : s.Hole) {
    if (n < 64) pocket[n++] = c;
  }
  for (const Card c : s.Up) {
    if (n < 64) pocket[n++] = c;
  }
  return eval::DefaultBackend().Evaluate(ctx_.Spec->Showdown, std::span<const Card>(pocket, n), {});
}

std::vector<int64_t> Hand::showOrder(const std::vector<int64_t>& live, const Evals& evals,
                                     const std::vector<Pot>& pots) const {
  const auto n = TableSize();
  auto& shows = shows_;
  shows.assign(static_cast<size_t>(n), 0);
  bool everyAllIn = true;
  for (const int64_t s : live) everyAllIn = everyAllIn && seats_[s].AllIn;
  // With everyone all in, or the hands already turned up for the runout, no live seat may muck, so
  // the winners need not be worked out.
  if (everyAllIn || runoutRevealed_) {
    for (const int64_t s : live) shows[s] = 1;
  } else {
    // A seat shows when it wins the high half, or a qualifying low half, of
    // a pot it can win.
    for (const auto& pot : pots) {
      // hiWinners_ and loWinners_ are scratch lists shared with awardPot and resolveShowdown. Each
      // fill replaces the last, so they must be used before the next pot is looked at.
      highWinners(pot, evals, hiWinners_);
      for (const int64_t s : hiWinners_) shows[s] = 1;
      if (info_.Shape.Split) {
        lowWinners(pot, evals, loWinners_);
        for (const int64_t s : loWinners_) shows[s] = 1;
      }
    }
  }
  std::vector<int64_t> order;
  order.reserve(live.size());
  const int64_t ref = lastAggressor_ >= 0 ? lastAggressor_ : ctx_.Button;
  for (int64_t k = 1; k <= n; ++k) {
    const int64_t s = (ref + k) % n;
    if (seats_[s].In() && !seats_[s].Folded && shows[s]) order.push_back(s);
  }
  return order;
}

ShownHand Hand::shownHand(int64_t seat, const eval::Evaluation& ev) const {
  ShownHand h;
  h.Seat = seat;
  h.HighLabel = ev.HiLabel;
  h.HighDeck = deckIndices(ev.HiBest);
  if (ev.HasLow) {
    h.LowLabel = ev.LoLabel;
    h.LowDeck = deckIndices(ev.LoBest);
  }
  return h;
}

void Hand::pay(int64_t potIndex, const Pot& pot, int64_t share, const std::vector<int64_t>& winners, const char* kind,
               bool lowLabel, const Evals& evals, std::vector<Award>& awards) {
  const auto n = TableSize();
  const int64_t first = (ctx_.Button + 1) % n;
  // Winners come from a pot's eligible list, which is in ascending seat
  // order: then each one's odd chip follows from how many winners sit
  // nearer clockwise from first, the same as SplitAward gives, without
  // building its map. Any other list goes through SplitAward.
  bool ascending = share >= 0;
  for (size_t i = 1; i < winners.size() && ascending; ++i) ascending = winners[i - 1] < winners[i];
  // Stack, event and award record change together here, so both ways of splitting report the same
  // payments. The winner must have an entry in evals, as at would throw otherwise.
  auto payOne = [&](int64_t seat, int64_t part) {
    seats_[seat].Stack += part;
    const auto& ev = evals.at(seat);
    const std::string& label = lowLabel ? ev.LoLabel : ev.HiLabel;
    emit(PotAwarded{.Runout = payoutRunout_,
                    .PotIndex = potIndex,
                    .Seat = seat,
                    .Amount = part,
                    .Pot = pot.Kind,
                    .Kind = kind,
                    .Label = label});
    awards.push_back(
        Award{.Runout = payoutRunout_, .Seat = seat, .Amount = part, .Pot = potIndex, .Kind = kind, .Label = label});
  };
  if (!ascending) {
    for (const auto& [seat, part] : SplitAward(share, winners, first, n)) payOne(seat, part);  // ascending seats
    return;
  }
  const auto count = static_cast<int64_t>(winners.size());
  if (count == 0) return;
  // Example: 101 among seats 1, 4 and 6 of 8 with first at 5 gives each 33 with 2 odd chips.
  // Clockwise from 5 the order is 6, 1, 4, so seats 6 and 1 get 34 and seat 4 gets 33.
  const int64_t each = share / count;
  const int64_t odd = share % count;
  for (const int64_t seat : winners) {
    const int64_t d = Clockwise(seat, first, n);
    int64_t nearer = 0;
    for (const int64_t other : winners) nearer += Clockwise(other, first, n) < d ? 1 : 0;
    payOne(seat, each + (nearer < odd ? 1 : 0));
  }
}

base::Result<void> Hand::awardPot(int64_t potIndex, const Pot& pot, int64_t amount, const Evals& evals,
                                  std::vector<Award>& awards) {
  auto& hi = hiWinners_;
  highWinners(pot, evals, hi);
  if (hi.empty()) return base::Fail(fmt::format("hand: nobody can win the high half of the {} pot", pot.Kind));
  if (info_.Shape.Split) {
    auto& lo = loWinners_;
    lowWinners(pot, evals, lo);
    if (!lo.empty()) {
      // The odd chip of a split pot goes to the high half: 101 pays 51 high and 50 low. A seat
      // that wins both halves gets two separate awards.
      pay(potIndex, pot, (amount + 1) / 2, hi, "high", false, evals, awards);
      pay(potIndex, pot, amount / 2, lo, "low", true, evals, awards);
    } else {
      pay(potIndex, pot, amount, hi, "scoop", false, evals, awards);
    }
    return {};
  }
  // A low-only game ranks its low hand as the high ranking: its winners are
  // paid with kind "low" and the description of that ranking.
  pay(potIndex, pot, amount, hi, info_.Shape.LowOnly ? "low" : "high", false, evals, awards);
  return {};
}

// The order matters: the uncalled bet goes back before the pots are built, the hands are evaluated
// before the show order is chosen, and cards are revealed before the Shown record that refers to
// them.
base::Result<void> Hand::resolveShowdown() {
  round_.reset();
  phase_ = kPhaseShowdown;
  returnUncalled();
  std::vector<Pot> pots = BuildPots(contributions());
  const std::vector<int64_t> live = liveSeats();
  Evals evals;
  for (const int64_t s : live) {
    auto ev = evaluate(s);
    if (!ev) return base::Fail(ev.error());
    evals.emplace(s, std::move(*ev));
  }
  const auto order = showOrder(live, evals, pots);
  for (const int64_t s : order) reveal(s);
  Shown shown;
  shown.Runout = 0;
  shown.Hands.reserve(order.size());
  for (const int64_t s : order) {
    auto it = evals.find(s);
    if (it != evals.end()) shown.Hands.push_back(shownHand(s, it->second));
  }
  // Live seats left out of the show order are listed as mucked, so each live seat appears in the
  // record one way or the other.
  for (const int64_t s : live) {
    if (!contains(order, s)) shown.Mucked.push_back(s);
  }
  emit(std::move(shown));

  // Every pot must have a winner before any chip moves, so a failure leaves
  // the stacks as they were.
  for (const auto& pot : pots) {
    highWinners(pot, evals, hiWinners_);
    if (hiWinners_.empty()) {
      return base::Fail(fmt::format("hand: nobody can win the high half of the {} pot", pot.Kind));
    }
  }
  RakeSplit split = takeRake(pots);
  std::vector<Award> awards;
  awards.reserve(2 * live.size());
  for (size_t p = 0; p < pots.size(); ++p) {
    // The rake has already been worked out over all pots, so each pot is paid net of its own part.
    if (auto ok = awardPot(static_cast<int64_t>(p), pots[p], PotAfterRake(pots, split, p), evals, awards); !ok) {
      return ok;
    }
  }
  hand::Result r;
  // Moved only now, because the awards above take their winners and labels from evals.
  r.Evals = std::move(evals);
  r.Showdown = true;
  finish(std::move(r), std::move(split), std::move(pots), std::move(awards));
  return {};
}

}  // namespace cardora::hand
