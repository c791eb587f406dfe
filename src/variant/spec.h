// A game as data: family, betting, forced bets, what is dealt at the start and
// on each street, draws, who acts first and which evaluator game decides the
// showdown. The hand engine reads everything game-specific from a Spec.
//
// Spec values are treated as immutable once registered; a holder that wants to
// change one works on Clone(). Validate() checks a spec before it is
// registered and reports the first problem as "variant <id>: ...".
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "cards/cards.h"
#include "eval/eval.h"

namespace cardora::variant {

// Text-valued kinds. They are plain text so records can be written and
// compared without conversions; the accepted values are listed beside each.
using Family = std::string;       // "board", "stud", "draw"
using BettingKind = std::string;  // "fixed", "pot_limit", "no_limit"
using To = std::string;           // "seat", "board"
using Face = std::string;         // "down", "up"
using Size = std::string;         // "small", "big"; empty outside fixed limit
using FirstToAct = std::string;   // see the kFirst... values below
using Reshuffle = std::string;    // "never", "always", "except_final_round"
using RotationMode = std::string; // "rotate", "dealers_choice"

inline constexpr char kFamilyBoard[] = "board";
inline constexpr char kFamilyStud[] = "stud";
inline constexpr char kFamilyDraw[] = "draw";

inline constexpr char kBettingFixed[] = "fixed";
inline constexpr char kBettingPotLimit[] = "pot_limit";
inline constexpr char kBettingNoLimit[] = "no_limit";

inline constexpr char kToSeat[] = "seat";
inline constexpr char kToBoard[] = "board";

inline constexpr char kFaceDown[] = "down";
inline constexpr char kFaceUp[] = "up";

inline constexpr char kSizeSmall[] = "small";
inline constexpr char kSizeBig[] = "big";

// The first seat in the hand after the button; also the rule the hand applies
// to any value it does not recognise.
inline constexpr char kFirstLeftOfButton[] = "left_of_button";
// After the big blind; after the button when there is none.
inline constexpr char kFirstLeftOfBigBlind[] = "left_of_big_blind";
// After the seat that brought in.
inline constexpr char kFirstBringInPlayer[] = "bring_in_player";
// By the seats' up cards.
inline constexpr char kFirstHighestBoard[] = "highest_board";
inline constexpr char kFirstLowestBoard[] = "lowest_board";
// After the last aggressor; after the button when there was none.
inline constexpr char kFirstLastAggressorElseLeftOfButton[] = "last_aggressor_else_left_of_button";

inline constexpr char kReshuffleNever[] = "never";
inline constexpr char kReshuffleAlways[] = "always";
inline constexpr char kReshuffleExceptFinalRound[] = "except_final_round";

inline constexpr char kRotationRotate[] = "rotate";
inline constexpr char kRotationDealersChoice[] = "dealers_choice";

inline constexpr char kBringInLowestUp[] = "lowest_up";
inline constexpr char kBringInHighestUp[] = "highest_up";

struct Betting {
  BettingKind Kind;
  // The bet cap of a fixed-limit round as the round counts it; 0 means 4.
  int64_t Cap = 0;

  bool operator==(const Betting&) const = default;
};

struct ForcedBets {
  bool Ante = false;
  bool Blinds = false;
  bool BringIn = false;
  // "lowest_up" or "highest_up": which up card brings in; empty without a bring-in.
  std::string BringInBasedOn;

  bool operator==(const ForcedBets&) const = default;
};

struct Deal {
  variant::To To;      // every seat in the hand, or the shared board
  int64_t Count = 0;   // cards per seat, or to the board
  variant::Face Face;  // dealt face down or up
  bool Burn = false;   // one card is burned before this deal

  bool operator==(const Deal&) const = default;
};

struct Draw {
  int64_t Min = 0;  // fewest cards a player may exchange
  int64_t Max = 0;  // most cards a player may exchange
  // Whether the muck is reshuffled into a new stub when the stub runs out
  // during this draw ("except_final_round": only while a later street draws).
  Reshuffle ReshuffleMuck;
  bool DiscardsArePublic = false;  // must be false

  bool operator==(const Draw&) const = default;
};

struct Street {
  std::string Name;
  variant::Size Size;                // fixed limit: small or big bet
  std::vector<variant::Deal> Deal;   // dealt when the street begins
  std::optional<variant::Draw> Draw; // the draw after the street's betting
  FirstToAct First;
  bool BringIn = false;  // the street opens with the bring-in

  bool operator==(const Street&) const = default;
};

struct Spec {
  std::string ID;    // game code, "nlhe"
  std::string Name;  // display name, "No-Limit Hold'em"
  variant::Family Family;
  eval::Game Showdown;  // the evaluator game that ranks the hands
  variant::Betting Betting;
  ForcedBets Forced;
  std::vector<variant::Deal> InitialDeal;  // dealt in order before the first street
  std::vector<Street> Streets;              // played in order
  // The highest card a qualifying low may hold (8 in hi/lo games, else 0).
  // Which lows qualify is the evaluator game's business.
  cards::Rank LowQualifier;

  // The first problem found, in a fixed order of checks; success when valid.
  base::Result<void> Validate() const;
  // A deep copy: changing it never changes this spec.
  Spec Clone() const;

  bool operator==(const Spec&) const = default;
};

// Every Validate failure is recognisable as this error with Is().
inline const base::Error kInvalidSpec = base::Error::Fixed("variant: invalid game definition");

}  // namespace cardora::variant
