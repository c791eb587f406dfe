// Showdown games and hand ranking: the only door between the game engine and
// the evaluator.
//
// A Game is a showdown code ("holdem", "razz", ...). Info tells what a game
// deals and how its pot splits. DefaultBackend().Evaluate ranks one player's
// pocket and board into an Evaluation: a lower Rank is a better hand; a split
// game also carries the qualifying eight-or-better low when there is one; a
// low-only game keeps its own low ranking in `Hi`. Games() lists all 27 codes
// of the game table; only the games whose rules are built in are ranked, the
// others fail with kNoBackendMapping.
//
// The simulation rank functions (HoldemHighRank, OmahaHighRank, RazzLowRank)
// skip labels and lists: fixed arrays, one 64-bit card mask, no allocation.
//
// Everything here is read-only after static initialisation and safe to call
// from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "cards/cards.h"

namespace cardora::eval {

using base::Error;
using base::Result;
using cards::Card;

// A showdown game code such as "holdem".
using Game = std::string;
// A hand's rank in its game; lower is better.
using Rank = int32_t;

// One half of a pot: 0 high, 1 low. Its text is "low" for 1, "high" otherwise.
struct Pot {
  uint8_t value = 0;
  constexpr Pot() = default;
  constexpr Pot(uint8_t v) : value(v) {}  // NOLINT: a pot half is a small number
  std::string String() const { return value == 1 ? "low" : "high"; }
  constexpr bool operator==(const Pot&) const = default;
};
inline constexpr Pot kHigh{0};
inline constexpr Pot kLow{1};

struct Shape {
  bool Split = false;     // pot split between best high and best qualifying low
  bool LowOnly = false;  // ranked by a low ranking only (one pot, decided by hi)

  // [high, low] when split, otherwise [high].
  std::vector<Pot> Pots() const;
  bool operator==(const Shape&) const = default;
};

struct Deal {
  int64_t Pocket = 0;  // cards a player holds (stud: up and down; draw: the whole hand)
  int64_t Board = 0;   // shared cards
  bool Check = false;  // Evaluate insists on exactly these counts
  bool operator==(const Deal&) const = default;
};

struct Info {
  eval::Game Game;
  std::string Name;  // display name, "Hold'em"
  eval::Shape Shape;
  eval::Deal Deal;
  bool operator==(const Info&) const = default;
};

// One player's ranked hand.
struct Evaluation {
  eval::Game Game;
  eval::Shape Shape;
  Rank Hi = 0;              // high (primary) ranking; a low-only game's own low ranking
  Rank Lo = 0;              // qualifying low; meaningful only when HasLow
  bool HasLow = false;
  int64_t CardsUsed = 0;   // cards in the best high hand
  std::string HiLabel;
  std::string LoLabel;     // empty without a low
  std::vector<Card> HiBest;
  std::vector<Card> LoBest;  // empty without a low

  struct PotRank {
    Rank rank = 0;
    bool qualifies = false;
    bool operator==(const PotRank&) const = default;
  };
  // low: (Lo, Shape.Split && HasLow); any other half: (Hi, true).
  PotRank Pot(eval::Pot pot) const;
  // -1 when this hand wins that half against other, 1 when other wins, 0 on a
  // tie or when neither qualifies.
  int64_t Compare(const Evaluation& other, eval::Pot pot) const;
  // Split game: "%s: hi=%d %q lo=%d %q (hasLow=%t)"; otherwise "%s: %d %q (%d cards)".
  std::string String() const;
};

// Indexes of the evaluations that qualify for the half and share the lowest
// rank among those that do, in list order; empty when none qualifies.
std::vector<int> Winners(std::span<const Evaluation> evaluations, Pot pot);

// The hand-evaluator interface.
class Backend {
 public:
  virtual ~Backend() = default;
  // Ranks pocket and board in game. Errors (all wrap a fixed error below):
  // unknown game, no backend mapping, wrong pocket/board count, a card outside
  // 1..52, a card twice, no hand. Every failure returns no Evaluation.
  virtual Result<Evaluation> Evaluate(std::string_view game, std::span<const Card> pocket,
                                      std::span<const Card> board) const = 0;
  // A fresh copy of the 27 game codes in table order.
  virtual std::vector<Game> Games() const = 0;
  // The game's table row, or nullopt for a code outside the table.
  virtual std::optional<eval::Info> Info(std::string_view game) const = 0;
};

// The system's one Backend; usable from any static initialiser.
const Backend& DefaultBackend();

// Fixed errors. Evaluate's messages carry details ("eval: unknown game
// \"x\"") and wrap these, so test with base::Is.
inline const Error kUnknownGame = Error::Fixed("eval: unknown game");
inline const Error kNoBackendMapping = Error::Fixed("eval: game has no backend mapping");
inline const Error kPocketCount = Error::Fixed("eval: wrong number of pocket cards");
inline const Error kBoardCount = Error::Fixed("eval: wrong number of board cards");
inline const Error kInvalidCard = Error::Fixed("eval: invalid card");
inline const Error kCardTwice = Error::Fixed("eval: card appears twice");
inline const Error kNoHand = Error::Fixed("eval: backend could not evaluate");
// The simulation functions return these unchanged.
inline const Error kSimulationCard = Error::Fixed("eval: invalid/duplicate simulation card");
inline const Error kRazzSimulationCard = Error::Fixed("eval: invalid/duplicate Razz simulation card");
inline const Error kOmahaBoardSize = Error::Fixed("eval: Omaha simulation needs 3-5 board cards");
inline const Error kHoldemSimulationCount =
    Error::Fixed("eval: hold'em simulation needs 2 hole and 5 board cards");
inline const Error kOmahaHoleSize = Error::Fixed("eval: Omaha simulation needs 4 hole cards");
inline const Error kRazzSimulationCount = Error::Fixed("eval: Razz simulation needs 7 cards");
inline const Error kSimulationRank = Error::Fixed("eval: invalid simulation rank");
inline const Error kRazzSimulationRank = Error::Fixed("eval: invalid Razz simulation rank");

}  // namespace cardora::eval

// HoldemHighRank, OmahaHighRank, RazzLowRank.
#include "eval/simulation.h"  // IWYU pragma: export
