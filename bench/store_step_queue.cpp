// A table step's write behind HTTP requests on the store's one connection.
// A step that tops a stack up, or settles a real-money hand, writes through
// the store with its session's mutex held, and the store's operations of
// every thread queue on one connection: how long such a write takes while
// request workers keep the connection busy.
//
// BM_StepWriteBehindRequests/<workers>/<kind>/<urgent>: one durable one-row
// ledger write (what an automatic top-up commits) on a file (WAL,
// synchronous=FULL), while <workers> threads do back to back, kind 0: the two
// reads of a signed-in request (its session, then its account); kind 1: a
// sign-in's commit (a new session row). With urgent 1 the write is made in a
// store::TableWork, as the tables' steps make theirs. p50_us, p99_us and
// max_us are the write's wall time; requests_per_s what the workers got
// through meanwhile. With 0 workers: the write alone, for the comparison.
// Aim, urgent: p99 within a few of the workers' operations of the write
// alone.
#include <atomic>
#include <chrono>
#include <filesystem>
#include <optional>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "store/store.h"
#include "store_fixture.h"

namespace {

using namespace cardora;
using namespace cardora::benchfixture;

void BM_StepWriteBehindRequests(benchmark::State& state) {
  const auto workers = static_cast<int>(state.range(0));
  const bool commits = state.range(1) == 1;
  const bool urgent = state.range(2) == 1;
  const std::string dir = tempDir();
  {
    auto opened = store::Store::Open(dir + "/club.db");
    if (!opened) return state.SkipWithError("open");
    store::Store& s = **opened;
    auto table = s.CreateAccount("Tab", "tab@example.com", "a long password", 1'000'000);
    auto member = s.CreateAccount("Ann", "ann@example.com", "a long password", 1000);
    if (!table || !member) return state.SkipWithError("accounts");
    auto session = s.NewSession(member->ID, std::chrono::hours(1));
    if (!session) return state.SkipWithError("session");

    std::atomic<bool> stop{false};
    std::atomic<int64_t> requests{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < workers; ++i) {
      threads.emplace_back([&] {
        while (!stop.load(std::memory_order_relaxed)) {
          if (commits) {
            (void)s.NewSession(member->ID, std::chrono::hours(1));
          } else {
            auto id = s.SessionAccount(session->Token);
            (void)s.AccountByID(id.value_or(""));
          }
          requests.fetch_add(1, std::memory_order_relaxed);
        }
      });
    }
    std::vector<double> micros;
    int64_t n = 0;
    const auto began = std::chrono::steady_clock::now();
    const int64_t before = requests.load();
    for (auto _ : state) {
      const auto start = std::chrono::steady_clock::now();
      std::optional<store::TableWork> step;
      if (urgent) step.emplace();
      auto adjusted = s.Adjust(table->ID, 1, "bench", fmt::format("step-{}", n++));
      micros.push_back(since(start));
      if (!adjusted) state.SkipWithError("adjust");
    }
    const double seconds = since(began) / 1e6;
    const int64_t served = requests.load() - before;
    stop = true;
    for (auto& t : threads) t.join();
    reportPercentiles(state, micros);
    state.counters["max_us"] = micros.empty() ? 0 : *std::max_element(micros.begin(), micros.end());
    state.counters["requests_per_s"] = seconds > 0 ? static_cast<double>(served) / seconds : 0;
  }
  std::filesystem::remove_all(dir);
}
BENCHMARK(BM_StepWriteBehindRequests)
    ->ArgsProduct({{0, 16, 64}, {0, 1}, {0, 1}})
    ->Iterations(500)
    ->UseRealTime()
    ->Unit(benchmark::kMicrosecond);

}  // namespace
