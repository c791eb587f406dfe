// Signed-in requests, the session sweep and the location-check log on a real
// database file (WAL, synchronous=FULL).
//
// Targets: BM_SignedInRequest (SessionAccount + AccountByID) at least 20,000/s,
// BM_SessionLive (the in-memory check every table frame and every body at
// the connection cap makes, among 100,000 live sessions) at most 1 us,
// and with 4 threads looping on Authenticate its p99 stays at most 1 ms (no
// key derivation holds the connection); BM_SweepSessions over 100,000 live
// sessions at most 25 ms; BM_RecordLocationCheck with 50,000 rows stored at
// p99 at most one fsync (BM_BareFdatasync in store_core) + 1 ms.
#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "store/store.h"
#include "store_fixture.h"

namespace {

using namespace cardora;
using namespace cardora::benchfixture;
namespace fs = std::filesystem;

// Setup rows the store has no bulk operation for, written on a second connection.
void execRaw(const std::string& file, const std::string& sql) {
  sqlite3* db = nullptr;
  sqlite3_open(file.c_str(), &db);
  sqlite3_busy_timeout(db, 5000);
  sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr);
  sqlite3_close(db);
}

// Arg 0: alone; arg 4: while 4 threads loop on Authenticate (a wrong password).
void BM_SignedInRequest(benchmark::State& state) {
  const std::string dir = tempDir();
  {
    auto store = store::Store::Open(dir + "/club.db");
    if (!store) return state.SkipWithError("open");
    auto& s = **store;
    auto ann = s.CreateAccount("Ann", "ann@example.com", "a long password", 1000);
    if (!ann) return state.SkipWithError("account");
    auto session = s.NewSession(ann->ID, std::chrono::hours(1));
    if (!session) return state.SkipWithError("session");

    std::atomic<bool> stop{false};
    std::vector<std::thread> signIns;
    for (int i = 0; i < state.range(0); ++i) {
      signIns.emplace_back([&] {
        while (!stop.load()) (void)s.Authenticate("ann@example.com", "not the password");
      });
    }
    std::vector<double> micros;
    for (auto _ : state) {
      const auto start = std::chrono::steady_clock::now();
      auto id = s.SessionAccount(session->Token);
      auto account = s.AccountByID(id.value_or(""));
      micros.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
      if (!account) state.SkipWithError("read");
    }
    stop = true;
    for (auto& t : signIns) t.join();
    state.SetItemsProcessed(state.iterations());
    reportPercentiles(state, micros);
  }
  fs::remove_all(dir);
}
BENCHMARK(BM_SignedInRequest)->Arg(0)->Arg(4)->UseRealTime();

// Arg 0: by the cookie's token (its SHA-256, then the lookup); arg 1: by
// the key a table connection keeps. 100,000 live sessions, written before the
// store opens and reads them.
void BM_SessionLive(benchmark::State& state) {
  const std::string dir = tempDir();
  const std::string file = dir + "/club.db";
  {
    auto made = store::Store::Open(file);
    if (!made || !(*made)->CreateAccount("Ann", "ann@example.com", "a long password", 0)) {
      return state.SkipWithError("account");
    }
  }
  std::string rows = "BEGIN;";
  for (int i = 0; i < 100000; ++i) {
    rows += fmt::format(
        "INSERT INTO sessions(token_hash, account_id, expires_at, created_at) SELECT '{}', id, "
        "'2999-01-01T00:00:00Z', '2026-01-01T00:00:00Z' FROM accounts;",
        store::tokenHash(fmt::format("token-{}", i)));
  }
  execRaw(file, rows + "COMMIT;");
  {
    auto store = store::Store::Open(file);
    if (!store) return state.SkipWithError("open");
    const std::string token = "token-77777";
    const store::SessionKey key = store::SessionKeyOf(token);
    for (auto _ : state) {
      const bool live = state.range(0) == 0 ? (*store)->SessionLive(token) : (*store)->SessionLive(key);
      if (!live) return state.SkipWithError("not live");
    }
    state.SetLabel(state.range(0) == 0 ? "by token" : "by key");
  }
  fs::remove_all(dir);
}
BENCHMARK(BM_SessionLive)->Arg(0)->Arg(1);

