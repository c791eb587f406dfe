// The plain value records through which the table-driven bots see a hand.
// The session's bot driver fills one for the seat that must act; the bot
// copies what it needs and never writes back.
//
// Integers are chip amounts in table units or 0-based table seats.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "bot/style.h"
#include "cards/cards.h"
#include "hand/events.h"
#include "hand/pots.h"
#include "hand/round.h"

namespace cardora::bot {

// The first betting round of hold'em or Omaha.
struct PreflopSituation {
  bot::Archetype Archetype;                 // the acting bot's
  std::string Variant;                      // game id; "nlhe", "lhe" and "plo" get table play
  int64_t Seat = 0;                         // the acting seat
  int64_t Button = 0;                       // the hand's button seat
  int64_t TableSize = 0;                    // seats at the table
  int64_t BigBlind = 0;                     // <= 0 disables the preflop and push/fold tables
  std::vector<int64_t> Players;             // dealt-in seats, any order
  std::vector<cards::Card> Hole;            // 2 in hold'em, 4 in "plo"
  std::vector<hand::ActionTaken> Actions;   // first-round betting actions, oldest first; no forced bets
  hand::Legal Legal;                        // the acting seat's options
};

// A push-or-fold tournament table's first round.
struct PushFoldSituation : PreflopSituation {
  std::map<int64_t, int64_t> StartStacks;  // seat -> stack before the forced bets
  int64_t SmallBlind = 0;
  int64_t Ante = 0;                        // the table is used only when 0
};

// Another seat still in the hand.
struct Opponent {
  int64_t Seat = 0;
  int64_t Stack = 0;      // chips behind
  int64_t Committed = 0;  // its bet on the current street
  bot::Archetype Archetype;  // 0 for a human
};

struct RazzOpponent : Opponent {
  std::vector<cards::Card> Up;  // its up cards in deal order
};

// A betting action after the first round.
struct StreetAction : hand::ActionTaken {
  int64_t BoardCount = 0;     // board size on its street: 3, 4 or 5
  int64_t PotBefore = 0;      // chips in the pot just before it
  bool Continuation = false;  // worked out by the bot itself; callers leave it false
};

// A razz betting action with its street (3..7).
struct RazzAction : hand::ActionTaken {
  int64_t Street = 0;
};

// The later betting rounds of hold'em or Omaha.
struct PostflopSituation : PreflopSituation {
  std::vector<cards::Card> Board;                 // 3, 4 or 5 cards
  std::vector<Opponent> Opponents;                // every other seat still in, all-in ones included
  std::vector<StreetAction> History;              // actions after the first round, oldest first
  std::vector<hand::Contribution> Contributions;  // one per dealt-in seat
  int64_t Pot = 0;                                // all chips in the middle
  int64_t Committed = 0;                          // the acting seat's bet on this street
  int64_t Stack = 0;                              // the acting seat's chips behind
  bool InPosition = false;                        // no opponent with chips acts after us this street
};

// Every betting round of razz.
struct RazzSituation {
  int64_t Seat = 0;
  int64_t Street = 0;                             // 3..7
  int64_t Pot = 0;
  int64_t Stack = 0;
  std::vector<cards::Card> Cards;                 // all own cards, down and up
  std::vector<cards::Card> Up;                    // own up cards in deal order
  std::vector<cards::Card> Public;                // every face-up card of the hand (dead)
  std::vector<RazzOpponent> Opponents;
  std::vector<RazzAction> Actions;                // every betting action so far
  std::vector<hand::Contribution> Contributions;
  hand::Legal Legal;
  bot::Archetype Archetype;
};

}  // namespace cardora::bot
