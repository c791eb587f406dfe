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

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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
  // The n cards added are all valid and none repeats (bits OR-ed or added).
  bool Distinct(int n) const { return BitCount(bits) == n; }
  bool Flush() const { return (key & kFlushBits) != 0; }
};

// The sum of seven card bytes (bits added, see kCardCodePairs): one vector
// addition per card where SSE2 is there (always on x86-64).
[[gnu::always_inline]] inline CardSum SumOfSeven(uint8_t c0, uint8_t c1, uint8_t c2, uint8_t c3, uint8_t c4,
                                                 uint8_t c5, uint8_t c6) {
  CardSum sum;
#if defined(__SSE2__)
  auto code = [](uint8_t c) { return _mm_load_si128(reinterpret_cast<const __m128i*>(&kCardCodePairs[c])); };
  const __m128i a = _mm_add_epi64(_mm_add_epi64(code(c0), code(c1)), code(c2));
  const __m128i b = _mm_add_epi64(_mm_add_epi64(code(c3), code(c4)), _mm_add_epi64(code(c5), code(c6)));
  const __m128i total = _mm_add_epi64(a, b);
  sum.key += static_cast<uint64_t>(_mm_cvtsi128_si64(total));
  sum.bits = static_cast<uint64_t>(_mm_cvtsi128_si64(_mm_unpackhi_epi64(total, total)));
#else
  for (uint8_t c : {c0, c1, c2, c3, c4, c5, c6}) {
    sum.key += kCardCodePairs[c].key;
    sum.bits += kCardCodePairs[c].bit;
  }
#endif
  return sum;
}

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
