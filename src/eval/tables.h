// Lookup tables of the fast rankers, built once at start-up from classes.h.
//
// A hand is summed card by card from kCardCodes:
//  - `bit` sets one bit per card (16 bits per suit, ranks in bits 0..12), so
//    the OR gives each suit's ranks and sum != OR reveals a repeated card; any
//    byte that is not a card sets bit 63;
//  - `key` adds a rank key (deuce..eight in bits 0..15, nine..ace in bits
//    16..31) and counts suits in one nibble each from bit 32. The rank keys
//    are chosen so that every multiset of up to seven ranks (at most four of
//    each) has its own sum in each half; the two halves then index a dense
//    numbering of the five- or seven-card rank multisets.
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
inline constexpr size_t kFiveSets = 6175;   // rank multisets of five cards
inline constexpr size_t kSevenSets = 49205;  // rank multisets of seven cards

inline constexpr uint64_t kSuitBias = uint64_t{0x3333} << 32;
inline constexpr uint64_t kFlushBits = uint64_t{0x8888} << 32;
inline constexpr uint64_t kNotACard = uint64_t{1} << 63;
inline constexpr uint16_t kNone = 0xFFFF;

struct alignas(16) CardCode {
  uint64_t bit = kNotACard;
  uint64_t key = 0;
};

constexpr std::array<CardCode, 256> MakeCardCodes() {
  std::array<CardCode, 256> codes{};
  for (int card = 1; card <= 52; ++card) {
    const int rank = (card - 1) % 13;
    const int suit = (card - 1) / 13;
    const uint64_t rank_key = rank < 7 ? kLowKeys[rank] : uint64_t{kHighKeys[rank - 7]} << 16;
    codes[card] = CardCode{uint64_t{1} << (16 * suit + rank), rank_key + (uint64_t{1} << (32 + 4 * suit))};
  }
  return codes;
}
inline constexpr std::array<CardCode, 256> kCardCodes = MakeCardCodes();

struct Tables {
  Tables();

  // Best high class of one suit's ranks (a 13-bit mask with at least five
  // ranks); kNone for fewer.
  alignas(64) std::array<uint16_t, 8192> flush_high;
  // Deuce-to-seven class of five suited ranks.
  alignas(64) std::array<uint16_t, 8192> flush_deuce7;
  // Dense multiset number = low_index[low half] + high_index[high half].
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
inline constexpr size_t kTableBytes = sizeof(Tables) + sizeof(kCardCodes);

inline uint32_t FiveIndex(uint64_t key) {
  return uint32_t{kTables.low_index5[key & 0xFFFF]} + kTables.high_index[(key >> 16) & 0xFFFF];
}
inline uint32_t SevenIndex(uint64_t key) {
  return uint32_t{kTables.low_index7[key & 0xFFFF]} + kTables.high_index[(key >> 16) & 0xFFFF];
}
// The 13-bit rank mask of the suit whose nibble carries a flush bit.
inline uint32_t FlushMask(uint64_t key, uint64_t bits) {
  const int suit = (__builtin_ctzll(key & kFlushBits) - 35) >> 2;  // bit 32 + 4*suit + 3
  return static_cast<uint32_t>(bits >> (16 * suit)) & 0x1FFF;
}

}  // namespace cardora::eval::internal
