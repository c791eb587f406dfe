// The hand store on a file (WAL, synchronous=FULL).
//
// BM_SaveHand: a 6-seat hold'em hand with 30 history lines and 40 replay
// frames of about 2.5 KiB each, saved at steady state at the replay row
// limit (each save prunes one). Counters: p99 of the whole call and of the
// preparation done before the connection is taken (JSON, text, gzip), and
// p50/p99 of the time each call held the connection (as the connection
// counts it; a wait for the checkpointer's finish is in the call's time
// only). 1,000 saves: the log checkpoints and starts over several times in
// a run. Also the held time's thread CPU (the call's less a second
// preparation's) and the write calls and bytes per save on the calling
// thread (the log; the checkpointer writes on its own), the minor page
// faults per save, and fsync_p50/p99 of a 4 KiB fdatasync taken after each
// save (FsyncProbe), the disk's floor in the same minutes.
// BM_AllocateHandID: the counter's one-statement commit, alone and with
// SaveHand running on another thread. BM_BareFdatasync: the
// fsync floor of the same file system, measured in the same run
// (BM_SaveHand's held p99 against its p99); BM_SaveSizedFdatasync: the same
// with the 63 pages (252 KiB) a save writes to its log.
//
// BM_HistoryReads: an account with 50,000 hands at one table:
// HandsFor(50) (arg 0), one ExportHandHistories page of 100 (arg 1),
// ReplaysFor at that table of 50,000 histories (arg 2).
// BM_PruneBatch: one batch of 500 expired hands among 100,000 stored, each
// with its child rows.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "store/sql.h"
#include "store/store.h"
#include "store_fixture.h"

namespace {

using namespace cardora;
using namespace cardora::benchfixture;
namespace fs = std::filesystem;

const char* kNames[6] = {"Ann", "BobTheBuilder", "Cyrus", "Dana_77", "Eve", "Frankie"};

std::string view(int step) {
  std::string seats;
  for (int i = 0; i < 6; ++i) {
    if (i > 0) seats += ",";
    seats += fmt::format(
        R"({{"seat":{},"name":"{}","stack":{},"committed":{},"folded":{},"allIn":false,"sittingOut":false,)"
        R"("isButton":{},"isBot":false,"holeCount":2,"hole":[],"up":[],"lastAction":"{}","win":0,)"
        R"("timeBankMs":30000,"avatar":"https://example.com/avatars/{}.png","country":"NZ"}})",
        i, kNames[i], 2000 + 137 * i - step * 3, step * (i + 1), step > 30 && i > 1 ? "true" : "false",
        i == 2 ? "true" : "false", step % 2 ? "calls" : "checks", i);
  }
  return fmt::format(
      R"({{"handId":"h","seq":{},"street":"{}","pot":{},"board":["Ah","Kd","7c"],"showdown":{},)"
      R"("seats":[{}],"log":["step {}"]}})",
      step, step < 10 ? "preflop" : "flop", step * 20, step == 39 ? "true" : "false", seats, step);
}

history::Record record(const std::string& id, base::Time ended, const std::string& account) {
  history::Record r;
  r.ID = id;
  r.TableID = "t1";
  r.TableName = "Maple";
  r.TableGame = "No Limit Hold'em";
  r.FileStakes = "1/2";
  r.Number = 1;
  r.Game = "nlhe";
  r.GameName = "No Limit Hold'em";
  r.Currency = "PLAY";
  r.Layout = 6;
  r.StartedAt = ended - std::chrono::seconds(60);
  r.EndedAt = ended;
  r.Stakes.SmallBlind = 1;
  r.Stakes.BigBlind = 2;
  for (int i = 0; i < 6; ++i) {
    history::Seat s;
    s.Seat = i;
    s.Name = kNames[i];
    s.AccountID = i == 0 ? account : "acc_" + std::to_string(i);
    s.PlayerID = "account:" + s.AccountID;
    s.Played = true;
    s.StartingStack = 2000;
    s.Contributed = 10;
    s.Net = i == 0 ? 50 : -10;
    s.EndingStack = s.StartingStack + s.Net;
    r.Seats.push_back(s);
  }
  for (int i = 0; i < 30; ++i) r.Lines.push_back(fmt::format("{} raises to {}", kNames[i % 6], 10 + i));
  for (int f = 0; f < 40; ++f) {
    history::ReplayFrame frame;
    frame.Label = fmt::format("step {}", f);
    frame.View = view(f);
    for (int s = 0; s < 6; ++s) frame.Private[s] = {"As", "Kd"};
    r.Replay.push_back(std::move(frame));
  }
  return r;
}

store::HandRecord hand(const std::string& id, base::Time ended, const std::string& account = "acc_0") {
  store::HandRecord h;
  h.ID = id;
  h.TableID = "t1";
  h.Number = 1;
  h.VariantID = "nlhe";
  h.Seats = {0, 1, 2, 3, 4, 5};
  h.Pot = 60;
  h.Events = "[]";
  h.SettledAt = ended;
  for (int i = 0; i < 6; ++i) h.Players[i] = i == 0 ? account : "acc_" + std::to_string(i);
  h.TextHistory = record(id, ended, account);
  return h;
}

std::unique_ptr<store::Store> openWithAccounts(const std::string& path) {
  auto s = store::Store::Open(path);
  if (!s) std::abort();
  sqlite3* db = nullptr;
  sqlite3_open(path.c_str(), &db);
  sqlite3_busy_timeout(db, 5000);
  for (int i = 0; i < 6; ++i) {
    std::string sql = fmt::format("INSERT INTO accounts VALUES ('acc_{0}','p{0}','p{0}@x','s','h',1,'2026-01-01T00:00:00Z')", i);
    sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr);
  }
  sqlite3_close(db);
  return std::move(*s);
}

