// Registration queues on the tournament manager's mutex.
//
// BM_Register/play: one member entering a play-money six-max sit-and-go on a
// database file (the entry's save and its "sng_entry" row; the withdrawal
// that makes room again is not timed), beside BM_RegisterStoreOnly/play,
// the same record's store save with its entry row made directly; the
// difference is the manager's share (target: 100 us). Both report p50/p99
// with the same run's fsync floor.
// BM_Acknowledge/unchanged: an acknowledgement that changes no flag, which
// makes no store call (target: 20 us).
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
#include "tournament/registration.h"
#include "variant/registry.h"

namespace {

using namespace cardora;
using namespace cardora::benchfixture;

tournament::SNGTournament regSixMax() {
  tournament::SNGTournament t;
  t.ID = "reg";
  t.Name = "Six";
  t.Game = "nlhe";
  t.Kind = "sng";
  t.MaxPlayers = 6;
  t.Status = std::string(tournament::kRegistering);
  t.Config.Entry = 1;
  t.Config.StartingChips = 1500;
  t.Config.Payouts = {60, 40};
  t.Config.Levels = {{10, 20}, {15, 30}};
  return t;
}

// A club file with one member m0 holding play chips.
std::string regClubFile(const std::string& dir, store::Store** keep, std::unique_ptr<store::Store>& db) {
  const std::string file = dir + "/club.db";
  {
    auto opened = store::Store::Open(file);
    if (!opened) std::abort();
  }
  Fill(file, "INSERT INTO accounts(id, name, email, salt, hash, iterations, created_at) "
             "VALUES ('m0', 'm0', 'm0@example.com', 's', 'h', 1, 'x')");
  auto opened = store::Store::Open(file);
  if (!opened) std::abort();
  db = std::move(*opened);
  if (!db->Adjust("m0", int64_t{1} << 40, "grant", "seed")) std::abort();
  *keep = db.get();
  return file;
}

struct RegWorld {
  std::string dir = tempDir();
  std::unique_ptr<store::Store> db;
  std::shared_ptr<base::ManualClock> clock =
      std::make_shared<base::ManualClock>(base::Time::Date(2026, 12, 1, 12, 0, 0));
  harness::Ticker ticker{harness::Ticker::Options{.Clock = clock, .Threads = false}};
  std::unique_ptr<floor::TableManager> tables;
  std::unique_ptr<tournament::TournamentManager> manager;

  bool Build() {
    store::Store* raw = nullptr;
    regClubFile(dir, &raw, db);
    config::Config conf;
    conf.Provisioning.Games = {"nlhe"};
    conf.Provisioning.Stakes = {1};
    conf.SNG.Enabled = true;
    floor::TableHooks hooks;
    hooks.ticker = &ticker;
    hooks.log = [](const std::string&) {};
    auto built = floor::newTables(variant::BuiltinRegistry(), *db, conf, clock,
                                  std::make_unique<floor::SharedRng>(1, 2), std::move(hooks));
    if (!built) return false;
    tables = std::move(*built);
    auto m = tournament::TournamentManager::New(*tables, clock);
    if (!m) return false;
    manager = std::move(*m);
    auto lock = manager->lock();
    return static_cast<bool>(manager->save(regSixMax(), {}));
  }
  ~RegWorld() {
    manager.reset();
    tables.reset();
    db.reset();
    std::filesystem::remove_all(dir);
  }
};

void BM_Register(benchmark::State& state) {
  RegWorld w;
  if (!w.Build()) return state.SkipWithError("build");
  const tournament::RegistrationCall enter{"reg", "m0", "m0", false, "10.0.0.1"};
  tournament::RegistrationCall leave = enter;
  leave.Unregister = true;
  FsyncProbe probe(w.dir);
  std::vector<double> micros;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    if (!tournament::RegisterEntry(*w.manager, enter)) return state.SkipWithError("register");
    micros.push_back(since(start));
    state.PauseTiming();
    if (!tournament::RegisterEntry(*w.manager, leave)) return state.SkipWithError("unregister");
    probe.Sample();
    state.ResumeTiming();
  }
  reportPercentiles(state, micros);
  probe.Report(state);
}
BENCHMARK(BM_Register)->Name("BM_Register/play")->Iterations(300)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_RegisterStoreOnly(benchmark::State& state) {
  RegWorld w;
  if (!w.Build()) return state.SkipWithError("build");
  auto lock = w.manager->lock();
  tournament::SNGTournament t = tournament::CloneSNG(*w.manager->find("reg"));
  tournament::SNGPlayer p;
  p.AccountID = "m0";
  p.Name = "m0";
  p.EntrantID = "ENTRANT0000000000000000000";
  p.RegistrationIP = "10.0.0.1";
  p.Stack = 1500;
  p.EntryPaid = 1;
  tournament::SNGTournament entered = tournament::CloneSNG(t);
  entered.Players.push_back(p);
  auto withEntry = tournament::TournamentRecordOf(entered);
  auto without = tournament::TournamentRecordOf(t);
  if (!withEntry || !without) return state.SkipWithError("record");
  int64_t revision = t.Revision;
  FsyncProbe probe(w.dir);
  std::vector<double> micros;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    if (!w.db->SaveTournament(*withEntry, revision++, {{"m0", -1, "sng_entry"}})) return state.SkipWithError("save");
    micros.push_back(since(start));
    state.PauseTiming();
    if (!w.db->SaveTournament(*without, revision++, {{"m0", 1, "sng_refund"}})) return state.SkipWithError("back");
    probe.Sample();
    state.ResumeTiming();
  }
  reportPercentiles(state, micros);
  probe.Report(state);
}
BENCHMARK(BM_RegisterStoreOnly)
    ->Name("BM_RegisterStoreOnly/play")
    ->Iterations(300)
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime();

void BM_Acknowledge(benchmark::State& state) {
  RegWorld w;
  if (!w.Build()) return state.SkipWithError("build");
  if (!tournament::RegisterEntry(*w.manager, {"reg", "m0", "m0", false, "10.0.0.1"})) {
    return state.SkipWithError("register");
  }
  if (!tournament::Acknowledge(*w.manager, "reg", "m0", "result", 0)) return state.SkipWithError("first ack");
  for (auto _ : state) {
    if (!tournament::Acknowledge(*w.manager, "reg", "m0", "result", 0)) return state.SkipWithError("ack");
  }
}
BENCHMARK(BM_Acknowledge)->Name("BM_Acknowledge/unchanged")->Unit(benchmark::kMicrosecond);

}  // namespace
