// The push/fold lookup and loading the shipped table.
#include <benchmark/benchmark.h>

#include <fstream>
#include <string>

#include "bot/bot.h"
#include "bot/preflop.h"
#include "bot/pushfold.h"

using namespace cardora;

namespace {

// Resident set size in bytes (Linux).
double residentBytes() {
  std::ifstream in("/proc/self/statm");
  long pages = 0, resident = 0;
  in >> pages >> resident;
  return static_cast<double>(resident) * 4096;
}

// Six players, 8 big blinds around, the button facing a shove and a call.
bot::PushFoldSituation overcallSpot() {
  bot::PushFoldSituation s;
  s.Variant = "nlhe";
  s.TableSize = 6;
  s.Button = 3;
  s.BigBlind = 100;
  s.SmallBlind = 50;
  s.Players = {0, 1, 2, 3, 4, 5};
  for (int seat = 0; seat < 6; ++seat) s.StartStacks[seat] = 800 + 50 * seat;
  s.Seat = 3;
  hand::ActionTaken shove;
  shove.Seat = 0;
  shove.Kind = "raise";
  shove.To = 800;
  shove.AllIn = true;
  hand::ActionTaken fold;
  fold.Seat = 1;
  fold.Kind = "fold";
  hand::ActionTaken call;
  call.Seat = 2;
  call.Kind = "call";
  call.To = 800;
  s.Actions = {shove, fold, call};
  s.Hole = cards::ParseList("Ah Kd").value();
  s.Legal.CanFold = true;
  s.Legal.CanCall = true;
  s.Legal.Call = 800;
  return s;
}

void BM_PushFold6040(benchmark::State& state) {
  bot::LoadBuiltInTables();
  const auto s = overcallSpot();
  if (!bot::PushFold6040(s)) state.SkipWithError("spot not handled");
  for (auto _ : state) benchmark::DoNotOptimize(bot::PushFold6040(s));
}
BENCHMARK(BM_PushFold6040);

// Parsing the shipped table from its compressed text; "resident_MB" is the
// growth of the process's resident set while one table stays loaded.
void BM_LoadPushFold(benchmark::State& state) {
  const double before = residentBytes();
  auto kept = bot::parsePushFoldTable(bot::builtInPushFoldGzip());
  if (!kept) {
    state.SkipWithError("table does not load");
    return;
  }
  const double after = residentBytes();
  for (auto _ : state) {
    auto t = bot::parsePushFoldTable(bot::builtInPushFoldGzip());
    benchmark::DoNotOptimize(t);
  }
  state.counters["resident_MB"] = (after - before) / (1024.0 * 1024.0);
}
BENCHMARK(BM_LoadPushFold)->Unit(benchmark::kMillisecond);

}  // namespace
