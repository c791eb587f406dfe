// The administrator's reads over the money tables on a file (WAL).
//
// BM_BalanceAuditTotals/<rows>: the audit's totals over 10^4 accounts and
// <rows> ledger rows (10^6; 10^7 is reported too, run it on its own: the
// file is about 1 GB). The connection is held for the whole call, so every
// table waits for it.
// BM_AdminTreasuryMovements: the overview's 10 newest movements with 10^5
// deposits, 10^4 paid withdrawals and 10^3 club rows stored.
// Counters: p50/p99 of one call, in microseconds.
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

// The movements fill writes this value into its rows and both reads pass it in, so fill and read
// must share the one constant. It goes into the SQL between single quotes, unescaped.
constexpr std::string_view kAuditTreasury = "0x1111111111111111111111111111111111111111";

// All setup runs before the loop, so neither the fill nor the opening is counted.
void BM_BalanceAuditTotals(benchmark::State& state) {
  const std::string dir = tempDir();
  const std::string file = dir + "/club.db";
  { auto s = store::Store::Open(file); }
  // The raw fill inserts into tables that the short-lived store above created. That store is
  // destroyed at its closing brace, before this second connection writes.
  FillAuditLedger(file, state.range(0));
  auto opened = store::Store::Open(file);
  if (!opened) {
    state.SkipWithError("open");
    return;
  }
  std::vector<double> micros;
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    auto totals = (*opened)->BalanceAuditTotals(store::Context(), kAuditTreasury);
    micros.push_back(since(start));
    // Checked after the sample is taken, so the check costs nothing in the figures. The fill makes
    // accounts m0 to m9999, hence 10000.
    if (!totals || totals->Accounts != 10000) {
      state.SkipWithError("totals");
      break;
    }
  }
  // With 10 samples p50 is index 5 of the sorted times and p99 is index 9, the slowest call.
  reportPercentiles(state, micros);
  // Destroys the store before its directory is removed.
  opened->reset();
  fs::remove_all(dir);
}
// A fixed count keeps the library from calling the function again with growing counts, each of
// which would repeat the fill.
BENCHMARK(BM_BalanceAuditTotals)
    ->Arg(1000000)
    ->Arg(10000000)
    ->Iterations(10)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void BM_AdminTreasuryMovements(benchmark::State& state) {
  const std::string dir = tempDir();
  const std::string file = dir + "/club.db";
  { auto s = store::Store::Open(file); }
  // The three series cover the same 10^5 seconds at steps of 1, 10 and 100, so their rows
  // interleave in time. The last deposit is at 1700099999, the last withdrawal at 1700099990 and
  // the last club row at 1700099900.
  Fill(file, fmt::format(
                 "BEGIN;"
                 "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 99999) "
                 "INSERT INTO usdc_deposits(chain_id, treasury, transaction_hash, log_index, block_number, "
                 "block_hash, reference, payer, amount_units, account_id, status, recorded_at) "
                 "SELECT 137, '{0}', printf('0x%064x', i), 0, 1000 + i, '0xb', 'ref', '0xp', '2500000', NULL, "
                 "'credited', strftime('%Y-%m-%dT%H:%M:%SZ', 1700000000 + i, 'unixepoch') FROM n;"
                 "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 9999) "
                 "INSERT INTO usdc_withdrawals(id, account_id, request_key, treasury, signer, recipient, amount, "
                 "state, nonce, created_at, updated_at) "
                 "SELECT printf('0x%064x', i), 'm' || (i % 100), printf('%064x', i), '{0}', '0xs', '0xr', 5, "
                 "'paid', i, 'x', strftime('%Y-%m-%dT%H:%M:%SZ', 1700000000 + 10 * i, 'unixepoch') FROM n;"
                 "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 999) "
                 "INSERT INTO treasury_club_ledger(treasury, available_delta, committed_delta, reserved_delta, "
                 "kind, ref, actor, created_at) SELECT '{0}', 100, 0, 0, 'club_deposit', 'funding:' || i, 'x', "
                 "strftime('%Y-%m-%dT%H:%M:%SZ', 1700000000 + 100 * i, 'unixepoch') FROM n; COMMIT;",
                 kAuditTreasury));
  auto opened = store::Store::Open(file);
  if (!opened) {
    state.SkipWithError("open");
    return;
  }
  std::vector<double> micros;
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    auto list = (*opened)->AdminTreasuryMovements(store::Context(), kAuditTreasury);
    micros.push_back(since(start));
    // A shorter list would mean the fill was not found, and its time would say nothing.
    if (!list || list->size() != 10) {
      state.SkipWithError("movements");
      break;
    }
  }
  reportPercentiles(state, micros);
  opened->reset();
  fs::remove_all(dir);
}
// 2000 samples leave slower calls above the p99, which ten could not.
BENCHMARK(BM_AdminTreasuryMovements)->Iterations(2000)->Unit(benchmark::kMicrosecond);

}  // namespace
