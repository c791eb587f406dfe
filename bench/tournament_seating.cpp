// The pure tournament rules the coordinator runs every second.
//
// BM_PlanTournamentSeating/fresh/1000: the start's draw of 1,000 entrants at
// six seats (167 tables) from the system's cryptographic source (target:
// 1 ms). BM_PlanTournamentSeating/rebalance/1000: the next draw after one
// bust (target: 200 us). The working copy each draw is made on is not timed.
// BM_PrizeSlots/10000: the prize slots of a 10,000-player "mtt" (target:
// 100 us). BM_LateRegistrationOpen/1000: the late-registration test of a
// running 1,000-player "mtt" (target: 50 us).
#include <string>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "tournament/clock.h"
#include "tournament/draw_source.h"
#include "tournament/prizes.h"
#include "tournament/seat_draw.h"

namespace {

using namespace cardora;

const base::Time kBenchStart = base::Time::Date(2026, 12, 16, 12, 0, 0);

tournament::SNGTournament benchMTT(int64_t entrants) {
  tournament::SNGTournament t;
  t.ID = "bench";
  t.Game = "nlhe";
  t.Kind = "mtt";
  t.SeatsPerTable = 6;
  t.Status = "Running";
  t.StartsAt = kBenchStart;
  t.Config.Entry = 500;
  t.Config.LateRegMinutes = 60;
  t.PaidPlacesFirstTable = 3;
  t.PaidPlacesExtraTable = 1;
  t.Players.resize(static_cast<size_t>(entrants));
  for (int64_t i = 0; i < entrants; ++i) {
    auto& p = t.Players[static_cast<size_t>(i)];
    p.EntrantID = fmt::format("{:026}", i);
    p.AccountID = fmt::format("account-{}", i);
    p.Stack = 10'000;
    p.Bank = 60'000;
  }
  return t;
}

void BM_PlanTournamentSeating(benchmark::State& state, bool fresh) {
  tournament::SNGTournament start = benchMTT(state.range(0));
  if (!fresh) {
    tournament::SystemDrawSource source;
    if (!tournament::PlanTournamentSeating(start, true, source, kBenchStart)) {
      state.SkipWithError("fresh draw failed");
      return;
    }
    start.Players[17].Stack = 0;
    start.Players[17].Place = state.range(0);
  }
  for (auto _ : state) {
    state.PauseTiming();
    tournament::SNGTournament t = start;
    state.ResumeTiming();
    tournament::SystemDrawSource source;
    auto ok = tournament::PlanTournamentSeating(t, fresh, source, kBenchStart);
    if (!ok) {
      state.SkipWithError("draw failed");
      break;
    }
    benchmark::DoNotOptimize(t.Tables.data());
  }
}
BENCHMARK_CAPTURE(BM_PlanTournamentSeating, fresh, true)->Arg(1000)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_PlanTournamentSeating, rebalance, false)->Arg(1000)->Unit(benchmark::kMicrosecond);

void BM_PrizeSlots(benchmark::State& state) {
  const tournament::SNGTournament t = benchMTT(state.range(0));
  for (auto _ : state) {
    auto slots = tournament::PrizeSlotsForField(t, state.range(0));
    benchmark::DoNotOptimize(slots);
  }
}
BENCHMARK(BM_PrizeSlots)->Arg(10000)->Unit(benchmark::kMicrosecond);

void BM_LateRegistrationOpen(benchmark::State& state) {
  const tournament::SNGTournament t = benchMTT(state.range(0));
  const base::Time now = kBenchStart + std::chrono::minutes(30);
  for (auto _ : state) {
    bool open = tournament::LateRegistrationOpen(t, now);
    benchmark::DoNotOptimize(open);
  }
}
BENCHMARK(BM_LateRegistrationOpen)->Arg(1000)->Unit(benchmark::kMicrosecond);

}  // namespace
