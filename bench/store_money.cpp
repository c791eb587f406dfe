// Deposits, counters and transfers on a file (WAL, synchronous=FULL).
//
// BM_CommitDepositScan/<deposits>: one scanned batch crediting <deposits>
// logs (100, and the 10,000 worst case) to members that each hold 1,000
// USDC ledger rows; the store's one connection is held for the whole batch.
// BM_RecordWebsitePageHit: one durable page view; p99_us.
// BM_DepositLink_Resolve: one link looked up by its token's hash.
// BM_TransferUSDC: one member-to-member USDC transfer, both accounts with
// 1,000 ledger rows; p99_us. BM_PreviewTransfer: its preview (reads only).
// BM_BareFdatasync: one fsync on the same file system in the same run.
#include <algorithm>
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

// The string is "0x", 39 zeros and a 7, so 40 hex digits; the similar value in the deposit logs
// ends in f, which keeps the two different.
const std::string kTreasury = "0x" + std::string(39, '0') + "7";

// n members acc_<i> named P<i>, each with a deposit reference and `rows`
// USDC ledger rows of 1 unit.
void Members(const std::string& file, int n, int rows) {
  // References are built from rowid, which starts at 1 in an empty accounts table: acc_0 gets
  // 4097, acc_1 gets 4098. BM_CommitDepositScan computes the same values again, so both formulas
  // must change together. The last insert is a cross join and adds n * rows ledger rows.
  Fill(file, fmt::format(
                 "WITH RECURSIVE m(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM m WHERE i < {0} - 1) "
                 "INSERT INTO accounts(id, name, email, salt, hash, iterations, created_at) "
                 "SELECT 'acc_' || i, 'P' || i, i || '@x', '', '', 1, 'x' FROM m;"
                 "INSERT INTO usdc_deposit_references SELECT id, printf('0x%064x', 4096 + rowid) FROM accounts;"
                 "WITH RECURSIVE r(j) AS (SELECT 1 UNION ALL SELECT j + 1 FROM r WHERE j < {1}) "
                 "INSERT INTO usdc_ledger(account_id, available_delta, committed_delta, reserved_delta, kind, ref, "
                 "created_at) SELECT a.id, 1000000, 0, 0, 'deposit', 'fill/' || j, 'x' FROM accounts a, r;",
                 n, rows));
}

std::string hash32(uint64_t n) { return fmt::format("0x{:064x}", n); }

void BM_CommitDepositScan(benchmark::State& state) {
  const std::string dir = tempDir();
  const std::string file = dir + "/club.db";
  { auto s = store::Store::Open(file); }
  const int deposits = static_cast<int>(state.range(0));
  // Members are capped at 1,000: the 10,000 case starts from 1,000 * 1,000 = 1,000,000 ledger rows
  // and gives each member 10 deposits a batch, while the 100 case has one deposit for each of 100
  // members.
  Members(file, std::min(deposits, 1000), 1000);
  auto opened = store::Store::Open(file);
  if (!opened) {
    state.SkipWithError("open");
    return;
  }
  store::Store& s = **opened;
  std::vector<std::string> references;
  for (int i = 0; i < std::min(deposits, 1000); ++i) references.push_back(fmt::format("0x{:064x}", 4096 + i + 1));
  store::DepositCursor cursor{1, 1, hash32(0xb0)};
  uint64_t tx = 0;
  std::vector<double> micros;
  for (auto _ : state) {
    std::vector<store::USDCDeposit> batch;
    for (int i = 0; i < deposits; ++i) {
      // tx runs on across batches so that no two logs share a transaction hash: in the 10,000 case
      // the second batch begins at hash32(10001). The reference index wraps, so the log at i =
      // 1000 goes to the first member again.
      batch.push_back({hash32(++tx), 0, cursor.NextBlock, hash32(0xb1), references[i % references.size()],
                       "0x" + std::string(39, '0') + "f", "1000"});
    }
    const uint64_t next = cursor.NextBlock + 1;
    auto start = std::chrono::steady_clock::now();
    auto got = s.CommitDepositScan(kTreasury, cursor, next, hash32(0xc0 + next), batch);
    // The sample covers the commit alone. Building the batch also happens inside the loop, so it
    // counts in the library's own time but not in the percentiles.
    micros.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
    if (!got) state.SkipWithError(got.error().message().c_str());
    // Carries the block and hash just passed to the store into the next call: the first batch goes
    // from block 1 to 2 with hash32(0xc2), the second from 2 to 3 with hash32(0xc3).
    cursor = {1, next, hash32(0xc0 + next)};
  }
  reportPercentiles(state, micros);
  // Destroys the store before its directory is removed; s must not be used after this.
  opened->reset();
  fs::remove_all(dir);
}
BENCHMARK(BM_CommitDepositScan)->Arg(100)->Iterations(100)->Unit(benchmark::kMillisecond);
// The fixed iteration counts bound how far the accounts grow during a run: 5 batches of 10,000
// bring 50 deposits to each member, 100 batches of 100 bring 100.
BENCHMARK(BM_CommitDepositScan)->Arg(10000)->Iterations(5)->Unit(benchmark::kMillisecond);