void BM_SaveHand(benchmark::State& state) {
  std::string dir = tempDir();
  {
    auto s = openWithAccounts(dir + "/club.db");
    constexpr int64_t kRows = 200;
    if (!s->PrepareReplayStorage({kRows, std::chrono::hours(24 * 7), int64_t{1} << 40})) std::abort();
    base::Time t = base::SystemClock::Get().Now();
    int64_t next = 10000000000;
    for (int i = 0; i < kRows; ++i) {
      if (!s->SaveHand(hand(std::to_string(next++), t))) std::abort();
    }
    std::vector<double> whole, prep, held, heldCPU;
    FsyncProbe probe(dir);
    double writeCalls = 0, writeBytes = 0, faults = 0;
    for (auto _ : state) {
      state.PauseTiming();
      store::HandRecord h = hand(std::to_string(next++), t);
      state.ResumeTiming();
      const ThreadWrites writesBefore = threadWrites();
      const double faultsBefore = threadFaults();
      const double cpuStart = threadCPU();
      const int64_t heldBefore = store::sql::Conn::HeldNanosOnThisThread();
      auto start = std::chrono::steady_clock::now();
      auto saved = s->SaveHand(h);
      whole.push_back(since(start));
      held.push_back(static_cast<double>(store::sql::Conn::HeldNanosOnThisThread() - heldBefore) / 1e3);
      const double cpuCall = threadCPU() - cpuStart;
      faults += threadFaults() - faultsBefore;
      const ThreadWrites writesAfter = threadWrites();
      writeCalls += writesAfter.calls - writesBefore.calls;
      writeBytes += writesAfter.bytes - writesBefore.bytes;
      if (!saved) state.SkipWithError(saved.error().message().c_str());
      const double cpuPrepare = threadCPU();
      start = std::chrono::steady_clock::now();
      auto p = store::Store::PrepareHistory(*h.TextHistory);
      benchmark::DoNotOptimize(p);
      prep.push_back(since(start));
      heldCPU.push_back(cpuCall - (threadCPU() - cpuPrepare));
      state.PauseTiming();
      probe.Sample();
      state.ResumeTiming();
    }
    probe.Report(state);
    state.counters["hands_per_s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["p99_call_us"] = percentile(whole, 0.99);
    state.counters["p99_prepare_us"] = percentile(prep, 0.99);
    state.counters["p50_held_us"] = percentile(held, 0.50);
    state.counters["p99_held_us"] = percentile(held, 0.99);
    state.counters["p50_held_cpu_us"] = percentile(heldCPU, 0.50);
    state.counters["p99_held_cpu_us"] = percentile(heldCPU, 0.99);
    state.counters["faults_per_save"] = faults / static_cast<double>(state.iterations());
    state.counters["writes_per_save"] = writeCalls / static_cast<double>(state.iterations());
    state.counters["log_kib_per_save"] = writeBytes / 1024 / static_cast<double>(state.iterations());
  }
  fs::remove_all(dir);
}
BENCHMARK(BM_SaveHand)->Iterations(1000)->UseRealTime();

BENCHMARK(BareFdatasync)->Name("BM_BareFdatasync")->Iterations(1000)->UseRealTime();

void BM_SaveSizedFdatasync(benchmark::State& state) {
  const std::string dir = tempDir();
  MeasureFdatasync(state, dir, true, 63);
  fs::remove_all(dir);
}
BENCHMARK(BM_SaveSizedFdatasync)->Iterations(1000)->UseRealTime();

// Arg 0: alone; arg 1: with SaveHand running on another thread.
void BM_AllocateHandID(benchmark::State& state) {
  std::string dir = tempDir();
  {
    auto s = openWithAccounts(dir + "/club.db");
    std::atomic<bool> stop{false};
    std::thread saver;
    if (state.range(0) == 1) {
      saver = std::thread([&] {
        int64_t next = 20000000000;
        base::Time t = base::SystemClock::Get().Now();
        while (!stop) (void)s->SaveHand(hand(std::to_string(next++), t));
      });
    }
    std::vector<double> times;
    for (auto _ : state) {
      auto start = std::chrono::steady_clock::now();
      auto id = s->AllocateHandID();
      times.push_back(since(start));
      if (!id) state.SkipWithError("allocate");
    }
    stop = true;
    if (saver.joinable()) saver.join();
    reportPercentiles(state, times);
  }
  fs::remove_all(dir);
}
BENCHMARK(BM_AllocateHandID)->Arg(0)->Arg(1)->Iterations(1000)->UseRealTime();

// Copies hand `tmpl` (every row of it) into `count` hands "<prefix>NNNNNNN"
// with nine-digit end times spread over the day before `day`.
void replicate(sqlite3* db, const std::string& tmpl, const std::string& prefix, int count, const std::string& day,
               bool retained) {
  auto exec = [&](const std::string& sql) {
    char* msg = nullptr;
    if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &msg) != SQLITE_OK) {
      fmt::print(stderr, "{}\n{}\n", msg, sql);
      std::abort();
    }
  };
  const std::string cte = fmt::format(
      "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i + 1 < {}) ", count);
  const std::string id = fmt::format("'{}' || printf('%07d', i)", prefix);
  const std::string ended = fmt::format("'{}T' || printf('%02d:%02d:%02d', i / 3600 % 24, i / 60 % 60, i % 60) || '.000000000Z'", day);
  exec("BEGIN");
  exec(cte + "INSERT INTO hands SELECT " + id + ", table_id, number, variant_id, button, seats, pot, events, settled_at FROM n, hands WHERE id = '" + tmpl + "'");
  exec(cte + "INSERT INTO hand_players SELECT " + id + ", seat, account_id FROM n, hand_players WHERE hand_id = '" + tmpl + "'");
  exec(cte + "INSERT INTO hand_history_records(hand_id, table_id, table_name, table_game, file_stakes, started_at, ended_at, record_json, text) SELECT " + id + ", table_id, table_name, table_game, file_stakes, " + ended + ", " + ended + ", record_json, text FROM n, hand_history_records WHERE hand_id = '" + tmpl + "'");
  if (retained) exec(cte + "INSERT INTO play_hand_retention SELECT " + id + ", " + ended + " FROM n");
  exec(cte + "INSERT INTO hand_history_seats SELECT " + id + ", seat, player_id, account_id, name, bot, played, starting_stack, ending_stack, net FROM n, hand_history_seats WHERE hand_id = '" + tmpl + "'");
  exec(cte + "INSERT INTO hand_rake SELECT " + id + ", amount, basis_points, cap FROM n, hand_rake WHERE hand_id = '" + tmpl + "'");
  exec(cte + "INSERT INTO hand_rake_players SELECT " + id + ", seat, player_id, account_id, contributed, amount FROM n, hand_rake_players WHERE hand_id = '" + tmpl + "'");
  exec(cte + "INSERT INTO hand_showdowns SELECT " + id + ", details_json FROM n, hand_showdowns WHERE hand_id = '" + tmpl + "'");
  exec(cte + "INSERT INTO hand_replay_records SELECT " + id + ", (SELECT sequence FROM hand_history_records h WHERE h.hand_id = " + id + "), " + ended + ", payload FROM n, hand_replay_records WHERE hand_id = '" + tmpl + "'");
  exec("COMMIT");
}

