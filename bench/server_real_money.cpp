// The real-money routes on a real database file, through their handlers (no
// socket).
//
// BM_USDCCashierGet: GET /api/cashier/real for a member with 50 USDC ledger
// rows and 20 withdrawals, the treasury inspection answered from its cache;
// target p99_us at most 1,000.
// BM_DepositSession: POST /api/deposit/session with a live link; target
// p99_us at most 1,000.
// BM_WithdrawalPost: POST /api/cashier/withdraw, a new reservation each time
// (the one before is marked paid between calls, and the store's clock moves
// a day so the daily limit never bites); target p99_us at most
// password_p99_us + fsync_p99_us + 2,000, all three from this run.
// BM_WithdrawalPassword: the password check alone (210,000 rounds).
// BM_BareFdatasync: one fsync on the same file system in the same run.
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "payments/money_services.h"
#include "server/real_money_routes.h"
#include "store/store.h"
#include "store_fixture.h"
#include "web/throttle.h"

namespace {

using namespace cardora;
using namespace cardora::benchfixture;

// Used both in the seeded withdrawal rows and as the configured treasury address, so the history
// and the settings name the same treasury.
constexpr std::string_view kRealMoneyTreasury = "0x00000000000000000000000000000000000000a7";
constexpr std::string_view kRealMoneyRecipient = "0x1111111111111111111111111111111111111111";

// Member "ann" (a real password) with 50 USDC deposit rows and 20 paid
// withdrawals, a session, both services ready and a cached inspection.
struct RealMoneyRig {
  // Declaration order matters here: file is built from dir, and both throttles take the clock, so
  // each must come after what it uses.
  std::string dir = tempDir();
  std::string file = dir + "/club.db";
  // 1,800,000,000 is 2027-01-15 08:00 UTC, two weeks after the seeded rows' dates, so the history
  // lies in the past. It moves only when a benchmark advances it.
  base::ManualClock clock{base::Time::Unix(1'800'000'000)};
  std::unique_ptr<store::Store> db;
  config::PaymentSettings settings;
  std::unique_ptr<payments::MoneyServices> money;
  // A limit of 2^40 keeps the throttle out of the measurement: thousands of calls from one address
  // under a clock that stands still would soon use up an ordinary limit.
  web::LoginThrottle throttle{int64_t{1} << 40, std::chrono::minutes(5), clock};
  web::LoginThrottle reg{int64_t{1} << 40, std::chrono::hours(1), clock};
  std::unique_ptr<server::Authn> auth;
  std::unique_ptr<server::RealMoney> routes;
  std::string id, cookie, depositToken;
  bool ok = false;

  // Any failed step returns early and leaves ok false, so each benchmark must test ok before it
  // touches routes or auth, which may still be null.
  RealMoneyRig() {
    auto opened = store::Store::Open(file, clock);
    if (!opened) return;
    db = std::move(*opened);
    auto ann = db->CreateAccount("ann", "ann@example.com", "correct horse 1", 0);
    if (!ann) return;
    id = ann->ID;
    // The recursive queries count j from 1 to 50 and from 1 to 20. Fifty deposits of 100,000,000
    // units, at USDC's six decimals, come to 5,000 USDC, far above what sixty withdrawals of 1
    // need. Transaction hashes start at 101 so that they differ from the row ids, and every
    // withdrawal is already paid, so none is left pending.
    Fill(file, fmt::format(
                   "WITH RECURSIVE r(j) AS (SELECT 1 UNION ALL SELECT j + 1 FROM r WHERE j < 50) "
                   "INSERT INTO usdc_ledger(account_id, available_delta, committed_delta, reserved_delta, kind, ref, "
                   "created_at) SELECT '{0}', 100000000, 0, 0, 'deposit', printf('0x%064x:%d', j, j), "
                   "'2027-01-01T00:00:00Z' FROM r;"
                   "WITH RECURSIVE r(j) AS (SELECT 1 UNION ALL SELECT j + 1 FROM r WHERE j < 20) "
                   "INSERT INTO usdc_withdrawals(id, account_id, request_key, treasury, signer, recipient, amount, "
                   "state, tx_hash, created_at, updated_at) SELECT printf('0x%064x', j), '{0}', printf('%064x', j), "
                   "'{1}', '0x000000000000000000000000000000000000005a', '{2}', 1000000, 'paid', "
                   "printf('0x%064x', j + 100), '2027-01-01T00:00:00Z', '2027-01-01T01:00:00Z' FROM r;",
                   id, kRealMoneyTreasury, kRealMoneyRecipient));
    // A year is long enough to outlast BM_WithdrawalPost, which moves the clock one day per
    // iteration, 60 days in all.
    auto grant = db->NewSession(id, std::chrono::hours(24 * 365));
    if (!grant) return;
    cookie = fmt::format("{}={}", server::kSessionCookie, grant->Token);
    auto token = db->CreateDepositLink(id, clock.Now());
    if (!token) return;
    depositToken = *token;
    settings.TreasuryAddress = std::string(kRealMoneyTreasury);
    settings.DepositsEnabled = true;
    settings.WithdrawalsEnabled = true;
    // The same address as the signer in the seeded withdrawals.
    settings.PayoutWalletAddress = "0x000000000000000000000000000000000000005a";
    money = std::make_unique<payments::MoneyServices>(settings, nullptr);
    // Fixed ready answers replace a running scanner and payout service, so the handlers' timings
    // include no outside calls.
    money->AttachScanner([] {
      payments::Status s;
      s.Ready = true;
      s.Reason = "ready";
      return s;
    });
    money->AttachWithdrawals([] { return payments::Availability{true, "ready"}; });
    auth = std::make_unique<server::Authn>(*db, 0, throttle, reg, clock);
    routes = std::make_unique<server::RealMoney>(
        *auth, *db, *money, settings,
        []() -> base::Result<admin::Inspection> {
          return admin::Inspection{"0x00000000000000000000000000000000000000ad", "123456789"};
        },
        clock);
    ok = true;
  }
  // Torn down in reverse order of use: routes refers to auth and db, and auth to db. The store
  // goes before its directory is removed. After a failed set-up the null pointers reset harmlessly
  // and the directory is still deleted.
  ~RealMoneyRig() {
    routes.reset();
    auth.reset();
    db.reset();
    std::filesystem::remove_all(dir);
  }
  // Target and path are set alike, so requests carry no query string. The content type is decided
  // before body is moved from.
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

void BM_USDCCashierGet(benchmark::State& state) {
  RealMoneyRig rig;
  if (!rig.ok) return state.SkipWithError("set-up");
  const web::Request req = rig.request("GET", server::kUSDCCashierPath);
  std::vector<double> micros;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    web::Response res;
    server::HandleUSDCCashier(*rig.routes, req, res);
    micros.push_back(since(start));
    // A 200 with an empty list would time the wrong work, so the body must show at least one
    // withdrawal. The sample is taken before this search and excludes it.
    if (res.status != 200 || res.body.find("\"withdrawals\":[{") == std::string::npos) {
      return state.SkipWithError(res.body.c_str());
    }
  }
  reportPercentiles(state, micros);
}
// One percent of 2,000 iterations is 20 samples, enough for a p99 that does not hang on a single
// slow call.
BENCHMARK(BM_USDCCashierGet)->Iterations(2000)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_DepositSession(benchmark::State& state) {
  RealMoneyRig rig;
  if (!rig.ok) return state.SkipWithError("set-up");
  const web::Request req =
      rig.request("POST", server::kDepositSessionPath, fmt::format(R"({{"token":"{}"}})", rig.depositToken));
  std::vector<double> micros;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    web::Response res;
    server::HandleDepositSession(*rig.routes, req, res);
    micros.push_back(since(start));
    if (res.status != 200) return state.SkipWithError(res.body.c_str());
  }
  reportPercentiles(state, micros);
}
BENCHMARK(BM_DepositSession)->Iterations(2000)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_WithdrawalPost(benchmark::State& state) {
  RealMoneyRig rig;
  if (!rig.ok) return state.SkipWithError("set-up");
  // Sampled between requests in the rig's own directory, so the fsync figure reflects the same
  // disk over the same stretch of time.
  FsyncProbe probe(rig.dir);
  std::vector<double> micros;
  int n = 0;
  for (auto _ : state) {
    // Each request needs a new key. The first is 1001, written as 3e9 padded to 64 hex digits,
    // clear of the seeded keys 1 to 20 in the same format.
    const web::Request req = rig.request(
        "POST", server::kWithdrawalPath,
        fmt::format(R"({{"requestKey":"{:064x}","recipient":"{}","amount":"1","password":"correct horse 1"}})",
                    1000 + ++n, kRealMoneyRecipient));
    const auto start = std::chrono::steady_clock::now();
    web::Response res;
    server::HandleWithdrawal(*rig.routes, req, res);
    micros.push_back(since(start));
    if (res.status != 201) return state.SkipWithError(res.body.c_str());
    // The reset runs outside both the benchmark's timer and the sample already stored. Only queued
    // rows change, which settles the withdrawal just made before the next one is posted.
    state.PauseTiming();
    Fill(rig.file, "UPDATE usdc_withdrawals SET state = 'paid' WHERE state = 'queued'");
    rig.clock.Advance(std::chrono::hours(24));
    probe.Sample();
    state.ResumeTiming();
  }
  reportPercentiles(state, micros);
  probe.Report(state);
}
BENCHMARK(BM_WithdrawalPost)->Iterations(60)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_WithdrawalPassword(benchmark::State& state) {
  RealMoneyRig rig;
  if (!rig.ok) return state.SkipWithError("set-up");
  // Loaded once before the loop, so the samples hold the password check without the account
  // lookup.
  auto account = rig.db->AccountByID(rig.id);
  if (!account) return state.SkipWithError("account");
  std::vector<double> micros;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    const web::Request req{.remoteAddr = "127.0.0.1:5000"};
    const bool match = rig.auth->CheckPassword(req, *account, "correct horse 1") == server::PasswordCheck::kMatch;
    micros.push_back(since(start));
    if (!match) return state.SkipWithError("password");
  }
  reportPercentiles(state, micros);
}
// The same 60 iterations as BM_WithdrawalPost, so the two p99 figures that are compared rest on
// equally many samples.
BENCHMARK(BM_WithdrawalPassword)->Iterations(60)->Unit(benchmark::kMicrosecond)->UseRealTime();

// Real time matters here because a thread waiting on an fsync uses almost no CPU time.
BENCHMARK(BareFdatasync)->Name("BM_BareFdatasync")->Iterations(1000)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace
