// The tournament manager's pass, on a real database file.
//
// BM_TournamentTick/50running: one pass over 50 running single-table
// sit-and-gos whose sessions sit between hands (nothing owed): the bot
// assignments, every table's break sync and checkpoint read. Aim: <= 2 ms.
// BM_SettleCheckpoint/6: the pass that settles one six-seat table's owed
// checkpoint (a folded hand, nobody out): the save and the acknowledgement,
// on a file, so with the save's durable commit (compare fsync_p50_us, the
// same run's floor). BM_SettleCheckpoint/6/memory: the same on a private
// in-memory database: the manager's share with SQLite's own work and no
// disk. Aim: manager share <= 200 us. The untimed set-up plays the hand.
// BM_AnnounceStarting/500tables: the start announcement of one scheduled
// tournament with 500 open tables: its save, the chat line and a popup at
// every table, on a file (the save's durable commit included: compare
// fsync_p50_us) and on a private in-memory database (no disk). Aim: <= 5 ms.
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "floor/club_chat.h"
#include "floor/table_manager.h"
#include "harness/session.h"
#include "store/store.h"
#include "store_fixture.h"
#include "tournament_bench_world.h"
#include "tournament/announce.h"
#include "tournament/manager.h"
#include "tournament/record_json.h"
#include "variant/registry.h"

namespace {

using namespace cardora;
using namespace cardora::benchfixture;
using namespace std::chrono_literals;

struct TourneyRig : TournamentBenchWorld {
  std::vector<std::string> ids;  // the members' account ids

  // onFile false: a private in-memory database, where a save costs its
  // work but no disk wait.
  TourneyRig(int64_t cashTables, int accounts, bool onFile = true) : TournamentBenchWorld(tempDir()) {
    auto opened = store::Store::Open(onFile ? dir + "/club.db" : std::string());
    if (!opened) {
      error = opened.error().message();
      return;
    }
    db = std::move(*opened);
    if (onFile) {
      std::string sql;
      for (int i = 0; i < accounts; ++i) {
        sql += memberInsertSql(i);
      }
      if (accounts > 0) Fill(dir + "/club.db", sql);
      for (int i = 0; i < accounts; ++i) {
        ids.push_back(fmt::format("acc_{}", i));
        if (!db->Adjust(ids.back(), 1'000'000, "grant", "bench")) error = "grant";
      }
    } else {
      for (int i = 0; i < accounts; ++i) {
        auto made = db->CreateAccount(fmt::format("Player{}", i), fmt::format("p{}@example.com", i),
                                      "correct horse battery", 1'000'000);
        if (!made) {
          error = made.error().message();
          return;
        }
        ids.push_back(made->ID);
      }
    }
    config::Config c;
    c.Provisioning.Games = {"nlhe"};
    for (int64_t s = 1; s <= cashTables; ++s) c.Provisioning.Stakes.push_back(s);
    c.Provisioning.KeepEmpty = true;
    c.Provisioning.MaxTables = 1000;
    c.Pacing.DisableBots = true;
    c.SNG.MaxRunning = 1000;
    if (auto failed = openTournamentFloor(*db, c, clock, *ticker, tables, manager); !failed.empty()) {
      error = failed;
      return;
    }
  }

