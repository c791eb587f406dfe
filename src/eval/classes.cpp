/*
 * Turns the rank counts of five cards into a dense class number, 1 being the best hand. ShapeOf
 * orders the ranks and picks the category, Pack folds both into one integer, and ClassOf finds
 * that integer's place in a sorted list of possible keys. Each list is built once, on first use,
 * through the same ShapeOf and Pack, so a lookup must pass the flags its scale was built with.
 */
#include "eval/classes.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <vector>

namespace cardora::eval::internal {
namespace {

// A hand's standing as one number: category in the top bits, then up to five
// significant ranks of four bits each (rank + 1, 0 for none).
uint32_t Pack(const HandShape& shape, bool ace_low) {
  // A pair of aces with K-Q-J packs to 0x1DCBA0: category 1, then ace 13, king 12, queen 11, jack
  // 10 and an empty slot.
  uint32_t key = static_cast<uint32_t>(shape.category) << 20;
  for (int i = 0; i < shape.size; ++i) {
    int value = shape.order[i];
    if (ace_low) value = (value + 1) % 13;  // ace 0, deuce 1, ... king 12
    key |= static_cast<uint32_t>(value + 1) << (16 - 4 * i);
  }
  return key;
}

// Gives each of the 13 ranks 0 to 4 cards and visits the 6,175 ways that place exactly five.
void ForEachFive(const std::function<void(const Counts&)>& visit) {
  Counts counts{};
  std::function<void(int, int)> walk = [&](int rank, int left) {
    if (rank == 13) {
      if (left == 0) visit(counts);
      return;
    }
    for (int c = 0; c <= 4 && c <= left; ++c) {
      counts[rank] = static_cast<uint8_t>(c);
      walk(rank + 1, left - c);
    }
    counts[rank] = 0;
  };
  walk(0, 5);
}

bool FiveRanks(const Counts& counts) {
  return std::count(counts.begin(), counts.end(), uint8_t{1}) == 5;
}

[[noreturn]] void Broken(const char* what) {
  std::fprintf(stderr, "eval: built-in hand classes are broken: %s\n", what);
  std::abort();
}

// Every distinct packed key of a scale, sorted best first.
struct Scale {
  std::vector<uint32_t> keys;
  bool higher_is_better;

  // The search must use the order the keys were sorted in; the class is the index plus one.
  uint16_t ClassOf(uint32_t key) const {
    auto it = higher_is_better ? std::lower_bound(keys.begin(), keys.end(), key, std::greater<>())
                               : std::lower_bound(keys.begin(), keys.end(), key);
    // A flush claimed for a paired hand ends here, because no such key was built.
    if (it == keys.end() || *it != key) Broken("hand outside its scale");
    return static_cast<uint16_t>(it - keys.begin() + 1);
  }
};

// Flushes add a second key for the 1,287 hands of five different ranks, so 6,175 + 1,287 = 7,462.
Scale BuildScale(bool flushes_count, bool wheel, bool ace_low, bool higher_is_better, size_t expected) {
  Scale scale{{}, higher_is_better};
  ForEachFive([&](const Counts& counts) {
    scale.keys.push_back(Pack(ShapeOf(counts, false, flushes_count, wheel, ace_low), ace_low));
    if (flushes_count && FiveRanks(counts)) {
      scale.keys.push_back(Pack(ShapeOf(counts, true, true, wheel, ace_low), ace_low));
    }
  });
  std::sort(scale.keys.begin(), scale.keys.end());
  scale.keys.erase(std::unique(scale.keys.begin(), scale.keys.end()), scale.keys.end());
  if (higher_is_better) std::reverse(scale.keys.begin(), scale.keys.end());
  if (scale.keys.size() != expected) Broken("wrong number of classes");
  return scale;
}

const Scale& HighScale() {
  static const Scale scale = BuildScale(true, true, false, true, 7462);
  return scale;
}

// Deuce-to-seven is the high order without the wheel, turned upside down.
const Scale& DeuceSevenScale() {
  // The smallest key is now best: 7-5-4-3-2 offsuit packs to 0x064321 and gets class 1.
  static const Scale scale = BuildScale(true, false, false, false, 7462);
  return scale;
}

const Scale& AceFiveScale() {
  static const Scale scale = BuildScale(false, false, true, false, 6175);
  return scale;
}

}  // namespace

HandShape ShapeOf(const Counts& counts, bool flush, bool straights, bool wheel, bool ace_low) {
  HandShape shape;
  // Ranks by count, then by rank, most significant first.
  auto value = [&](int rank) { return ace_low ? (rank + 1) % 13 : rank; };
  std::array<int8_t, 5> ranks{};
  int n = 0;
  for (int rank = 0; rank < 13; ++rank) {
    if (counts[rank] != 0 && n < 5) ranks[n++] = static_cast<int8_t>(rank);
  }
  // Count outranks rank, so K-K-7-7-A is ordered K, 7, A.
  auto before = [&](int a, int b) {
    if (counts[a] != counts[b]) return counts[a] > counts[b];
    return value(a) > value(b);
  };
  for (int i = 1; i < n; ++i) {  // insertion sort of at most five ranks
    for (int j = i; j > 0 && before(ranks[j], ranks[j - 1]); --j) std::swap(ranks[j], ranks[j - 1]);
  }
  shape.order = ranks;
  shape.size = n;
  const int top_count = counts[ranks[0]];
  const int second_count = n > 1 ? counts[ranks[1]] : 0;

  if (n == 5 && straights) {
    int top = -1;
    // Five distinct ranks spanning 4 must be consecutive: 9-8-7-6-5 has indexes 7 down to 3.
    if (ranks[0] - ranks[4] == 4) top = ranks[0];
    // With the ace first and the five second, the other three ranks can only be 4, 3 and 2.
    if (wheel && ranks[0] == kAce && ranks[1] == 3) top = 3;  // A-5-4-3-2
    if (top >= 0) {
      shape.category = flush ? Category::kStraightFlush : Category::kStraight;
      // For the wheel, top - i reaches -1 at the last step and becomes the ace. Its key 0x44321D
      // therefore sorts below the six-high straight's 0x454321.
      for (int i = 0; i < 5; ++i) shape.order[i] = static_cast<int8_t>(top - i < 0 ? kAce : top - i);
      return shape;
    }
  }
  if (flush && straights) {
    shape.category = Category::kFlush;
  } else if (top_count == 4) {
    shape.category = Category::kQuads;
  } else if (top_count == 3) {
    shape.category = second_count == 2 ? Category::kFullHouse : Category::kTrips;
  } else if (top_count == 2) {
    shape.category = second_count == 2 ? Category::kTwoPair : Category::kPair;
  } else {
    shape.category = Category::kHighCard;
  }
  // Without straights and flushes (ace-to-five) the enum order is also the
  // order of badness: pair, two pair, trips, full house, quads.
  return shape;
}

uint16_t HighClass(const Counts& counts, bool flush) {
  return HighScale().ClassOf(Pack(ShapeOf(counts, flush, true, true, false), false));
}

uint16_t DeuceSevenClass(const Counts& counts, bool flush) {
  return DeuceSevenScale().ClassOf(Pack(ShapeOf(counts, flush, true, false, false), false));
}

// Takes no flush argument because this scale ignores suits.
uint16_t AceFiveClass(const Counts& counts) {
  return AceFiveScale().ClassOf(Pack(ShapeOf(counts, false, false, false, true), true));
}

}  // namespace cardora::eval::internal
