// The throttle's cost per request by the size of its table: a request whose
// key the table does not hold while the table is full of open windows (a
// flood of new addresses), and one whose key it holds.
//
// BM_NewKeyFullTable/<windows>: TryReserve of a key never seen, the table at
// its bound of <windows> open windows. Target: flat in <windows> (no request
// costs work that grows with the table), about a microsecond (the key's
// SHA-256 and one node).
// BM_HeldKeyFullTable/<windows>: TryReserve of a key the full table holds.
#include <cstdint>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "base/time.h"
#include "web/throttle.h"

namespace {

using namespace cardora;

std::vector<std::string> throttleKeys(const std::string& prefix, size_t n) {
  std::vector<std::string> keys;
  keys.reserve(n);
  for (size_t i = 0; i < n; ++i) keys.push_back(prefix + std::to_string(i) + "|203.0.113.7");
  return keys;
}

void BM_NewKeyFullTable(benchmark::State& state) {
  const size_t windows = static_cast<size_t>(state.range(0));
  base::ManualClock clock;
  web::LoginThrottle t(20, std::chrono::hours(1), clock, windows);
  for (const std::string& k : throttleKeys("register|fill", windows)) t.TryReserve(k);
  const std::vector<std::string> fresh = throttleKeys("register|new", 1 << 16);
  size_t i = 0;
  int64_t admitted = 0;
  for (auto _ : state) {
    admitted += t.TryReserve(fresh[i++ & (fresh.size() - 1)]) ? 1 : 0;
  }
  state.counters["admitted"] = benchmark::Counter(static_cast<double>(admitted) / static_cast<double>(state.iterations()));
  state.counters["windows"] = static_cast<double>(t.Keys());
}
BENCHMARK(BM_NewKeyFullTable)->Arg(1'000)->Arg(10'000)->Arg(200'000)->Unit(benchmark::kMicrosecond);

void BM_HeldKeyFullTable(benchmark::State& state) {
  const size_t windows = static_cast<size_t>(state.range(0));
  base::ManualClock clock;
  web::LoginThrottle t(int64_t{1} << 40, std::chrono::hours(1), clock, windows);
  const std::vector<std::string> held = throttleKeys("username|held", windows);
  for (const std::string& k : held) t.TryReserve(k);
  size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(t.TryReserve(held[i++ % held.size()]));
  }
}
BENCHMARK(BM_HeldKeyFullTable)->Arg(1'000)->Arg(200'000)->Unit(benchmark::kMicrosecond);

}  // namespace
