// The maintenance pass and the lobby rows.
//
// BM_Drain/200tables/idle: one pass over 200 empty play-money tables of 200
// formats with spare tables on, on a real database file: each table's step
// under arrivalMu, its spare rules and its flushes; nothing to store.
// BM_Drain/100tables/backlog: one pass over 100 play-money tables, each with
// two players whose windows closed after a few hands: the pass pays every
// released seat (a durable commit each) and stores the hands. hold_p99_ms and
// hold_max_ms are over every table's arrivalMu hold as the pass times them
// (passHolds); compare with BM_BareFdatasync, the same run's fsync floor. The
// untimed set-up seats and plays each iteration anew.
// BM_LobbyAll/200tables: the lobby's rows of 200 tables (one session read
// each), without writing them.
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "floor/table_manager.h"
#include "store/store.h"
#include "store_fixture.h"
#include "variant/registry.h"

namespace {

using namespace cardora;
using namespace cardora::benchfixture;
using namespace std::chrono_literals;

config::Config drainTables(int64_t tables) {
  config::Config c;
  c.Provisioning.Games = {"nlhe"};
  for (int64_t s = 1; s <= tables; ++s) c.Provisioning.Stakes.push_back(s);
  c.Provisioning.KeepEmpty = true;
  c.Provisioning.MaxTables = 1000;
  c.Pacing.DisableBots = true;
  c.Pacing.UnseatAfterSeconds = 30;
  return c;
}

struct DrainRig {
  std::string dir = tempDir();
  std::unique_ptr<store::Store> db;
  std::shared_ptr<base::ManualClock> clock = std::make_shared<base::ManualClock>(base::Time::Unix(1'800'000'000));
  std::unique_ptr<harness::Ticker> ticker =
      std::make_unique<harness::Ticker>(harness::Ticker::Options{.Clock = clock, .Threads = false});
  std::unique_ptr<floor::TableManager> tables;
  std::string error;

  DrainRig(int64_t n, int accounts) {
    auto opened = store::Store::Open(dir + "/club.db");
    if (!opened) {
      error = opened.error().message();
      return;
    }
    db = std::move(*opened);
    std::string sql;
    for (int i = 0; i < accounts; ++i) {
      sql += fmt::format(
          "INSERT INTO accounts(id, name, email, salt, hash, iterations, created_at) VALUES "
          "('acc_{0}', 'Player{0}', 'p{0}@example.com', 's', 'h', 1, '2026-01-01T00:00:00Z');",
          i);
    }
    if (accounts > 0) Fill(dir + "/club.db", sql);
    for (int i = 0; i < accounts; ++i) {
      if (!db->Adjust(fmt::format("acc_{}", i), 1'000'000'000, "grant", "bench")) error = "grant";
    }
    floor::TableHooks h;
    h.ticker = ticker.get();
    h.log = [](const std::string&) {};
    auto built = floor::newTables(variant::BuiltinRegistry(), *db, drainTables(n), clock,
                                  std::make_unique<floor::SharedRng>(1, 2), std::move(h));
    if (!built) {
      error = built.error().message();
      return;
    }
    tables = std::move(*built);
  }
  ~DrainRig() {
    tables.reset();
    ticker.reset();
    db.reset();
    std::filesystem::remove_all(dir);
  }
};

void BM_DrainIdle(benchmark::State& state) {
  DrainRig rig(200, 0);
  if (!rig.error.empty()) return state.SkipWithError(rig.error.c_str());
  for (auto _ : state) rig.tables->drain();
  state.counters["tables"] = double(rig.tables->TableCount());
}
BENCHMARK(BM_DrainIdle)->Name("BM_Drain/200tables/idle")->Unit(benchmark::kMillisecond);

void BM_DrainBacklog(benchmark::State& state) {
  constexpr int kTables = 100;
  DrainRig rig(kTables, 2 * kTables);
  if (!rig.error.empty()) return state.SkipWithError(rig.error.c_str());
  floor::TableManager& m = *rig.tables;
  std::vector<double> waits;
  double released = 0;
  for (auto _ : state) {
    state.PauseTiming();
    // Two players at every table, in play with a window open.
    const std::vector<floor::TableEntryPtr> all = m.snapshot();
    for (int t = 0; t < kTables; ++t) {
      for (int p = 0; p < 2; ++p) {
        account::Account a;
        a.ID = fmt::format("acc_{}", 2 * t + p);
        a.Name = fmt::format("Player{}", 2 * t + p);
        auto seat = m.seatWithBuyIn(all[size_t(t)], 0, std::nullopt, a);
        if (!seat) return state.SkipWithError(seat.error().message().c_str());
        (void)all[size_t(t)]->sess->Return(*seat, "post");
        all[size_t(t)]->sess->SetConnected(*seat, true);
      }
    }
    // A few hands each, folded at once; then every window closes and the
    // sessions release the seats once their hands are over.
    auto play = [&](base::Duration d) {
      for (base::Duration t{}; t < d; t += 500ms) {
        for (const floor::TableEntryPtr& e : all) {
          for (const harness::SeatHolding& h : e->sess->Holdings()) (void)e->sess->Act(h.Seat, {.Name = "fold"});
        }
        rig.clock->Advance(500ms);
        rig.ticker->RunDue();
      }
    };
    play(20s);
    for (const floor::TableEntryPtr& e : all) {
      for (const harness::SeatHolding& h : e->sess->Holdings()) e->sess->SetConnected(h.Seat, false);
    }
    play(40s);
    for (const floor::TableEntryPtr& e : all) released += double(2 - e->sess->Lobby().Players);
    state.ResumeTiming();
    m.drain();
    state.PauseTiming();
    for (base::Duration held : m.passHolds()) waits.push_back(std::chrono::duration<double, std::milli>(held).count());
    // Whoever is still seated stands up for the next iteration.
    for (int i = 0; i < 2 * kTables; ++i) (void)m.leave(fmt::format("acc_{}", i), "");
    m.drain();
    state.ResumeTiming();
  }
  const double iterations = double(state.iterations());
  state.counters["released"] = released / iterations;
  int64_t hands = 0;
  for (const floor::TableEntryPtr& e : m.snapshot()) hands += e->sess->Lobby().Hands;
  state.counters["hands_per_table"] = double(hands) / kTables / iterations;
  state.counters["hold_p99_ms"] = percentile(waits, 0.99);
  state.counters["hold_max_ms"] = waits.empty() ? 0 : waits.back();
  state.counters["holds_over_100ms"] =
      double(std::count_if(waits.begin(), waits.end(), [](double ms) { return ms > 100; }));
}
BENCHMARK(BM_DrainBacklog)
    ->Name("BM_Drain/100tables/backlog")
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BareFdatasync)->Name("BM_BareFdatasync")->Iterations(1000)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_LobbyAll(benchmark::State& state) {
  DrainRig rig(200, 0);
  if (!rig.error.empty()) return state.SkipWithError(rig.error.c_str());
  size_t rows = 0;
  for (auto _ : state) {
    std::vector<floor::LobbyTable> all = rig.tables->lobbyRows();
    rows = all.size();
    benchmark::DoNotOptimize(all.data());
  }
  state.counters["rows"] = double(rows);
}
BENCHMARK(BM_LobbyAll)->Name("BM_LobbyAll/200tables")->Unit(benchmark::kMicrosecond);

}  // namespace
