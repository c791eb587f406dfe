// The tournament manager: every coordinator step copies a record and saves
// it under the manager's mutex.
//
// BM_CloneSNG/1000entrants: one copy of a record with 1,000 entrants and two
// tables (target: 1 ms).
// BM_RecordJSON/1000: the same record written to its JSON document and read
// back (target: 10 ms).
// BM_Save/1000: the manager's save of a running record with 1,000 member
// entrants on a database file (a clone, one stack changed, no money), beside
// BM_SaveStoreOnly/1000, the same record's store save made directly; the
// difference is the manager's share (target: 5 ms). Both report p50/p99 with
// the same run's fsync floor.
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
#include "tournament/manager.h"
#include "tournament/record_json.h"
#include "variant/registry.h"

namespace {

using namespace cardora;
using namespace cardora::benchfixture;

// The record depends only on the entrant count, so every benchmark here works on the same data.
// Account ids m0, m1, ... are the ones tmClubFile inserts, so a caller that saves the record needs
// a club file with at least as many members.
tournament::SNGTournament bigRecord(int64_t entrants) {
  tournament::SNGTournament t;
  t.ID = "bench";
  t.Name = "$5 MTT";
  t.Game = "nlhe";
  t.Kind = "mtt";
  t.SeatsPerTable = 6;
  t.Status = std::string(tournament::kRunning);
  t.Config.Entry = 100;
  t.Config.StartingChips = 1500;
  t.Config.Payouts = {50, 30, 20};
  t.Config.Levels = {{10, 20}, {15, 30}, {25, 50}, {50, 100}};
  t.StartsAt = base::Time::Date(2026, 12, 1, 12, 0, 0);
  for (int64_t i = 0; i < entrants; ++i) {
    tournament::SNGPlayer p;
    // Zero padding keeps each id at 26 characters, so the index does not change the record's size
    // per entrant.
    p.EntrantID = fmt::format("ENTRANT{:019}", i);
    // Six entrants fill a table in order: entrant 13 gets table 13 / 6 + 1 = 3 and seat 13 % 6 =
    // 1.
    p.TableID = fmt::format("bench-table-{}", i / 6 + 1);
    p.Seat = i % 6;
    p.Stack = 1500;
    p.Bank = 30000;
    p.Assignment = 1;
    p.EntryPaid = 0;
    p.Name = fmt::format("m{}", i);
    p.AccountID = fmt::format("m{}", i);
    p.RegistrationIP = "127.0.0.1";
    p.StartAck = true;
    t.Players.push_back(std::move(p));
  }
  // The number of table states stays at two whatever the entrant count, so the entrants make up
  // nearly all of the record.
  for (int64_t n = 1; n <= 2; ++n) {
    tournament::TableState s;
    s.ID = fmt::format("bench-table-{}", n);
    s.Number = n;
    s.Snapshot.Stacks = {1500, 1500, 1500, 1500, 1500, 1500};
    s.Snapshot.Banks = {30000, 30000, 30000, 30000, 30000, 30000};
    t.Tables.push_back(std::move(s));
  }
  return t;
}

void BM_CloneSNG(benchmark::State& state) {
  const tournament::SNGTournament t = bigRecord(1000);
  for (auto _ : state) {
    tournament::SNGTournament copy = tournament::CloneSNG(t);
    // Keeps the compiler from dropping the unused copy. The copy dies at the end of each
    // iteration, so its destruction is timed too.
    benchmark::DoNotOptimize(copy);
  }
}
BENCHMARK(BM_CloneSNG)->Name("BM_CloneSNG/1000entrants")->Unit(benchmark::kMillisecond);

void BM_RecordJSON(benchmark::State& state) {
  const tournament::SNGTournament t = bigRecord(state.range(0));
  for (auto _ : state) {
    // One iteration times both directions, the encoding and the decoding of the fresh document.
    auto back = tournament::DecodeTournament(tournament::EncodeTournament(t));
    if (!back) return state.SkipWithError(back.error().message().c_str());
    benchmark::DoNotOptimize(back);
  }
}
BENCHMARK(BM_RecordJSON)->Arg(1000)->Unit(benchmark::kMillisecond);

// A club file with `members` accounts m0, m1, ...
std::string tmClubFile(const std::string& dir, int64_t members) {
  const std::string file = dir + "/club.db";
  {
    // Opening the store first leaves a file with the accounts table in it; the block closes the
    // store again before Fill writes to the same path.
    auto opened = store::Store::Open(file);
    if (!opened) std::abort();
  }
  // The bound is members - 1 because the recursion starts at 0: for 1000 members the last step
  // goes from 998 to 999, giving m0 to m999. The row for 0 comes out even when members is 0. A
  // single transaction spares a commit per row.
  Fill(file, fmt::format("BEGIN; WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < {}) "
                         "INSERT INTO accounts(id, name, email, salt, hash, iterations, created_at) "
                         "SELECT 'm' || i, 'm' || i, 'm' || i || '@example.com', 's', 'h', 1, 'x' FROM n; COMMIT;",
                         members - 1));
  return file;
}

void BM_Save(benchmark::State& state) {
  const std::string dir = tempDir();
  const std::string file = tmClubFile(dir, state.range(0));
  auto opened = store::Store::Open(file);
  if (!opened) return state.SkipWithError("open");
  auto clock = std::make_shared<base::ManualClock>(base::Time::Date(2026, 12, 1, 12, 0, 0));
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
    // The block makes the lock go first and then the manager, both before the tables the manager
    // was built on are reset below.
    auto manager = tournament::TournamentManager::New(**tables, clock);
    if (!manager) return state.SkipWithError(manager.error().message().c_str());
    // Held across the whole run, so taking the mutex is not part of the measured time.
    auto lock = (*manager)->lock();
    // This untimed save puts the record into the manager, where find("bench") in the loop picks it
    // up.
    if (auto saved = (*manager)->save(bigRecord(state.range(0)), {}); !saved) {
      return state.SkipWithError(saved.error().message().c_str());
    }
    FsyncProbe probe(dir);
    std::vector<double> micros;
    int64_t stack = 0;
    for (auto _ : state) {
      const auto start = std::chrono::steady_clock::now();
      tournament::SNGTournament copy = tournament::CloneSNG(*(*manager)->find("bench"));
      // The stack runs 1001, 1002, ... so each save carries a change from the one before it.
      copy.Players[0].Stack = 1000 + (++stack % 1000);
      if (auto saved = (*manager)->save(std::move(copy), {}); !saved) {
        return state.SkipWithError(saved.error().message().c_str());
      }
      // Taken before the timer pauses, so neither the probe's fsync nor the pausing itself enters
      // the percentiles.
      micros.push_back(since(start));
      state.PauseTiming();
      probe.Sample();
      state.ResumeTiming();
    }
    reportPercentiles(state, micros);
    probe.Report(state);
  }
  // The tables were built on the store, so they go before it, and the store closes before its
  // directory is deleted.
  tables->reset();
  opened->reset();
  std::filesystem::remove_all(dir);
}
// Real time, because waiting for the disk uses hardly any CPU time.
BENCHMARK(BM_Save)->Arg(1000)->Iterations(200)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_SaveStoreOnly(benchmark::State& state) {
  const std::string dir = tempDir();
  const std::string file = tmClubFile(dir, state.range(0));
  auto opened = store::Store::Open(file);
  if (!opened) return state.SkipWithError("open");
  tournament::SNGTournament t = bigRecord(state.range(0));
  auto record = tournament::TournamentRecordOf(t);
  // The second argument counts the saves already made: 0 here, then 1, 2, ... in the loop.
  if (!record || !(*opened)->SaveTournament(*record, 0, {})) return state.SkipWithError("first save");
  FsyncProbe probe(dir);
  std::vector<double> micros;
  int64_t revision = 1;
  for (auto _ : state) {
    state.PauseTiming();
    // With revision starting at 1 this gives 1001, 1002, ..., the same stacks as in BM_Save, so
    // the two runs store matching changes.
    t.Players[0].Stack = 1000 + revision % 1000;
    // Built while the timer is paused: turning the tournament into a store record belongs to the
    // manager's share, which this run leaves out.
    record = tournament::TournamentRecordOf(t);
    state.ResumeTiming();
    const auto start = std::chrono::steady_clock::now();
    if (!(*opened)->SaveTournament(*record, revision++, {})) return state.SkipWithError("save");
    micros.push_back(since(start));
    state.PauseTiming();
    probe.Sample();
    state.ResumeTiming();
  }
  reportPercentiles(state, micros);
  probe.Report(state);
  opened->reset();
  std::filesystem::remove_all(dir);
}
BENCHMARK(BM_SaveStoreOnly)->Arg(1000)->Iterations(200)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
