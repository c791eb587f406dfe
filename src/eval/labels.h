// Descriptions of ranked hands as players read them: "Full House, Kings full
// of Aces", "Eight, Seven, Four, Two, Ace-low", "Seven, Five, Four, Three,
// Two-low, No. 1". Ranks are named Two .. Ace, plurals add "s" ("Sixes").
//
// A five-card class of a scale fixes the hand's shape and its description,
// so showdowns read both from per-class tables built once on first use
// (about 1.4 MiB in all, some 20 ms to build) instead of formatting text
// per hand.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "cards/cards.h"
#include "eval/classes.h"

namespace cardora::eval::internal {

// The high form of a hand of the given shape (its order names the ranks).
std::string HighLabel(const HandShape& shape);
// The low form: the ranks of the cards in the given order, then "-low".
std::string LowLabel(std::span<const cards::Card> cards);

// A class's shape and the text that names it.
struct ClassDescription {
  HandShape shape;
  std::string_view label;
};

// High class 1..7462: its high form.
const ClassDescription& HighDescription(uint16_t rank);
// Ace-to-five class 1..6175 (ace-low order): the low form when unpaired,
// otherwise the high form of the pairs it holds.
const ClassDescription& AceFiveDescription(uint16_t rank);
// Deuce-to-seven class 1..7462: the low form (", No. n" added for the ten
// best) when it is a plain no-pair hand, otherwise the high form.
const ClassDescription& DeuceSevenDescription(uint16_t rank);

}  // namespace cardora::eval::internal
