// The play-chip cashier and member transfers on a real database file, through
// their handlers (no socket).
//
// BM_CashierGet: GET /api/cashier for a member seated at 10 of 200 play
// tables with 1,000 ledger rows; target p99_us at most 2,000.
// BM_CashierArrivalHold: the floor operation the cashier runs under arrivalMu
// (the table chips and the balance), i.e. how long every seat arrival may
// wait on a cashier read; target p99_us at most 1,000.
// BM_TransferPost: POST /api/transfer of play chips between two members with
// 1,000 ledger rows each; target p99_us at most fsync_p99_us + 1,000, the
// fsync figures sampled between the calls of the same run.
// BM_BareFdatasync: one fsync on the same file system in the same run.
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "floor/table_manager.h"
#include "server/auth.h"
#include "server/player_routes.h"
#include "web/throttle.h"
#include "store/store.h"
#include "store_fixture.h"
#include "variant/registry.h"

namespace {

using namespace cardora;
using namespace cardora::benchfixture;

constexpr int kCashierTables = 200;
constexpr int kCashierSeats = 10;
constexpr int kCashierRows = 1000;

// Members P0 and P1 (acc_0, acc_1) with kCashierRows play-chip rows each,
// 200 play tables never stepped, P0 seated at 10 of them, and a signed-in
// session for P0.
struct CashierRig {
  std::string dir = tempDir();
  std::unique_ptr<store::Store> db;
  base::ManualClock clock{base::Time::Unix(1'800'000'000)};
  std::shared_ptr<base::ManualClock> tableClock = std::make_shared<base::ManualClock>(base::Time::Unix(1'800'000'000));
  harness::Ticker ticker{harness::Ticker::Options{.Clock = tableClock, .Threads = false}};
  std::unique_ptr<floor::TableManager> tables;
  web::LoginThrottle throttle{int64_t{1} << 40, std::chrono::minutes(5), clock};
  web::LoginThrottle reg{int64_t{1} << 40, std::chrono::hours(1), clock};
  std::unique_ptr<server::Authn> auth;
  std::string cookie;
  bool ok = false;

  CashierRig() {
    const std::string file = dir + "/club.db";
    { auto s = store::Store::Open(file); }
    Fill(file, fmt::format(
                   "INSERT INTO accounts(id, name, email, salt, hash, iterations, created_at) VALUES "
                   "('acc_0', 'P0', 'p0@x', '', '', 1, 'x'), ('acc_1', 'P1', 'p1@x', '', '', 1, 'x');"
                   "WITH RECURSIVE r(j) AS (SELECT 1 UNION ALL SELECT j + 1 FROM r WHERE j < {}) "
                   "INSERT INTO ledger(account_id, amount, kind, ref, created_at) "
                   "SELECT a.id, 1000, 'grant', 'fill/' || j, '2027-01-01T00:00:00Z' FROM accounts a, r;",
                   kCashierRows));
    auto opened = store::Store::Open(file);
    if (!opened) return;
    db = std::move(*opened);
    config::Config conf;
    conf.Provisioning.Games = {"nlhe"};
    for (int s = 1; s <= kCashierTables; ++s) conf.Provisioning.Stakes.push_back(s);
    floor::TableHooks hooks;
    hooks.ticker = &ticker;
    hooks.log = [](const std::string&) {};
    auto made = floor::newTables(variant::BuiltinRegistry(), *db, conf, tableClock,
                                 std::make_unique<floor::SharedRng>(1, 2), hooks);
    if (!made) return;
    tables = std::move(*made);
    const std::vector<floor::TableEntryPtr> all = tables->snapshot();
    for (int i = 0; i < kCashierSeats; ++i) {
      floor::TableEntry& e = *all[size_t(i * (kCashierTables / kCashierSeats))];
      const int64_t stack = 100 * e.cfg.Stakes.BigBlind;
      if (!tables->fundCash(e, "acc_0", stack, fmt::format("{}/acc_0/1", e.id), true)) return;
      auto seat = e.sess->SeatHuman("P0", stack);
      if (!seat) return;
      std::lock_guard lock(e.mu);
      e.owners[*seat] = "acc_0";
    }
    auto grant = db->NewSession("acc_0", std::chrono::hours(24));
    if (!grant) return;
    cookie = fmt::format("{}={}", server::kSessionCookie, grant->Token);
    auth = std::make_unique<server::Authn>(*db, 0, throttle, reg, clock);
    ok = true;
  }
  ~CashierRig() {
    auth.reset();
    tables.reset();
    db.reset();
    std::filesystem::remove_all(dir);
  }
  web::Request request(std::string_view method, std::string_view path, std::string body = "") const {
    web::Request req;
    req.method = std::string(method);
    req.target = req.path = std::string(path);
    req.remoteAddr = "127.0.0.1:5000";
    req.headers.set(boost::beast::http::field::cookie, cookie);
    if (!body.empty()) req.headers.set(boost::beast::http::field::content_type, "application/json");
    req.body = std::move(body);
    return req;
  }
};

void BM_CashierGet(benchmark::State& state) {
  CashierRig rig;
  if (!rig.ok) return state.SkipWithError("set-up");
  const web::Request req = rig.request("GET", server::kCashierPath);
  std::vector<double> micros;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    web::Response res;
    server::HandleCashier(*rig.auth, *rig.db, *rig.tables, 10000, rig.clock, req, res);
    micros.push_back(since(start));
    if (res.status != 200) return state.SkipWithError(res.body.c_str());
  }
  reportPercentiles(state, micros);
}
BENCHMARK(BM_CashierGet)->Iterations(2000)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_CashierArrivalHold(benchmark::State& state) {
  CashierRig rig;
  if (!rig.ok) return state.SkipWithError("set-up");
  std::vector<double> micros;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    auto held = rig.tables->PlayChipsAndBalance("acc_0");
    micros.push_back(since(start));
    if (!held || held->tables == 0) return state.SkipWithError("no chips at tables");
  }
  reportPercentiles(state, micros);
}
BENCHMARK(BM_CashierArrivalHold)->Iterations(2000)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_TransferPost(benchmark::State& state) {
  CashierRig rig;
  if (!rig.ok) return state.SkipWithError("set-up");
  FsyncProbe probe(rig.dir);
  std::vector<double> micros;
  int64_t n = 0;
  for (auto _ : state) {
    const web::Request req = rig.request(
        "POST", server::kTransferPath,
        fmt::format(R"({{"recipient":"P1","amount":1,"currency":"play","requestId":"bench-transfer-{:08}",)"
                    R"("confirmed":true}})",
                    ++n));
    const auto start = std::chrono::steady_clock::now();
    web::Response res;
    server::HandleTransfer(*rig.auth, *rig.db, "", req, res);
    micros.push_back(since(start));
    if (res.status != 200) return state.SkipWithError(res.body.c_str());
    state.PauseTiming();
    probe.Sample();
    state.ResumeTiming();
  }
  reportPercentiles(state, micros);
  probe.Report(state);
}
BENCHMARK(BM_TransferPost)->Iterations(1000)->Unit(benchmark::kMicrosecond)->UseRealTime();

BENCHMARK(BareFdatasync)->Name("BM_BareFdatasync")->Iterations(1000)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace
