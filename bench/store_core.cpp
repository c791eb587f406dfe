// The store's connection: a cached read by key, and a one-row durable write
// on a file (WAL, synchronous=FULL) next to a bare fdatasync of the same
// file system, so the commit's cost can be read as "one fsync + x".

#include <chrono>
#include <filesystem>
#include <vector>

#include <benchmark/benchmark.h>

#include "store/store.h"
#include "store_fixture.h"

namespace {

using namespace cardora;
using namespace cardora::benchfixture;
namespace fs = std::filesystem;

void BM_StoreReadByKey(benchmark::State& state) {
  auto store = store::Store::Open("");
  if (!store || !(*store)->InitializeServerConfiguration(R"({"addr":":8080"})", "bench")) {
    state.SkipWithError("open");
    return;
  }
  for (auto _ : state) {
    auto row = (*store)->ServerConfiguration();
    benchmark::DoNotOptimize(row);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_StoreReadByKey);

void BM_StoreCommit(benchmark::State& state) {
  std::string dir = tempDir();
  {
    auto store = store::Store::Open(dir + "/club.db");
    if (!store) {
      state.SkipWithError("open");
      return;
    }
    std::vector<double> micros;
    for (auto _ : state) {
      auto start = std::chrono::steady_clock::now();
      // A row that really changes: rewriting identical bytes commits nothing.
      auto done = (*store)->AllocateHandID();
      micros.push_back(since(start));
      if (!done) state.SkipWithError("commit");
    }
    reportPercentiles(state, micros);
  }
  fs::remove_all(dir);
}
BENCHMARK(BM_StoreCommit)->Iterations(2000);

BENCHMARK(BareFdatasync)->Name("BM_BareFdatasync")->Iterations(2000);

}  // namespace
