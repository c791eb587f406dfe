// The balance audit.
//
// BM_BalanceAuditCached: an audit answered from the 10-second cache.
// BM_BalanceAuditUncached: a fresh audit on a file of 10^4 accounts and 10^6
// USDC ledger rows: its two store reads, with the chain read answered at once
// (the chain's share is one agreed read of each endpoint, measured by the
// payments_rpc benchmarks).
// Counters: p50/p99 of one call, in microseconds.
#include <chrono>
#include <filesystem>
#include <vector>

#include <benchmark/benchmark.h>

#include "payments/balance_audit.h"
#include "store/store.h"
#include "store_fixture.h"

namespace {

using namespace cardora;
using namespace cardora::benchfixture;

constexpr std::string_view kBenchAuditTreasury = "0x1111111111111111111111111111111111111111";

// The two endpoint URLs only fill in the configuration: the chain source in BenchAuditSources
// ignores the config it is handed and opens no connection.
payments::Config BenchAuditConfig() {
  return payments::Config{std::string(kBenchAuditTreasury), {"https://a.example/", "https://b.example/"}, 1,
                          std::chrono::seconds(5), 100};
}

// Only the totals source differs between the two benchmarks, so the gap between their times comes
// from the store reads and the cache, not from the chain or scanner answers.
payments::BalanceAudit::Sources BenchAuditSources(std::function<base::Result<store::BalanceAuditTotals>(
                                                      const store::Context&, std::string_view)> totals) {
  payments::BalanceAudit::Sources s;
  s.totals = std::move(totals);
  // The answer echoes the block it was asked for, so it fits whatever block the audit picks.
  s.chain = [](const store::Context&, const payments::Config&, uint64_t block) {
    return base::Result<payments::TreasuryAuditBalance>(payments::TreasuryAuditBalance{
        "10000000000000", block, "0x" + std::string(64, 'a'), base::Time::Unix(1'800'000'000)});
  };
  const payments::Status ready{true, "ready", 51, 52, base::Time::Unix(1'800'000'000), 0, ""};
  // The status is captured by value because the source is called after this function has returned.
  s.scanner = [ready] { return std::optional<payments::Status>(ready); };
  return s;
}

void BM_BalanceAuditCached(benchmark::State& state) {
  base::ManualClock clock(base::Time::Unix(1'800'000'000));
  payments::BalanceAudit audit(BenchAuditConfig(),
                               BenchAuditSources([](const store::Context&, std::string_view) {
                                 store::BalanceAuditTotals t;
                                 t.NextBlock = 51;
                                 return base::Result<store::BalanceAuditTotals>(t);
                               }),
                               clock);
  // This first audit fills the cache before timing starts. Nothing here advances the manual clock,
  // so the stored report does not age during the loop.
  if (!audit.Audit()) state.SkipWithError("audit");
  std::vector<double> micros;
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    auto report = audit.Audit();
    micros.push_back(since(start));
    benchmark::DoNotOptimize(report);
  }
  reportPercentiles(state, micros);
}
BENCHMARK(BM_BalanceAuditCached)->Iterations(100000)->UseRealTime();

void BM_BalanceAuditUncached(benchmark::State& state) {
  const std::string dir = tempDir();
  const std::string file = dir + "/club.db";
  { auto s = store::Store::Open(file); }
  // The scope above has already closed its store, so this benchmark holds no open store while the
  // rows are written.
  FillAuditLedger(file, state.range(0));
  auto opened = store::Store::Open(file);
  if (!opened) {
    state.SkipWithError("open");
    return;
  }
  store::Store& db = **opened;
  base::ManualClock clock(base::Time::Unix(1'800'000'000));
  payments::BalanceAudit audit(BenchAuditConfig(),
                               BenchAuditSources([&db](const store::Context& ctx, std::string_view treasury) {
                                 return db.BalanceAuditTotals(ctx, treasury);
                               }),
                               clock);
  std::vector<double> micros;
  for (auto _ : state) {
    // Moving the clock by the whole cache lifetime makes each pass a fresh audit; without it,
    // passes after the first could be answered from the cache. It happens before the timer starts.
    clock.Advance(payments::kBalanceAuditCache);
    auto start = std::chrono::steady_clock::now();
    auto report = audit.Audit();
    micros.push_back(since(start));
    // A wrong account count means that the audit did not read the filled ledger. SkipWithError
    // does not leave the loop by itself, hence the break.
    if (!report || report->Totals.Accounts != 10000) {
      state.SkipWithError("audit");
      break;
    }
  }
  reportPercentiles(state, micros);
  // Closes the store before its folder is removed. The totals source still refers to db, so no
  // audit may run after this.
  opened->reset();
  std::filesystem::remove_all(dir);
}
BENCHMARK(BM_BalanceAuditUncached)->Arg(1000000)->Iterations(10)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