  // A full six-seat play-money sit-and-go of members first..first+5, saved
  // with their entries.
  bool enter(const std::string& id, int first) {
    tournament::SNGTournament t;
    t.ID = id;
    t.Name = id;
    t.Game = "nlhe";
    t.Kind = "sng";
    t.MaxPlayers = 6;
    t.Status = std::string(tournament::kRegistering);
    t.Config.Entry = 100;
    t.Config.StartingChips = 1500;
    t.Config.Payouts = {60, 40};
    t.Config.Levels = {{10, 20}, {15, 30}, {25, 50}};
    t.Config.LevelDuration = 10min;
    std::vector<store::TournamentMoney> rows;
    for (int m = first; m < first + 6; ++m) {
      tournament::SNGPlayer p;
      p.AccountID = ids.at(static_cast<size_t>(m));
      p.Name = fmt::format("Player{}", m);
      p.EntryPaid = 100;
      t.Players.push_back(p);
      rows.push_back({p.AccountID, -100, "sng_entry"});
    }
    auto lock = manager->lock();
    return manager->save(std::move(t), std::move(rows)).has_value();
  }
};

// Folds every decision until the table owes its save.
bool foldHand(harness::Session& s, base::ManualClock& clock) {
  bool dealt = false;
  for (int i = 0; i < 4000; ++i) {
    const hand::Hand* h = s.Table().Hand();
    if (h == nullptr || h->Complete()) {
      if (dealt && h == nullptr && s.TournamentSnapshot().AwaitingSave) return true;
      if (!s.StepAt(clock.Now())) clock.Advance(250ms);
      continue;
    }
    dealt = true;
    auto d = h->Next();
    if (!d || !d->Bet) {
      if (!s.StepAt(clock.Now())) clock.Advance(250ms);
      continue;
    }
    if (!s.Act(d->Seat, {.Name = d->Bet->CanCheck ? "check" : "fold"})) return false;
  }
  return false;
}

void BM_TournamentTick(benchmark::State& state) {
  constexpr int running = 50;
  TourneyRig rig(1, running * 6);
  if (!rig.error.empty()) return state.SkipWithError(rig.error.c_str());
  for (int i = 0; i < running; ++i) {
    if (!rig.enter(fmt::format("sng{}", i), i * 6)) return state.SkipWithError("enter");
  }
  rig.manager->Pass();  // starts them all
  if (rig.tables->snapshot().size() < static_cast<size_t>(running)) return state.SkipWithError("not started");
  for (auto _ : state) rig.manager->Pass();
  state.counters["tournaments"] = running;
}
BENCHMARK(BM_TournamentTick)->Name("BM_TournamentTick/50running")->Unit(benchmark::kMicrosecond);

void settleCheckpoints(benchmark::State& state, bool onFile) {
  TourneyRig rig(1, 6, onFile);
  if (!rig.error.empty()) return state.SkipWithError(rig.error.c_str());
  if (!rig.enter("settle", 0)) return state.SkipWithError("enter");
  rig.manager->Pass();
  floor::TableEntryPtr entry = rig.tables->get("settle-table");
  if (entry == nullptr) return state.SkipWithError("no table");
  std::optional<FsyncProbe> probe;
  if (onFile) probe.emplace(rig.dir);
  for (auto _ : state) {
    state.PauseTiming();
    const bool played = foldHand(*entry->sess, *rig.clock);
    state.ResumeTiming();
    if (!played) return state.SkipWithError("no hand");
    rig.manager->Pass();
    state.PauseTiming();
    if (entry->sess->TournamentSnapshot().AwaitingSave) return state.SkipWithError("not settled");
    if (probe) probe->Sample();
    state.ResumeTiming();
  }
  if (probe) probe->Report(state);
}

void BM_SettleCheckpoint(benchmark::State& state) { settleCheckpoints(state, true); }
BENCHMARK(BM_SettleCheckpoint)->Name("BM_SettleCheckpoint/6")->Unit(benchmark::kMicrosecond)->Iterations(200)->UseRealTime();
void BM_SettleCheckpointMemory(benchmark::State& state) { settleCheckpoints(state, false); }
BENCHMARK(BM_SettleCheckpointMemory)
    ->Name("BM_SettleCheckpoint/6/memory")
    ->Unit(benchmark::kMicrosecond)
    ->Iterations(200)
    ->UseRealTime();

void announceStartings(benchmark::State& state, bool onFile) {
  constexpr int64_t count = 500;
  TourneyRig rig(count, 1, onFile);
  if (!rig.error.empty()) return state.SkipWithError(rig.error.c_str());
  if (rig.tables->snapshot().size() < static_cast<size_t>(count)) return state.SkipWithError("tables");
  floor::ClubChatRoom room;
  {
    auto lock = rig.manager->lock();
    rig.manager->onStarting = [&](const tournament::SNGTournament& t) {
      tournament::AnnounceTournamentStarting(room, *rig.tables, t);
    };
  }
  std::optional<FsyncProbe> probe;
  if (onFile) probe.emplace(rig.dir);
  int n = 0;
  for (auto _ : state) {
    state.PauseTiming();
    rig.clock->Advance(10s);  // the last popups have gone
    tournament::SNGTournament t;
    t.ID = fmt::format("mtt{}", n++);
    t.Name = "Sunday Major";
    t.Game = "nlhe";
    t.Kind = "mtt";
    t.Status = std::string(tournament::kRegistering);
    t.ScheduledAt = rig.clock->Now() + 4min + 30s;
    t.Config.Entry = 100;
    t.Config.StartingChips = 1500;
    t.Config.Payouts = {100};
    tournament::SNGPlayer p;
    p.AccountID = rig.ids.at(0);
    p.Name = "Player0";
    t.Players.push_back(p);
    auto lock = rig.manager->lock();
    if (!rig.manager->save(std::move(t), {})) return state.SkipWithError("save");
    state.ResumeTiming();
    if (!rig.manager->announceStarting(rig.clock->Now())) return state.SkipWithError("announce");
    state.PauseTiming();
    if (probe) probe->Sample();
    state.ResumeTiming();
  }
  state.counters["tables"] = static_cast<double>(count);
  if (probe) probe->Report(state);
}

void BM_AnnounceStarting(benchmark::State& state) { announceStartings(state, true); }
BENCHMARK(BM_AnnounceStarting)
    ->Name("BM_AnnounceStarting/500tables")
    ->Unit(benchmark::kMicrosecond)
    ->Iterations(100)
    ->UseRealTime();
void BM_AnnounceStartingMemory(benchmark::State& state) { announceStartings(state, false); }
BENCHMARK(BM_AnnounceStartingMemory)
    ->Name("BM_AnnounceStarting/500tables/memory")
    ->Unit(benchmark::kMicrosecond)
    ->Iterations(100)
    ->UseRealTime();

}  // namespace
