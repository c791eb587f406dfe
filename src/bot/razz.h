// Razz play: rules on third street, Monte Carlo pot share against the
// opponents' weighted hidden cards from fourth street on; every bet or raise
// is the minimum legal size.
#pragma once

#include <cstdint>
#include <span>

#include "base/pcg.h"
#include "bot/records.h"
#include "bot/sampling.h"
#include "cards/cards.h"

namespace cardora::bot {

// Ace 1, two..king 2..13; an invalid card 0.
int lowRank(cards::Card c);
struct LowDistinct {
  int Count = 0;
  int Highest = 0;
};
LowDistinct lowDistinct(std::span<const cards::Card> cs, int limit);

hand::Action razzThird(base::Pcg& rng, const RazzSituation& s);
// The factor of one action for an opponent holding `known` (its two hidden
// cards, then its up cards in deal order).
double razzLikelihood(std::span<const cards::Card> known, const RazzAction& action, Archetype archetype);
Range razzRange(const RazzOpponent& opp, CardMask dead, RangeBuffer& buffer, const RazzSituation& s);
EquityEstimate razzEquity(int samples, base::Pcg& rng, const RazzSituation& s);

}  // namespace cardora::bot
