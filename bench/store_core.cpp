// The store's connection: a cached read by key, and a one-row durable write
// on a file (WAL, synchronous=FULL) next to a bare fdatasync of the same
// file system, so the commit's cost can be read as "one fsync + x".
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <vector>

#include <benchmark/benchmark.h>

#include "store/store.h"

namespace {

using namespace cardora;
namespace fs = std::filesystem;

std::string tempDir() {
  std::string pattern = (fs::temp_directory_path() / "cardora-bench-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) std::abort();
  return pattern;
}

void reportPercentiles(benchmark::State& state, std::vector<double>& micros) {
  if (micros.empty()) return;
  std::sort(micros.begin(), micros.end());
  auto at = [&](double q) { return micros[std::min(micros.size() - 1, static_cast<size_t>(q * micros.size()))]; };
  state.counters["p50_us"] = at(0.50);
  state.counters["p99_us"] = at(0.99);
}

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
      micros.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
      if (!done) state.SkipWithError("commit");
    }
    reportPercentiles(state, micros);
  }
  fs::remove_all(dir);
}
BENCHMARK(BM_StoreCommit)->Iterations(2000);

// The floor: append one page to a file and fdatasync it.
void BM_BareFdatasync(benchmark::State& state) {
  std::string dir = tempDir();
  int fd = ::open((dir + "/sync").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  std::vector<char> page(4096, 'x');
  std::vector<double> micros;
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    if (::write(fd, page.data(), page.size()) != 4096 || ::fdatasync(fd) != 0) state.SkipWithError("write");
    micros.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
  }
  ::close(fd);
  reportPercentiles(state, micros);
  fs::remove_all(dir);
}
BENCHMARK(BM_BareFdatasync)->Iterations(2000);

}  // namespace
