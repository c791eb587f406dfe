// Throughput of the simulation rankers and of a full showdown evaluation.
#include <benchmark/benchmark.h>

#include <array>
#include <chrono>
#include <random>
#include <vector>

#include "eval/eval.h"
#include "eval/rankers.h"

namespace {

using cardora::cards::Card;
namespace eval = cardora::eval;

// count hands of n distinct random cards each, n bytes per hand.
std::vector<Card> RandomHands(size_t count, int n, uint64_t seed) {
  std::mt19937_64 rng(seed);
  std::vector<Card> out;
  out.reserve(count * n);
  std::array<Card, 52> deck;
  for (int i = 0; i < 52; ++i) deck[i] = Card(static_cast<uint8_t>(i + 1));
  for (size_t h = 0; h < count; ++h) {
    for (int i = 0; i < n; ++i) {
      std::uniform_int_distribution<int> pick(i, 51);
      std::swap(deck[i], deck[pick(rng)]);
      out.push_back(deck[i]);
    }
  }
  return out;
}

constexpr size_t kHands = 1 << 16;

void BM_HoldemHighRank(benchmark::State& state) {
  const std::vector<Card> hands = RandomHands(kHands, 7, 1);
  size_t i = 0;
  for (auto _ : state) {
    const Card* h = &hands[i * 7];
    auto rank = eval::HoldemHighRank({h, 2}, {h + 2, 5});
    benchmark::DoNotOptimize(rank);
    i = (i + 1) & (kHands - 1);
  }
  state.SetItemsProcessed(state.iterations());
  state.counters["table_KiB"] = static_cast<double>(eval::internal::kTableBytes) / 1024;
}
BENCHMARK(BM_HoldemHighRank);

// The same loop accumulating ranks instead of forcing each result out, so
// independent hands overlap as they do in an equity loop.
void BM_HoldemHighRankSum(benchmark::State& state) {
  const std::vector<Card> hands = RandomHands(kHands, 7, 1);
  for (auto _ : state) {
    int64_t total = 0;
    for (size_t i = 0; i < kHands; ++i) {
      const Card* h = &hands[i * 7];
      total += *eval::HoldemHighRank({h, 2}, {h + 2, 5});
    }
    benchmark::DoNotOptimize(total);
  }
  state.SetItemsProcessed(state.iterations() * kHands);
}
BENCHMARK(BM_HoldemHighRankSum);

void BM_OmahaHighRank(benchmark::State& state) {
  const std::vector<Card> hands = RandomHands(kHands, 9, 2);
  size_t i = 0;
  for (auto _ : state) {
    const Card* h = &hands[i * 9];
    auto rank = eval::OmahaHighRank({h, 4}, {h + 4, 5});
    benchmark::DoNotOptimize(rank);
    i = (i + 1) & (kHands - 1);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_OmahaHighRank);

void BM_RazzLowRank(benchmark::State& state) {
  const std::vector<Card> hands = RandomHands(kHands, 7, 3);
  size_t i = 0;
  for (auto _ : state) {
    auto rank = eval::RazzLowRank({&hands[i * 7], 7});
    benchmark::DoNotOptimize(rank);
    i = (i + 1) & (kHands - 1);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RazzLowRank);

// One omaha_hilo showdown: six players of four cards and one board.
void BM_EvaluateOmahaHiLoSixSeats(benchmark::State& state) {
  const std::vector<Card> deals = RandomHands(1024, 29, 4);
  const eval::Backend& backend = eval::DefaultBackend();
  // The first showdown of a game builds its description tables.
  benchmark::DoNotOptimize(backend.Evaluate("omaha_hilo", {deals.data(), 4}, {deals.data() + 24, 5}));
  size_t i = 0;
  for (auto _ : state) {
    const Card* d = &deals[i * 29];
    for (int seat = 0; seat < 6; ++seat) {
      auto result = backend.Evaluate("omaha_hilo", {d + 4 * seat, 4}, {d + 24, 5});
      benchmark::DoNotOptimize(result);
    }
    i = (i + 1) & 1023;
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_EvaluateOmahaHiLoSixSeats)->Unit(benchmark::kMicrosecond);

// One 6-max hold'em showdown: six players of two cards and one board.
void BM_EvaluateHoldemSixSeats(benchmark::State& state) {
  const std::vector<Card> deals = RandomHands(1024, 17, 5);
  const eval::Backend& backend = eval::DefaultBackend();
  // The first showdown of a game builds its description tables.
  benchmark::DoNotOptimize(backend.Evaluate("holdem", {deals.data(), 2}, {deals.data() + 12, 5}));
  size_t i = 0;
  for (auto _ : state) {
    const Card* d = &deals[i * 17];
    for (int seat = 0; seat < 6; ++seat) {
      auto result = backend.Evaluate("holdem", {d + 2 * seat, 2}, {d + 12, 5});
      benchmark::DoNotOptimize(result);
    }
    i = (i + 1) & 1023;
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_EvaluateHoldemSixSeats)->Unit(benchmark::kMicrosecond);

}  // namespace

namespace {
// The unchecked seven-card ranker alone.
void BM_HighRank7Raw(benchmark::State& state) {
  const std::vector<Card> hands = RandomHands(kHands, 7, 1);
  for (auto _ : state) {
    int64_t total = 0;
    for (size_t i = 0; i < kHands; ++i) {
      total += eval::HighRank7(std::span<const Card, 7>(&hands[i * 7], 7));
    }
    benchmark::DoNotOptimize(total);
  }
  state.SetItemsProcessed(state.iterations() * kHands);
}
BENCHMARK(BM_HighRank7Raw);
}

namespace {
// The sampler's inner call against the unchecked ranker over one array of
// 10 million random seven-card hands, each used once per pass (so the
// seven-card table is not kept warm by a small working set). Both run in
// the same benchmark; "checked_over_unchecked" is the speed ratio.
constexpr size_t kBigHands = 10'000'000;

const std::vector<Card>& bigHands() {
  static const std::vector<Card> hands = RandomHands(kBigHands, 7, 11);
  return hands;
}

void BM_HoldemHighRank_10M(benchmark::State& state) {
  const auto& hands = bigHands();
  for (auto _ : state) {
    int64_t total = 0;
    for (size_t i = 0; i < kBigHands; ++i) {
      const Card* h = &hands[i * 7];
      total += *eval::HoldemHighRank({h, 2}, {h + 2, 5});
    }
    benchmark::DoNotOptimize(total);
  }
  state.SetItemsProcessed(state.iterations() * kBigHands);
}
BENCHMARK(BM_HoldemHighRank_10M)->Unit(benchmark::kMillisecond);

void BM_HighRank7_10M(benchmark::State& state) {
  const auto& hands = bigHands();
  for (auto _ : state) {
    int64_t total = 0;
    for (size_t i = 0; i < kBigHands; ++i) total += eval::HighRank7(std::span<const Card, 7>(&hands[i * 7], 7));
    benchmark::DoNotOptimize(total);
  }
  state.SetItemsProcessed(state.iterations() * kBigHands);
}
BENCHMARK(BM_HighRank7_10M)->Unit(benchmark::kMillisecond);

// Alternating passes of both inside one benchmark, so machine load affects
// both sides alike.
void BM_CheckedVsUnchecked_10M(benchmark::State& state) {
  const auto& hands = bigHands();
  double checked = 0, unchecked = 0;
  for (auto _ : state) {
    auto t0 = std::chrono::steady_clock::now();
    int64_t a = 0;
    for (size_t i = 0; i < kBigHands; ++i) {
      const Card* h = &hands[i * 7];
      a += *eval::HoldemHighRank({h, 2}, {h + 2, 5});
    }
    benchmark::DoNotOptimize(a);
    auto t1 = std::chrono::steady_clock::now();
    int64_t b = 0;
    for (size_t i = 0; i < kBigHands; ++i) b += eval::HighRank7(std::span<const Card, 7>(&hands[i * 7], 7));
    benchmark::DoNotOptimize(b);
    auto t2 = std::chrono::steady_clock::now();
    checked += std::chrono::duration<double>(t1 - t0).count();
    unchecked += std::chrono::duration<double>(t2 - t1).count();
  }
  const double n = static_cast<double>(state.iterations()) * kBigHands;
  state.counters["checked_ns"] = checked / n * 1e9;
  state.counters["unchecked_ns"] = unchecked / n * 1e9;
  state.counters["checked_over_unchecked"] = unchecked / checked;  // speed ratio: >= 0.95 wanted
}
BENCHMARK(BM_CheckedVsUnchecked_10M)->Unit(benchmark::kMillisecond)->Iterations(3);
}  // namespace
