// The administrator's support withdrawal end to end on a file database (WAL,
// synchronous=FULL): the request body decoded and checked, the stored-key
// lookup, the payout limits and the reservation with its admin action, the
// reply written. The payout worker's availability and configuration are
// given as ready values (the chain is not read). Target: 10 ms at p99.
//
// The club holds 10^4 members and a USDC ledger of 10^6 rows; the member
// withdrawing holds 10^3 of them (the funds check re-sums them inside the
// transaction). Between calls, untimed, the queued withdrawal is cancelled
// and the clock moves to the next day, so the member may ask again and every
// call is a first request of the day.
//
// BM_SupportWithdrawal/new: a first request under a new key (201).
// BM_SupportWithdrawal/replay: the same review sent again (200, the stored
// withdrawal; no write).
// Counters: p50/p99 of one call in microseconds, and the same run's fsync
// floor (fsync_p50_us, fsync_p99_us).
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "admin/support_withdrawal.h"
#include "base/time.h"
#include "store/store.h"
#include "store_fixture.h"

namespace {

using namespace cardora;
using namespace cardora::benchfixture;

constexpr std::string_view kSupportTreasury = "0x1111111111111111111111111111111111111111";
constexpr std::string_view kSupportSigner = "0x2222222222222222222222222222222222222222";
constexpr std::string_view kSupportPayee = "0x3333333333333333333333333333333333333333";
constexpr std::string_view kSupportAdmin = "0x2c7536e3605d9c16a7a3d7b1898e529396a65c23";

struct SupportWorld {
  std::string dir = tempDir();
  std::string file = dir + "/club.db";
  base::ManualClock clock{base::Time::Date(2026, 3, 1, 12, 0, 0, 0)};
  std::unique_ptr<store::Store> db;
  admin::WithdrawalSources sources;
  admin::AdminProof proof;

  bool Build() {
    { auto first = store::Store::Open(file, clock); }
    // m0's 1,000 deposits are every 1,000th row of the ledger.
    Fill(file,
         "BEGIN; WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 9999) "
         "INSERT INTO accounts(id, name, email, salt, hash, iterations, created_at) "
         "SELECT 'm' || i, 'Member' || i, 'm' || i || '@example.com', 's', 'h', 1, '2026-01-01T00:00:00Z' FROM n;"
         "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 999999) "
         "INSERT INTO usdc_ledger(account_id, available_delta, committed_delta, reserved_delta, kind, ref, "
         "created_at) SELECT 'm' || CASE WHEN i % 1000 = 0 THEN 0 ELSE 1 + i % 9999 END, 1000000, 0, 0, "
         "'deposit', 'fill/' || i, '2026-01-01T00:00:00Z' FROM n; COMMIT;");
    auto opened = store::Store::Open(file, clock);
    if (!opened) return false;
    db = std::move(*opened);
    sources.store = db.get();
    sources.treasury = std::string(kSupportTreasury);
    sources.availability = [] { return payments::Availability{true, ""}; };
    sources.withdrawals = []() -> base::Result<payments::WithdrawalConfig> {
      payments::WithdrawalConfig config;
      config.Enabled = true;
      config.Treasury = std::string(kSupportTreasury);
      config.Signer = std::string(kSupportSigner);
      config.Minimum = 1'000'000;
      config.Maximum = 500'000'000;
      config.RequestsPerDay = 100;
      return config;
    };
    sources.log = [](const std::string&) {};
    proof.Address = std::string(kSupportAdmin);
    return true;
  }

  // One request through the handler: its status (the reply's body in `body`).
  int Post(const std::string& key, std::string* body = nullptr) {
    web::Request req;
    req.method = "POST";
    req.path = "/api/admin/withdrawal";
    req.body = nlohmann::json{{"username", "Member0"},
                              {"requestKey", key},
                              {"recipient", std::string(kSupportPayee)},
                              {"amount", "2.5"},
                              {"confirmed", true}}
                   .dump();
    web::Response res;
    admin::HandleSupportWithdrawal(sources, req, res, proof);
    if (body != nullptr) *body = res.body;
    return res.status;
  }

  // Cancels the member's queued withdrawal under key.
  bool Cancel(const std::string& key) {
    auto w = db->AdminWithdrawalRequest(kSupportAdmin, "Member0", key);
    return w && db->FinalizeWithdrawal(w->ID, false, 1, "0x" + std::string(64, 'a'));
  }

  ~SupportWorld() {
    db.reset();
    std::filesystem::remove_all(dir);
  }
};

void BM_SupportWithdrawalNew(benchmark::State& state) {
  SupportWorld w;
  if (!w.Build()) return state.SkipWithError("build");
  FsyncProbe probe(w.dir);
  std::vector<double> micros;
  int64_t i = 0;
  for (auto _ : state) {
    const std::string key = fmt::format("{:064x}", ++i);
    const auto start = std::chrono::steady_clock::now();
    std::string body;
    const int status = w.Post(key, &body);
    micros.push_back(since(start));
    if (status != 201) return state.SkipWithError(fmt::format("status {}: {}", status, body).c_str());
    state.PauseTiming();
    if (!w.Cancel(key)) return state.SkipWithError("cancel");
    w.clock.Advance(std::chrono::hours(24));
    probe.Sample();
    state.ResumeTiming();
  }
  reportPercentiles(state, micros);
  probe.Report(state);
}
BENCHMARK(BM_SupportWithdrawalNew)
    ->Name("BM_SupportWithdrawal/new")
    ->Iterations(300)
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime();

void BM_SupportWithdrawalReplay(benchmark::State& state) {
  SupportWorld w;
  if (!w.Build()) return state.SkipWithError("build");
  const std::string key(64, 'b');
  if (w.Post(key) != 201) return state.SkipWithError("first request");
  std::vector<double> micros;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    const int status = w.Post(key);
    micros.push_back(since(start));
    if (status != 200) return state.SkipWithError(fmt::format("status {}", status).c_str());
  }
  reportPercentiles(state, micros);
}
BENCHMARK(BM_SupportWithdrawalReplay)
    ->Name("BM_SupportWithdrawal/replay")
    ->Iterations(1000)
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime();

}  // namespace
