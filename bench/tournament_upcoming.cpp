// The home page's upcoming weekly tournaments.
//
// BM_UpcomingSelect/500: the selection among 500 tournaments held by the
// manager (three in four registering weekly "mtt" occurrences, the rest
// sit-and-gos), with its labels; the mutex is held for the copying part only,
// so the whole call bounds the hold (target: 50 µs).
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "floor/table_manager.h"
#include "harness/ticker.h"
#include "store/store.h"
#include "store_fixture.h"
#include "tournament/manager.h"
#include "tournament/upcoming_weekly.h"
#include "variant/registry.h"

namespace {

using namespace cardora;
using namespace cardora::benchfixture;

// Builds record i from its index alone, so each run gets the same mix. With i from 0 to 499, 125
// records are "sng" and 375 are "mtt" with a weekly slot.
tournament::SNGTournament upcomingBenchRecord(int64_t i, base::Time now) {
  tournament::SNGTournament t;
  t.ID = fmt::format("upcoming-{}", i);
  // Names repeat every 37 records, while the ID and the weekly slot stay distinct for each i.
  t.Name = fmt::format("Weekly {}", i % 37);
  t.Game = i % 3 == 0 ? "razz" : "nlhe";
  t.Kind = i % 4 == 0 ? "sng" : "mtt";
  t.MaxPlayers = i % 4 == 0 ? 6 : 0;
  if (i % 4 != 0) t.WeeklySlot = fmt::format("slot-{}", i);
  t.Status = std::string(tournament::kRegistering);
  t.Config.Entry = 1000 + i;
  t.Config.StartingChips = 1500;
  t.Config.Payouts = {60, 40};
  t.Config.Levels = {{10, 20}, {15, 30}};
  t.Guarantee = i % 2 == 0 ? 50000 : 0;
  // Start times are 17 minutes apart and all after now: i = 0 starts in 1 minute, i = 499 in 8,484
  // minutes, nearly six days. The remainder by 600 would repeat times only from i = 600 on.
  t.ScheduledAt = now + std::chrono::minutes(17 * (i % 600) + 1);
  return t;
}

void BM_UpcomingSelect(benchmark::State& state) {
  const std::string dir = tempDir();
  auto opened = store::Store::Open(dir + "/club.db");
  if (!opened) return state.SkipWithError("open");
  const base::Time now = base::Time::Date(2026, 12, 1, 12, 0, 0);
  auto clock = std::make_shared<base::ManualClock>(now);
  harness::Ticker ticker(harness::Ticker::Options{.Clock = clock, .Threads = false});
  config::Config conf;
  conf.Provisioning.Games = {"nlhe"};
  conf.Provisioning.Stakes = {1};
  floor::TableHooks hooks;
  hooks.ticker = &ticker;
  hooks.log = [](const std::string&) {};
  auto tables = floor::newTables(variant::BuiltinRegistry(), **opened, conf, clock,
                                 std::make_unique<floor::SharedRng>(1, 2), std::move(hooks));
  if (!tables) return state.SkipWithError(tables.error().message().c_str());
  {
    // This block ends the manager's life before the tables and the store it was built on are reset
    // below.
    auto manager = tournament::TournamentManager::New(**tables, clock);
    if (!manager) return state.SkipWithError(manager.error().message().c_str());
    {
      // The lock covers the saves only and is released before the timed loop, because the
      // selection takes the manager's mutex itself.
      auto lock = (*manager)->lock();
      for (int64_t i = 0; i < state.range(0); ++i) {
        // The records have no players, so no money rows go with the save.
        if (auto saved = (*manager)->save(upcomingBenchRecord(i, now), {}); !saved) {
          return state.SkipWithError(saved.error().message().c_str());
        }
      }
    }
    // The manual clock is never advanced and now is fixed, so each iteration selects from the same
    // state.
    for (auto _ : state) {
      auto list = tournament::UpcomingWeeklyTournaments(manager->get(), now);
      benchmark::DoNotOptimize(list);
    }
  }
  // The tables were given a reference to the store, so they go first; the directory is removed
  // once the store is closed.
  tables->reset();
  opened->reset();
  std::filesystem::remove_all(dir);
}
BENCHMARK(BM_UpcomingSelect)->Arg(500)->Unit(benchmark::kMicrosecond);

}  // namespace
