// The payout worker's figures.
//
// BM_Step_Idle: one step of an enabled worker with no open withdrawal among
// 10^5 finished ones of its treasury and wallet (target 100 µs; the store's
// BM_NextWithdrawal_Idle alone is about 10 µs). Counters: p50_us/p99_us and
// rpc_calls, the requests its two endpoints received (must be 0).
//
// BM_PayoutEndToEnd: a queued withdrawal paid on the test chain (anvil on
// loopback), a block mined before each step: steps_to_send (queued to sent),
// steps_after_final (from the step after the payout's block is finalized to
// paid; target at most 4), and wall_ms from queueing to paid, mining
// included.
//
// BM_BareFdatasync: the fsync floor of the same file system, same run.
#include <benchmark/benchmark.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "base/abort.h"
#include "payments/rpc_client.h"
#include "payments/scanner.h"
#include "payments/testchain/anvil.h"
#include "payments/testchain/fault_proxy.h"
#include "payments/treasury_calls.h"
#include "payments/withdrawer.h"
#include "store/store.h"
#include "store_fixture.h"

namespace {

using namespace cardora;
using namespace cardora::payments;
namespace fixture = cardora::benchfixture;

// anvil's key #0, whose keystore the fixtures hold.
constexpr std::string_view kPayoutWallet = "0xf39fd6e51aad88f6f4ce6ab8827279cfffb92266";
// 12.5 USDC at six decimals, inside the 1,000,000 to 100,000,000 limits that WorkerConfig sets.
constexpr int64_t kPayoutUnits = 12'500'000;

template <class T>
T MustHave(base::Result<T> r, std::string_view what) {
  if (!r) base::Abort(fmt::format("bench: {}: {}", what, r.error().message()));
  return std::move(*r);
}
void MustDo(base::Result<void> r, std::string_view what) {
  if (!r) base::Abort(fmt::format("bench: {}: {}", what, r.error().message()));
}

// The inner scope closes the stream, so the content is written out before the mode is set to
// owner-only. An existing file of that name is replaced. The path is returned so that it can go
// straight into a config field.
std::string PrivateCopy(const std::string& dir, const std::string& name, const std::string& content) {
  const std::string path = dir + "/" + name;
  { std::ofstream(path, std::ios::binary) << content; }
  ::chmod(path.c_str(), 0600);
  return path;
}

// A fixture that cannot be opened gives an empty text here rather than an error; the failure shows
// up later, when the worker's key is loaded.
std::string FixtureText(const std::string& name) {
  std::ifstream in(std::string(CARDORA_PAYOUT_TESTDATA) + "/" + name);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The signer must be the address of the key inside the keystore copied here, so kPayoutWallet and
// the fixture have to change together. Both files are written into dir, which the caller removes.
WithdrawalConfig WorkerConfig(const std::string& dir, std::string treasury) {
  WithdrawalConfig cfg;
  cfg.Enabled = true;
  cfg.Treasury = std::move(treasury);
  cfg.Signer = std::string(kPayoutWallet);
  cfg.KeyFile = PrivateCopy(dir, "keystore.json", FixtureText("anvil0-n13.json"));
  cfg.PasswordFile = PrivateCopy(dir, "password", "anvil zero\n");
  cfg.Minimum = 1'000'000;
  cfg.Maximum = 100'000'000;
  cfg.MaxFee = chain::BigUint(500'000'000'000);
  cfg.GasLimit = 200'000;
  cfg.Validity = std::chrono::hours(1);
  return cfg;
}

// Fills a store with finished withdrawals only, then times single steps of a worker that should
// find nothing to do.
void BM_Step_Idle(benchmark::State& state) {
  const std::string dir = fixture::tempDir();
  const std::string file = dir + "/club.db";
  const std::string treasury = "0x1111111111111111111111111111111111111111";
  base::ManualClock clock(base::Time::Unix(1'800'000'000));
  { auto s = store::Store::Open(file, clock); }
  // SQLite generates the 100,000 rows itself in one transaction. Even rows are paid and use their
  // index as nonce, odd rows are cancelled with nonce -1: row 4 is paid with nonce 4, row 5
  // cancelled. The percent signs belong to SQLite's printf; fmt replaces only the braces.
  fixture::Fill(file, fmt::format(
                          "BEGIN; WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 99999) "
                          "INSERT INTO usdc_withdrawals(id, account_id, request_key, treasury, signer, recipient, "
                          "amount, state, nonce, created_at, updated_at) "
                          "SELECT printf('0x%064x', i), 'm' || (i % 1000), printf('%064x', i), '{0}', '{1}', "
                          "'0x3333333333333333333333333333333333333333', 1000000, "
                          "CASE WHEN i % 2 = 0 THEN 'paid' ELSE 'cancelled' END, "
                          "CASE WHEN i % 2 = 0 THEN i ELSE -1 END, "
                          "'2026-01-01T00:00:00Z', '2026-01-01T00:00:00Z' FROM n; COMMIT;",
                          treasury, kPayoutWallet));
  auto db = MustHave(store::Store::Open(file, clock), "open");
  // Two endpoints that count what reaches them (nothing should).
  testchain::FaultProxy first(1), second(1);
  // The paths /a and /b are the ones whose hits are counted for rpc_calls, so they must stay the
  // same in both places.
  Config scan{treasury, {first.URL("/a"), second.URL("/b")}, 1, std::chrono::seconds(5), 100};
  auto scanner = MustHave(Scanner::New(scan, *db, clock), "scanner");
  // The worker is given a plain pointer to the scanner, so the scanner has to outlive it.
  auto worker = MustHave(NewWithdrawer(WorkerConfig(dir, treasury), *db, scanner.get(), clock), "worker");
  const store::Context ctx;
  std::vector<double> micros;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    WithdrawalStep step = worker->Step(ctx);
    micros.push_back(fixture::since(start));
    // A failed step, or one that names a job, did something other than the idle path, so its time
    // must not be reported as idle.
    if (!step.Result || !step.Status.JobID.empty()) {
      state.SkipWithError("expected an idle step");
      break;
    }
  }
  fixture::reportPercentiles(state, micros);
  state.counters["rpc_calls"] = first.Hits("/a") + second.Hits("/b");
  // Taken down in reverse order of creation: the worker points at the scanner, and both were built
  // on the store. The folder goes last, once the database is closed.
  worker.reset();
  scanner.reset();
  db.reset();
  std::filesystem::remove_all(dir);
}
BENCHMARK(BM_Step_Idle)->Iterations(5000)->Unit(benchmark::kMicrosecond);

// Pays one withdrawal per iteration on a single chain, store and worker, so later payouts run with
// the earlier ones already in the store.
void BM_PayoutEndToEnd(benchmark::State& state) {
  base::ManualClock clock(base::Time::Unix(1'800'000'000));
  auto anvil = MustHave(testchain::Anvil::Start(clock), "anvil");
  MustDo(testchain::InstallUSDC(*anvil), "USDC");
  auto treasury = MustHave(testchain::TestTreasury::Deploy(*anvil, kUSDCToken, kChainID), "treasury");
  const uint64_t start = MustHave(anvil->LatestNumber(), "block number");
  MustDo(treasury.GrantPayoutRole(kPayoutWallet), "role");
  // The treasury must hold enough for all the iterations: five payouts of 12,500,000 units need
  // 62,500,000 of the 10^12 minted.
  MustDo(testchain::MintUSDC(*anvil, treasury.Address(), 1'000'000'000'000), "mint");
  const std::string recipient = anvil->Accounts()[2];
  // The clock moves 2 seconds before each block, so time passes for the store, scanner and worker
  // as the chain grows.
  auto mine = [&] {
    clock.Advance(std::chrono::seconds(2));
    MustHave(anvil->Mine(), "mine");
  };
  for (int i = 0; i < 3; ++i) mine();

  const std::string dir = fixture::tempDir();
  const std::string file = dir + "/club.db";
  auto db = MustHave(store::Store::Open(file, clock), "open");
  const std::string port = std::to_string(anvil->Port());
  Config scan{treasury.Address(), {"http://127.0.0.1:" + port, "http://localhost:" + port}, start,
              std::chrono::seconds(5), 100};
  auto scanner = MustHave(Scanner::New(scan, *db, clock), "scanner");
  auto worker = MustHave(NewWithdrawer(WorkerConfig(dir, treasury.Address()), *db, scanner.get(), clock), "worker");
  const store::Context ctx;
  // Scans before the worker acts, so that the worker sees the scanner's state after the newest
  // blocks. An error in either half aborts the run, so a retry cannot hide in the step counts.
  auto pass = [&] {
    MustHave(scanner->Scan(ctx), "scan");
    const WithdrawalStatus status = worker->Pass(ctx);
    if (!status.Error.empty()) base::Abort("bench: step: " + status.Error);
  };

  int n = 0;
  double toSend = 0, afterFinal = 0, wallMs = 0;
  for (auto _ : state) {
    // Counts from 1 and serves three purposes: it names the iteration's account, makes its request
    // key, and divides the totals at the end.
    ++n;
    const auto started = std::chrono::steady_clock::now();
    const std::string account = fmt::format("m{}", n);
    // Each iteration adds its own member with 100,000,000 units available, enough for one payout
    // of 12,500,000. The store stays open meanwhile, because the worker goes on using it.
    fixture::Fill(file, fmt::format(
                            "INSERT INTO accounts(id, name, email, salt, hash, iterations, created_at) VALUES "
                            "('{0}', 'Member{0}', '{0}@example.com', 's', 'h', 1, '2026-01-01T00:00:00Z');"
                            "INSERT INTO usdc_ledger(account_id, available_delta, committed_delta, reserved_delta, "
                            "kind, ref, created_at) VALUES ('{0}', 100000000, 0, 0, 'deposit', 'bench:{0}', "
                            "'2026-01-01T00:00:00Z')",
                            account));
    const store::Withdrawal job = MustHave(
        db->ReserveWithdrawal(account, fmt::format("{:064x}", n), treasury.Address(), kPayoutWallet, recipient,
                              kPayoutUnits, 100),
        "reserve");
    // Queued to sent: the step after the one that signs sends.
    int steps = 0;
    bool sent = false;
    while (!sent) {
      mine();
      // The state is read before the pass, so the loop ends with the pass that started from
      // "signed", not the one that signed. If the second pass signs, the third sends, and steps is
      // 3.
      const std::string before = MustHave(db->Withdrawal(job.ID), "read").State;
      pass();
      ++steps;
      sent = before == "signed";
    }
    toSend += steps;
    // Its block, then finalized (two above it).
    mine();
    mine();
    mine();
    // Reused for the second phase, so the passes made before sending do not count towards
    // steps_after_final.
    steps = 0;
    // Checked before each pass, so steps is the number of passes needed: a payout found paid after
    // three passes gives 3. A block is mined after each pass that does not abort.
    while (MustHave(db->Withdrawal(job.ID), "read").State != "paid") {
      pass();
      ++steps;
      // Up to 20 passes are allowed; the 21st aborts, so a payout that never settles cannot hang
      // the run.
      if (steps > 20) base::Abort("bench: the payout was never settled");
      mine();
    }
    afterFinal += steps;
    // since() returns microseconds, so this adds milliseconds. Filling in the account and mining
    // the blocks are included.
    wallMs += fixture::since(started) / 1000;
  }
  state.counters["steps_to_send"] = toSend / n;
  state.counters["steps_after_final"] = afterFinal / n;
  state.counters["wall_ms"] = wallMs / n;
  // The chain is still running at this point, as anvil is released only when the function returns.
  worker.reset();
  scanner.reset();
  db.reset();
  std::filesystem::remove_all(dir);
}
// Wall time again includes what anvil does in its own process. Five iterations are enough for
// averages, and no percentiles are reported.
BENCHMARK(BM_PayoutEndToEnd)->Iterations(5)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK(fixture::BareFdatasync)->Name("BM_BareFdatasync")->Iterations(1000)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  if (!payments::InitTransport()) base::Abort("bench: curl_global_init failed");
  benchmark::Initialize(&argc, argv);
  // Initialize removes the flags it knows from argv, so whatever is left is a mistyped option, and
  // the run stops before measuring anything.
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
