// Registration queues on the tournament manager's mutex.
//
// BM_Register/play: one member entering a play-money six-max sit-and-go on a
// database file (the entry's save and its "sng_entry" row; the withdrawal
// that makes room again is not timed). Each iteration also saves the same
// record with its entry row directly through the store, on a second file of
// the same file system, right after the entry, so both see the same load.
// Counters: p50_us/p99_us of the entry through the manager; store_p50_us/
// store_p99_us of the store's save alone; share_p50_us/share_mean_us, the
// manager's share (target: 100 us): per iteration the entry's wall time less
// its file syncs, minus the save's wall time less its syncs (the syncs of
// the one durable commit both make scatter by milliseconds on a shared disk,
// so a difference of two separate runs' percentiles is mostly that
// scatter); sync_p50_us, the entry's time in file syncs; and the run's
// fsync floor.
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
#include "sync_clock.h"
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

// The manager's record of "reg" with m0 entered, for the store-only save.
bool regEnteredRecords(RegWorld& w, store::TournamentRecord& withEntry, store::TournamentRecord& without,
                       int64_t& revision) {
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
  auto a = tournament::TournamentRecordOf(entered);
  auto b = tournament::TournamentRecordOf(t);
  if (!a || !b) return false;
  withEntry = std::move(*a);
  without = std::move(*b);
  revision = t.Revision;
  return true;
}

double regMean(const std::vector<double>& xs) {
  double sum = 0;
  for (double x : xs) sum += x;
  return xs.empty() ? 0 : sum / static_cast<double>(xs.size());
}

void BM_Register(benchmark::State& state) {
  if (!benchsync::InstallSyncClock()) return state.SkipWithError("sync clock");
  RegWorld w;
  RegWorld bare;  // its file takes the store-only saves
  if (!w.Build() || !bare.Build()) return state.SkipWithError("build");
  store::TournamentRecord withEntry, without;
  int64_t revision = 0;
  if (!regEnteredRecords(bare, withEntry, without, revision)) return state.SkipWithError("record");
  const tournament::RegistrationCall enter{"reg", "m0", "m0", false, "10.0.0.1"};
  tournament::RegistrationCall leave = enter;
  leave.Unregister = true;
  FsyncProbe probe(w.dir);
  std::vector<double> entry, save, share, shareCPU, syncs;
  double entrySyncCalls = 0, saveSyncCalls = 0;
  for (auto _ : state) {
    double sync0 = benchsync::ThreadSyncMicros();
    int64_t calls0 = benchsync::ThreadSyncCalls();
    double cpu0 = threadCPU();
    auto start = std::chrono::steady_clock::now();
    if (!tournament::RegisterEntry(*w.manager, enter)) return state.SkipWithError("register");
    const double entryWall = since(start);
    const double entryCPU = threadCPU() - cpu0;
    const double entrySync = benchsync::ThreadSyncMicros() - sync0;
    entrySyncCalls += static_cast<double>(benchsync::ThreadSyncCalls() - calls0);
    state.PauseTiming();
    if (!tournament::RegisterEntry(*w.manager, leave)) return state.SkipWithError("unregister");
    sync0 = benchsync::ThreadSyncMicros();
    calls0 = benchsync::ThreadSyncCalls();
    cpu0 = threadCPU();
    start = std::chrono::steady_clock::now();
    if (!bare.db->SaveTournament(withEntry, revision++, {{"m0", -1, "sng_entry"}})) {
      return state.SkipWithError("save");
    }
    const double saveWall = since(start);
    const double saveCPU = threadCPU() - cpu0;
    const double saveSync = benchsync::ThreadSyncMicros() - sync0;
    saveSyncCalls += static_cast<double>(benchsync::ThreadSyncCalls() - calls0);
    if (!bare.db->SaveTournament(without, revision++, {{"m0", 1, "sng_refund"}})) return state.SkipWithError("back");
    entry.push_back(entryWall);
    save.push_back(saveWall);
    share.push_back((entryWall - entrySync) - (saveWall - saveSync));
    shareCPU.push_back(entryCPU - saveCPU);
    syncs.push_back(entrySync);
    probe.Sample();
    state.ResumeTiming();
  }
  const double n = static_cast<double>(entry.size());
  state.counters["share_mean_us"] = regMean(share);
  state.counters["share_p50_us"] = percentile(share, 0.50);
  state.counters["share_cpu_mean_us"] = regMean(shareCPU);
  state.counters["share_cpu_p50_us"] = percentile(shareCPU, 0.50);
  state.counters["store_p50_us"] = percentile(save, 0.50);
  state.counters["store_p99_us"] = percentile(save, 0.99);
  state.counters["sync_p50_us"] = percentile(syncs, 0.50);
  state.counters["entry_syncs"] = n > 0 ? entrySyncCalls / n : 0;
  state.counters["store_syncs"] = n > 0 ? saveSyncCalls / n : 0;
  reportPercentiles(state, entry);
  probe.Report(state);
}
BENCHMARK(BM_Register)->Name("BM_Register/play")->Iterations(300)->Unit(benchmark::kMicrosecond)->UseRealTime();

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
