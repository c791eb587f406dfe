// Best-hand selection at showdown: ranks one player's cards by a game's
// ranking rule into ranks, best cards and labels.
#pragma once

#include <span>

#include "eval/eval.h"
#include "eval/game_table.h"

namespace cardora::eval::internal {

// 0xFFFF: no hand (high) or no qualifying low.
inline constexpr Rank kNoRank = 0xFFFF;

struct Showdown {
  Rank Hi = kNoRank;
  Rank Lo = kNoRank;
  std::string HiLabel;
  std::string LoLabel;
  std::vector<Card> HiBest;
  std::vector<Card> LoBest;
};

// Ranks valid, distinct cards whose counts suit the rule.
Showdown RankShowdown(Ranking ranking, std::span<const Card> pocket, std::span<const Card> board);

}  // namespace cardora::eval::internal
