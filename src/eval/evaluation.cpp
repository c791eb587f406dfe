/*
 * Decides from finished evaluations who takes each pot of a showdown. Pot turns an evaluation into
 * a rank and a qualifies flag, and Compare and Winners work from that pair alone, so the rule for
 * claiming a low sits in one place. The lower rank wins.
 */
#include <fmt/format.h>

#include "base/text.h"
#include "eval/eval.h"

namespace cardora::eval {

std::vector<Pot> Shape::Pots() const {
  if (Split) return {kHigh, kLow};
  return {kHigh};
}

Evaluation::PotRank Evaluation::Pot(eval::Pot pot) const {
  if (pot.value == kLow.value) return {Lo, Shape.Split && HasLow};
  return {Hi, true};
}

int64_t Evaluation::Compare(const Evaluation& other, eval::Pot pot) const {
  const PotRank mine = Pot(pot);
  const PotRank theirs = other.Pot(pot);
  if (!mine.qualifies && !theirs.qualifies) return 0;
  if (!mine.qualifies) return 1;
  if (!theirs.qualifies) return -1;
  if (mine.rank < theirs.rank) return -1;
  if (mine.rank > theirs.rank) return 1;
  return 0;
}

std::string Evaluation::String() const {
  if (Shape.Split) {
    return fmt::format("{}: hi={} {} lo={} {} (hasLow={})", Game, Hi, base::Quote(HiLabel), Lo,
                       base::Quote(LoLabel), HasLow ? "true" : "false");
  }
  return fmt::format("{}: {} {} ({} cards)", Game, Hi, base::Quote(HiLabel), CardsUsed);
}

std::vector<int> Winners(std::span<const Evaluation> evaluations, Pot pot) {
  std::vector<int> winners;
  bool found = false;
  Rank best = 0;
  for (size_t i = 0; i < evaluations.size(); ++i) {
    const Evaluation::PotRank r = evaluations[i].Pot(pot);
    if (!r.qualifies) continue;
    // A strictly better rank drops the earlier winners, and a tie falls through to be added: ranks
    // 5, 3, 3 end with indexes 1 and 2.
    if (!found || r.rank < best) {
      found = true;
      best = r.rank;
      winners.clear();
    }
    if (r.rank == best) winners.push_back(static_cast<int>(i));
  }
  return winners;
}

}  // namespace cardora::eval