void BM_RecordWebsitePageHit(benchmark::State& state) {
  const std::string dir = tempDir();
  auto opened = store::Store::Open(dir + "/club.db");
  if (!opened) {
    state.SkipWithError("open");
    return;
  }
  store::Context ctx;
  std::vector<double> micros;
  int i = 0;
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    // The paths cycle through 50 values, starting at /page/1, so 2,000 iterations hit each one 40
    // times. Formatting the path falls inside the sample.
    auto got = (*opened)->RecordWebsitePageHit(ctx, fmt::format("/page/{}", ++i % 50));
    micros.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
    if (!got) state.SkipWithError(got.error().message().c_str());
  }
  reportPercentiles(state, micros);
  opened->reset();
  fs::remove_all(dir);
}
BENCHMARK(BM_RecordWebsitePageHit)->Iterations(2000)->Unit(benchmark::kMicrosecond);

void BM_DepositLink_Resolve(benchmark::State& state) {
  const std::string dir = tempDir();
  const std::string file = dir + "/club.db";
  { auto s = store::Store::Open(file); }
  Members(file, 1000, 1);
  auto opened = store::Store::Open(file);
  if (!opened) {
    state.SkipWithError("open");
    return;
  }
  const base::Time now = base::Time::Unix(1'800'000'000);
  std::vector<std::string> tokens;
  // Links are created before the loop and so stay untimed. They are resolved with the same fixed
  // now, so a link's age is zero however long the run takes.
  for (int i = 0; i < 1000; ++i) tokens.push_back(*(*opened)->CreateDepositLink(fmt::format("acc_{}", i), now));
  size_t i = 0;
  for (auto _ : state) {
    auto got = (*opened)->DepositLink(tokens[++i % tokens.size()], now);
    if (!got) state.SkipWithError(got.error().message().c_str());
    benchmark::DoNotOptimize(got);
  }
  opened->reset();
  fs::remove_all(dir);
}
BENCHMARK(BM_DepositLink_Resolve)->Unit(benchmark::kMicrosecond);

struct TransferFixture {
  std::string dir;
  std::unique_ptr<store::Store> store;

  TransferFixture() : dir(tempDir()) {
    const std::string file = dir + "/club.db";
    { auto s = store::Store::Open(file); }
    Members(file, 2, 1000);
    auto opened = store::Store::Open(file);
    // A constructor cannot report the failure by a return value, so a failed open leaves store
    // null, and the benchmarks check it before use.
    if (opened) store = std::move(*opened);
  }
  ~TransferFixture() {
    // Members are destroyed only after the destructor's body, so without this reset the directory
    // would be removed under an open store.
    store.reset();
    fs::remove_all(dir);
  }
  static store::Transfer transfer(int64_t n) {
    store::Transfer t;
    // P1 is the name Members gives to acc_1, so transfers sent by acc_0 go to the other account.
    t.Recipient = "P1";
    t.Currency = "real";
    t.AmountUnits = "1";
    // A new n makes a new request: 1 gives bench-request-00000001. BM_TransferUSDC counts n up so
    // that no call repeats an earlier ID.
    t.RequestID = fmt::format("bench-request-{:08}", n);
    return t;
  }
};

void BM_TransferUSDC(benchmark::State& state) {
  TransferFixture f;
  if (!f.store) {
    state.SkipWithError("open");
    return;
  }
  std::vector<double> micros;
  int64_t n = 0;
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    auto got = f.store->TransferChips("acc_0", TransferFixture::transfer(++n));
    micros.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
    if (!got) state.SkipWithError(got.error().message().c_str());
  }
  reportPercentiles(state, micros);
}
BENCHMARK(BM_TransferUSDC)->Iterations(1000)->Unit(benchmark::kMicrosecond);

void BM_PreviewTransfer(benchmark::State& state) {
  TransferFixture f;
  if (!f.store) {
    state.SkipWithError("open");
    return;
  }
  // One request serves every iteration, since a preview only reads and leaves nothing behind for
  // the next call to meet.
  const store::Transfer t = TransferFixture::transfer(1);
  for (auto _ : state) {
    auto got = f.store->PreviewTransfer("acc_0", t);
    if (!got) state.SkipWithError(got.error().message().c_str());
    benchmark::DoNotOptimize(got);
  }
}
BENCHMARK(BM_PreviewTransfer)->Unit(benchmark::kMicrosecond);

// An fdatasync mostly waits for the device, which CPU time would miss, hence the wall clock.
BENCHMARK(BareFdatasync)->Name("BM_BareFdatasync")->Iterations(1000)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace
