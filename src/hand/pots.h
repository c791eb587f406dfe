// Pots and awards: how the chips every seat put into a hand are cut into a
// main pot and side pots, how an uncalled top bet is found, and how a pot (or
// half of one) is split among tied winners with the odd chips placed by seat.
//
// All functions are pure: they take lists and return new ones. Amounts are
// whole chips (cents at real-money tables). Contributions list every table
// seat in seat order. BuildPots gives the final pots of a hand; LivePots the
// pots of a hand still running, cut only at all-in levels. Result is the
// record of a finished hand.
#pragma once

#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <vector>

#include "cards/cards.h"
#include "deck/deck.h"
#include "eval/eval.h"

namespace cardora::hand {

// One seat's input to the pot builders.
struct Contribution {
  int64_t Seat = 0;
  int64_t Amount = 0;     // chips put into the hand so far, all streets
  bool Eligible = false;  // dealt in and not folded: may win

  friend bool operator==(const Contribution&, const Contribution&) = default;
};

inline constexpr const char* kPotMain = "main";
inline constexpr const char* kPotSide = "side";

// A main or side pot.
struct Pot {
  std::string Kind;               // "main" for the first pot, "side" after it
  int64_t Amount = 0;
  std::vector<int64_t> Eligible;  // seats that can win it, in seat order

  bool CanWin(int64_t seat) const;

  friend bool operator==(const Pot&, const Pot&) = default;
};

// One payment out of one pot to one seat.
struct Award {
  int64_t Runout = 0;  // 1 or 2 when the hand was run twice, else 0
  int64_t Seat = 0;
  int64_t Amount = 0;
  int64_t Pot = 0;     // the pot's index in the pot list
  std::string Kind;    // "uncontested", "high", "low" or "scoop"
  std::string Label;   // the winning hand's description, or "uncontested"

  friend bool operator==(const Award&, const Award&) = default;
};

// The outcome of a finished hand. Pots are as built, before the rake; the
// awards add up to the pots after rake.
struct Result {
  std::vector<std::vector<cards::Card>> Boards;               // both boards of a hand run twice
  std::vector<std::map<int64_t, eval::Evaluation>> RunoutEvals;  // per runout, every live seat
  int64_t Rake = 0;
  std::vector<int64_t> RakePaid;       // per seat
  std::vector<int64_t> Contributions;  // per seat, after the uncalled excess was returned
  std::vector<int64_t> PotRake;        // per pot
  std::vector<hand::Pot> Pots;
  std::vector<Award> Awards;           // in payment order
  std::vector<int64_t> Stacks;         // per seat, after the hand
  bool Showdown = false;
  bool Uncontested = false;
  std::map<int64_t, eval::Evaluation> Evals;  // showdown evaluations (first runout when run twice)
  deck::Reveal Reveal;

  // Stacks[i] - starting[i] for every seat below the length of starting; 0
  // for seats beyond it. As long as Stacks.
  std::vector<int64_t> Net(std::span<const int64_t> starting) const;
};

// The top contributor's unmatched excess; Seat -1 and Amount 0 when none.
struct UncalledBet {
  int64_t Seat = -1;
  int64_t Amount = 0;

  friend bool operator==(const UncalledBet&, const UncalledBet&) = default;
};

// The final pots of a hand. Levels are the distinct positive amounts; a new
// side pot starts only where the set of possible winners changes, and chips
// of folded seats above every eligible level join the pot below.
std::vector<Pot> BuildPots(std::span<const Contribution> contributions);

// The pots of a running hand: only all-in amounts of eligible seats cut the
// pot (allIn holds one flag per seat; seats beyond it count as not all-in).
std::vector<Pot> LivePots(std::span<const Contribution> contributions, const std::vector<bool>& allIn);

// The excess of the single top contributor over the second one (every
// contribution counts, folded or not); none on a tie or a single contributor.
UncalledBet Uncalled(std::span<const Contribution> contributions);

// Equal split of amount among winners; the amount mod count odd chips go one
// each to the winners nearest clockwise from seat first (first itself counts
// as nearest). Empty for no winners or a negative amount.
std::map<int64_t, int64_t> SplitAward(int64_t amount, std::span<const int64_t> winners, int64_t first,
                                      int64_t tableSize);

// The sum of the pots' amounts.
int64_t Total(std::span<const Pot> pots);

// How far clockwise seat sits from first (first itself is 0); 0 when the
// table size is not positive.
int64_t Clockwise(int64_t seat, int64_t first, int64_t tableSize);

}  // namespace cardora::hand
