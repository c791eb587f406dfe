// GET /api/treasury-admin, the handler alone: the status of a running
// scanner, the JSON reply written.
// Counters: p50/p99 of one call, in microseconds.
#include <algorithm>
#include <chrono>
#include <vector>

#include <benchmark/benchmark.h>

#include "server/treasury_status.h"

namespace {

using namespace cardora;

// Calls the status handler repeatedly against a scanner callback that returns one fixed status,
// timing each call separately, then reports percentiles of those samples. The percentile helper
// sorts the caller's vector in place and takes index q * size, capped at the last element: 100000
// samples at 0.50 give index 50000, and no samples give 0.
double TreasuryStatusPercentile(std::vector<double>& micros, double q) {
  if (micros.empty()) return 0;
  std::sort(micros.begin(), micros.end());
  return micros[std::min(micros.size() - 1, static_cast<size_t>(q * static_cast<double>(micros.size())))];
}

void BM_TreasuryStatus(benchmark::State& state) {
  config::PaymentSettings settings;
  settings.TreasuryAddress = "0x1111111111111111111111111111111111111111";
  settings.DepositsEnabled = true;
  payments::MoneyServices money(settings, [] { return false; });
  const payments::Status ready{true, "ready", 51, 52, base::Time::Unix(1'800'000'000), 0, ""};
  // The callback holds a reference, so ready must stay alive while the handler can call it.
  money.AttachScanner([&ready] { return ready; });
  web::Request req;
  req.method = "GET";
  req.path = "/api/treasury-admin";
  std::vector<double> micros;
  // Reserved up front so that no push_back reallocates inside the loop.
  micros.reserve(static_cast<size_t>(state.max_iterations));
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    web::Response res;
    server::HandleTreasuryStatus(money, settings.TreasuryAddress, req, res);
    benchmark::DoNotOptimize(res.body.data());
    micros.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
  }
  state.counters["p50_us"] = TreasuryStatusPercentile(micros, 0.50);
  state.counters["p99_us"] = TreasuryStatusPercentile(micros, 0.99);
}
BENCHMARK(BM_TreasuryStatus)->Iterations(100000)->UseRealTime();

}  // namespace
