// Later-street play of hold'em and Omaha: equity against the opponents'
// weighted ranges, then fixed thresholds (pot odds with a margin and an
// implied-odds credit facing a bet, value and raise thresholds, semi-bluffs,
// and a pressure frequency that depends on the initiative and the board).
#pragma once

#include <cstdint>
#include <span>

#include "base/pcg.h"
#include "bot/records.h"
#include "cards/cards.h"
#include "hand/round.h"

namespace cardora::bot {

hand::Action postflopDecision(int64_t potShare, base::Pcg& rng, double equity, const PostflopSituation& s);
// Extra chips counted into the pot when facing a bet with a strong draw.
double impliedCredit(int64_t potShare, const PostflopSituation& s);
// A bet or raise sized by equity (the passive answer when neither is allowed).
hand::Action postflopWager(base::Pcg& rng, double equity, const PostflopSituation& s);
// The chance of betting without value when checked to, in [0, 0.9].
double postflopPressureFrequency(int outs, double equity, const PostflopSituation& s);

struct BoardTexture {
  int Highest = 0;
  bool Paired = false;
  double Factor = 1;
};
BoardTexture pressureBoardTexture(std::span<const cards::Card> board);
// Unseen cards that give four Omaha hole cards a straight or better.
int omahaDrawOuts(std::span<const cards::Card> hole, std::span<const cards::Card> board);

// The lowest straight on the evaluator's high scale.
inline constexpr int64_t kLowestStraightRank = 1609;

}  // namespace cardora::bot
