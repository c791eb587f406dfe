// The payout transaction and key: BM_SignPayout builds a payout from its job,
// encodes it, hashes it, signs it and writes the signed text and hash (target
// 100 µs); BM_ValidateSignedTx checks a stored signed text against its job,
// recovering the sender (target 150 µs). BM_LoadKeystore loads the payout key
// from a keystore at n = 2^13 and 2^18 (r = 8), as start-up does once; its
// peak_rss_mib counter is the process's peak resident memory, so run each
// size on its own (--benchmark_filter) to read that size's peak.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "base/random.h"
#include "chain/big_uint.h"
#include "payments/keystore.h"
#include "payments/payout_tx.h"

namespace {

using namespace cardora;
using namespace cardora::payments;

const std::array<uint8_t, 32> kSecret = {0xac, 0x09, 0x74, 0xbe, 0xc3, 0x9a, 0x17, 0xe3, 0x6b, 0xa4, 0xa6,
                                         0xb4, 0xd2, 0x38, 0xff, 0x94, 0x4b, 0xac, 0xb4, 0x78, 0xcb, 0xed,
                                         0x5e, 0xfc, 0xae, 0x78, 0x4d, 0x7b, 0xf4, 0xf2, 0xff, 0x80};

WithdrawalConfig PayoutConfig() {
  WithdrawalConfig cfg;
  cfg.Treasury = "0x5fbdb2315678afecb367f032d93f642f64180aa3";
  cfg.Signer = "0xf39fd6e51aad88f6f4ce6ab8827279cfffb92266";
  cfg.GasLimit = 100'000;
  cfg.MaxFee = chain::BigUint(100'000'000'000);
  return cfg;
}

store::Withdrawal Job() {
  store::Withdrawal job;
  job.ID = "0x" + std::string(64, 'e');
  job.Treasury = "0x5fbdb2315678afecb367f032d93f642f64180aa3";
  job.Signer = "0xf39fd6e51aad88f6f4ce6ab8827279cfffb92266";
  job.Recipient = "0x70997970c51812dc3a010c7d01b50e0d17dc79c8";
  job.Amount = 12'500'000;
  job.Nonce = 8;
  job.Deadline = 1'800'003'600;
  return job;
}

void BM_SignPayout(benchmark::State& state) {
  const WithdrawalConfig cfg = PayoutConfig();
  const store::Withdrawal job = Job();
  const chain::PrivateKey key = std::move(chain::PrivateKey::FromBytes(kSecret).value());
  const chain::BigUint feeCap(62'000'000'000), tip(2'000'000'000);
  for (auto _ : state) {
    auto tx = UnsignedPayout(cfg, 8, job.Deadline, 62'400, feeCap, tip, job);
    if (!tx || !SignPayoutTx(*tx, key)) state.SkipWithError("signing failed");
    std::string raw = PayoutTxText(*tx);
    std::string hash = "0x" + base::HexEncode(PayoutTxHash(*tx));
    benchmark::DoNotOptimize(raw);
    benchmark::DoNotOptimize(hash);
  }
}
BENCHMARK(BM_SignPayout);

void BM_ValidateSignedTx(benchmark::State& state) {
  const WithdrawalConfig cfg = PayoutConfig();
  store::Withdrawal job = Job();
  const chain::PrivateKey key = std::move(chain::PrivateKey::FromBytes(kSecret).value());
  auto tx = UnsignedPayout(cfg, 8, job.Deadline, 62'400, chain::BigUint(62'000'000'000),
                           chain::BigUint(2'000'000'000), job);
  if (!tx || !SignPayoutTx(*tx, key)) {
    state.SkipWithError("signing failed");
    return;
  }
  const std::string raw = PayoutTxText(*tx);
  job.Hash = "0x" + base::HexEncode(PayoutTxHash(*tx));
  for (auto _ : state) {
    auto checked = ValidatePayoutTx(raw, true, job, cfg);
    if (!checked) state.SkipWithError("validation failed");
    benchmark::DoNotOptimize(checked);
  }
}
BENCHMARK(BM_ValidateSignedTx);

// The keystore and its password copied to a private folder with mode 0600.
WithdrawalConfig KeyFiles(const std::string& keystore) {
  static const std::string dir = [] {
    std::string pattern = (std::filesystem::temp_directory_path() / "cardora-bench-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) std::abort();
    return pattern;
  }();
  auto write = [](const std::string& path, const std::string& content) {
    { std::ofstream(path, std::ios::binary) << content; }
    ::chmod(path.c_str(), 0600);
  };
  std::ifstream in(std::string(CARDORA_PAYOUT_TESTDATA) + "/" + keystore);
  std::stringstream text;
  text << in.rdbuf();
  WithdrawalConfig cfg = PayoutConfig();
  cfg.KeyFile = dir + "/" + keystore;
  cfg.PasswordFile = dir + "/password";
  write(cfg.KeyFile, text.str());
  write(cfg.PasswordFile, "anvil zero\n");
  return cfg;
}

void BM_LoadKeystore(benchmark::State& state, std::string keystore) {
  const WithdrawalConfig cfg = KeyFiles(keystore);
  for (auto _ : state) {
    auto key = PayoutKey(cfg);
    if (!key) state.SkipWithError(key.error().message().c_str());
    benchmark::DoNotOptimize(key);
  }
  struct rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  state.counters["peak_rss_mib"] = static_cast<double>(usage.ru_maxrss) / 1024.0;
}
BENCHMARK_CAPTURE(BM_LoadKeystore, n13_r8, std::string("anvil0-n13.json"))->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_LoadKeystore, n18_r8, std::string("anvil0-n18-r8.json"))
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

}  // namespace
