/*
 * Turns ranked hands into text and keeps one prepared description per class for three scales. On
 * first use each lookup function walks the five-card rank multisets, asks for the class and shape
 * of each, and lets DescriptionTable store the shape and label at index class - 1. Later calls
 * only index the table. Building also checks the scale: a class out of range, left without a hand
 * or given two shapes ends the program, so a mismatch cannot turn into a wrong label.
 */
#include "eval/labels.h"

#include <array>
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <vector>

#include <fmt/format.h>

namespace cardora::eval::internal {
namespace {

constexpr std::array<std::string_view, 13> kNames = {"Two",  "Three", "Four", "Five",  "Six",  "Seven", "Eight",
                                                     "Nine", "Ten",   "Jack", "Queen", "King", "Ace"};
// Straight flushes by top card, five-high to ace-high.
constexpr std::array<std::string_view, 10> kStraightFlushNames = {
    "Steel Wheel", "Aluminum Window", "Brass Axe",     "Tin Cup",        "Iron Maiden",
    "Golden Ratio", "Bronze Fist",    "Silver Tongue", "Platinum Oxide", "Royal"};

// Ranks are indexes from 0 for Two to 12 for Ace, and the lookup does not check them.
std::string_view Name(int rank) { return kNames[rank]; }
std::string Plural(int rank) { return rank == 4 ? std::string("Sixes") : fmt::format("{}s", kNames[rank]); }

}  // namespace

std::string HighLabel(const HandShape& shape) {
  const auto& o = shape.order;
  switch (shape.category) {
    case Category::kStraightFlush:
      // The lowest straight flush is five-high and Five is rank 3, so subtracting 3 starts the
      // names at 0: nine-high is 7 - 3 = 4, and ace-high is 12 - 3 = 9, the last.
      return fmt::format("Straight Flush, {}-high, {}", Name(o[0]), kStraightFlushNames[o[0] - 3]);
    case Category::kQuads:
      return fmt::format("Four of a Kind, {}, kicker {}", Plural(o[0]), Name(o[1]));
    case Category::kFullHouse:
      return fmt::format("Full House, {} full of {}", Plural(o[0]), Plural(o[1]));
    case Category::kFlush:
      return fmt::format("Flush, {}-high, kickers {}, {}, {}, {}", Name(o[0]), Name(o[1]), Name(o[2]), Name(o[3]),
                         Name(o[4]));
    case Category::kStraight:
      return fmt::format("Straight, {}-high", Name(o[0]));
    case Category::kTrips:
      return fmt::format("Three of a Kind, {}, kickers {}, {}", Plural(o[0]), Name(o[1]), Name(o[2]));
    case Category::kTwoPair:
      return fmt::format("Two Pair, {} over {}, kicker {}", Plural(o[0]), Plural(o[1]), Name(o[2]));
    case Category::kPair:
      return fmt::format("Pair, {}, kickers {}, {}, {}", Plural(o[0]), Name(o[1]), Name(o[2]), Name(o[3]));
    case Category::kHighCard:
      return fmt::format("{}-high, kickers {}, {}, {}, {}", Name(o[0]), Name(o[1]), Name(o[2]), Name(o[3]),
                         Name(o[4]));
  }
  return "None";
}

std::string LowLabel(std::span<const cards::Card> cards) {
  std::string label;
  for (cards::Card card : cards) {
    if (!label.empty()) label += ", ";
    // Adding 12 is the same as subtracting 1 modulo 13, without going negative: card 13 gives 25 %
    // 13 = 12, Ace, and card 14 gives 26 % 13 = 0, Two.
    label += Name(static_cast<unsigned>(card.value + 12) % 13);
  }
  return label + "-low";
}

namespace {

[[noreturn]] void LabelsBroken(const char* what) {
  std::fprintf(stderr, "eval: hand descriptions are broken: %s\n", what);
  std::abort();
}

// Names of the ranks of a shape, in its order, then "-low".
std::string LowForm(const HandShape& shape) {
  std::string label;
  for (int i = 0; i < shape.size; ++i) {
    if (i != 0) label += ", ";
    label += Name(shape.order[i]);
  }
  return label + "-low";
}

// Descriptions by class (index class - 1). The texts live in one buffer
// that is filled completely before the views into it are taken.
class DescriptionTable {
 public:
  // The label arrives as a callable and runs only for the first hand of a class. A repeated class
  // just has its shape compared with the stored one.
  DescriptionTable(size_t classes, auto&& visit_hands) : entries_(classes) {
    std::vector<bool> set(classes, false);
    std::vector<std::string> labels(classes);
    visit_hands([&](uint16_t rank, const HandShape& shape, auto&& label) {
      if (rank == 0 || rank > classes) LabelsBroken("class outside its scale");
      ClassDescription& entry = entries_[rank - 1];
      if (set[rank - 1]) {
        if (entry.shape.category != shape.category || entry.shape.size != shape.size ||
            entry.shape.order != shape.order) {
          LabelsBroken("one class, two shapes");
        }
        return;
      }
      set[rank - 1] = true;
      entry.shape = shape;
      labels[rank - 1] = label();
    });
    size_t bytes = 0;
    for (size_t i = 0; i < classes; ++i) {
      if (!set[i]) LabelsBroken("a class without a hand");
      bytes += labels[i].size();
    }
    // Reserving the exact total lets the labels be joined without the buffer growing step by step.
    text_.reserve(bytes);
    for (const std::string& label : labels) text_ += label;
    size_t offset = 0;
    for (size_t i = 0; i < classes; ++i) {
      entries_[i].label = std::string_view(text_).substr(offset, labels[i].size());
      offset += labels[i].size();
    }
  }

