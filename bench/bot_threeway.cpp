// The offline three-way class showdown simulation (tools/botgen): accepted
// deals per second on one thread, for a spread of triples sharing boards in
// one block, as the full run processes them.
#include <benchmark/benchmark.h>

#include "botgen/threeway.h"

using namespace cardora;

namespace {

void BM_ThreeWaySimulation(benchmark::State& state) {
  const auto blockSize = static_cast<int>(state.range(0));
  std::vector<botgen::ClassTriple> set;
  // Every 199th triple of the canonical order: all kinds of classes.
  for (int64_t i = 0; static_cast<int>(set.size()) < blockSize; i += 199) set.push_back(botgen::tripleAt(i));
  const int64_t samples = 400;
  uint64_t seed = 1;
  for (auto _ : state) {
    auto counts = botgen::simulateTriples(set, samples, seed++, blockSize, 1);
    benchmark::DoNotOptimize(counts.data());
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(set.size()) * samples);
}
BENCHMARK(BM_ThreeWaySimulation)->Arg(512)->Arg(4096)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();

}  // namespace
