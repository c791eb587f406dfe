// GeoIP lookups and whole observations.
//
// BM_GeoIPLookup reads a real country database: $CARDORA_GEOIP_DB, else
// geoip/dbip-country-lite.mmdb (scripts/install-geoip puts one there); without
// either it falls back to the small test fixture and says so in its label.
// Targets: at least 1,000,000 lookups/s per core; BM_Observe (a trusted proxy,
// two forwarded addresses) at least 500,000/s.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <random>

#include "location/checker.h"

namespace cardora::location {
namespace {

std::string databasePath(std::string* label) {
  if (const char* env = std::getenv("CARDORA_GEOIP_DB"); env && *env) {
    *label = env;
    return env;
  }
  if (std::filesystem::exists("geoip/dbip-country-lite.mmdb")) {
    *label = "geoip/dbip-country-lite.mmdb";
    return "geoip/dbip-country-lite.mmdb";
  }
  *label = "test fixture (no real database found)";
  return "src/location/testdata/test-country.mmdb";  // make bench runs from the source tree
}

std::unique_ptr<Checker> openChecker(std::string* label) {
  Config c;
  c.Database = databasePath(label);
  c.TrustedProxies = {"10.0.0.0/8"};
  auto opened = Checker::Open(c);
  if (!opened) return nullptr;
  (*opened)->Now = [build = (*opened)->Build] { return base::Time::Unix(build) + std::chrono::hours(1); };
  return std::move(*opened);
}

std::vector<IPAddr> randomAddresses(size_t n) {
  std::mt19937 rng(42);
  std::vector<IPAddr> out;
  for (size_t i = 0; i < n; ++i) {
    const uint32_t v = rng();
    out.push_back(IPAddr::V4({static_cast<uint8_t>(v >> 24), static_cast<uint8_t>(v >> 16),
                              static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v)}));
  }
  return out;
}

void BM_GeoIPLookup(benchmark::State& state) {
  std::string label;
  auto checker = openChecker(&label);
  if (!checker) {
    state.SkipWithError("cannot open the database");
    return;
  }
  const auto addrs = randomAddresses(4096);
  size_t i = 0;
  for (auto _ : state) {
    auto code = checker->Lookup(addrs[i++ & 4095]);
    benchmark::DoNotOptimize(code);
  }
  state.SetItemsProcessed(state.iterations());
  state.SetLabel(label);
}
BENCHMARK(BM_GeoIPLookup);

void BM_Observe(benchmark::State& state) {
  std::string label;
  auto checker = openChecker(&label);
  if (!checker) {
    state.SkipWithError("cannot open the database");
    return;
  }
  const auto addrs = randomAddresses(1024);
  std::vector<Request> requests;
  for (const auto& a : addrs) {
    requests.push_back(Request{"10.0.0.5:41234", false, {{"X-Forwarded-For", a.String() + ", 10.0.0.9"}}});
  }
  size_t i = 0;
  for (auto _ : state) {
    auto obs = checker->Observe(requests[i++ & 1023]);
    benchmark::DoNotOptimize(obs);
  }
  state.SetItemsProcessed(state.iterations());
  state.SetLabel("trusted proxy, two forwarded addresses; " + label);
}
BENCHMARK(BM_Observe);

}  // namespace
}  // namespace cardora::location