  // Classes start at 1, so rank must be between 1 and the table's size; 0 would index before the
  // first entry.
  const ClassDescription& operator[](uint16_t rank) const { return entries_[rank - 1]; }

 private:
  // The labels in entries_ point into this string, so a copied table would still refer to the
  // original's text.
  std::string text_;
  std::vector<ClassDescription> entries_;
};

// Calls visit with the counts of every five-card rank multiset.
template <class Visit>
void ForEachFiveCounts(Visit&& visit) {
  // One array serves the whole walk, so visit must be done with it before returning.
  Counts counts{};
  auto walk = [&](auto&& self, int rank, int left) -> void {
    if (rank == 13) {
      if (left == 0) visit(counts);
      return;
    }
    // A rank has four suits, hence at most 4 of it. Walks that reach the end with cards still to
    // place are dropped.
    for (int c = 0; c <= 4 && c <= left; ++c) {
      counts[rank] = static_cast<uint8_t>(c);
      self(self, rank + 1, left - c);
    }
    counts[rank] = 0;
  };
  walk(walk, 0, 5);
}

// A flush needs five different ranks, since a suit holds each rank once.
bool LabelFiveRanks(const Counts& counts) {
  int ranks = 0;
  for (uint8_t c : counts) ranks += c == 1 ? 1 : 0;
  return ranks == 5;
}

}  // namespace

const ClassDescription& HighDescription(uint16_t rank) {
  // There are 6175 rank multisets, and the 1287 with five different ranks are added a second time
  // as flushes: 6175 + 1287 = 7462, one hand for each class.
  static const DescriptionTable table(7462, [](auto&& add) {
    ForEachFiveCounts([&](const Counts& counts) {
      for (bool flush : {false, true}) {
        if (flush && !LabelFiveRanks(counts)) continue;
        const HandShape shape = ShapeOf(counts, flush, true, true, false);
        add(HighClass(counts, flush), shape, [&] { return HighLabel(shape); });
      }
    });
  });
  return table[rank];
}

const ClassDescription& AceFiveDescription(uint16_t rank) {
  static const DescriptionTable table(6175, [](auto&& add) {
    ForEachFiveCounts([&](const Counts& counts) {
      const HandShape shape = ShapeOf(counts, false, false, false, true);
      add(AceFiveClass(counts), shape,
          [&] { return shape.category == Category::kHighCard ? LowForm(shape) : HighLabel(shape); });
    });
  });
  return table[rank];
}

const ClassDescription& DeuceSevenDescription(uint16_t rank) {
  static const DescriptionTable table(7462, [](auto&& add) {
    ForEachFiveCounts([&](const Counts& counts) {
      for (bool flush : {false, true}) {
        if (flush && !LabelFiveRanks(counts)) continue;
        const HandShape shape = ShapeOf(counts, flush, true, false, false);
        // The class of the hand being added, separate from the function's own rank argument, which
        // is used only for the final lookup.
        const uint16_t rank = DeuceSevenClass(counts, flush);
        add(rank, shape, [&] {
          if (shape.category != Category::kHighCard) return HighLabel(shape);
          std::string label = LowForm(shape);
          if (rank <= 10) label += fmt::format(", No. {}", rank);
          return label;
        });
      }
    });
  });
  return table[rank];
}

}  // namespace cardora::eval::internal
