// The deposit scanner's figures.
//
// BM_VerifyTransfer/logs:10000/deposits:5000: the transfer proofs of one
// receipt of 10,000 logs holding 5,000 deposits, each after its transfer:
// one walk, then each deposit looked up (target 5 ms).
//
// BM_ScanToHead/batch:N: a new store scanning the test chain (anvil on
// loopback) from the treasury's deployment to the finalized head, 10,000
// blocks holding 1,000 deposits, with windows of N blocks (target 30 s at
// 2000). Counters: blocks_per_s, commit_share (the part of the run spent in
// the store's commit), commit_p50_us/commit_p99_us per window beside
// fsync_p50_us/fsync_p99_us (one fdatasync on the store's file system after
// each window: the floor of a durable commit, same minutes).
//
// BM_CaughtUpPass: one pass of a scanner with nothing left to scan (target
// 20 ms), p50_us/p99_us.
#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "base/abort.h"
#include "payments/deposit_event.h"
#include "payments/rpc_client.h"
#include "payments/scanner.h"
#include "payments/testchain/anvil.h"
#include "payments/treasury_calls.h"
#include "store/store.h"
#include "store_fixture.h"

namespace {

using namespace cardora;
using namespace cardora::payments;
namespace fixture = cardora::benchfixture;

// With kBlocksPerDeposit this fixes the chain's length: 1,000 deposits of 10 blocks each make the
// 10,000 blocks to scan.
constexpr int kDeposits = 1000;
constexpr int kBlocksPerDeposit = 10;
constexpr int kMembers = 3;

// Pads to a full 32-byte word of 64 hex digits, so Word(0x7a) is "0x", 62 zeros and "7a".
std::string Word(uint64_t n) { return fmt::format("0x{:064x}", n); }
// The chain's deposits and the rows in Club both take their references from here, which is what
// lets a deposit find its account. Member 1 gets Word(0xabc001).
std::string Reference(int member) { return Word(0xabc000 + static_cast<uint64_t>(member)); }

// Aborts the whole run on failure, because a figure from a half-built fixture would mean nothing.
// The value is moved out, so move-only results such as unique_ptr work.
template <class T>
T Must(base::Result<T> r, std::string_view what) {
  if (!r) base::Abort(fmt::format("bench: {}: {}", what, r.error().message()));
  return std::move(*r);
}
void Must(base::Result<void> r, std::string_view what) {
  if (!r) base::Abort(fmt::format("bench: {}: {}", what, r.error().message()));
}

// Builds one receipt in which even logs are transfers and the odd log after each is the deposit it
// pays for, then times building the proof and checking the deposits against it.
void BM_VerifyTransfer(benchmark::State& state) {
  const auto logs = static_cast<size_t>(state.range(0));
  const auto deposits = static_cast<size_t>(state.range(1));
  const std::string treasury = "0x" + std::string(38, '0') + "7e";
  const std::string payer = "0x" + std::string(38, '0') + "a1";
  const std::string tx = Word(0x7a);
  const std::string blockHash = Word(0xb10c);
  TransactionReceipt receipt{"0x1", tx, "0x64", blockHash, {}};
  std::vector<size_t> depositAt;
  for (size_t i = 0; i < logs; ++i) {
    // Both logs of a pair carry the same amount, since i / 2 is equal for them: logs 6 and 7 both
    // hold Word(1003). Block, hash and transaction match the receipt's own.
    ChainLog log{"", {}, Word(1000 + i / 2), "0x64", blockHash, tx, QuantityText(i), false};
    // The second condition matters only when fewer deposits are asked for than there are pairs.
    // With 100 logs and 10 deposits, log 19 is the last deposit and log 21 (21 / 2 = 10) becomes a
    // plain transfer.
    if (i % 2 == 0 || i / 2 >= deposits) {
      log.Address = std::string(kUSDCToken);
      log.Topics = {std::string(kTransferTopic), AddressWord(payer), AddressWord(treasury)};
    } else {
      log.Address = treasury;
      log.Topics = {std::string(kDepositedTopic), Word(0xabc + i), AddressWord(payer)};
      // Positions are kept rather than pointers, because receipt.Logs may move its elements as it
      // grows.
      depositAt.push_back(i);
    }
    receipt.Logs.push_back(std::move(log));
  }
  for (auto _ : state) {
    // Constructed inside the loop so that the walk over the receipt is part of the measured time.
    const TransferProof proof(receipt, treasury);
    for (size_t i : depositAt) {
      if (!proof.Check(receipt.Logs[i])) base::Abort("bench: a deposit was not proven");
    }
  }
  state.counters["deposits"] = static_cast<double>(depositAt.size());
}
BENCHMARK(BM_VerifyTransfer)
    ->ArgNames({"logs", "deposits"})
    ->Args({10'000, 5'000})
    ->Unit(benchmark::kMillisecond);

// The test chain, built once: the treasury deployed, then 1,000 deposits
// each followed by 9 empty blocks, then finalized.
struct TestChain {
  // One clock serves the chain, the stores and the scanners, so they agree on the time.
  base::ManualClock clock{base::Time::Unix(1'800'000'000)};
  std::unique_ptr<testchain::Anvil> anvil;
  std::string treasury;
  uint64_t start = 0;
};

// The chain is built on the first call and shared by BM_ScanToHead and BM_CaughtUpPass. A run
// filtered to BM_VerifyTransfer does not start anvil.
TestChain& Chain() {
  static TestChain* chain = [] {
    auto* c = new TestChain;
    c->anvil = Must(testchain::Anvil::Start(c->clock), "anvil");
    const testchain::Anvil& a = *c->anvil;
    Must(testchain::InstallUSDC(a), "USDC");
    c->treasury = Must(testchain::TestTreasury::Deploy(a, kUSDCToken, kChainID), "treasury").Address();
    // Read after the deployment and before any deposit, so a scan from here meets all of them.
    c->start = Must(a.LatestNumber(), "block number");
    const std::string payer = a.Accounts()[2];
    // The mint and the approval below must both cover the sum of the deposits: 1,000 × 1,000,000
    // plus 0 + 1 + … + 999 is 1,000,499,500 units, well under 10^12.
    Must(testchain::MintUSDC(a, payer, 1'000'000'000'000), "mint");
    const std::vector<std::vector<uint8_t>> approve = {Must(AddressArgument(c->treasury), "address"),
                                                       testchain::Uint256(1'000'000'000'000)};
    Must(a.Transact(payer, kUSDCToken, DataCall("approve(address,uint256)", approve)), "approve");
    for (int i = 0; i < kDeposits; ++i) {
      // Every fourth deposit names a reference nobody owns.
      const std::string reference = i % 4 == 3 ? Word(0xdead) : Reference(i % kMembers);
      const std::vector<std::vector<uint8_t>> args = {testchain::Bytes32(reference),
                                                      testchain::Uint256(1'000'000 + static_cast<uint64_t>(i))};
      Must(a.Send(payer, c->treasury, DataCall("deposit(bytes32,uint256)", args)), "deposit");
      c->clock.Advance(std::chrono::seconds(2));
      Must(a.Mine(), "mine");
      // Mines the 9 empty blocks in one call, 2 seconds apart. The clock then moves 18 seconds to
      // catch up, so the next deposit's block does not fall behind the chain's time.
      Must(a.RPC("anvil_mine", nlohmann::ordered_json::array({kBlocksPerDeposit - 1, 2})), "anvil_mine");
      c->clock.Advance(std::chrono::seconds(2 * (kBlocksPerDeposit - 1)));
    }
    for (int i = 0; i < 3; ++i) {
      c->clock.Advance(std::chrono::seconds(2));
      Must(a.Mine(), "mine");
    }
    return c;
  }();
  return *chain;
}

// A new store file with the members and their references.
struct Club {
  std::string dir = fixture::tempDir();
  std::unique_ptr<store::Store> store;
  // The store is opened first because the inserts need its tables.
  explicit Club(const base::Clock& clock) {
    const std::string file = dir + "/club.db";
    store = Must(store::Store::Open(file, clock), "open");
    std::string sql;
    for (int i = 0; i < kMembers; ++i) {
      sql += fmt::format(
          "INSERT INTO accounts(id, name, email, salt, hash, iterations, created_at) VALUES "
          "('acc_{0}', 'Player{0}', 'acc_{0}@example.com', 's', 'h', 1, '2026-01-01T00:00:00Z');"
          "INSERT INTO usdc_deposit_references VALUES ('acc_{0}', '{1}');",
          i, Reference(i));
    }
    fixture::Fill(file, sql);
  }
  // The store must be closed before its folder is deleted; left to the member destructors, it
  // would close afterwards.
  ~Club() {
    store.reset();
    std::filesystem::remove_all(dir);
  }
};

// The two URLs spell the same loopback port differently, which gives the scanner two distinct
// endpoints backed by one anvil.
std::unique_ptr<Scanner> NewScanner(TestChain& chain, store::Store& db, uint64_t batch) {
  const std::string port = std::to_string(chain.anvil->Port());
  Config cfg{chain.treasury, {"http://127.0.0.1:" + port, "http://localhost:" + port}, chain.start,
             std::chrono::seconds(5), batch};
  return Must(Scanner::New(cfg, db, chain.clock), "scanner");
}

void BM_ScanToHead(benchmark::State& state) {
  TestChain& chain = Chain();
  const uint64_t batch = static_cast<uint64_t>(state.range(0));
  const store::Context ctx;
  std::vector<double> commits;
  double blocks = 0;
  double seconds = 0;
  double committing = 0;
  for (auto _ : state) {
    // Creating the store and the scanner is kept out of the benchmark's time. A new Club for each
    // run means that scanning starts again from chain.start.
    state.PauseTiming();
    Club club(chain.clock);
    fixture::FsyncProbe probe(club.dir);
    auto scanner = NewScanner(chain, *club.store, batch);
    state.ResumeTiming();
    const auto start = std::chrono::steady_clock::now();
    base::Duration before{};
    double paused = 0;
    for (;;) {
      const bool more = Must(scanner->Scan(ctx), "scan");
      // CommitTime is a running total, so one window's share is the difference from the previous
      // reading: 900 µs after 600 µs means this window took 300 µs.
      const base::Duration after = scanner->CommitTime();
      commits.push_back(std::chrono::duration<double, std::micro>(after - before).count());
      before = after;
      // Leaves before probing, so there is one fsync sample fewer than there are commit samples.
      if (!more) break;
      const auto sampled = std::chrono::steady_clock::now();
      probe.Sample();
      // The probe's time is added up here and subtracted from elapsed, so blocks_per_s and
      // commit_share count scanning alone.
      paused += fixture::since(sampled);
    }
    const double elapsed = fixture::since(start) - paused;
    state.PauseTiming();
    const Status status = scanner->Status();
    // Without this check, a scan that stopped early would still report a plausible rate for the
    // blocks it did cover.
    if (status.Reason != kReasonReady) base::Abort("bench: the scanner did not catch up: " + status.Reason);
    blocks += static_cast<double>(status.NextBlock - chain.start);
    // since() gives microseconds, hence the division. committing stays in microseconds, which is
    // why commit_share multiplies seconds back by 1e6.
    seconds += elapsed / 1e6;
    committing += std::chrono::duration<double, std::micro>(scanner->CommitTime()).count();
    probe.Report(state);
    state.ResumeTiming();
  }
  state.counters["blocks_per_s"] = blocks / seconds;
  state.counters["commit_share"] = committing / (seconds * 1e6);
  state.counters["commit_p50_us"] = fixture::percentile(commits, 0.50);
  state.counters["commit_p99_us"] = fixture::percentile(commits, 0.99);
}
// Wall time is used because much of the work happens in the anvil process, which this process's
// CPU time would miss. A batch of 100 gives about a hundred windows, a batch of 2,000 only a
// handful.
BENCHMARK(BM_ScanToHead)->ArgName("batch")->Arg(100)->Arg(2000)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);

void BM_CaughtUpPass(benchmark::State& state) {
  TestChain& chain = Chain();
  Club club(chain.clock);
  auto scanner = NewScanner(chain, *club.store, 2000);
  const store::Context ctx;
  // Scans until nothing is left, so that the timed passes below start caught up.
  while (Must(scanner->Scan(ctx), "scan")) {
  }
  std::vector<double> us;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    const bool more = Must(scanner->Scan(ctx), "scan");
    us.push_back(fixture::since(start));
    // Nothing mines during this loop, so a pass that reports more work means the scanner was not
    // caught up and the figure would be wrong.
    if (more) base::Abort("bench: a caught-up scanner found blocks");
  }
  fixture::reportPercentiles(state, us);
}
BENCHMARK(BM_CaughtUpPass)->UseRealTime()->Unit(benchmark::kMillisecond);

BENCHMARK(fixture::BareFdatasync)->Name("BM_BareFdatasync")->Iterations(1000)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  // curl's global set-up has to come before the endpoint clients that the benchmarks create.
  if (!payments::InitTransport()) base::Abort("bench: curl_global_init failed");
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
