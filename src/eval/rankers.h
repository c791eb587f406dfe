// Unchecked five- and seven-card rankers for code that ranks many hands (the
// showdown selection, bot simulations). The cards must be valid (1..52) and
// distinct; lower is better.
//   HighRank5/HighRank7     1..7462, 1 = royal flush (best five of seven)
//   AceFiveLowRank5         1..6175, 1 = 5-4-3-2-A; pairs count against
//   EightOrBetterLowRank5   1..56, or 0xFFFF when the five do not make an eight-or-better low
//   RazzLowRank7            best AceFiveLowRank5 of five of seven
//   DeuceSevenRank5         1..7462, 1 = 7-5-4-3-2 offsuit
#pragma once

#include <cstdint>
#include <span>

#include "cards/cards.h"
#include "eval/tables.h"

namespace cardora::eval {

inline constexpr uint16_t kNoRank16 = 0xFFFF;

namespace internal {

// Sums a hand's card codes (see tables.h).
struct CardSum {
  uint64_t key = kSuitBias;  // rank keys and suit counters
  uint64_t bits = 0;         // OR of the card bits

  void Add(cards::Card card) {
    key += kCardCodes.key[card.value];
    bits |= kCardCodes.bit[card.value];
  }
  uint64_t Key() const { return key; }
  uint64_t Bits() const { return bits; }
  // The n cards added are all valid and none repeats.
  bool Distinct(int n) const { return BitCount(bits) == n; }
  bool Flush() const { return (key & kFlushBits) != 0; }
};

template <size_t N>
inline CardSum SumOf(std::span<const cards::Card, N> hand) {
  CardSum sum;
#pragma GCC unroll 7
  for (cards::Card card : hand) sum.Add(card);
  return sum;
}

}  // namespace internal

inline uint16_t HighRank5(std::span<const cards::Card, 5> hand) {
  const internal::CardSum sum = internal::SumOf(hand);
  if (sum.Flush()) return internal::kTables.flush_high[internal::FlushMask(sum.Key(), sum.Bits())];
  return internal::kTables.high5[internal::FiveIndex(sum.Key())];
}

inline uint16_t HighRank7(std::span<const cards::Card, 7> hand) {
  const internal::CardSum sum = internal::SumOf(hand);
  if (sum.Flush()) return internal::kTables.flush_high[internal::FlushMask(sum.Key(), sum.Bits())];
  return internal::kTables.high7[internal::SevenIndex(sum.Key())];
}

inline uint16_t AceFiveLowRank5(std::span<const cards::Card, 5> hand) {
  return internal::kTables.ace_five5[internal::FiveIndex(internal::SumOf(hand).Key())];
}

inline uint16_t EightOrBetterLowRank5(std::span<const cards::Card, 5> hand) {
  const uint16_t rank = AceFiveLowRank5(hand);
  return rank <= 56 ? rank : kNoRank16;
}

inline uint16_t RazzLowRank7(std::span<const cards::Card, 7> hand) {
  return internal::kTables.razz7[internal::SevenIndex(internal::SumOf(hand).Key())];
}

inline uint16_t DeuceSevenRank5(std::span<const cards::Card, 5> hand) {
  const internal::CardSum sum = internal::SumOf(hand);
  if (sum.Flush()) return internal::kTables.flush_deuce7[internal::FlushMask(sum.Key(), sum.Bits())];
  return internal::kTables.deuce7_5[internal::FiveIndex(sum.Key())];
}

}  // namespace cardora::eval
