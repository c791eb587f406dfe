// Preflop decisions from the built-in strategy table, and loading the table.
#include <benchmark/benchmark.h>

#include "bot/bot.h"
#include "bot/preflop.h"

using namespace cardora;

namespace {

// The button (seat 3) opens to 250 and the small blind folds, which leaves the decision to seat 5
// in the big blind.
bot::PreflopSituation facingOpen(std::string_view variant, std::string_view hole) {
  bot::PreflopSituation s;
  s.Variant = std::string(variant);
  s.Seat = 5;
  s.Button = 3;
  s.TableSize = 6;
  s.BigBlind = 100;
  s.Players = {0, 1, 2, 3, 4, 5};
  s.Hole = cards::ParseList(hole).value();
  auto act = [](int64_t seat, const char* kind, int64_t to) {
    hand::ActionTaken a;
    a.Seat = seat;
    a.Kind = kind;
    a.To = to;
    return a;
  };
  s.Actions = {act(0, "fold", 0), act(1, "fold", 0), act(2, "fold", 0), act(3, "raise", 250), act(4, "fold", 0)};
  s.Legal.CanFold = true;
  s.Legal.CanCall = true;
  // The big blind already has 100 in, so calling 250 costs 150.
  s.Legal.Call = 150;
  s.Legal.CanRaise = true;
  // The open raised the bet by 150 over the blind, so the least reraise is to 250 + 150 = 400.
  s.Legal.RaiseMin = 400;
  s.Legal.RaiseMax = 10000;
  return s;
}

void BM_Preflop_Lookup(benchmark::State& state, const char* variant, const char* hole) {
  bot::LoadBuiltInTables();
  auto s = facingOpen(variant, hole);
  base::Pcg rng(1, 2);
  for (auto _ : state) benchmark::DoNotOptimize(bot::Preflop(rng, s));
}
BENCHMARK_CAPTURE(BM_Preflop_Lookup, nlhe, "nlhe", "Ah Qd");
BENCHMARK_CAPTURE(BM_Preflop_Lookup, plo, "plo", "Ah Qd Jh Tc");

void BM_LoadPreflopTable(benchmark::State& state) {
  // Calls the parser directly, so each pass parses the built-in JSON again.
  for (auto _ : state) benchmark::DoNotOptimize(bot::parsePreflopTable(bot::builtInPreflopJSON()));
}
BENCHMARK(BM_LoadPreflopTable)->Unit(benchmark::kMillisecond);

}  // namespace
