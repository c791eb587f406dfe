// Replay records of a realistic hand: six seats, 49 steps (blinds, deal, four
// betting rounds, showdown, rake, award), each step a full observer view.
// Figures: time per hand to encode and to decode, and the stored bytes per
// replay ("stored_bytes"). Argument 0: views as the replay builder makes them
// (about 3 KiB, empty log); 1: views that also carry a table log growing by
// one line per step (about 4.6 KiB), as live table views do.
#include <benchmark/benchmark.h>

#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "history/replay.h"

namespace {

using nlohmann::ordered_json;
using cardora::history::ReplayFrame;

const char* const kNames[6] = {"Ann", "BobTheBuilder", "Cyrus", "Dana_77", "Eve", "Frankie"};

ordered_json Seat(int i) {
  return {{"seat", i},           {"name", kNames[i]},      {"stack", 2000 + 137 * i},  {"committed", 0},
          {"folded", false},     {"allIn", false},         {"empty", false},           {"reserved", false},
          {"sittingOut", false}, {"sitOutPending", false}, {"sitOutNextBigBlind", false},
          {"waitingForBlind", false}, {"busted", false},   {"isButton", i == 2},      {"isYou", false},
          {"isBot", i % 3 == 1}, {"onClock", false},       {"holeCount", 0},           {"hole", ordered_json::array()},
          {"up", ordered_json::array()}, {"lastAction", ""}, {"win", 0}};
}

ordered_json StartView() {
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
// actions each, a showdown and the awards.
std::vector<ReplayFrame> Hand(bool with_log) {
  std::vector<ReplayFrame> frames;
  ordered_json v = StartView();
  if (with_log) {
    for (int i = 0; i < 20; ++i) v["log"].push_back("Dealer: Cyrus wins 1250 from the main pot (" + std::to_string(i) + ")");
    v["logStart"] = 181;
  }
  std::map<int, std::vector<std::string>> hidden;
  const char* const kDeck[] = {"As", "Kd", "7c", "7h", "Qs", "Jd", "Tc", "9h", "8s", "2d", "3c", "4h",
                               "5s", "6d", "Ac", "Kh", "2s", "9d", "Th", "Jc"};
  int next_card = 0;
  auto emit = [&](const std::string& label, int to_act) {
    if (with_log) v["log"].push_back("Dealer: " + label);
    v["toAct"] = to_act;
    for (int i = 0; i < 6; ++i) v["seats"][i]["onClock"] = i == to_act;
    frames.push_back({.Label = label, .View = v.dump(), .Private = hidden});
  };
  auto act = [&](int seat, const std::string& what, int amount, int flash_id) {
    auto& s = v["seats"][seat];
    s["stack"] = s["stack"].get<int>() - amount;
    s["committed"] = s["committed"].get<int>() + amount;
    v["pot"] = v["pot"].get<int>() + amount;
    s["lastAction"] = what;
    s["actionFlash"] = {{"id", "1048576:" + std::to_string(flash_id)}, {"label", what}, {"untilMs", 1700}};
    if (what == "folds") {
      s["folded"] = true;
      s["holeCount"] = 0;
    }
    emit(std::string(kNames[seat]) + " " + what, (seat + 1) % 6);
  };
  auto collect = [&] {
    for (auto& s : v["seats"]) s["committed"] = 0;
    v["collectedPot"] = v["pot"];
  };

  emit("Hand starts", -1);
  act(3, "posts the small blind of 10", 10, 1);
  act(4, "posts the big blind of 20", 20, 2);
  for (int round = 0; round < 2; ++round) {
    for (int i = 0; i < 6; ++i) {
      int seat = (3 + i) % 6;
      hidden[seat].push_back(kDeck[next_card++ % 20]);
      v["seats"][seat]["holeCount"] = static_cast<int>(hidden[seat].size());
    }
  }
  emit("Cards dealt", 5);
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
    emit(std::string(streets[street]), 4);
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
  }
  collect();
  v["phase"] = "showdown";
  v["showdown"] = true;
  emit("Showdown", -1);
  v["rake"] = 150;
  v["pot"] = v["pot"].get<int>() - 150;
  v["pots"] = ordered_json::array({{{"amount", v["pot"]}}});
  emit("Rake taken: 150", -1);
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

void SetCounters(benchmark::State& state, const std::vector<ReplayFrame>& frames, size_t stored) {
  size_t view_bytes = 0;
  for (const ReplayFrame& f : frames) view_bytes += f.View.size();
  state.counters["frames"] = static_cast<double>(frames.size());
  state.counters["view_bytes_avg"] = static_cast<double>(view_bytes) / static_cast<double>(frames.size());
  state.counters["stored_bytes"] = static_cast<double>(stored);
}

// Argument 0: views as the replay builds them (empty log); 1: views that also
// carry a growing table log, as live table views do.
void BM_EncodeReplay_SixSeatHand(benchmark::State& state) {
  const std::vector<ReplayFrame> frames = Hand(state.range(0) == 1);
  size_t stored = 0;
  for (auto _ : state) {
    auto record = cardora::history::EncodeReplay(frames);
    if (!record) {
      state.SkipWithError(record.error().message().c_str());
      return;
    }
    stored = record->size();
    benchmark::DoNotOptimize(record);
  }
  SetCounters(state, frames, stored);
}
BENCHMARK(BM_EncodeReplay_SixSeatHand)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_DecodeReplay_SixSeatHand(benchmark::State& state) {
  const std::vector<ReplayFrame> frames = Hand(state.range(0) == 1);
  auto record = cardora::history::EncodeReplay(frames);
  if (!record) {
    state.SkipWithError(record.error().message().c_str());
    return;
  }
  for (auto _ : state) {
    auto back = cardora::history::DecodeReplay(*record);
    if (!back || back->size() != frames.size()) {
      state.SkipWithError("decode failed");
      return;
    }
    benchmark::DoNotOptimize(back);
  }
  SetCounters(state, frames, record->size());
}
BENCHMARK(BM_DecodeReplay_SixSeatHand)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace
