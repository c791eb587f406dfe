#include "eval/labels.h"

#include <array>
#include <string_view>

#include <fmt/format.h>

namespace cardora::eval::internal {
namespace {

constexpr std::array<std::string_view, 13> kNames = {"Two",  "Three", "Four", "Five",  "Six",  "Seven", "Eight",
                                                     "Nine", "Ten",   "Jack", "Queen", "King", "Ace"};
// Straight flushes by top card, five-high to ace-high.
constexpr std::array<std::string_view, 10> kStraightFlushNames = {
    "Steel Wheel", "Aluminum Window", "Brass Axe",     "Tin Cup",        "Iron Maiden",
    "Golden Ratio", "Bronze Fist",    "Silver Tongue", "Platinum Oxide", "Royal"};

std::string_view Name(int rank) { return kNames[rank]; }
std::string Plural(int rank) { return rank == 4 ? std::string("Sixes") : fmt::format("{}s", kNames[rank]); }

}  // namespace

std::string HighLabel(const HandShape& shape) {
  const auto& o = shape.order;
  switch (shape.category) {
    case Category::kStraightFlush:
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
    label += Name(static_cast<unsigned>(card.value + 12) % 13);
  }
  return label + "-low";
}

}  // namespace cardora::eval::internal
