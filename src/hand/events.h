// The hand's event log: one record per fact, in the order the facts occurred.
//
// Cards never appear as card values: a card is named by its deck position, its
// 0-based index in the hand's first shuffled deck (ShuffleAt with at = 0), so
// positions stay unique also after a draw game reshuffles its muck. Bet, raise
// and call amounts are street totals ("To"); the chips actually moved are
// reported beside them.
//
// An Event is one of the 14 records; consumers tell them apart by type
// (std::get_if / std::visit), never by parsing.
//
// Stored form: one JSON array in log order, each element the record's object
// and nothing else (no type tag). Keys are the field names in declaration
// order; "Runout" is left out when 0; an empty list is written as null; the
// Reveal is deck's own JSON object. A stored record's kind is told by its set
// of keys, and the 14 key sets are distinct.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/error.h"
#include "deck/deck.h"

namespace cardora::hand {

// Where a dealt card goes: "hole" (face down to a seat), "up" (face up to a
// seat), "board" (the community board).
using Place = std::string;
// A betting move: "fold", "check", "call", "bet", "raise".
using ActionKind = std::string;

struct HandStarted {
  static constexpr std::string_view kType = "hand_started";
  std::string HandID;
  std::string TableID;
  std::string VariantID;  // the game code (Spec.ID)
  int64_t Button = 0;
  std::string ShuffleCommit;  // the seed's commitment, 64 hex characters

  std::string_view Type() const { return kType; }
  bool operator==(const HandStarted&) const = default;
};

struct ForcedBetPosted {
  static constexpr std::string_view kType = "forced_bet_posted";
  int64_t Seat = 0;
  // "ante", "small_blind", "big_blind", "dead_blind", "missed_blind", "bring_in"
  std::string Kind;
  int64_t Amount = 0;  // chips posted
  bool AllIn = false;  // the post left the seat without chips

  std::string_view Type() const { return kType; }
  bool operator==(const ForcedBetPosted&) const = default;
};

struct Burned {
  static constexpr std::string_view kType = "burned";
  int64_t Deck = 0;

  std::string_view Type() const { return kType; }
  bool operator==(const Burned&) const = default;
};

struct Dealt {
  static constexpr std::string_view kType = "dealt";
  int64_t Runout = 0;  // 0: the only board; 1 or 2: a run-it-twice runout
  int64_t Seat = 0;    // -1 for a board card
  hand::Place Place;
  int64_t Slot = 0;  // index in the seat's hole list, up list or the board
  int64_t Deck = 0;

  std::string_view Type() const { return kType; }
  bool operator==(const Dealt&) const = default;
};

struct StreetAdvanced {
  static constexpr std::string_view kType = "street_advanced";
  int64_t Runout = 0;
  int64_t Index = 0;  // the street's index in the game's street list
  std::string Name;

  std::string_view Type() const { return kType; }
  bool operator==(const StreetAdvanced&) const = default;
};

struct ActionTaken {
  static constexpr std::string_view kType = "action_taken";
  int64_t Seat = 0;
  ActionKind Kind;
  int64_t To = 0;          // the seat's total bet on this street after the action
  int64_t Amount = 0;      // chips the action added
  bool AllIn = false;
  bool Auto = false;       // taken by the system on the player's behalf
  bool FullRaise = false;  // at least a full raise
  bool Reopened = false;   // reopened the betting
  bool Completed = false;  // completed a bring-in or short bet to the full bet

  std::string_view Type() const { return kType; }
  bool operator==(const ActionTaken&) const = default;
};

struct Drew {
  static constexpr std::string_view kType = "drew";
  int64_t Seat = 0;
  int64_t Count = 0;     // cards discarded
  int64_t Replaced = 0;  // cards received; below Count only when the deck ran out

  std::string_view Type() const { return kType; }
  bool operator==(const Drew&) const = default;
};

struct CardRevealed {
  static constexpr std::string_view kType = "card_revealed";
  int64_t Seat = 0;
  int64_t Slot = 0;  // index in the seat's hole list
  int64_t Deck = 0;

