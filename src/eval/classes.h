// Five-card hand classes derived from the rules of poker:
//  - high hands: 7,462 classes, 1 = royal flush, the wheel (A-2-3-4-5) a straight;
//  - ace-to-five lows: 6,175 classes, 1 = 5-4-3-2-A, aces low, straights and
//    flushes ignored, pairs count against the hand;
//  - deuce-to-seven lows: 7,462 classes, 1 = 7-5-4-3-2 offsuit, aces high,
//    straights and flushes count against, A-2-3-4-5 is ace-high.
// Shape() also gives the category and the order in which a hand's ranks count
// (the cards that make the hand first, then the kickers), which labels use.
// The class functions are for building lookup tables, not for hot paths.
#pragma once

#include <array>
#include <cstdint>

namespace cardora::eval::internal {

// Cards per rank index, 0 = deuce .. 12 = ace.
using Counts = std::array<uint8_t, 13>;

inline constexpr int kAce = 12;

enum class Category : uint8_t {
  kHighCard,
  kPair,
  kTwoPair,
  kTrips,
  kStraight,
  kFlush,
  kFullHouse,
  kQuads,
  kStraightFlush,
};

struct HandShape {
  Category category = Category::kHighCard;
  // Distinct rank indexes, most significant first: by count, then by rank
  // (aces low when ace_low). A straight lists its cards from the top, the
  // wheel as 5-4-3-2-A.
  std::array<int8_t, 5> order{};
  int size = 0;
};

// The category and rank order of five cards. Straights and flushes count only
// when `straights`; `ace_low` orders aces below deuces (ace-to-five).
HandShape ShapeOf(const Counts& counts, bool flush, bool straights, bool wheel, bool ace_low);

// High class 1..7462 of five cards (counts sum to 5; flush only with five ranks).
uint16_t HighClass(const Counts& counts, bool flush);
// Deuce-to-seven class 1..7462.
uint16_t DeuceSevenClass(const Counts& counts, bool flush);
// Ace-to-five class 1..6175.
uint16_t AceFiveClass(const Counts& counts);

// Classes 1..56 of the ace-to-five scale are the eight-or-better lows.
inline constexpr uint16_t kEightOrBetterClasses = 56;

// Upper bounds of the high categories on the 7,462 scale, best first.
inline constexpr std::array<uint16_t, 9> kHighClassBounds = {10, 166, 322, 1599, 1609, 2467, 3325, 6185, 7462};

}  // namespace cardora::eval::internal
