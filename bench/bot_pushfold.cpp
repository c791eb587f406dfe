// The push/fold lookup and loading the shipped table.
#include <benchmark/benchmark.h>

#include <malloc.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "bot/bot.h"
#include "bot/preflop.h"
#include "bot/pushfold.h"

using namespace cardora;

namespace {

// Anonymous resident memory in bytes (Linux "RssAnon"): the heap and other
// private pages, without the program's own file pages that reading the
// compressed table faults in.
double residentBytes() {
  std::ifstream in("/proc/self/status");
  std::string key;
  double kb = 0;
  while (in >> key) {
    if (key == "RssAnon:") {
      in >> kb;
      break;
    }
    std::getline(in, key);
  }
  return kb * 1024;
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

// The anonymous resident growth of a forked child that loads one table and keeps it,
// with freed memory handed back to the system before both readings; -1 on
// failure.
double residentGrowthMB() {
  int fds[2];
  if (pipe(fds) != 0) return -1;
  const pid_t pid = fork();
  if (pid == 0) {
    malloc_trim(0);
    const double before = residentBytes();
    auto kept = bot::parsePushFoldTable(bot::builtInPushFoldGzip());
    malloc_trim(0);
    double mb = kept ? (residentBytes() - before) / (1024.0 * 1024.0) : -1;
    benchmark::DoNotOptimize(kept);
    if (write(fds[1], &mb, sizeof mb) != sizeof mb) _exit(1);
    _exit(0);
  }
  close(fds[1]);
  double mb = -1;
  if (pid < 0 || read(fds[0], &mb, sizeof mb) != sizeof mb) mb = -1;
  close(fds[0]);
  if (pid > 0) waitpid(pid, nullptr, 0);
  return mb;
}

// Parsing the shipped table from its compressed text; "resident_MB" is the
// growth of a fresh child's resident set while one table stays loaded.
void BM_LoadPushFold(benchmark::State& state) {
  auto kept = bot::parsePushFoldTable(bot::builtInPushFoldGzip());
  if (!kept) {
    state.SkipWithError("table does not load");
    return;
  }
  for (auto _ : state) {
    auto t = bot::parsePushFoldTable(bot::builtInPushFoldGzip());
    benchmark::DoNotOptimize(t);
  }
  state.counters["resident_MB"] = residentGrowthMB();
  state.counters["policy_MB"] = static_cast<double>(kept->Policies.capacity()) / (1024.0 * 1024.0);
}
BENCHMARK(BM_LoadPushFold)->Unit(benchmark::kMillisecond);

}  // namespace