void BM_SweepSessions(benchmark::State& state) {
  const std::string dir = tempDir();
  const std::string file = dir + "/club.db";
  {
    auto store = store::Store::Open(file);
    if (!store) return state.SkipWithError("open");
    if (!(*store)->CreateAccount("Ann", "ann@example.com", "a long password", 0)) return state.SkipWithError("acc");
    execRaw(file,
            "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 100000) "
            "INSERT INTO sessions(token_hash, account_id, expires_at, created_at) "
            "SELECT 'h' || i, (SELECT id FROM accounts), '2999-01-01T00:00:00Z', '2026-01-01T00:00:00Z' FROM n");
    for (auto _ : state) (*store)->SweepSessions();  // every row is live: a scan that deletes nothing
    state.SetLabel("100,000 live sessions");
  }
  fs::remove_all(dir);
}
BENCHMARK(BM_SweepSessions)->Unit(benchmark::kMillisecond);

// The insert of a sign-in's session, after the password check (which this
// leaves out): arg 0 inserts unchecked (NewSession, as before the insert
// compared the credentials), arg 1 checks the account's address, salt and
// hash in the inserting statement (NewSignInSession). Below the bound
// (10,000 per account here) nothing ends; at it (100 per account, the
// default, reached before timing) every insert ends the account's oldest.
// 2,000 other accounts hold 50 sessions each. Target: at the bound, at most
// 1 ms more than below it.
void BM_NewSessionAtTheBound(benchmark::State& state) {
  const bool checked = state.range(0) == 1;
  const bool atBound = state.range(1) == 1;
  const std::string dir = tempDir();
  const std::string file = dir + "/club.db";
  {
    auto store = store::Store::Open(file);
    if (!store) return state.SkipWithError("open");
    auto ann = (*store)->CreateAccount("Ann", "ann@example.com", "a long password", 0);
    if (!ann) return state.SkipWithError("account");
    execRaw(file,
            "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 2000) "
            "INSERT INTO accounts(id, name, email, salt, hash, iterations, created_at) "
            "SELECT 'acc_' || i, 'm' || i, 'm' || i || '@example.com', 's', 'h', 1, '2026-01-01T00:00:00Z' FROM n; "
            "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 100000) "
            "INSERT INTO sessions(token_hash, account_id, expires_at, created_at) "
            "SELECT 'h' || i, 'acc_' || (1 + i % 2000), '2999-01-01T00:00:00Z', '2026-01-01T00:00:00Z' FROM n");
    (*store)->SetSessionsPerAccount(atBound ? store::kSessionsPerAccount : 10'000);
    for (int64_t i = 0; i < store::kSessionsPerAccount; ++i) {
      if (!(*store)->NewSession(ann->ID, std::chrono::hours(1))) return state.SkipWithError("fill");
    }
    for (auto _ : state) {
      auto grant = checked ? (*store)->NewSignInSession(*ann, std::chrono::hours(1))
                           : (*store)->NewSession(ann->ID, std::chrono::hours(1));
      if (!grant) return state.SkipWithError("session");
    }
    state.SetLabel(fmt::format("{}, {}", checked ? "credentials checked" : "unchecked",
                               atBound ? "at the bound" : "below it"));
  }
  fs::remove_all(dir);
}
BENCHMARK(BM_NewSessionAtTheBound)
    ->Args({0, 0})
    ->Args({1, 0})
    ->Args({0, 1})
    ->Args({1, 1})
    ->Unit(benchmark::kMicrosecond)
    ->Iterations(2000);

void BM_RecordLocationCheck(benchmark::State& state) {
  const std::string dir = tempDir();
  const std::string file = dir + "/club.db";
  {
    auto store = store::Store::Open(file);
    if (!store) return state.SkipWithError("open");
    auto ann = (*store)->CreateAccount("Ann", "ann@example.com", "a long password", 0);
    if (!ann) return state.SkipWithError("account");
    execRaw(file,
            "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 50000) "
            "INSERT INTO account_location_checks(account_id, event, ip, country, baseline_country, reason, "
            "database_build, day, first_seen, last_seen) SELECT '" +
                ann->ID +
                "', 'cash_seating', '198.51.100.1', '', '', 'unknown', 0, 'd' || i, "
                "'2026-01-01T00:00:00Z', '2026-01-01T00:00:00Z' FROM n");
    std::vector<double> micros;
    int64_t n = 0;
    for (auto _ : state) {
      // A new key each time: an insert and a trim of the oldest row.
      const location::Observation obs{"203.0.113." + std::to_string(n % 250), "", "unknown", n};
      const std::string event = "cash_seating_" + std::to_string(n++);
      const auto start = std::chrono::steady_clock::now();
      auto done = (*store)->RecordLocationCheck(ann->ID, event, "", "unknown", obs);
      micros.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
      if (!done) state.SkipWithError("record");
    }
    reportPercentiles(state, micros);
    state.SetLabel("50,000 rows stored");
  }
  fs::remove_all(dir);
}
BENCHMARK(BM_RecordLocationCheck)->Iterations(2000);

}  // namespace
