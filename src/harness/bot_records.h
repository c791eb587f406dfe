// The pieces of the bot driver's decision records that depend only on the
// hand's public record: the walk of the event log, street numbers, position
// and the push/fold rule.
#pragma once

#include <cstdint>
#include <map>
#include <span>
#include <string_view>
#include <vector>

#include "bot/records.h"
#include "hand/events.h"
#include "hand/hand.h"
#include "hand/snapshot.h"

namespace cardora::harness {

// One pass over a hold'em or Omaha hand's events: the first-round actions
// (before any board), then every later action with the board size of its
// street and the chips in the pot just before it (forced bets and every
// earlier action's amount; uncalled bets are not taken back).
struct HandWalk {
  std::vector<hand::ActionTaken> FirstRound;
  std::vector<bot::StreetAction> Streets;
};
HandWalk WalkHand(std::span<const hand::Event> events);

// "3rd" .. "7th" -> 3 .. 7: the name without its trailing r, d, t and h
// letters read as a decimal number; 0 when that is not a number.
int64_t StreetNumber(std::string_view name);

// Every betting action of a razz hand with the street it was taken on
// (street 3 until the first street event).
std::vector<bot::RazzAction> RazzActions(std::span<const hand::Event> events);

// Whether no opponent with chips behind acts after the actor: distances from
// the button run 1 (the seat after it) .. seats (the button itself).
bool InPosition(int64_t actor, int64_t button, int64_t seats, std::span<const bot::Opponent> opponents);

// The push/fold table plays a decision only in a tournament that asks for
// it, in "nlhe", preflop, and while no seat left out of the hand has chips.
bool PushFoldApplies(bool planPushFold, std::string_view game, std::string_view street, const hand::Snapshot& snap);

// The push/fold record's start stacks: for every seat dealt in, its chips in
// the hand (earlier streets and the running round) plus its chips behind in
// the public snapshot, that is its stack before the hand took any; an all-in
// blind starts with its blind.
std::map<int64_t, int64_t> StartStacks(const hand::Hand& h, const hand::Snapshot& snap);

}  // namespace cardora::harness
