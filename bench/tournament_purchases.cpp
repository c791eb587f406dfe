// Rebuys and add-ons under the tournament manager's mutex, on a real
// database file.
//
// BM_PurchaseOfferGET/50tournaments: the offer a member's table asks for,
// among 50 running tournaments each with an open add-on round of six
// players (the member's is the last one looked at). Aim: <= 100 us.
// BM_Purchase/accept/1000entrants: one member's accepted add-on in a
// 1,000-entrant tournament: the checks, the copy and the save of the whole
// record with its "sng_addon" row, on a file (compare fsync_p50_us, the same
// run's floor). Aim: <= one fsync + 20 ms. The /tmpfs variant keeps the
// file in /dev/shm, where a commit waits for no disk: the manager's and
// SQLite's work alone. manager_us: the record's copy and document, the
// manager's own share of an answer.
// BM_TickPurchaseRound/1000: the close of a round of 1,000 entrants at 170
// live tables: the declines, every table's checkpoint and purchase
// application, the save and the announcements. Aim: <= one fsync + 40 ms.
// save_us is a save of the same record alone (the store's share with the
// record's encoding); manager_us = the close less that save.
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "floor/table_manager.h"
#include "harness/session.h"
#include "store/store.h"
#include "store_fixture.h"
#include "tournament_bench_world.h"
#include "tournament/manager.h"
#include "tournament/purchases.h"
#include "tournament/record_json.h"
#include "variant/registry.h"

namespace purchases_bench {

using namespace cardora;
using namespace cardora::benchfixture;
using namespace std::chrono_literals;

constexpr int64_t kEntry = 100;

struct PurchaseRig : TournamentBenchWorld {
  std::vector<std::string> ids;

  // tmpfs: the file lives in /dev/shm.
  PurchaseRig(int accounts, bool tmpfs) : TournamentBenchWorld(benchDataDir(tmpfs)) {
    if (error = openStoreWithMembers(dir, accounts, db); !error.empty()) return;
    for (int i = 0; i < accounts; ++i) ids.push_back(fmt::format("acc_{}", i));
    if (!grantMembers(*db, accounts)) error = "grant";
    config::Config c = quietTournamentConfig();
    c.SNG.MaxRunning = 1000;
    if (auto failed = openTournamentFloor(*db, c, clock, *ticker, tables, manager); !failed.empty()) {
      error = failed;
      return;
    }
  }

