// BM_RealMoneyBotsAllowed: one answer of the real-money club-bot rule for a
// six-max set-up it accepts (every test runs). Target: at most 200 ns.
#include <cstdint>
#include <vector>

#include <benchmark/benchmark.h>

#include "tournamentpolicy/policy.h"

namespace {

void BM_RealMoneyBotsAllowed(benchmark::State& state) {
  const std::vector<int64_t> payouts = {50, 30, 20};
  for (auto _ : state) {
    bool ok = cardora::tournamentpolicy::RealMoneyBotsAllowed("8-game", "sng", "turbo", "standard", 6, 990000, payouts,
                                                              true);
    benchmark::DoNotOptimize(ok);
  }
}
BENCHMARK(BM_RealMoneyBotsAllowed);

}  // namespace
