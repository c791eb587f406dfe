// The preflop strategy table and its engine.
//
// The table is one JSON text compiled into the program; each node is one
// decision point (the acting position and the line of earlier actions) and
// holds, per starting-hand class, the percentages of raising, calling, going
// all in, checking and folding. Preflop finds the node of a running hand,
// adjusts the hand's mix for the bot's archetype, draws once and turns the
// drawn action into a legal Action.
//
// The functions below the entry point are the engine's steps; the other bot
// engines (opponent ranges, push/fold, razz sizing) use them too.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/error.h"
#include "base/pcg.h"
#include "bot/records.h"
#include "bot/style.h"
#include "cards/cards.h"
#include "hand/round.h"

namespace cardora::bot {

// ---- Hand classes -------------------------------------------------------

inline constexpr int kClassCount = 169;

// The class text of the first two cards ("AA", "AKs", "T9o"; "?" for an
// invalid card's rank).
std::string handClass(std::span<const cards::Card> cards);
// The index 0..168 of a class text, or -1. Index = 13 x row + column with
// the rank indexes 0..12 for A..2: a pair sits on the diagonal, a suited
// class at [high][low], an offsuit class at [low][high].
int classIndex(std::string_view cls);
// The class text of an index 0..168.
const std::string& className(int index);
// The 53 x 53 class table by card code: [i][j] for 1 <= i < j <= 52 holds
// the class of cards i and j; every other entry is empty.
const std::array<std::array<std::string, 53>, 53>& classTable();
// The class index of two card codes (either order), or -1.
int comboClass(int a, int b);

// ---- Positions and lines ------------------------------------------------

inline constexpr std::array<std::string_view, 6> kPositions = {"UTG", "HJ", "CO", "BTN", "SB", "BB"};
// The index of a position label in acting order, or -1.
int positionIndex(std::string_view label);

// Seat -> position label of the dealt-in seats; nullopt when the situation
// cannot be mapped (2..6 distinct seats on the table, button and actor dealt in).
std::optional<std::map<int64_t, std::string>> preflopPositions(const PreflopSituation& s);

// Shortest fixed decimal form of a number ("2.5", "14", "28.5").
std::string shortDecimal(double value);
// The signature of a line: every "R<size>" token except "RAI" becomes "R",
// joined with "-".
std::string signature(std::span<const std::string> tokens);

// ---- Strategy nodes -----------------------------------------------------

struct PreflopMix {
  double Raise = 0, Call = 0, Jam = 0, Check = 0, Fold = 0;
  double Total() const { return Fold + (((Raise + Call) + Jam) + Check); }
  friend bool operator==(const PreflopMix&, const PreflopMix&) = default;
};

struct PreflopNode {
  std::vector<std::string> Line;
  double RaiseBB = 0;
  std::array<PreflopMix, kClassCount> Hands{};  // by class index; absent classes are all zeros
  std::vector<double> Sizes;  // per token: the size of an "R<size>" token, else -1 (for the gap)
};

// Node key -> nodes in the order they were read.
using PreflopTable = std::unordered_map<std::string, std::vector<PreflopNode>>;

// Parses and checks a strategy text; the error text is the loader's message.
base::Result<PreflopTable> parsePreflopTable(std::string_view json);
// The built-in table, loaded on first use; bad built-in data aborts.
const PreflopTable& preflopTable();
// The built-in JSON text.
std::string_view builtInPreflopJSON();

// ---- Engine steps -------------------------------------------------------

struct PreflopLookup {
  std::vector<std::string> Line;   // the situation's tokens
  const PreflopNode* Node = nullptr;
  double RaiseBB = 0;
  bool Found() const { return Node != nullptr; }
};

// The line tokens of a situation, or nullopt when it cannot be read.
std::optional<std::vector<std::string>> preflopLine(const PreflopSituation& s);
// The node for a situation (against the given table).
PreflopLookup preflopNodeFor(const PreflopSituation& s, const PreflopTable& table);
PreflopLookup preflopNodeFor(const PreflopSituation& s);
// The same after reading later calls (after the actor's last call/bet/raise)
// as folds.
PreflopLookup preflopAfterExtraCalls(const PreflopSituation& s, const PreflopTable& table);
PreflopLookup preflopAfterExtraCalls(const PreflopSituation& s);

// A class mix with a zero total turned into Fold 100 and the archetype
// factors applied.
PreflopMix adjustedMix(const PreflopMix& mix, Archetype archetype);
// The five weights of the bot's hand: one class for two hole cards, the six
// two-card classes of four hole cards each normalised to 100/6 and summed.
PreflopMix preflopHoleMix(const PreflopNode& node, std::span<const cards::Card> hole, Archetype archetype);

// "check" if allowed, else "call" if allowed, else "fold".
hand::Action passiveAnswer(const hand::Legal& legal);
// A raise (or bet) to raiseBB x bigBlind within the legal range, or the
// maximum when jam; the passive answer when neither is allowed.
hand::Action preflopAggression(const hand::Legal& legal, double raiseBB, int64_t bigBlind, bool jam);

}  // namespace cardora::bot
