// The table manager.
//
// BM_NewTables/200: start-up on an empty database file with 200 play-money
// nlhe offerings, up to ready (sessions registered with a ticker that runs
// nothing). cpu_ms is the thread's CPU time per start; the wall time includes
// one durable commit per new bot name (bots counts them), so compare it with
// BM_BareFdatasync, the same run's fsync floor.
// BM_BuildCashTable: one play-money nlhe table built, started and removed by a
// ready manager whose bot pool already stands on 24 tables.
// BM_CashOutPlay: a play-money cash-out through the manager (a fresh
// reference and the table label), beside BM_CashOutPlayStoreOnly, the same
// store call made directly; the difference is what the manager adds, which
// BM_CashOutPlayOverStub measures alone over a ledger that books nothing.
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "base/random.h"
#include "floor/table_manager.h"
#include "store/store.h"
#include "store_fixture.h"
#include "variant/registry.h"

namespace {

using namespace cardora;
using namespace cardora::benchfixture;

// Builds managers with floor::newTables from a generated config that offers nlhe at stakes 1 up to
// the number asked for, then times start-up, a single table build and cash-outs. Start-up needs an
// empty database each iteration, while the other benchmarks keep one manager for the whole run.
// The cash-out benchmarks share MoneyRig, whose flag puts StubLedger in place of the default
// ledger. In each case the manager is destroyed before its store, and the store before its files.
config::Config offerings(int64_t tables) {
  config::Config c;
  c.Provisioning.Games = {"nlhe"};
  for (int64_t s = 1; s <= tables; ++s) c.Provisioning.Stakes.push_back(s);
  return c;
}

// Keeps a plain pointer to the ticker, so the caller's ticker must outlive the manager. The ledger
// and accounts hooks stay at their defaults.
floor::TableHooks quiet(harness::Ticker& ticker) {
  floor::TableHooks h;
  h.ticker = &ticker;
  h.log = [](const std::string&) {};
  return h;
}

// No benchmark here advances this clock, so a whole run happens at one moment of table time.
std::shared_ptr<base::ManualClock> manualClock() {
  return std::make_shared<base::ManualClock>(base::Time::Unix(1'800'000'000));
}

void BM_NewTables(benchmark::State& state) {
  const std::string dir = tempDir();
  const config::Config conf = offerings(state.range(0));
  auto clock = manualClock();
  harness::Ticker ticker(harness::Ticker::Options{.Clock = clock, .Threads = false});
  double cpu = 0;
  double bots = 0;
  int run = 0;
  for (auto _ : state) {
    state.PauseTiming();
    // A new file name each time, since a second start on the same file would find the bots and
    // tables of the first. Opening it is not timed.
    const std::string file = fmt::format("{}/club-{}.db", dir, run++);
    auto opened = store::Store::Open(file);
    if (!opened) return state.SkipWithError("open");
    state.ResumeTiming();
    // Sampled around newTables alone, so neither disk waits nor the pausing of the timer count as
    // CPU time.
    const double cpuStart = threadCPU();
    auto m = floor::newTables(variant::BuiltinRegistry(), **opened, conf, clock,
                              std::make_unique<floor::SharedRng>(1, 2), quiet(ticker));
    cpu += threadCPU() - cpuStart;
    state.PauseTiming();
    if (!m) return state.SkipWithError(m.error().message().c_str());
    bots += double((*m)->withBotPool([](floor::BotPool& pool) { return pool.bots().size(); }));
    // The manager refers to the store, so it goes first; the store is then closed before its file
    // is deleted.
    m->reset();
    opened->reset();
    std::filesystem::remove(file);
    state.ResumeTiming();
  }
  std::filesystem::remove_all(dir);
  // Seconds summed over the starts become milliseconds per start: 0.4 s over 5 starts gives 0.4 *
  // 1000 / 5 = 80.
  state.counters["cpu_ms"] = cpu * 1000 / double(state.iterations());
  state.counters["bots"] = bots / double(state.iterations());
}
BENCHMARK(BM_NewTables)->Arg(200)->Iterations(5)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BareFdatasync)->Name("BM_BareFdatasync")->Iterations(1000)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_BuildCashTable(benchmark::State& state) {
  const std::string dir = tempDir();
  auto opened = store::Store::Open(dir + "/club.db");
  if (!opened) return state.SkipWithError("open");
  auto clock = manualClock();
  harness::Ticker ticker(harness::Ticker::Options{.Clock = clock, .Threads = false});
  {
    // The surrounding block ends the manager's life before the store is closed below.
    auto m = floor::newTables(variant::BuiltinRegistry(), **opened, offerings(24), clock,
                              std::make_unique<floor::SharedRng>(1, 2), quiet(ticker));
    if (!m) return state.SkipWithError(m.error().message().c_str());
    config::TableSettings offering;
    offering.Game = "nlhe";
    // Stakes 1 is already among the 24 offerings, so the build adds another table at stakes the
    // manager knows.
    offering.Stakes = 1;
    for (auto _ : state) {
      auto built = (*m)->buildCashTable(offering, false);
      if (!built) return state.SkipWithError(built.error().message().c_str());
      // Removal is not timed. It keeps tables from piling up, so each build starts from the same
      // number of them.
      state.PauseTiming();
      (*m)->remove(*built);
      state.ResumeTiming();
    }
  }
  opened->reset();
  std::filesystem::remove_all(dir);
}
BENCHMARK(BM_BuildCashTable)->Unit(benchmark::kMicrosecond);

// Answers every money call at once.
class StubLedger final : public floor::CashLedger {
 public:
  base::Result<int64_t> Balance(std::string_view) override { return 0; }
  base::Result<int64_t> Adjust(std::string_view, int64_t amount, std::string_view, std::string_view ref,
                               const store::LedgerTable*) override {
    // Not a balance: mixing in the length makes the result depend on the reference the manager
    // built. An amount of 150 with a 46-character reference returns 196.
    return amount + int64_t(ref.size());
  }
  base::Result<int64_t> CashAvailableCents(std::string_view) override { return 0; }
  base::Result<void> FundCashUSDC(std::string_view, std::string_view, int64_t, std::string_view, bool,
                                  const store::LedgerTable&) override {
    return {};
  }
  base::Result<void> RefundCashUSDC(std::string_view, std::string_view, int64_t, std::string_view, bool,
                                    const store::LedgerTable&) override {
    return {};
  }
  base::Result<void> CashOutUSDC(std::string_view, std::string_view, int64_t, std::string_view,
                                 const store::LedgerTable&) override {
    return {};
  }
};

// A manager with a single nlhe table, a real store and one account to pay. With stubbed set, money
// calls go to the stub while the store still serves the rest.
struct MoneyRig {
  std::string dir = tempDir();
  std::unique_ptr<store::Store> db;
  std::shared_ptr<base::ManualClock> clock = manualClock();
  std::unique_ptr<harness::Ticker> ticker =
      std::make_unique<harness::Ticker>(harness::Ticker::Options{.Clock = clock, .Threads = false});
  std::unique_ptr<floor::TableManager> tables;
  // Turns true only once the constructor has run to its end; benchmarks check it before touching
  // tables.
  bool ok = false;

  // Declared after tables, so by default it would be destroyed before the manager that points to
  // it. The explicit tables.reset() in the destructor prevents that.
  StubLedger stub;

  explicit MoneyRig(bool stubbed = false) {
    auto opened = store::Store::Open(dir + "/club.db");
    if (!opened) return;
    db = std::move(*opened);
    // Cash-outs through the store are booked to this account, so its row is added before any
    // benchmark runs.
    Fill(dir + "/club.db",
         "INSERT INTO accounts(id, name, email, salt, hash, iterations, created_at) VALUES "
         "('acc_bench', 'Bench', 'bench@example.com', 's', 'h', 1, '2026-01-01T00:00:00Z')");
    auto m = floor::newTables(variant::BuiltinRegistry(), *db, offerings(1), clock,
                              std::make_unique<floor::SharedRng>(1, 2), hooks(stubbed));
    if (!m) return;
    tables = std::move(*m);
    ok = true;
  }
  // Called from the constructor body, when ticker and stub are already built. Without stubbed the
  // ledger hook is left as it was.
  floor::TableHooks hooks(bool stubbed) {
    floor::TableHooks h = quiet(*ticker);
    if (stubbed) h.ledger = &stub;
    return h;
  }
  ~MoneyRig() {
    tables.reset();
    db.reset();
    std::filesystem::remove_all(dir);
  }
};

void BM_CashOutPlay(benchmark::State& state) {
  MoneyRig rig;
  if (!rig.ok) return state.SkipWithError("rig");
  // Looked up once outside the loop, so the search is not timed. Nothing removes the table while
  // the reference is in use.
  floor::TableEntry& entry = *rig.tables->get("mercury-i");
  for (auto _ : state) {
    auto paid = rig.tables->cashOut(entry, "acc_bench", 150);
    if (!paid) return state.SkipWithError(paid.error().message().c_str());
  }
}
BENCHMARK(BM_CashOutPlay)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_CashOutPlayOverStub(benchmark::State& state) {
  MoneyRig rig(true);
  if (!rig.ok) return state.SkipWithError("rig");
  floor::TableEntry& entry = *rig.tables->get("mercury-i");
  // The result is kept from being optimized away but not checked, as the stub's Adjust does not
  // fail.
  for (auto _ : state) benchmark::DoNotOptimize(rig.tables->cashOut(entry, "acc_bench", 150));
}
BENCHMARK(BM_CashOutPlayOverStub);

void BM_CashOutPlayStoreOnly(benchmark::State& state) {
  MoneyRig rig;
  if (!rig.ok) return state.SkipWithError("rig");
  // Copied before the loop, so building the label is not part of the store's figure.
  const store::LedgerTable label = rig.tables->get("mercury-i")->desk->label();
  int64_t n = 0;
  for (auto _ : state) {
    // The counter is padded to 26 digits, which makes each reference unique and equally long: n =
    // 7 gives 25 zeros and a 7 after the last slash, 46 characters in all.
    auto paid = rig.db->Adjust("acc_bench", 150, "cashout", fmt::format("mercury-i/acc_bench/{:026}", n++), label);
    if (!paid) return state.SkipWithError(paid.error().message().c_str());
  }
}
BENCHMARK(BM_CashOutPlayStoreOnly)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace
