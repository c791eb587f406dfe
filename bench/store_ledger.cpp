// The play-chip ledger and the seat snapshot on a file (WAL, synchronous=FULL).
//
// BM_AdjustBuyIn/<rows>: one tagged buy-in debit for an account that already
// holds <rows> ledger rows (10,000 and 100,000). The balance is a sum over
// every row of the account, inside the posting's transaction, so its cost
// grows with the rows. Counter p99_us: the 99th percentile of one call.
// BM_ReplaceSeats: one whole snapshot of 300 seats at 50 tables, as the
// table manager writes once a second; p99_us likewise.
// BM_BareFdatasync: one page appended and fdatasync'ed on the same file
// system in the same run, the floor of every commit here.

#include <chrono>
#include <filesystem>
#include <vector>

#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <sqlite3.h>

#include "store/store.h"
#include "store_fixture.h"

namespace {

using namespace cardora;
using namespace cardora::benchfixture;
namespace fs = std::filesystem;

void BM_AdjustBuyIn(benchmark::State& state) {
  const std::string dir = tempDir();
  const std::string file = dir + "/club.db";
  { auto s = store::Store::Open(file); }
  const int64_t rows = state.range(0);
  Fill(file, fmt::format(
                 "INSERT INTO accounts VALUES ('acc_a','Ann','a@x','','',1,'x');"
                 "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < {}) "
                 "INSERT INTO ledger(account_id, amount, kind, ref, created_at) "
                 "SELECT 'acc_a', 1000000, 'cashout', 'fill/' || i, '2026-01-01T00:00:00Z' FROM n;",
                 rows));
  auto opened = store::Store::Open(file);
  if (!opened) {
    state.SkipWithError("open");
    return;
  }
  store::Store& s = **opened;
  const store::LedgerTable tag{"Maple", "1/2"};
  std::vector<double> micros;
  int64_t i = 0;
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    auto got = s.Adjust("acc_a", -200, store::ledger::kBuyIn, fmt::format("t1/acc_a/{}", ++i), tag);
    micros.push_back(since(start));
    if (!got) state.SkipWithError(got.error().message().c_str());
  }
  reportPercentiles(state, micros);
  opened->reset();
  fs::remove_all(dir);
}
BENCHMARK(BM_AdjustBuyIn)->Arg(10000)->Arg(100000)->Iterations(1000)->Unit(benchmark::kMicrosecond);

void BM_ReplaceSeats(benchmark::State& state) {
  const std::string dir = tempDir();
  const std::string file = dir + "/club.db";
  auto opened = store::Store::Open(file);
  if (!opened) {
    state.SkipWithError("open");
    return;
  }
  std::string accounts;
  std::vector<store::SeatRecord> seats;
  for (int t = 0; t < 50; ++t) {
    for (int seat = 0; seat < 6; ++seat) {
      const std::string id = fmt::format("acc_{}_{}", t, seat);
      accounts += fmt::format("INSERT INTO accounts VALUES ('{0}','{0}','{0}@x','','',1,'x');", id);
      seats.push_back({fmt::format("table-{}", t), seat, id, 1000 + seat, seat == 5});
    }
  }
  Fill(file, accounts);
  std::vector<double> micros;
  for (auto _ : state) {
    for (auto& seat : seats) ++seat.Stack;
    auto start = std::chrono::steady_clock::now();
    auto done = (*opened)->ReplaceSeats(seats);
    micros.push_back(since(start));
    if (!done) state.SkipWithError(done.error().message().c_str());
  }
  reportPercentiles(state, micros);
  opened->reset();
  fs::remove_all(dir);
}
BENCHMARK(BM_ReplaceSeats)->Iterations(500)->Unit(benchmark::kMicrosecond);

BENCHMARK(BareFdatasync)->Name("BM_BareFdatasync")->Iterations(1000)->Unit(benchmark::kMicrosecond);

}  // namespace
