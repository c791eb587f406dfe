// Lookup tables of the fast rankers, built once at start-up from classes.h.
//
// A hand is summed card by card from kCardCodes:
//  - `bit` sets one bit per card (16 bits per suit, ranks in bits 0..12); the
//    OR gives each suit's ranks, and a hand of n cards is n distinct valid
//    cards exactly when the OR has n bits set (bytes that are not cards add
//    no bit);
//  - `key` adds one rank key per card in two halves (deuce..eight in bits
//    0..15, nine..ace in bits 32..47) and counts suits in one nibble each
//    in bits 16..31 (so a flush test is one 32-bit test). The keys are chosen so that every multiset of up to seven
//    ranks of a half (at most four of each) has its own sum; a table per
//    half turns the two sums into numbers whose total is a dense number of
//    the hand's rank multiset, which indexes the class tables.
// With the nibbles started at 3 (kSuitBias), bit 3 of a nibble is set once a
// suit has five cards.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace cardora::eval::internal {

inline constexpr std::array<uint32_t, 7> kLowKeys = {1, 5, 24, 112, 521, 2247, 9244};  // deuce..eight
inline constexpr std::array<uint32_t, 6> kHighKeys = {1, 5, 24, 112, 521, 2247};       // nine..ace
inline constexpr size_t kLowSums = 43718;   // 1 + largest low-half sum of seven cards
inline constexpr size_t kHighSums = 10552;  // 1 + largest high-half sum of seven cards
inline constexpr size_t kFiveSets = 6175;     // rank multisets of five cards
inline constexpr size_t kSevenSets = 49205;   // rank multisets of seven cards

inline constexpr uint64_t kSuitBias = uint64_t{0x3333} << 16;
inline constexpr uint64_t kFlushBits = uint64_t{0x8888} << 16;
inline constexpr uint16_t kNone = 0xFFFF;

// Codes of every byte value; 0 and 53..255 have none.
struct CardCodes {
  uint64_t key[256];
  uint64_t bit[256];
};

// The rank key of rank index 0 (deuce) .. 12 (ace), in its half.
constexpr uint64_t RankKey(int rank) {
  return rank < 7 ? uint64_t{kLowKeys[rank]} : uint64_t{kHighKeys[rank - 7]} << 32;
}

constexpr CardCodes MakeCardCodes() {
  CardCodes codes{};
  for (int card = 1; card <= 52; ++card) {
    const int rank = (card - 1) % 13;
    const int suit = (card - 1) / 13;
    codes.key[card] = RankKey(rank) + (uint64_t{1} << (16 + 4 * suit));
    codes.bit[card] = uint64_t{1} << (16 * suit + rank);
  }
  return codes;
}
alignas(64) inline constexpr CardCodes kCardCodes = MakeCardCodes();

// The same codes side by side, for summing both halves in one vector
// addition. Adding the card bits instead of OR-ing them keeps the check: a
// sum of n powers of two has n bits set only when they are all different
// (a repeat carries, and a byte that is not a card adds nothing).
struct alignas(16) CardCodePair {
  uint64_t key;
  uint64_t bit;
};
constexpr std::array<CardCodePair, 256> MakeCardCodePairs() {
  std::array<CardCodePair, 256> pairs{};
  for (int card = 0; card < 256; ++card) pairs[card] = {kCardCodes.key[card], kCardCodes.bit[card]};
  return pairs;
}
alignas(64) inline constexpr std::array<CardCodePair, 256> kCardCodePairs = MakeCardCodePairs();

struct Tables {
  Tables();

  // The processor has the POPCNT instruction.
  bool have_popcnt = false;

  // Best high class of one suit's ranks (a 13-bit mask with at least five
  // ranks); kNone for fewer.
  alignas(64) std::array<uint16_t, 8192> flush_high;
  // Deuce-to-seven class of five suited ranks.
  alignas(64) std::array<uint16_t, 8192> flush_deuce7;
  // Half sums -> numbers (see the top of this file); the low half's number
  // depends on the hand size.
  alignas(64) std::array<uint16_t, kLowSums> low_index5;
  alignas(64) std::array<uint16_t, kLowSums> low_index7;
  alignas(64) std::array<uint16_t, kHighSums> high_index;
  // By five-card multiset: high class without a flush, ace-to-five class,
  // deuce-to-seven class without a flush.
  alignas(64) std::array<uint16_t, kFiveSets> high5;
  alignas(64) std::array<uint16_t, kFiveSets> ace_five5;
  alignas(64) std::array<uint16_t, kFiveSets> deuce7_5;
  // By seven-card multiset: best high class of five of them without a
  // flush, and best ace-to-five class (razz).
  alignas(64) std::array<uint16_t, kSevenSets> high7;
  alignas(64) std::array<uint16_t, kSevenSets> razz7;
};

extern const Tables kTables;

// All the memory the rankers look up.
inline constexpr size_t kTableBytes = sizeof(Tables) + sizeof(kCardCodes) + sizeof(kCardCodePairs);

inline uint32_t FiveIndex(uint64_t key) {
  return uint32_t{kTables.low_index5[key & 0xFFFF]} + kTables.high_index[key >> 32];
}
inline uint32_t SevenIndex(uint64_t key) {
  return uint32_t{kTables.low_index7[key & 0xFFFF]} + kTables.high_index[key >> 32];
}
// The 13-bit rank mask of the suit whose nibble carries a flush bit.
inline uint32_t FlushMask(uint64_t key, uint64_t bits) {
  const int suit = (__builtin_ctzll(key & kFlushBits) - 19) >> 2;  // bit 16 + 4*suit + 3
  return static_cast<uint32_t>(bits >> (16 * suit)) & 0x1FFF;
}

// Number of set bits. Plain x86-64 does not promise the POPCNT instruction,
// so it is used only when the processor has it (checked once at start-up);
// otherwise the bits are counted in registers (no call: a call here would
// cost the callers' loops their registers).
inline int BitCount(uint64_t bits) {
#if defined(__x86_64__) && !defined(__POPCNT__)
  if (kTables.have_popcnt) [[likely]] {
    uint64_t n;
    asm("popcnt %1, %0" : "=r"(n) : "r"(bits) : "cc");
    return static_cast<int>(n);
  }
  bits = bits - ((bits >> 1) & 0x5555555555555555);
  bits = (bits & 0x3333333333333333) + ((bits >> 2) & 0x3333333333333333);
  bits = (bits + (bits >> 4)) & 0x0F0F0F0F0F0F0F0F;
  return static_cast<int>((bits * 0x0101010101010101) >> 56);
#else
  return __builtin_popcountll(bits);
#endif
}

}  // namespace cardora::eval::internal
