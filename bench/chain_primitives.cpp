// The chain primitives per call: DecimalUnits on a typed USDC amount and on
// the longest accepted text, Keccak-256 of 64 bytes (a public point, two
// words of call data), the EIP-55 form of an address, and secp256k1 signing
// (one per payout) and recovery (one per admin sign-in). Targets: 100 ns,
// 1 µs, 2 µs and 100 µs each.
#include <benchmark/benchmark.h>

#include <array>
#include <string>

#include "chain/address.h"
#include "chain/decimal_units.h"
#include "chain/keccak.h"
#include "chain/secp256k1_key.h"

namespace {

using namespace cardora;

void BM_DecimalUnits(benchmark::State& state, std::string text, int decimals) {
  for (auto _ : state) {
    auto units = chain::DecimalUnits(text, decimals);
    benchmark::DoNotOptimize(units);
  }
}
BENCHMARK_CAPTURE(BM_DecimalUnits, usdc_12_5, std::string("12.5"), 6);
BENCHMARK_CAPTURE(BM_DecimalUnits, longest_24_chars, std::string("000009223372036854775807"), 0);
BENCHMARK_CAPTURE(BM_DecimalUnits, pol_18_decimals, std::string("2.000000000000000001"), 18);

void BM_Keccak256_64B(benchmark::State& state) {
  std::array<uint8_t, 64> data;
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 37);
  for (auto _ : state) {
    auto hash = chain::Keccak256(data);
    benchmark::DoNotOptimize(hash);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * data.size()));
}
BENCHMARK(BM_Keccak256_64B);

void BM_ChecksumAddress(benchmark::State& state) {
  const std::string address = "0x5aaeb6053f3e94c9b9a09f33669435e7ef1beaed";
  for (auto _ : state) {
    auto checksummed = chain::ChecksumAddress(address);
    benchmark::DoNotOptimize(checksummed);
  }
}
BENCHMARK(BM_ChecksumAddress);

chain::PrivateKey TestKey() {
  std::array<uint8_t, 32> secret;
  secret.fill(0x46);
  return std::move(chain::PrivateKey::FromBytes(secret).value());
}

void BM_Sign(benchmark::State& state) {
  const chain::PrivateKey key = TestKey();
  chain::Hash hash = chain::Keccak256("payout transaction");
  for (auto _ : state) {
    auto signature = key.Sign(hash);
    benchmark::DoNotOptimize(signature);
    ++hash[0];  // a new nonce each time, as each payout has
  }
}
BENCHMARK(BM_Sign)->Unit(benchmark::kMicrosecond);

void BM_Recover(benchmark::State& state) {
  const chain::PrivateKey key = TestKey();
  const chain::Hash hash = chain::Keccak256("admin sign-in message");
  const chain::Signature signature = key.Sign(hash).value();
  for (auto _ : state) {
    auto address = chain::Recover(hash, signature);
    benchmark::DoNotOptimize(address);
  }
}
BENCHMARK(BM_Recover)->Unit(benchmark::kMicrosecond);

}  // namespace
