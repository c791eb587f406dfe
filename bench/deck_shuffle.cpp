// Cost of one hand's shuffle work and raw generator speed.
#include <benchmark/benchmark.h>

#include "cards/cards.h"
#include "deck/chacha8rand.h"
#include "deck/deck.h"

namespace {

using namespace cardora;

// Fixed inputs give every benchmark that calls this the same seed on every run, so timings compare
// like with like.
deck::Seed BenchSeed() {
  return deck::Seed{0, std::string(64, 'a'), std::string(32, 'b'),
                    {std::string(64, 'c'), std::string(64, 'd'), std::string(64, 'e'),
                     std::string(64, 'f'), std::string(64, '1'), std::string(64, '2')}};
}

// Version 2, 52 cards: key derivation (SHA-256 + HMAC), generator setup,
// Fisher-Yates and the new list.
void BM_ShuffleAtV2_52Cards(benchmark::State& state) {
  const auto seed = BenchSeed();
  const auto fresh = cards::NewDeck();
  uint64_t at = 0;
  // The mask cycles the second argument through 0, 1, 2, 3, 0 and so on, so consecutive iterations
  // do not repeat one identical call.
  for (auto _ : state) benchmark::DoNotOptimize(seed.ShuffleAt(fresh, at++ & 3));
}
BENCHMARK(BM_ShuffleAtV2_52Cards)->Unit(benchmark::kMicrosecond);

void BM_Commitment(benchmark::State& state) {
  const auto seed = BenchSeed();
  for (auto _ : state) benchmark::DoNotOptimize(seed.Commitment());
}
BENCHMARK(BM_Commitment)->Unit(benchmark::kMicrosecond);

// What a hand start pays: the commitment plus the deck.
void BM_HandStart_CommitmentPlusShuffle(benchmark::State& state) {
  const auto seed = BenchSeed();
  const auto fresh = cards::NewDeck();
  for (auto _ : state) {
    benchmark::DoNotOptimize(seed.Commitment());
    benchmark::DoNotOptimize(seed.Shuffle(fresh));
  }
}
BENCHMARK(BM_HandStart_CommitmentPlusShuffle)->Unit(benchmark::kMicrosecond);

void BM_RevealVerify(benchmark::State& state) {
  // The reveal is built once before the loop, so only Verify is timed.
  const auto reveal = BenchSeed().Reveal();
  for (auto _ : state) benchmark::DoNotOptimize(reveal.Verify());
}
BENCHMARK(BM_RevealVerify)->Unit(benchmark::kMicrosecond);

// Raw generator output; bytes_per_second is the GB/s figure.
void BM_ChaCha8RandNext(benchmark::State& state) {
  // Aggregate initialization zeroes the 29 bytes not listed, so the whole seed is defined and the
  // same each run.
  uint8_t seed[32] = {1, 2, 3};
  deck::ChaCha8Rand rng(seed);
  constexpr int kPerIteration = 1024;
  for (auto _ : state) {
    uint64_t sum = 0;
    // Adding up the outputs uses every result with one DoNotOptimize per batch; the unsigned sum
    // may wrap harmlessly.
    for (int i = 0; i < kPerIteration; ++i) sum += rng.Next();
    benchmark::DoNotOptimize(sum);
  }
  // Each Next yields a uint64_t of 8 bytes, so one iteration counts 1024 * 8 = 8192 bytes.
  state.SetBytesProcessed(state.iterations() * kPerIteration * 8);
}
BENCHMARK(BM_ChaCha8RandNext);

void BM_ChaCha8RandRead(benchmark::State& state) {
  uint8_t seed[32] = {1, 2, 3};
  deck::ChaCha8Rand rng(seed);
  // Allocated once outside the loop, so the timing covers filling 65,536 bytes per iteration and
  // no allocation.
  std::vector<uint8_t> buf(64 * 1024);
  for (auto _ : state) {
    rng.Read(buf);
    benchmark::DoNotOptimize(buf.data());
  }
  state.SetBytesProcessed(state.iterations() * int64_t(buf.size()));
}
BENCHMARK(BM_ChaCha8RandRead);

}  // namespace
