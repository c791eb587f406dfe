// The replay frames of a realistic six-seat hold'em hand, shared by the
// replay record benchmarks and the replay viewer's filter: 49 steps (blinds,
// deal, four betting rounds, showdown, rake, award), each step a full
// observer view with every seat's hole cards kept apart.
#pragma once

#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "history/replay.h"

namespace cardora::bench::sixseat {

using nlohmann::ordered_json;
using cardora::history::ReplayFrame;

inline const char* const kNames[6] = {"Ann", "BobTheBuilder", "Cyrus", "Dana_77", "Eve", "Frankie"};

// Hole cards never enter the view: "hole" stays empty and only "holeCount" changes, while the
// cards travel in the frame's private map. The bots are seats 1 and 4, where i % 3 is 1.
inline ordered_json Seat(int i) {
  return {{"seat", i},           {"name", kNames[i]},      {"stack", 2000 + 137 * i},  {"committed", 0},
          {"folded", false},     {"allIn", false},         {"empty", false},           {"reserved", false},
          {"sittingOut", false}, {"sitOutPending", false}, {"sitOutNextBigBlind", false},
          {"waitingForBlind", false}, {"busted", false},   {"isButton", i == 2},      {"isYou", false},
          {"isBot", i % 3 == 1}, {"onClock", false},       {"holeCount", 0},           {"hole", ordered_json::array()},
          {"up", ordered_json::array()}, {"lastAction", ""}, {"win", 0}};
}

// ordered_json keeps keys in the order they are added, so this order is the one in the dumped
// frames. A "toAct" of -1 leaves no seat on the clock.
inline ordered_json StartView() {
  ordered_json v;
  v["tournament"] = false;
  v["runItTwice"] = false;
  v["runItTwiceSupported"] = true;
  v["seq"] = 0;
  v["nowMs"] = 0;
  v["handId"] = "1048576";
  v["handNumber"] = 312;
  v["game"] = "nlhe";
  v["gameName"] = "No-Limit Hold'em";
  v["nextGame"] = "nlhe";
  v["nextName"] = "No-Limit Hold'em";
  v["rotation"] = "";
  v["rotationAt"] = 0;
  v["rotationOf"] = 0;
  v["street"] = "";
  v["phase"] = "betting";
  v["button"] = 2;
  v["layout"] = 6;
  v["you"] = -1;
  v["stakes"] = {{"smallBlind", 10}, {"bigBlind", 20}, {"ante", 0}, {"bringIn", 0},
                 {"smallBet", 20},   {"bigBet", 40},   {"fixedLimit", false}};
  v["board"] = ordered_json::array();
  v["pot"] = 0;
  v["collectedPot"] = 0;
  v["seats"] = ordered_json::array();
  for (int i = 0; i < 6; ++i) v["seats"].push_back(Seat(i));
  v["autoPostBlinds"] = true;
  v["sitOutAllTables"] = false;
  v["sitOutAllNextBigBlind"] = false;
  v["toAct"] = -1;
  v["deadlineMs"] = 0;
  v["actionStartedMs"] = 0;
  v["actionDeadlineMs"] = 0;
  v["complete"] = false;
  v["showdown"] = false;
  v["log"] = ordered_json::array();
  v["logEpoch"] = "1048576";
  v["logStart"] = 0;
  v["messages"] = nullptr;
  return v;
}

// The frames of one hand: blinds, the deal, four betting rounds with a few
// actions each, a showdown and the awards; `extra_river` more raises and
// calls on the river add one frame each.
inline std::vector<ReplayFrame> Hand(bool with_log, int extra_river = 0) {
  std::vector<ReplayFrame> frames;
  ordered_json v = StartView();
  // Twenty older lines come first and every frame adds its own, so the views grow through the
  // hand: the first holds 21 lines, the 49th holds 69.
  if (with_log) {
    for (int i = 0; i < 20; ++i) v["log"].push_back("Dealer: Cyrus wins 1250 from the main pot (" + std::to_string(i) + ")");
    v["logStart"] = 181;
  }
  std::map<int, std::vector<std::string>> hidden;
  const char* const kDeck[] = {"As", "Kd", "7c", "7h", "Qs", "Jd", "Tc", "9h", "8s", "2d", "3c", "4h",
                               "5s", "6d", "Ac", "Kh", "2s", "9d", "Th", "Jc"};
  int next_card = 0;
  // Copies the view as text at this moment, so a change must be made before the call to show in
  // the frame. The label is logged first and so appears in its own frame.
  auto emit = [&](const std::string& label, int to_act) {
    if (with_log) v["log"].push_back("Dealer: " + label);
    v["toAct"] = to_act;
    for (int i = 0; i < 6; ++i) v["seats"][i]["onClock"] = i == to_act;
    frames.push_back({.Label = label, .View = v.dump(), .Private = hidden});
  };
  // The amount is what the seat adds now, not the total in the label: seat 3's "calls 60" passes
  // 50 because its blind of 10 is already in.
  auto act = [&](int seat, const std::string& what, int amount, int flash_id) {
    auto& s = v["seats"][seat];
    s["stack"] = s["stack"].get<int>() - amount;
    s["committed"] = s["committed"].get<int>() + amount;
    v["pot"] = v["pot"].get<int>() + amount;
    s["lastAction"] = what;
    s["actionFlash"] = {{"id", "1048576:" + std::to_string(flash_id)}, {"label", what}, {"untilMs", 1700}};
    // Only the count in the view is cleared; the folded seat's cards stay in the private map of
    // later frames.
    if (what == "folds") {
      s["folded"] = true;
      s["holeCount"] = 0;
    }
    emit(std::string(kNames[seat]) + " " + what, (seat + 1) % 6);
  };
  // Bets joined the pot as they were made, so this copies the pot and zeroes the seats' amounts;
  // adding those again would count them twice.
  auto collect = [&] {
    for (auto& s : v["seats"]) s["committed"] = 0;
    v["collectedPot"] = v["pot"];
  };

  emit("Hand starts", -1);
  act(3, "posts the small blind of 10", 10, 1);
  act(4, "posts the big blind of 20", 20, 2);
  // Two rounds starting at seat 3 use deck entries 0 to 11, which gives seat 3 As and Tc. No frame
  // is emitted until all twelve cards are out.
  for (int round = 0; round < 2; ++round) {
    for (int i = 0; i < 6; ++i) {
      int seat = (3 + i) % 6;
      hidden[seat].push_back(kDeck[next_card++ % 20]);
      v["seats"][seat]["holeCount"] = static_cast<int>(hidden[seat].size());
    }
  }
  emit("Cards dealt", 5);
  // The blinds took ids 1 and 2.
  int flash = 3;
  act(5, "raises to 60", 60, flash++);
  act(0, "calls 60", 60, flash++);
  act(1, "folds", 0, flash++);
  act(2, "calls 60", 60, flash++);
  act(3, "calls 60", 50, flash++);
  act(4, "raises to 200", 180, flash++);
  act(5, "calls 200", 140, flash++);
  act(0, "folds", 0, flash++);
  act(2, "calls 200", 140, flash++);
  act(3, "folds", 0, flash++);
  act(4, "raises to 600", 400, flash++);
  act(5, "raises to 1400", 1200, flash++);
  act(2, "calls 1400", 1200, flash++);
  act(4, "calls 1400", 800, flash++);
  const char* const streets[] = {"flop", "turn", "river"};
  for (int street = 0; street < 3; ++street) {
    collect();
    v["street"] = streets[street];
    for (auto& s : v["seats"]) {
      s["lastAction"] = "";
      s.erase("actionFlash");
    }
    // Emitted while the board is still the previous one; the frame after it brings the new cards.
    emit(std::string(streets[street]), 4);
    // Board cards come from entries 12 to 19, so none repeats a hole card. With next_card at 12
    // the flop takes entries 16, 17 and 18, the turn 19 and the river 12.
    for (int c = 0; c < (street == 0 ? 3 : 1); ++c) v["board"].push_back(kDeck[12 + next_card++ % 8]);
    std::string board = "Board:";
    for (auto& card : v["board"]) board += " " + card.get<std::string>();
    emit(board, 4);
    act(4, "checks", 0, flash++);
    act(5, "bets 300", 300, flash++);
    act(2, "calls 300", 300, flash++);
    act(4, "raises to 900", 900, flash++);
    act(5, "raises to 2400", 1800, flash++);
    act(2, "calls 2400", 2100, flash++);
    act(4, "calls 2400", 1500, flash++);
    if (street == 2) {
      const int order[3] = {5, 2, 4};
      // Seats 5, 2 and 4 take turns with labels of 2500, 2600, 2700 and so on, each adding 100
      // chips, so the hand has 49 + extra_river frames.
      for (int i = 0; i < extra_river; ++i) {
        const int raise_to = 2400 + 100 * (i + 1);
        act(order[i % 3], "raises to " + std::to_string(raise_to), 100, flash++);
      }
    }
  }
  collect();
  v["phase"] = "showdown";
  v["showdown"] = true;
  emit("Showdown", -1);
  v["rake"] = 150;
  // Subtracted before "pots" and the award read the pot: without extra raises it goes from 25020
  // to 24870.
  v["pot"] = v["pot"].get<int>() - 150;
  v["pots"] = ordered_json::array({{{"amount", v["pot"]}}});
  emit("Rake taken: 150", -1);
  // Read before the view's pot is zeroed, as the winner's stack and the label both need it.
  int pot = v["pot"].get<int>();
  v["seats"][5]["win"] = pot;
  v["seats"][5]["stack"] = v["seats"][5]["stack"].get<int>() + pot;
  v["pot"] = 0;
  v["collectedPot"] = 0;
  emit("Frankie wins " + std::to_string(pot) + " (high)", -1);
  v.erase("pots");
  v["complete"] = true;
  v["phase"] = "complete";
  emit("Hand complete", -1);
  return frames;
}

}  // namespace cardora::bench::sixseat
