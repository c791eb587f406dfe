/*
 * Picks a razz action from the visible cards, the betting so far and random draws. Razz sends a
 * three-card third street to razzThird and later streets to razzEquity, whose result it compares
 * with the price of a call and with betting thresholds shifted by the archetype code. razzEquity
 * asks razzRange for a weighted list of hidden pairs per opponent, and razzRange weighs each pair
 * by multiplying razzLikelihood over that opponent's actions. The ranges point into leased
 * buffers, so the lease must live as long as the sampling loop. One random generator is passed
 * through all of it, so adding or reordering draws changes later decisions.
 */
#include "bot/razz.h"

#include <algorithm>
#include <array>

#include "bot/bot.h"
#include "bot/preflop.h"
#include "eval/eval.h"

namespace cardora::bot {

int lowRank(cards::Card c) {
  if (!c.Valid()) return 0;
  const int r = c.Rank().value;
  return r == 14 ? 1 : r;
}

// Pairs and ranks above the limit add nothing: A, A, 5, 9 with limit 8 gives Count 2 and Highest
// 5. An empty list gives 0 and 0.
LowDistinct lowDistinct(std::span<const cards::Card> cs, int limit) {
  std::array<bool, 14> seen{};
  LowDistinct out;
  for (auto c : cs) {
    const int r = lowRank(c);
    // The range test comes first, so an invalid card (rank 0) is dropped before the table is
    // indexed.
    if (r < 1 || r > limit || seen[static_cast<size_t>(r)]) continue;
    seen[static_cast<size_t>(r)] = true;
    ++out.Count;
    out.Highest = std::max(out.Highest, r);
  }
  return out;
}

namespace {

hand::Action aggressiveAnswer(const hand::Legal& l) { return preflopAggression(l, 0, 1, false); }

}  // namespace

// A good hand is three different ranks of eight or lower. Other hands may still bet as a steal;
// failing that they check if possible and otherwise fold.
hand::Action razzThird(base::Pcg& rng, const RazzSituation& s) {
  const LowDistinct mine = lowDistinct(s.Cards, 8);
  bool good = mine.Count == 3;
  const uint8_t arch = s.Archetype.Code;
  // a is the chance to bet or raise a seven- or eight-high good hand; g is the chance to downgrade
  // an eight-high one when conditions are poor.
  const double a = arch == 1 ? 0.9 : arch == 2 ? 0.45 : 0.72;
  const double g = arch == 1 ? 0.08 : arch == 2 ? 0.35 : 0.18;
  if (good && mine.Highest == 8) {
    const CardMask seen = maskOf(s.Cards) | maskOf(s.Public);
    std::array<bool, 14> ownRank{};
    for (auto c : s.Cards) ownRank[static_cast<size_t>(lowRank(c))] = true;
    // Counts unseen cards that would add a new low rank. With 8 5 2 there are five other low
    // ranks, so 20 such cards before visible ones are removed; 16 or fewer means at least four are
    // gone.
    int live = 0;
    for (uint8_t code = 1; code <= 52; ++code) {
      const cards::Card c(code);
      const int r = lowRank(c);
      if (r <= 8 && !(seen & (CardMask{1} << code)) && !ownRank[static_cast<size_t>(r)]) ++live;
    }
    if ((live <= 16 || s.Opponents.size() > 1) && rng.Float64() < g) good = false;
  }
  if (good) {
    if (mine.Highest <= 6) return aggressiveAnswer(s.Legal);
    if (rng.Float64() < a) return aggressiveAnswer(s.Legal);
    return passiveAnswer(s.Legal);
  }
  // A steal needs an own up card from ace to five, a nine or higher as every opponent's first up
  // card, and no bet or raise yet. An opponent's ace counts as 1 and so rules it out.
  bool steal = s.Up.size() == 1 && lowRank(s.Up[0]) <= 5 && lowRank(s.Up[0]) >= 1;
  for (const auto& o : s.Opponents) steal = steal && !o.Up.empty() && lowRank(o.Up[0]) >= 9;
  for (const auto& act : s.Actions) steal = steal && act.Kind != hand::kActionBet && act.Kind != hand::kActionRaise;
  if (steal) {
    const double p = arch == 1 ? 0.65 : arch == 2 ? 0.15 : 0.4;
    if (rng.Float64() < p) return aggressiveAnswer(s.Legal);
  }
  // Checking is tried before folding, so a free card is not given up.
  if (s.Legal.CanCheck) return {hand::kActionCheck, 0, false};
  if (s.Legal.CanFold) return {hand::kActionFold, 0, false};
  return passiveAnswer(s.Legal);
}

// Judges the hand as it stood on the action's street, so cards dealt later do not colour an
// earlier decision.
double razzLikelihood(std::span<const cards::Card> known, const RazzAction& action, Archetype archetype) {
  const int64_t street = action.Street;
  const size_t upCount = known.size() > 2 ? known.size() - 2 : 0;
  // Up cards visible by street: one on third, two on fourth, three on fifth, four on sixth.
  // Seventh street also gives four, since its card is dealt face down.
  size_t n = static_cast<size_t>(std::clamp<int64_t>(std::min<int64_t>(street - 2, 4), 1, 4));
  n = std::min(n, upCount);
  const LowDistinct d = lowDistinct(known.first(std::min(known.size(), 2 + n)), 8);
  bool strong;
  if (street == 3) {
    if (d.Count == 3 && d.Highest == 8) return 0.55;
    strong = d.Count == 3 && d.Highest <= 7;
  } else {
    // Fourth street needs four different low ranks to be strong, later streets five.
    strong = d.Count >= std::min<int64_t>(street, 5);
  }
  if (action.Kind == hand::kActionCheck) return strong ? 0.7 : 1;
  if (strong) return d.Highest == 8 ? 0.75 : 1;
  // Reached with four low ranks only from fifth street on, where the hand is still one card short.
  if (d.Count >= 4) return 0.55;
  if (d.Count == 3 && street <= 4) return 0.3;
  // What remains is a weak hand that put chips in or acted otherwise. A raise by code 1 gets 0.04
  // x 1.8 = 0.072, by code 2 0.024.
  double v = action.Kind == hand::kActionCall ? 0.09 : 0.04;
  if (archetype.Code == 1) v *= 1.8;
  if (archetype.Code == 2) v *= 0.6;
  return v;
}

// The returned range points into the buffer and holds each unordered pair of cards outside the
// dead mask, at most 52 x 51 / 2 = 1326.
Range razzRange(const RazzOpponent& opp, CardMask dead, RangeBuffer& buffer, const RazzSituation& s) {
  std::array<const RazzAction*, 12> acts{};
  size_t nActs = 0;
  // Walks backwards so that the latest twelve actions are kept when there are more. Their order
  // does not matter to the product.
  for (size_t i = s.Actions.size(); i-- > 0 && nActs < 12;) {
    if (s.Actions[i].Seat == opp.Seat) acts[nActs++] = &s.Actions[i];
  }
  std::array<cards::Card, 6> known{};
  const size_t ups = std::min<size_t>(opp.Up.size(), 4);
  std::copy(opp.Up.begin(), opp.Up.begin() + static_cast<std::ptrdiff_t>(ups), known.begin() + 2);
  size_t n = 0;
  double cum = 0;
  for (int i = 1; i <= 52; ++i) {
    if (dead & (CardMask{1} << i)) continue;
    for (int j = i + 1; j <= 52; ++j) {
      if (dead & (CardMask{1} << j)) continue;
      known[0] = cards::Card(static_cast<uint8_t>(i));
      known[1] = cards::Card(static_cast<uint8_t>(j));
      double w = 1;
      for (size_t k = 0; k < nActs; ++k) w *= razzLikelihood(std::span<const cards::Card>(known.data(), 2 + ups), *acts[k], opp.Archetype);
      // Twelve factors of 0.024 multiply to about 4e-20; the floor keeps such a pair drawable and
      // the running total rising.
      w = std::max(w, 1e-12);
      cum += w;
      buffer.Entries[n++] = WeightedCombo{{static_cast<uint8_t>(i), static_cast<uint8_t>(j)}, w, cum};
    }
  }
  return guideRange(Range{buffer.Entries.data(), n}, buffer);
}

// Returns an estimate with Ok unset when the input is unusable or a sample cannot be completed.
// Equity is the bot's average share of the pots it can win, counted as if it had called.
EquityEstimate razzEquity(int samples, base::Pcg& rng, const RazzSituation& s) {
  EquityEstimate out;
  const size_t nOpp = s.Opponents.size();
  if (samples <= 0 || s.Cards.size() < 3 || s.Cards.size() > 7 || nOpp < 1 || nOpp > 7) return out;
  CardMask own = 0;
  for (auto c : s.Cards) {
    // A repeated own card is rejected, while up cards may appear again in Public because the mask
    // merges them.
    if (!c.Valid() || (own & (CardMask{1} << c.value))) return out;
    own |= CardMask{1} << c.value;
  }
  CardMask dead = own;
  // Cards still to deal beyond the opponents' hidden pairs. Heads-up on fifth street the bot lacks
  // 2 and the opponent 5 - 3 = 2, so 4.
  size_t toDeal = 7 - s.Cards.size();
  for (const auto& o : s.Opponents) {
    if (o.Up.empty() || o.Up.size() > 4) return out;
    for (auto c : o.Up) {
      if (!c.Valid()) return out;
      dead |= CardMask{1} << c.value;
    }
    toDeal += 5 - o.Up.size();
  }
  for (auto c : s.Public) {
    if (!c.Valid()) return out;
    dead |= CardMask{1} << c.value;
  }
  std::vector<hand::Contribution> contributions(s.Contributions.begin(), s.Contributions.end());
  for (auto& x : contributions) {
    if (x.Seat == s.Seat) x.Amount += s.Legal.Call;
  }
  struct PotView {
    double amount;
    std::array<bool, 7> eligible;
  };
  std::array<PotView, 16> pots{};
  size_t nPots = 0;
  int64_t share = 0;
  for (const auto& p : hand::BuildPots(contributions)) {
    if (!p.CanWin(s.Seat) || nPots == pots.size()) continue;
    PotView v{static_cast<double>(p.Amount), {}};
    for (size_t k = 0; k < nOpp; ++k) v.eligible[k] = p.CanWin(s.Opponents[k].Seat);
    pots[nPots++] = v;
    share += p.Amount;
  }
  if (share <= 0) return out;
  out.PotShare = share;

  RangeLease lease;
  std::array<Range, 7> ranges;
  for (size_t k = 0; k < nOpp; ++k) ranges[k] = razzRange(s.Opponents[k], dead, lease.Take(), s);

  std::array<std::array<cards::Card, 7>, 8> hands{};  // 0: the bot, k + 1: opponent k
  std::array<size_t, 8> filled{};
  std::array<int, 7> order{};
  std::array<uint8_t, 52> deck{};
  double won = 0;
  for (int n = 0; n < samples; ++n) {
    // Each drawn pair blocks cards for the opponents after it, so the order is reshuffled per
    // sample to favour no seat.
    shuffleOpponentOrder(std::span<int>(order.data(), nOpp), rng);
    CardMask used = dead;
    std::copy(s.Cards.begin(), s.Cards.end(), hands[0].begin());
    filled[0] = s.Cards.size();
    for (size_t oi = 0; oi < nOpp; ++oi) {
      const size_t k = static_cast<size_t>(order[oi]);
      auto combo = sampleCombo(ranges[k], used, rng);
      if (!combo) return EquityEstimate{};
      used |= (CardMask{1} << (*combo)[0]) | (CardMask{1} << (*combo)[1]);
      auto& h = hands[k + 1];
      h[0] = cards::Card((*combo)[0]);
      h[1] = cards::Card((*combo)[1]);
      const auto& up = s.Opponents[k].Up;
      std::copy(up.begin(), up.end(), h.begin() + 2);
      filled[k + 1] = 2 + up.size();
    }
    size_t left = 0;
    for (uint8_t c = 1; c <= 52; ++c) {
      if (!(used & (CardMask{1} << c))) deck[left++] = c;
    }
    // Guarantees that the draws below do not empty the deck. Eight players would need 8 x 7 = 56
    // cards, more than the 52 there are.
    if (left < toDeal) return EquityEstimate{};
    for (size_t p = 0; p <= nOpp; ++p) {
      while (filled[p] < 7) {
        const size_t idx = static_cast<size_t>(rng.Below(left));
        hands[p][filled[p]++] = cards::Card(deck[idx]);
        // The last unused card fills the gap, so no card is dealt twice.
        deck[idx] = deck[--left];
      }
    }
    std::array<int64_t, 8> ranks{};
    for (size_t p = 0; p <= nOpp; ++p) {
      auto r = eval::RazzLowRank(hands[p]);
      if (!r) return EquityEstimate{};
      ranks[p] = *r;
    }
    for (size_t p = 0; p < nPots; ++p) {
      int ties = 0;
      bool beaten = false;
      for (size_t k = 0; k < nOpp; ++k) {
        if (!pots[p].eligible[k]) continue;
        // A lower rank is the better hand here.
        if (ranks[k + 1] < ranks[0]) beaten = true;
        if (ranks[k + 1] == ranks[0]) ++ties;
      }
      // Tied hands split the pot: 90 chips with two tied opponents yields 30. A pot without an
      // eligible opponent counts in full.
      if (!beaten) won += pots[p].amount / (1 + ties);
    }
  }
  out.Ok = true;
  out.Equity = won / samples / static_cast<double>(share);
  return out;
}

std::optional<hand::Action> Razz(base::Pcg& rng, const RazzSituation& s) {
  const uint8_t arch = s.Archetype.Code;
  const size_t nOpp = s.Opponents.size();
  if (s.Street == 3 && s.Cards.size() == 3) {
    hand::Action a = razzThird(rng, s);
    // A heads-up fold with two or more low ranks gets a second look by simulation. Calling 10 for
    // a PotShare of 50 needs more than 0.2 plus the threshold, 0.28 at 0.08.
    if (a.Kind == hand::kActionFold && nOpp == 1 && lowDistinct(s.Cards, 8).Count >= 2) {
      const double threshold = arch == 1 ? 0.05 : arch == 2 ? 0.12 : 0.08;
      const EquityEstimate e = razzEquity(512, rng, s);
      if (e.Ok && e.Equity > threshold + static_cast<double>(s.Legal.Call) / static_cast<double>(e.PotShare))
        return passiveAnswer(s.Legal);
    }
    return a;
  }
  const EquityEstimate e = razzEquity(768, rng, s);
  if (!e.Ok) return std::nullopt;
  const bool hu = nOpp == 1;
  // m is the margin over the price required to continue, b the equity to bet when checking is
  // possible, r the equity to raise. On fourth street heads-up, code 2 ends with 0.07, 0.64 and
  // 0.74.
  double m = s.Street == 4 ? 0.045 : 0.025;
  double b = hu ? 0.6 : 0.52, r = hu ? 0.7 : 0.62;
  if (!hu) m += 0.01;
  if (arch == 1) {
    b -= 0.04;
    r -= 0.035;
    m -= 0.01;
  } else if (arch == 2) {
    b += 0.04;
    r += 0.04;
    m += 0.025;
  }
  // No betting can follow, so the price of the call alone decides.
  if (s.Street >= 7 || s.Legal.CallIsAllIn) m = 0;
  if (s.Legal.CanCheck) {
    if (e.Equity >= b) return aggressiveAnswer(s.Legal);
    // A bluff on four different up cards of seven or lower, which look strong whatever is hidden.
    if (s.Street == 7 && hu && lowDistinct(s.Up, 7).Count == 4) {
      const double p = arch == 1 ? 0.12 : arch == 2 ? 0.02 : 0.06;
      if (rng.Float64() < p) return aggressiveAnswer(s.Legal);
    }
    return hand::Action{hand::kActionCheck, 0, false};
  }
  // PotShare already includes the call, so Call / PotShare is the break-even equity: 20 into a
  // share of 200 gives 0.10, plus the margin.
  if (e.Equity < std::max(0.0, m) + static_cast<double>(s.Legal.Call) / static_cast<double>(e.PotShare) &&
      s.Legal.CanFold)
    return hand::Action{hand::kActionFold, 0, false};
  if (e.Equity >= r && (s.Legal.CanBet || s.Legal.CanRaise)) return aggressiveAnswer(s.Legal);
  return passiveAnswer(s.Legal);
}

}  // namespace cardora::bot
