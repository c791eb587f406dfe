// The cash-seating location gate on a database file: the observation of the
// request (client address through the trusted proxy, MMDB lookup) and the
// recorded check that follows it.
//
// Targets: BM_CashGate (Observe + RecordLocationCheck) p99 at most 1 ms;
// BM_Observe alone in nanoseconds. Run from the source tree (make bench) so
// the MMDB fixture is found; otherwise the lookup is an in-memory stand-in.
#include <unistd.h>

#include <algorithm>
#include <filesystem>

#include <benchmark/benchmark.h>

#include "server/auth.h"
#include "server/location_access.h"
#include "server/throttle.h"

namespace {

using namespace cardora;
using namespace cardora::server;
namespace fs = std::filesystem;

constexpr int64_t kFixtureBuild = 1767225600;  // the fixture's build time

std::unique_ptr<location::Checker> checker(benchmark::State& state) {
  location::Config cfg;
  cfg.Enabled = true;
  cfg.Database = "src/location/testdata/test-country.mmdb";
  cfg.BannedCountries = {"KP"};
  cfg.TrustedProxies = {"127.0.0.1/32"};
  cfg.MaxAgeDays = 30;
  if (auto opened = location::Checker::Open(cfg); opened) {
    (*opened)->Now = [] { return base::Time::Unix(kFixtureBuild + 86400); };
    state.SetLabel("mmdb fixture");
    return std::move(*opened);
  }
  auto c = location::Checker::Unavailable(cfg);
  c->Build = kFixtureBuild;
  c->Now = [] { return base::Time::Unix(kFixtureBuild + 86400); };
  c->Lookup = [](const location::IPAddr&) -> base::Result<std::string> { return std::string("GB"); };
  state.SetLabel("in-memory lookup");
  return c;
}

struct Fixture {
  std::string dir;
  std::unique_ptr<store::Store> store;
  base::ManualClock clock{base::Time::Unix(kFixtureBuild + 86400)};
  LoginThrottle t1{8, std::chrono::minutes(5), clock};
  LoginThrottle t2{20, std::chrono::hours(1), clock};
  std::unique_ptr<Authn> auth;
  std::unique_ptr<location::Checker> geo;
  std::string id;
  Request req;

  explicit Fixture(benchmark::State& state) {
    dir = (fs::temp_directory_path() / "cardora-bench-XXXXXX").string();
    if (mkdtemp(dir.data()) == nullptr) std::abort();
    auto opened = store::Store::Open(dir + "/club.db");
    if (!opened) std::abort();
    store = std::move(*opened);
    auto acct = store->CreateAccount("ann", "ann@example.com", "a long password", 1000);
    if (!acct) std::abort();
    id = acct->ID;
    geo = checker(state);
    auth = std::make_unique<Authn>(*store, 0, t1, t2, clock);
    auth->location = geo.get();
    req.method = "POST";
    req.remoteAddr = "127.0.0.1:5000";
    req.headers.set("X-Forwarded-For", "81.2.69.5");
  }
  ~Fixture() {
    auth.reset();
    (void)store->Close();
    store.reset();
    fs::remove_all(dir);
  }
};

void BM_CashGate(benchmark::State& state) {
  Fixture f(state);
  LocationAccess gates(*f.auth, f.store.get());
  std::vector<double> micros;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    Response res;
    const bool ok = gates.CheckCashLocation(res, f.req, f.id, "cash_seating");
    micros.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
    if (!ok) return state.SkipWithError("refused");
  }
  std::sort(micros.begin(), micros.end());
  state.counters["p50_us"] = micros[micros.size() / 2];
  state.counters["p99_us"] = micros[std::min(micros.size() - 1, micros.size() * 99 / 100)];
}
BENCHMARK(BM_CashGate)->Iterations(2000)->Unit(benchmark::kMicrosecond);

void BM_Observe(benchmark::State& state) {
  Fixture f(state);
  for (auto _ : state) benchmark::DoNotOptimize(f.auth->Observation(f.req));
}
BENCHMARK(BM_Observe);

}  // namespace
