// Simulation rank functions for the bots' equity loops: fixed arrays of at
// most nine cards, one 64-bit card mask for validity and repeats, table
// lookups, no allocation. Ranks are 1..7462 for high hands (1 = royal flush)
// and 1..6175 for razz (1 = five-high wheel; pairs count against). Every
// failure is one of the fixed errors of eval.h, returned unchanged.
// Included by eval.h.
#pragma once

#include <cstdint>
#include <span>

#include "eval/eval.h"
#include "eval/rankers.h"

namespace cardora::eval {

namespace internal {
[[gnu::cold, gnu::noinline]] Result<int64_t> SimulationFailure(const Error& error);
}  // namespace internal

// Two hole cards and five board cards: the best five-card high hand.
[[gnu::always_inline]] inline Result<int64_t> HoldemHighRank(std::span<const Card> hole, std::span<const Card> board) {
  if (hole.size() != 2 || board.size() != 5) [[unlikely]] return internal::SimulationFailure(kHoldemSimulationCount);
  const internal::CardSum sum = internal::SumOfSeven(hole[0].value, hole[1].value, board[0].value, board[1].value,
                                                      board[2].value, board[3].value, board[4].value);
  if (!sum.Distinct(7)) [[unlikely]] return internal::SimulationFailure(kSimulationCard);
  // The tables hold a class for every hand of seven valid cards (checked
  // when they are built), so kSimulationRank cannot arise here.
  if (sum.Flush()) [[unlikely]] return internal::kTables.flush_high[internal::FlushMask(sum.Key(), sum.Bits())];
  return internal::kTables.high7[internal::SevenIndex(sum.Key())];
}

// Four hole cards and 3 to 5 board cards: the best hand of exactly two hole
// and three board cards.
Result<int64_t> OmahaHighRank(std::span<const Card> hole, std::span<const Card> board);

// A board ranked against many Omaha holdings (every player of one deal): its
// checks and three-card sums done once. Made by PrepareOmahaBoard.
struct OmahaBoard {
  uint64_t bits = 0;  // the board's card bits
  int size = 0;
  int triples = 0;
  uint64_t triple_key[10] = {};
  uint64_t triple_bits[10] = {};
};
// Fails with kOmahaBoardSize for other than 3 to 5 cards, kSimulationCard
// for an invalid or repeated card.
Result<OmahaBoard> PrepareOmahaBoard(std::span<const Card> board);
// OmahaHighRank(hole, the board's cards): the same rank, and the same
// failures for the hole (kOmahaHoleSize, kSimulationCard, also for a hole
// card on the board).
Result<int64_t> OmahaHighRank(std::span<const Card> hole, const OmahaBoard& board);

// Seven cards: the best ace-to-five low of five of them.
[[gnu::always_inline]] inline Result<int64_t> RazzLowRank(std::span<const Card> cards) {
  if (cards.size() != 7) [[unlikely]] return internal::SimulationFailure(kRazzSimulationCount);
  const internal::CardSum sum = internal::SumOfSeven(cards[0].value, cards[1].value, cards[2].value, cards[3].value,
                                                      cards[4].value, cards[5].value, cards[6].value);
  if (!sum.Distinct(7)) [[unlikely]] return internal::SimulationFailure(kRazzSimulationCard);
  return internal::kTables.razz7[internal::SevenIndex(sum.Key())];  // never kNone, as above
}

}  // namespace cardora::eval