void BM_HistoryReads(benchmark::State& state) {
  static std::string dir;
  static std::unique_ptr<store::Store> s;
  if (!s) {
    dir = tempDir();
    s = openWithAccounts(dir + "/club.db");
    base::Time t = base::Time::Date(2026, 3, 1);
    if (!s->PrepareReplayStorage({1000000, std::chrono::hours(24 * 3650), int64_t{1} << 40})) std::abort();
    if (!s->SaveHand(hand("tmpl", t))) std::abort();
    sqlite3* db = nullptr;
    sqlite3_open((dir + "/club.db").c_str(), &db);
    replicate(db, "tmpl", "x", 50000, "2026-03-02", false);
    sqlite3_close(db);
  }
  for (auto _ : state) {
    switch (state.range(0)) {
      case 0: {
        auto r = s->HandsFor("acc_0", 50);
        if (!r || r->size() != 50) state.SkipWithError("hands for");
        break;
      }
      case 1: {
        auto r = s->ExportHandHistories("acc_0", "Ann", 25000, {}, 100);
        if (!r || r->size() != 100) state.SkipWithError("export");
        break;
      }
      case 2: {
        auto r = s->ReplaysFor("acc_3", "t1", 0);
        if (!r || r->size() != 100) state.SkipWithError("replays for");
        break;
      }
    }
  }
}
BENCHMARK(BM_HistoryReads)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

void BM_PruneBatch(benchmark::State& state) {
  std::string dir = tempDir();
  {
    auto s = openWithAccounts(dir + "/club.db");
    // The template ends after the cut-off, so it is never pruned.
    base::Time t = base::Time::Date(2026, 3, 20);
    if (!s->SaveHand(hand("tmpl", t))) std::abort();
    sqlite3* db = nullptr;
    sqlite3_open((dir + "/club.db").c_str(), &db);
    sqlite3_busy_timeout(db, 5000);
    replicate(db, "tmpl", "keep", 99500, "2026-03-20", true);
    int round = 0;
    const base::Time now = base::Time::Date(2026, 3, 15);
    for (auto _ : state) {
      state.PauseTiming();
      replicate(db, "tmpl", fmt::format("old{}-", round++), 500, "2026-03-01", true);
      state.ResumeTiming();
      auto n = s->prunePlayMoneyHandBatch(now);
      if (!n || *n != 500) state.SkipWithError("prune");
    }
    sqlite3_close(db);
  }
  fs::remove_all(dir);
}
BENCHMARK(BM_PruneBatch)->Iterations(10)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
