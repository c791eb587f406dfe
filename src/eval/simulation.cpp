/*
 * Ranks Omaha hands by joining each pair of the four hole cards with each three of the board, at
 * most 6 x 10 = 60 five-card hands, and keeping the smallest class number, since 1 is the best.
 * One route takes both sets of cards and checks them together; the other reuses a prepared board
 * for many holdings. Either way a hand costs one key addition, a flush test and a class lookup.
 */
#include "eval/simulation.h"

namespace cardora::eval {

using internal::CardSum;
using internal::kTables;

namespace internal {
// Kept out of line so that the always-inlined rankers of simulation.h carry only a call on their
// failure paths.
Result<int64_t> SimulationFailure(const Error& error) { return base::Fail(error); }
}  // namespace internal

Result<int64_t> OmahaHighRank(std::span<const Card> hole, std::span<const Card> board) {
  if (board.size() < 3 || board.size() > 5) return base::Fail(kOmahaBoardSize);
  if (hole.size() != 4) return base::Fail(kOmahaHoleSize);
  CardSum all;
  for (size_t i = 0; i < 4; ++i) all.Add(hole[i]);
  for (Card card : board) all.Add(card);
  // The count covers hole and board together, so a hole card that is also on the board fails: nine
  // cards with one repeat set only eight bits.
  if (!all.Distinct(static_cast<int>(4 + board.size()))) return base::Fail(kSimulationCard);

  // Two-card sums of the hole (carrying the suit bias) and three-card sums
  // of the board; each pair with each triple is one five-card hand.
  const auto& codes = internal::kCardCodes;
  uint64_t pair_key[6];
  uint64_t pair_bits[6];
  int pairs = 0;
  for (int a = 0; a < 4; ++a) {
    for (int b = a + 1; b < 4; ++b) {
      // The bias goes in once per hand, with the pair. Two suited hole cards and three of that
      // suit on the board bring its nibble to 3 + 2 + 3 = 8, the flush bit; four suited cards stop
      // at 7.
      pair_key[pairs] = internal::kSuitBias + codes.key[hole[a].value] + codes.key[hole[b].value];
      pair_bits[pairs] = codes.bit[hole[a].value] | codes.bit[hole[b].value];
      ++pairs;
    }
  }
  uint64_t triple_key[10];
  uint64_t triple_bits[10];
  int triples = 0;
  const int n = static_cast<int>(board.size());
  for (int a = 0; a < n; ++a) {
    for (int b = a + 1; b < n; ++b) {
      for (int c = b + 1; c < n; ++c) {
        triple_key[triples] = codes.key[board[a].value] + codes.key[board[b].value] + codes.key[board[c].value];
        triple_bits[triples] = codes.bit[board[a].value] | codes.bit[board[b].value] | codes.bit[board[c].value];
        ++triples;
      }
    }
  }
  uint16_t best = kNoRank16;
  for (int p = 0; p < 6; ++p) {
    for (int t = 0; t < triples; ++t) {
      const uint64_t key = pair_key[p] + triple_key[t];
      uint16_t rank;
      if ((key & internal::kFlushBits) != 0) {
        rank = kTables.flush_high[internal::FlushMask(key, pair_bits[p] | triple_bits[t])];
      } else {
        rank = kTables.high5[internal::FiveIndex(key)];
      }
      best = rank < best ? rank : best;
    }
  }
  if (best == kNoRank16) return base::Fail(kSimulationRank);
  return best;
}

Result<OmahaBoard> PrepareOmahaBoard(std::span<const Card> board) {
  if (board.size() < 3 || board.size() > 5) return base::Fail(kOmahaBoardSize);
  OmahaBoard out;
  CardSum all;
  for (Card card : board) all.Add(card);
  if (!all.Distinct(static_cast<int>(board.size()))) return base::Fail(kSimulationCard);
  out.bits = all.Bits();
  out.size = static_cast<int>(board.size());
  const auto& codes = internal::kCardCodes;
  for (int a = 0; a < out.size; ++a) {
    for (int b = a + 1; b < out.size; ++b) {
      for (int c = b + 1; c < out.size; ++c) {
        // No kSuitBias here, because the ranking adds it with the hole pair. Boards of 3, 4 and 5
        // cards fill 1, 4 and 10 slots, so ten are enough.
        out.triple_key[out.triples] = codes.key[board[a].value] + codes.key[board[b].value] + codes.key[board[c].value];
        out.triple_bits[out.triples] = codes.bit[board[a].value] | codes.bit[board[b].value] | codes.bit[board[c].value];
        ++out.triples;
      }
    }
  }
  return out;
}

Result<int64_t> OmahaHighRank(std::span<const Card> hole, const OmahaBoard& board) {
  if (hole.size() != 4) return base::Fail(kOmahaHoleSize);
  const auto& codes = internal::kCardCodes;
  const uint64_t hole_bits = codes.bit[hole[0].value] | codes.bit[hole[1].value] | codes.bit[hole[2].value] |
                             codes.bit[hole[3].value];
  // The board was checked when it was prepared, so this one count finds a bad or repeated hole
  // card and one shared with the board.
  if (internal::BitCount(hole_bits | board.bits) != 4 + board.size) return base::Fail(kSimulationCard);
  uint16_t best = kNoRank16;
  for (int a = 0; a < 4; ++a) {
    for (int b = a + 1; b < 4; ++b) {
      const uint64_t pair_key = internal::kSuitBias + codes.key[hole[a].value] + codes.key[hole[b].value];
      const uint64_t pair_bits = codes.bit[hole[a].value] | codes.bit[hole[b].value];
      for (int t = 0; t < board.triples; ++t) {
        const uint64_t key = pair_key + board.triple_key[t];
        const uint16_t rank = (key & internal::kFlushBits) != 0
                                  ? kTables.flush_high[internal::FlushMask(key, pair_bits | board.triple_bits[t])]
                                  : kTables.high5[internal::FiveIndex(key)];
        best = rank < best ? rank : best;
      }
    }
  }
  if (best == kNoRank16) return base::Fail(kSimulationRank);
  return best;
}

}  // namespace cardora::eval
