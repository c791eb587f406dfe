// The 27 showdown games in table order, and which of them the built-in
// evaluator ranks (Ranking::kNone for the rest).
#pragma once

#include <span>
#include <string_view>

#include "eval/eval.h"

namespace cardora::eval::internal {

// How the evaluator ranks a game's showdown.
enum class Ranking {
  kNone,            // listed but not ranked here
  kHoldem,          // best five of pocket + board, high
  kOmaha,           // exactly two pocket + three board, high
  kOmahaHiLo,       // omaha plus the eight-or-better low of the same rule
  kStud,            // best five of seven, high
  kStudHiLo,        // stud plus the eight-or-better low
  kRazz,            // ace-to-five low of the best five of seven, pairs count
  kDeuceToSeven,    // five cards, deuce-to-seven low
};

struct GameRow {
  Info info;
  Ranking ranking;
};

// The table, built once.
std::span<const GameRow> GameRows();
// The row of game, or nullptr.
const GameRow* FindGame(std::string_view game);

}  // namespace cardora::eval::internal