  std::string_view Type() const { return kType; }
  bool operator==(const CardRevealed&) const = default;
};

struct UncalledReturned {
  static constexpr std::string_view kType = "uncalled_returned";
  int64_t Seat = 0;
  int64_t Amount = 0;

  std::string_view Type() const { return kType; }
  bool operator==(const UncalledReturned&) const = default;
};

struct PotAwarded {
  static constexpr std::string_view kType = "pot_awarded";
  int64_t Runout = 0;
  int64_t PotIndex = 0;  // index in the hand's pot list
  int64_t Seat = 0;
  int64_t Amount = 0;
  std::string Pot;    // "main" or "side"
  std::string Kind;   // "uncontested", "high", "low", "scoop"
  std::string Label;  // the winner's hand description; empty when uncontested

  std::string_view Type() const { return kType; }
  bool operator==(const PotAwarded&) const = default;
};

struct RakeTaken {
  static constexpr std::string_view kType = "rake_taken";
  int64_t Amount = 0;                  // total rake
  std::vector<int64_t> Paid;           // rake charged to each seat, by seat index
  std::vector<int64_t> Contributions;  // chips each seat put in, by seat index
  std::vector<int64_t> Pots;           // rake taken from each pot, by pot index

  std::string_view Type() const { return kType; }
  bool operator==(const RakeTaken&) const = default;
};

struct ShownHand {
  int64_t Seat = 0;
  std::string HighLabel;
  std::vector<int64_t> HighDeck;  // deck positions of the best high cards
  std::string LowLabel;           // empty without a qualifying low
  std::vector<int64_t> LowDeck;   // empty (null in JSON) without a low

  bool operator==(const ShownHand&) const = default;
};

struct Shown {
  static constexpr std::string_view kType = "shown";
  int64_t Runout = 0;
  std::vector<ShownHand> Hands;  // in the order the hands were shown
  std::vector<int64_t> Mucked;   // seats that reached the showdown and did not show

  std::string_view Type() const { return kType; }
  bool operator==(const Shown&) const = default;
};

struct RunoutsStarted {
  static constexpr std::string_view kType = "runouts_started";
  int64_t Count = 0;            // number of runouts, 2
  int64_t Shared = 0;  // how many board cards both runouts share
  std::vector<int64_t> Seats;   // seats still in the hand

  std::string_view Type() const { return kType; }
  bool operator==(const RunoutsStarted&) const = default;
};

struct HandEnded {
  static constexpr std::string_view kType = "hand_ended";
  int64_t Pots = 0;             // number of pots
  std::vector<int64_t> Stacks;  // every seat's stack at the end, by seat index
  deck::Reveal Reveal;

  std::string_view Type() const { return kType; }
  bool operator==(const HandEnded&) const = default;
};

using Event = std::variant<HandStarted, ForcedBetPosted, Burned, Dealt, StreetAdvanced, ActionTaken, Drew,
                           CardRevealed, UncalledReturned, PotAwarded, RakeTaken, Shown, RunoutsStarted, HandEnded>;

// The record's type text ("hand_started", ...).
std::string_view EventType(const Event& event);

// Reading a stored log fails with errors wrapping this one.
inline const base::Error kBadEventLog = base::Error::Fixed("hand: bad event log");

// The stored JSON of one record, and of a whole log (an array in log order).
nlohmann::ordered_json EventJSON(const Event& event);
nlohmann::ordered_json EventsJSON(std::span<const Event> events);
// The stored text of a log; never throws (invalid UTF-8 is replaced).
std::string EncodeEvents(std::span<const Event> events);

// Reads records back, telling each kind by its exact set of keys.
base::Result<Event> EventFromJSON(const nlohmann::ordered_json& j);
base::Result<std::vector<Event>> EventsFromJSON(const nlohmann::ordered_json& j);
base::Result<std::vector<Event>> DecodeEvents(std::string_view text);

}  // namespace cardora::hand
