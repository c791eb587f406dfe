// The tournament pass's sit-and-go bot step with 500 registering real-money
// sit-and-gos of one treasury, on a database file.
//
// BM_SNGBotStep/500/attempt: every pass is a due attempt that goes on: the
// partly-filled check, the running count, the candidate over all 500 (each
// one's checks and the club funds), and the registration up to the pool,
// whose seat budget is full, so nothing is saved (the save is the store's
// share, a durable commit). The club funds come from a counting double that
// answers at once: the manager's share. Aim: <= 2 ms.
// BM_SNGBotStep/500/pass: passes one second apart with seeded draws, as the
// maintenance worker runs them: mostly waiting, an attempt every 45 to 90
// seconds; the mean per pass, manager share.
// BM_SNGBotStep/500/attempt_store: the first case with the store's own
// ClubFunds: what one read of the funds costs at 500 registering records,
// which is why the step reads it at most once per treasury.
// Counter funds_reads_per_pass: club funds reads per pass.
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "base/pcg.h"
#include "floor/table_manager.h"
#include "store/store.h"
#include "store_fixture.h"
#include "tournament_bench_world.h"
#include "tournament/manager.h"
#include "variant/registry.h"

namespace {

using namespace cardora;
using namespace cardora::benchfixture;
using namespace std::chrono_literals;

constexpr std::string_view kBotBenchTreasury = "0x1111111111111111111111111111111111111111";

struct SNGBotRig : TournamentBenchWorld {
  int64_t reads = 0;

  explicit SNGBotRig(int records) : TournamentBenchWorld(tempDir()) {
    const std::string file = dir + "/club.db";
    auto opened = store::Store::Open(file);
    if (!opened) {
      error = opened.error().message();
      return;
    }
    db = std::move(*opened);
    Fill(file, fmt::format("INSERT INTO treasury_club_ledger(treasury, available_delta, committed_delta, "
                           "reserved_delta, kind, ref, actor, created_at) VALUES ('{}', 1000000000, 0, 0, "
                           "'club_deposit', 'funding:1', '0xpayer', '2026-01-01T00:00:00Z');",
                           kBotBenchTreasury));
    config::Config c;
    c.Provisioning.Games = {"nlhe"};
    c.Provisioning.Stakes = {1};
    c.SNG.MaxRunning = 1000;
    if (auto failed = openTournamentFloor(*db, c, clock, *ticker, tables, manager); !failed.empty()) {
      error = failed;
      return;
    }
    for (int i = 0; i < records; ++i) {
      tournament::SNGTournament t;
      t.ID = fmt::format("rm-{:04}", i);
      t.Name = t.ID;
      t.Game = "nlhe";
      t.Kind = "sng";
      t.MaxPlayers = 6;
      t.RealMoney = true;
      t.Treasury = std::string(kBotBenchTreasury);
      t.Status = std::string(tournament::kRegistering);
      t.Config.Entry = 100000;
      t.Config.StartingChips = 1500;
      t.Config.Payouts = {60, 40};
      t.Config.Levels = {{10, 20}, {15, 30}, {25, 50}};
      auto lock = manager->lock();
      if (auto saved = manager->save(std::move(t), {}); !saved) {
        error = saved.error().message();
        return;
      }
    }
    // The pool at its size, and every seat of the budget taken.
    tables->withBotPool([](floor::BotPool& pool) { return pool.sngBot("warm-up", {}); });
    for (int k = 0; k < 120; ++k) tables->botBudget().acquire(fmt::format("sng:bench:bot:{}", k));
  }
  void countingDouble() {
    manager->setClubFundsReader([this](std::string_view) {
      ++reads;
      return store::ClubFunds{.Available = 1000000000};
    });
  }
  void countingStore() {
    manager->setClubFundsReader([this](std::string_view treasury) {
      ++reads;
      return db->ClubFunds(treasury);
    });
  }
};

enum class StepShape { kAttempt, kPass, kAttemptStore };

void sngBotStep(benchmark::State& state, StepShape shape) {
  constexpr int kRecords = 500;
  SNGBotRig rig(kRecords);
  if (!rig.error.empty()) return state.SkipWithError(rig.error.c_str());
  if (shape == StepShape::kAttemptStore) {
    rig.countingStore();
  } else {
    rig.countingDouble();
  }
  base::Pcg pcg(7, 9);
  // Every draw 0 makes each due pass an attempt that goes on.
  const tournament::BoundedDraw draw =
      shape == StepShape::kPass ? tournament::BoundedDraw([&](int64_t n) { return pcg.IntBelow(n); })
                                : tournament::BoundedDraw([](int64_t) { return int64_t{0}; });
  const base::Duration apart = shape == StepShape::kPass ? base::Duration(1s) : base::Duration(100s);
  {
    auto lock = rig.manager->lock();
    (void)rig.manager->maybeRegisterAutonomousSNGBot(rig.clock->Now(), draw);  // sets the first due time
  }
  rig.reads = 0;
  int64_t passes = 0;
  for (auto _ : state) {
    rig.clock->Advance(apart);
    auto lock = rig.manager->lock();
    if (auto r = rig.manager->maybeRegisterAutonomousSNGBot(rig.clock->Now(), draw); !r) {
      return state.SkipWithError(r.error().message().c_str());
    }
    ++passes;
  }
  state.counters["funds_reads_per_pass"] = passes > 0 ? static_cast<double>(rig.reads) / passes : 0;
  state.counters["registering"] = kRecords;
}

void BM_SNGBotStepAttempt(benchmark::State& state) { sngBotStep(state, StepShape::kAttempt); }
void BM_SNGBotStepPass(benchmark::State& state) { sngBotStep(state, StepShape::kPass); }
void BM_SNGBotStepAttemptStore(benchmark::State& state) { sngBotStep(state, StepShape::kAttemptStore); }

BENCHMARK(BM_SNGBotStepAttempt)->Name("BM_SNGBotStep/500/attempt")->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SNGBotStepPass)->Name("BM_SNGBotStep/500/pass")->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SNGBotStepAttemptStore)->Name("BM_SNGBotStep/500/attempt_store")->Unit(benchmark::kMillisecond);

}  // namespace
