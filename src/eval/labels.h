// Descriptions of ranked hands as players read them: "Full House, Kings full
// of Aces", "Eight, Seven, Four, Two, Ace-low", "Seven, Five, Four, Three,
// Two-low, No. 1". Ranks are named Two .. Ace, plurals add "s" ("Sixes").
#pragma once

#include <span>
#include <string>

#include "cards/cards.h"
#include "eval/classes.h"

namespace cardora::eval::internal {

// The high form of a hand of the given shape (its order names the ranks).
std::string HighLabel(const HandShape& shape);
// The low form: the ranks of the cards in the given order, then "-low".
std::string LowLabel(std::span<const cards::Card> cards);

}  // namespace cardora::eval::internal
