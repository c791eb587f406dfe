/*
 * Turns a few percentages and a caller's generator into betting and discard decisions. An identity
 * hashes to an archetype, which adjusts a copy of a base style; ActionAtPot and Discard then read
 * that copy, and WagerSize turns the pot share into an amount. No state is kept between calls, so
 * a decision depends only on its arguments and the generator's position.
 */
#include "bot/style.h"

#include <algorithm>
#include <array>

namespace cardora::bot {

uint32_t Fnv1a32(std::string_view text) {
  uint32_t h = 0x811C9DC5u;
  // The unsigned loop variable keeps bytes above 0x7f from sign-extending and flipping the upper
  // bits of h. Overflow in the multiply wraps modulo 2^32, as the hash needs.
  for (unsigned char c : text) {
    h ^= c;
    h *= 0x01000193u;
  }
  return h;
}

Archetype ArchetypeForIdentity(std::string_view identity) {
  return Archetype(static_cast<uint8_t>(Fnv1a32(identity) % 3));
}

bot::Style Archetype::Style(const bot::Style& base) const {
  bot::Style s = base;
  switch (Code) {
    case 1:
      s.FoldToBetPercent = std::max<int64_t>(base.FoldToBetPercent - 5, 0);
      s.BetWhenCheckedPercent = std::min<int64_t>(base.BetWhenCheckedPercent + 10, 100);
      s.RaisePercent = std::min<int64_t>(base.RaisePercent + 15, 100);
      break;
    case 2:
      s.FoldToBetPercent = std::min<int64_t>(base.FoldToBetPercent + 15, 100);
      // Integer halving truncates toward zero, so 51 becomes 25 and -7 becomes -3.
      s.BetWhenCheckedPercent = base.BetWhenCheckedPercent / 2;
      s.RaisePercent = base.RaisePercent / 2;
      break;
    default:
      break;
  }
  return s;
}

int64_t WagerSize(int64_t wagerPotPercent, int64_t lo, int64_t hi, int64_t base, int64_t pot) {
  if (wagerPotPercent <= 0 || pot <= 0 || lo == hi) return lo;
  const int64_t w = std::min<int64_t>(wagerPotPercent, 100);
  // Splitting the pot into hundreds and remainder avoids the overflow of pot * w. A pot of 1100 at
  // 50 gives 11 * 50 + 0 = 550.
  const int64_t share = (pot / 100) * w + ((pot % 100) * w) / 100;
  // Subtracting from hi instead of adding to base keeps the sum below from overflowing.
  if (base >= hi || share >= hi - base) return hi;
  return std::max(lo, base + share);
}

namespace {

hand::Action make(const char* kind, int64_t to = 0) { return hand::Action{kind, to, false}; }

int64_t drawBelow100(base::Pcg& rng) { return static_cast<int64_t>(rng.Below(100)); }

}  // namespace

hand::Action Style::ActionAtPot(const hand::Legal& legal, int64_t pot, int64_t committed, base::Pcg& rng) const {
  if (legal.CanCheck) {
    if (legal.CanBet && legal.BetMax >= legal.BetMin) {
      if (drawBelow100(rng) < BetWhenCheckedPercent) {
        return make(hand::kActionBet, WagerSize(WagerPotPercent, legal.BetMin, legal.BetMax, committed, pot));
      }
    }
    if (legal.CanRaise && legal.RaiseMax >= legal.RaiseMin) {
      if (drawBelow100(rng) < RaisePercent) {
        return make(hand::kActionRaise, WagerSize(WagerPotPercent, legal.RaiseMin, legal.RaiseMax, committed, pot));
      }
    }
    return make(hand::kActionCheck);
  }
  // Drawn before CanFold is tested, so the raise draw is the second one even when folding is not
  // offered.
  const int64_t first = drawBelow100(rng);
  if (legal.CanFold && first < FoldToBetPercent) return make(hand::kActionFold);
  if (legal.CanRaise && legal.RaiseMax >= legal.RaiseMin) {
    if (drawBelow100(rng) < RaisePercent) {
      // A raise is sized as if the call were already made: with 50 committed, 100 to call, a pot
      // of 1000 and 50 percent, it is 150 + 550 = 700.
      return make(hand::kActionRaise, WagerSize(WagerPotPercent, legal.RaiseMin, legal.RaiseMax,
                                                committed + legal.Call, pot + legal.Call));
    }
  }
  if (legal.CanCall) return make(hand::kActionCall);
  if (legal.CanFold) return make(hand::kActionFold);
  return make(hand::kActionCheck);
}

hand::Action Style::Action(const hand::Legal& legal, base::Pcg& rng) const { return ActionAtPot(legal, 0, 0, rng); }

std::vector<int> Style::Discard(std::span<const cards::Card> hole, int64_t max, base::Pcg& rng) const {
  if (hole.empty() || max < 1) return {};
  if (drawBelow100(rng) >= DrawPercent) return {};
  std::array<int, 15> count{};
  for (cards::Card c : hole) ++count[c.Rank().value];
  struct Candidate {
    int index;
    int rank;
    bool paired;
  };
  std::vector<Candidate> cand;
  cand.reserve(hole.size());
  for (size_t i = 0; i < hole.size(); ++i) {
    int r = hole[i].Rank().value;
    cand.push_back({static_cast<int>(i), r, count[r] > 1});
  }
  // Unpaired cards go first, the highest leading; the stable sort keeps equal cards in hand order.
  std::stable_sort(cand.begin(), cand.end(), [](const Candidate& a, const Candidate& b) {
    if (a.paired != b.paired) return !a.paired;
    return a.rank > b.rank;
  });
  // The draw picks 1 to 3 cards, fewer if max is lower, and is capped at the hand size only
  // afterwards.
  const int64_t n = std::min<int64_t>(static_cast<int64_t>(rng.Below(static_cast<uint64_t>(std::min<int64_t>(max, 3)))) + 1,
                                      static_cast<int64_t>(hole.size()));
  std::vector<int> out;
  out.reserve(static_cast<size_t>(n));
  for (int64_t i = 0; i < n; ++i) out.push_back(cand[static_cast<size_t>(i)].index);
  return out;
}

}  // namespace cardora::bot
