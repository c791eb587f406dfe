// Live reconfiguration and the stop step of the table manager.
//
// BM_ApplyCashConfiguration/unchanged: a save whose cash sections and
// filters equal the live ones, over 200 running tables.
// BM_ApplyCashConfiguration/changed: the whole call, all of it under
// arrivalMu, over 200 running play-money tables (one per stakes level, a
// person seated at each so a retired table stays): the save alternates
// between all 200 offerings and the first 150, so every call either retires
// 50 tables or reopens them, and builds none.
// BM_ShutdownStep/200tables: one step of the stop over 200 tables, which the
// stop wait repeats every 100 ms beside the maintenance pass.
#include <memory>
#include <string>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "floor/table_manager.h"
#include "store/store.h"
#include "variant/registry.h"

namespace {

using namespace cardora;

constexpr int64_t kReconfigureTables = 200;
constexpr int64_t kReconfigureKept = 150;

config::Config reconfigureOfferings(int64_t stakes) {
  config::Config c;
  c.Pacing.DisableBots = true;
  c.Provisioning.Games = {"nlhe"};
  for (int64_t s = 1; s <= stakes; ++s) c.Provisioning.Stakes.push_back(s);
  return c;
}

// 200 running tables on an in-memory store; the ticker runs nothing.
struct ReconfigureRig {
  ReconfigureRig() {
    auto opened = store::Store::Open("");
    if (!opened) {
      error = opened.error().message();
      return;
    }
    db = std::move(*opened);
    floor::TableHooks h;
    h.ticker = &ticker;
    h.log = [](const std::string&) {};
    auto made = floor::newTables(variant::BuiltinRegistry(), *db, reconfigureOfferings(kReconfigureTables), clock,
                                 std::make_unique<floor::SharedRng>(1, 2), std::move(h));
    if (!made) {
      error = made.error().message();
      return;
    }
    manager = std::move(*made);
    int n = 0;
    for (const floor::TableEntryPtr& e : manager->snapshot()) {
      if (auto seated = e->sess->SeatHuman(fmt::format("Player{}", n++), e->cfg.MinBuyIn); !seated) {
        error = seated.error().message();
        return;
      }
    }
    error.clear();
  }
  ~ReconfigureRig() { manager.reset(); }

  std::shared_ptr<base::ManualClock> clock = std::make_shared<base::ManualClock>(base::Time::Unix(1'800'000'000));
  harness::Ticker ticker{harness::Ticker::Options{.Clock = clock, .Threads = false}};
  std::unique_ptr<store::Store> db;
  std::unique_ptr<floor::TableManager> manager;
  std::string error = "not started";
};

void BM_ApplyCashConfigurationUnchanged(benchmark::State& state) {
  ReconfigureRig rig;
  if (!rig.error.empty()) return state.SkipWithError(rig.error.c_str());
  const config::Config same = reconfigureOfferings(kReconfigureTables);
  for (auto _ : state) {
    auto applied = rig.manager->applyCashConfiguration(same);
    if (!applied) return state.SkipWithError(applied.error().message().c_str());
  }
}
BENCHMARK(BM_ApplyCashConfigurationUnchanged)->Name("BM_ApplyCashConfiguration/unchanged")->Unit(benchmark::kMicrosecond);

void BM_ApplyCashConfigurationChanged(benchmark::State& state) {
  ReconfigureRig rig;
  if (!rig.error.empty()) return state.SkipWithError(rig.error.c_str());
  const config::Config all = reconfigureOfferings(kReconfigureTables);
  const config::Config fewer = reconfigureOfferings(kReconfigureKept);
  bool retire = true;
  for (auto _ : state) {
    auto applied = rig.manager->applyCashConfiguration(retire ? fewer : all);
    if (!applied) {
      state.SkipWithError(applied.error().message().c_str());
      break;
    }
    retire = !retire;
  }
  if (rig.manager->TableCount() != kReconfigureTables) state.SkipWithError("a table was built or removed");
}
BENCHMARK(BM_ApplyCashConfigurationChanged)->Name("BM_ApplyCashConfiguration/changed")->Unit(benchmark::kMillisecond);

void BM_ShutdownStep(benchmark::State& state) {
  ReconfigureRig rig;
  if (!rig.error.empty()) return state.SkipWithError(rig.error.c_str());
  for (auto _ : state) {
    floor::StopStep step = rig.manager->shutdownStep();
    benchmark::DoNotOptimize(step);
  }
}
BENCHMARK(BM_ShutdownStep)->Name("BM_ShutdownStep/200tables")->Unit(benchmark::kMicrosecond);

}  // namespace
