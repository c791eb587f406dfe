// The cash-seating location gate on a database file: the observation of the
// request (client address through the trusted proxy, MMDB lookup) and the
// recorded check that follows it.
//
// Targets: BM_CashGate (Observe + RecordLocationCheck) p99 at most 1 ms;
// BM_Observe alone in nanoseconds. Run from the source tree (make bench) so
// the MMDB fixture is found; otherwise the lookup is an in-memory stand-in.
//
// Each recorded check is a durable commit (WAL, synchronous=FULL), so the
// gate's time is read beside the same run's BM_BareFdatasync on the same
// file system: Arg 0 is the temporary directory's disk, Arg 1 a memory file
// system (/dev/shm), where the fsync costs next to nothing and what remains
// is the gate's own work.
#include <unistd.h>

#include <algorithm>
#include <filesystem>

#include <benchmark/benchmark.h>

#include "server/auth.h"
#include "server/location_access.h"
#include "web/throttle.h"
#include "store_fixture.h"

namespace {

using namespace cardora;
using namespace cardora::server;
using namespace cardora::web;
namespace fs = std::filesystem;

constexpr int64_t kFixtureBuild = 1767225600;  // the fixture's build time

std::unique_ptr<location::Checker> geoChecker(std::string& lookup) {
  location::Config cfg;
  cfg.Enabled = true;
  cfg.Database = "src/location/testdata/test-country.mmdb";
  cfg.BannedCountries = {"KP"};
  cfg.TrustedProxies = {"127.0.0.1/32"};
  cfg.MaxAgeDays = 30;
  if (auto opened = location::Checker::Open(cfg); opened) {
    (*opened)->Now = [] { return base::Time::Unix(kFixtureBuild + 86400); };
    lookup = "mmdb fixture";
    return std::move(*opened);
  }
  auto c = location::Checker::Unavailable(cfg);
  c->Build = kFixtureBuild;
  c->Now = [] { return base::Time::Unix(kFixtureBuild + 86400); };
  c->Lookup = [](const location::IPAddr&) -> base::Result<std::string> { return std::string("GB"); };
  lookup = "in-memory lookup";
  return c;
}

// A fresh directory on disk, or on the memory file system.
std::string BenchDir(bool inMemory) {
  if (!inMemory) return benchfixture::tempDir();
  std::string pattern = "/dev/shm/cardora-bench-XXXXXX";
  if (mkdtemp(pattern.data()) == nullptr) std::abort();
  return pattern;
}

const char* FileSystem(bool inMemory) { return inMemory ? "tmpfs" : "disk"; }

struct LocationFixture {
  std::string dir;
  std::unique_ptr<store::Store> store;
  base::ManualClock clock{base::Time::Unix(kFixtureBuild + 86400)};
  web::LoginThrottle t1{8, std::chrono::minutes(5), clock};
  web::LoginThrottle t2{20, std::chrono::hours(1), clock};
  std::unique_ptr<Authn> auth;
  std::unique_ptr<location::Checker> geo;
  std::string id;
  std::string lookup;
  Request req;

  explicit LocationFixture(bool inMemory) {
    dir = BenchDir(inMemory);
    auto opened = store::Store::Open(dir + "/club.db");
    if (!opened) std::abort();
    store = std::move(*opened);
    auto acct = store->CreateAccount("ann", "ann@example.com", "a long password", 1000);
    if (!acct) std::abort();
    id = acct->ID;
    geo = geoChecker(lookup);
    auth = std::make_unique<Authn>(*store, 0, t1, t2, clock);
    auth->location = geo.get();
    req.method = "POST";
    req.remoteAddr = "127.0.0.1:5000";
    req.headers.set("X-Forwarded-For", "81.2.69.5");
  }
  ~LocationFixture() {
    auth.reset();
    (void)store->Close();
    store.reset();
    fs::remove_all(dir);
  }
};

void BM_CashGate(benchmark::State& state) {
  const bool inMemory = state.range(0) == 1;
  LocationFixture f(inMemory);
  state.SetLabel(std::string(FileSystem(inMemory)) + ", " + f.lookup);
  LocationAccess gates(*f.auth, f.store.get());
  std::vector<double> micros;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    Response res;
    const bool ok = gates.CheckCashLocation(res, f.req, f.id, "cash_seating");
    micros.push_back(benchfixture::since(start));
    if (!ok) return state.SkipWithError("refused");
  }
  benchfixture::reportPercentiles(state, micros);
}
BENCHMARK(BM_CashGate)->Arg(0)->Arg(1)->Iterations(2000)->Unit(benchmark::kMicrosecond);

// The fsync floor of the same file systems, in the same run. Arg 2: 0 a
// page appended each time, 1 one page rewritten in place.
void BM_BareFdatasync(benchmark::State& state) {
  const bool inMemory = state.range(0) == 1;
  const bool inPlace = state.range(1) == 1;
  const std::string dir = BenchDir(inMemory);
  state.SetLabel(std::string(FileSystem(inMemory)) + (inPlace ? ", in place" : ", appended"));
  benchfixture::MeasureFdatasync(state, dir, inPlace);
  fs::remove_all(dir);
}
BENCHMARK(BM_BareFdatasync)
    ->Args({0, 0})
    ->Args({0, 1})
    ->Args({1, 0})
    ->Args({1, 1})
    ->Iterations(2000)
    ->Unit(benchmark::kMicrosecond);

void BM_Observe(benchmark::State& state) {
  LocationFixture f(true);
  state.SetLabel(f.lookup);
  for (auto _ : state) benchmark::DoNotOptimize(f.auth->Observation(f.req));
}
BENCHMARK(BM_Observe);

}  // namespace