  // A running multi-table tournament of members first..first+n-1 at tables
  // of six, with an add-on after level 2; with live sessions when `live`.
  bool run(const std::string& id, int first, int n, bool live) {
    tournament::SNGTournament t;
    t.ID = id;
    t.Name = id;
    t.Game = "nlhe";
    t.Kind = "mtt";
    t.Status = std::string(tournament::kRegistering);
    t.Config.Entry = kEntry;
    t.Config.StartingChips = 1500;
    t.Config.Payouts = {100};
    t.Config.Levels = {{10, 20}, {15, 30}, {25, 50}, {50, 100}};
    t.Config.LevelDuration = 10min;
    t.Config.Purchases.Rebuys = 1;
    t.Config.Purchases.RebuyThroughLevel = 2;
    t.Config.Purchases.AddonAfterLevel = 2;
    t.Config.Purchases.AddonChips = 3000;
    std::vector<store::TournamentMoney> rows;
    for (int m = first; m < first + n; ++m) {
      tournament::SNGPlayer p;
      p.AccountID = ids.at(static_cast<size_t>(m));
      p.Name = fmt::format("Player{}", m);
      p.EntryPaid = kEntry;
      t.Players.push_back(p);
      rows.push_back({p.AccountID, -kEntry, "sng_entry"});
    }
    auto lock = manager->lock();
    if (!manager->save(std::move(t), std::move(rows))) return false;
    tournament::SNGTournament c = tournament::CloneSNG(*manager->find(id));
    c.Status = std::string(tournament::kRunning);
    c.StartsAt = clock->Now();
    // 1,000 entrants sit at 170 tables, as a field that lost a few players does.
    const int tablesNeeded = n >= 1000 ? 170 : (n + 5) / 6;
    for (int k = 0; k < tablesNeeded; ++k) {
      tournament::TableState state;
      state.Number = k + 1;
      state.ID = fmt::format("{}-table-{}", id, k + 1);
      state.Snapshot.HandNumber = 7;
      state.Snapshot.Stacks.assign(6, 0);
      state.Snapshot.Banks.assign(6, 0);
      c.Tables.push_back(std::move(state));
    }
    for (int i = 0; i < n; ++i) {
      tournament::SNGPlayer& p = c.Players[static_cast<size_t>(i)];
      p.EntrantID = fmt::format("E{:05}", i);
      p.TableID = c.Tables[static_cast<size_t>(i % tablesNeeded)].ID;
      p.Seat = i / tablesNeeded;
      p.Stack = 1500;
      c.Tables[static_cast<size_t>(i % tablesNeeded)].Snapshot.Stacks[static_cast<size_t>(p.Seat)] = 1500;
    }
    if (live) {
      for (auto& state : c.Tables) {
        harness::Config hc;
        hc.Table.ID = state.ID;
        hc.Table.Layout = 6;
        hc.Table.Tournament = true;
        hc.Table.CurrencyID = "TOURNAMENT";
        hc.Table.Stakes = hand::Stakes{.SmallBlind = 10, .BigBlind = 20};
        hc.Table.Spec = *variant::BuiltinRegistry().Find("nlhe");
        hc.OpenHumanSeat = true;
        hc.BustSeconds = -1;
        auto sess = harness::New(std::move(hc), clock);
        if (!sess) return false;
        for (const auto& p : c.Players) {
          if (p.TableID == state.ID && !(*sess)->SeatTournamentPlayer(p.Seat, p.Name, 1500, false)) return false;
        }
        harness::TournamentPlan plan;
        plan.Coordinated = true;
        plan.AddonAfterLevel = 2;
        plan.ID = id;
        plan.Name = id;
        plan.StartsAt = c.StartsAt;
        plan.LevelTime = 10min;
        plan.Levels = {{.SmallBlind = 10, .BigBlind = 20}, {.SmallBlind = 15, .BigBlind = 30}};
        if (!(*sess)->InstallTournament(plan, state.Snapshot)) return false;
        state.Entry = std::make_shared<floor::TableEntry>();
        state.Entry->id = state.ID;
        state.Entry->sess = std::move(*sess);
      }
    }
    return manager->save(std::move(c), {}).has_value();
  }
  // Opens an add-on round for every player of id.
  bool openAddon(const std::string& id) {
    auto lock = manager->lock();
    tournament::SNGTournament c = tournament::CloneSNG(*manager->find(id));
    std::vector<size_t> all(c.Players.size());
    for (size_t i = 0; i < all.size(); ++i) all[i] = i;
    return manager->openPurchaseRound(c, "addon", all, clock->Now()).has_value();
  }
};

void BM_PurchaseOfferGET(benchmark::State& state) {
  constexpr int running = 50;
  PurchaseRig rig(running * 6, false);
  if (!rig.error.empty()) return state.SkipWithError(rig.error.c_str());
  for (int i = 0; i < running; ++i) {
    const std::string id = fmt::format("mtt{:02}", i);
    if (!rig.run(id, i * 6, 6, false) || !rig.openAddon(id)) return state.SkipWithError("set-up");
  }
  const std::string account = rig.ids.back();
  const std::string table = fmt::format("mtt{:02}-table-1", running - 1);
  for (auto _ : state) {
    auto offer = tournament::PurchaseOfferFor(*rig.manager, account, table, rig.clock->Now());
    if (!offer) return state.SkipWithError("no offer");
    benchmark::DoNotOptimize(offer);
  }
  state.counters["tournaments"] = running;
}
BENCHMARK(BM_PurchaseOfferGET)->Name("BM_PurchaseOfferGET/50tournaments")->Unit(benchmark::kMicrosecond);

void purchases(benchmark::State& state, bool tmpfs) {
  constexpr int entrants = 1000;
  PurchaseRig rig(entrants, tmpfs);
  if (!rig.error.empty()) return state.SkipWithError(rig.error.c_str());
  if (!rig.run("big", 0, entrants, false) || !rig.openAddon("big")) return state.SkipWithError("set-up");
  std::optional<FsyncProbe> probe;
  if (!tmpfs) probe.emplace(rig.dir);
  std::vector<double> micros;
  size_t next = 0;
  for (auto _ : state) {
    if (next == static_cast<size_t>(entrants)) {
      state.PauseTiming();
      rig.clock->Advance(1min);
      {
        auto lock = rig.manager->lock();
        if (!rig.manager->tickPurchaseRound(*rig.manager->find("big"), rig.clock->Now())) {
          return state.SkipWithError("close");
        }
      }
      if (!rig.openAddon("big")) return state.SkipWithError("reopen");
      next = 0;
      state.ResumeTiming();
    }
    std::string offer;
    {
      auto lock = rig.manager->lock();
      offer = rig.manager->find("big")->PurchaseRound->ID;
    }
    const auto start = std::chrono::steady_clock::now();
    auto done = rig.manager->purchase("big", rig.ids[next++], offer, true, rig.clock->Now());
    micros.push_back(since(start));
    if (!done) return state.SkipWithError(done.error().message().c_str());
    if (probe) {
      state.PauseTiming();
      probe->Sample();
      state.ResumeTiming();
    }
  }
  state.counters["entrants"] = entrants;
  reportPercentiles(state, micros);
  // The manager's own share of an answer: the record's copy and its
  // document (the rest is the store's save).
  std::vector<double> own;
  {
    auto lock = rig.manager->lock();
    const tournament::SNGTournament& held = *rig.manager->find("big");
    for (int i = 0; i < 20; ++i) {
      const auto start = std::chrono::steady_clock::now();
      tournament::SNGTournament copy = tournament::CloneSNG(held);
      auto record = tournament::TournamentRecordOf(copy);
      benchmark::DoNotOptimize(record);
      own.push_back(since(start));
    }
  }
  state.counters["manager_us"] = percentile(own, 0.5);
  if (probe) probe->Report(state);
}
void BM_Purchase(benchmark::State& state) { purchases(state, false); }
BENCHMARK(BM_Purchase)->Name("BM_Purchase/accept/1000entrants")->Unit(benchmark::kMillisecond)->Iterations(100)->UseRealTime();
void BM_PurchaseTmpfs(benchmark::State& state) { purchases(state, true); }
BENCHMARK(BM_PurchaseTmpfs)
    ->Name("BM_Purchase/accept/1000entrants/tmpfs")
    ->Unit(benchmark::kMillisecond)
    ->Iterations(100)
    ->UseRealTime();

void ticks(benchmark::State& state, bool tmpfs) {
  constexpr int entrants = 1000;
  PurchaseRig rig(entrants, tmpfs);
  if (!rig.error.empty()) return state.SkipWithError(rig.error.c_str());
  if (!rig.run("big", 0, entrants, true)) return state.SkipWithError("set-up");
  std::optional<FsyncProbe> probe;
  if (!tmpfs) probe.emplace(rig.dir);
  std::vector<double> tick, save;
  for (auto _ : state) {
    state.PauseTiming();
    if (!rig.openAddon("big")) return state.SkipWithError("open");
    rig.clock->Advance(31s);  // nobody answered: the round is over
    auto lock = rig.manager->lock();
    const tournament::SNGTournament held = tournament::CloneSNG(*rig.manager->find("big"));
    state.ResumeTiming();
    const auto start = std::chrono::steady_clock::now();
    auto closed = rig.manager->tickPurchaseRound(held, rig.clock->Now());
    tick.push_back(since(start));
    state.PauseTiming();
    if (!closed) return state.SkipWithError(closed.error().message().c_str());
    if (rig.manager->find("big")->PurchaseRound) return state.SkipWithError("still open");
    const auto saveStart = std::chrono::steady_clock::now();
    if (!rig.manager->save(tournament::CloneSNG(*rig.manager->find("big")), {})) return state.SkipWithError("save");
    save.push_back(since(saveStart));
    if (probe) probe->Sample();
    state.ResumeTiming();
  }
  state.counters["tables"] = 170;
  const double tickP50 = percentile(tick, 0.5);
  const double saveP50 = percentile(save, 0.5);
  state.counters["p50_us"] = tickP50;
  state.counters["p99_us"] = percentile(tick, 0.99);
  state.counters["save_us"] = saveP50;
  state.counters["manager_us"] = tickP50 - saveP50;
  if (probe) probe->Report(state);
}
void BM_TickPurchaseRound(benchmark::State& state) { ticks(state, false); }
BENCHMARK(BM_TickPurchaseRound)->Name("BM_TickPurchaseRound/1000")->Unit(benchmark::kMillisecond)->Iterations(50)->UseRealTime();
void BM_TickPurchaseRoundTmpfs(benchmark::State& state) { ticks(state, true); }
BENCHMARK(BM_TickPurchaseRoundTmpfs)
    ->Name("BM_TickPurchaseRound/1000/tmpfs")
    ->Unit(benchmark::kMillisecond)
    ->Iterations(50)
    ->UseRealTime();

}  // namespace purchases_bench
