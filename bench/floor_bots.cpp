// The table manager's bots.
//
// BM_BudgetAcquireRelease: one bot seat acquired and released in a budget
// already holding 80 keys, as a session's permit and release callbacks do
// under its lock; /keyBuilt also formats the "cash:<table>:<seat>" key.
// allocs/op counts heap allocations (none expected).
// BM_CashBotRoster/6seats/pool:1000: a six-seat roster from a pool of 1,000
// bots standing on 0 to 3 tables, under the manager's mu; each iteration
// also removes the table again (one pass over the pool).
// BM_FillPool24: the first table build after a start on a new database file:
// 24 identities, each name claimed in its own durable transaction; the
// claims' p50/p99 beside BM_BareFdatasync, the same run's fsync floor.
// BM_BotScreenName: one bot's screen name, bare and numbered ones mixed.
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "alloc_counter.h"
#include "floor/bot_budget.h"
#include "floor/bot_identity.h"
#include "floor/bot_pool.h"
#include "floor/shared_rng.h"
#include "store/store.h"
#include "store_fixture.h"

namespace {

using namespace cardora;
using namespace cardora::benchfixture;

// 30 cash seats and 50 sit-and-go entries held, as on a busy evening.
void holdTypical(floor::BotSeatBudget& budget) {
  for (int i = 0; i < 30; ++i) budget.acquire(floor::SeatKey::Cash(fmt::format("Saturn {}", i / 6), i % 6).view());
  for (int i = 0; i < 50; ++i) {
    budget.acquire(floor::SeatKey::Sng(fmt::format("sng-{:026}", i / 6), fmt::format("bot:WillowSparrow{}", i)).view());
  }
}

void BM_BudgetAcquireRelease(benchmark::State& state) {
  floor::BotSeatBudget budget;
  holdTypical(budget);
  const std::string key(floor::SeatKey::Cash("real-Mercury XIV", 5).view());
  const uint64_t before = benchfixture::Allocations();
  for (auto _ : state) {
    benchmark::DoNotOptimize(budget.acquire(key));
    budget.release(key);
  }
  state.counters["allocs/op"] =
      static_cast<double>(benchfixture::Allocations() - before) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_BudgetAcquireRelease);

void BM_BudgetAcquireReleaseKeyBuilt(benchmark::State& state) {
  floor::BotSeatBudget budget;
  holdTypical(budget);
  int64_t seat = 0;
  const uint64_t before = benchfixture::Allocations();
  for (auto _ : state) {
    const auto key = floor::SeatKey::Cash("real-Mercury XIV", seat);
    benchmark::DoNotOptimize(budget.acquire(key.view()));
    budget.release(key.view());
    seat = (seat + 1) % 9;
  }
  state.counters["allocs/op"] =
      static_cast<double>(benchfixture::Allocations() - before) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_BudgetAcquireReleaseKeyBuilt)->Name("BM_BudgetAcquireRelease/keyBuilt");

void BM_CashBotRoster(benchmark::State& state) {
  floor::SharedRng rng(1, 2);
  floor::BotSeatBudget budget;
  floor::BotPool pool(rng, budget);
  // Six-seat tables until the pool nears 1,000 bots (a new bot comes only
  // when every other stands on 3 tables), one-seat tables to make it 1,000;
  // removing every other table leaves bots on 0 to 3.
  int tables = 0;
  while (pool.bots().size() < 1000) {
    pool.cashBotRoster(fmt::format("Mercury {}", tables++), pool.bots().size() <= 994 ? 6 : 1);
  }
  for (int t = 0; t < tables; t += 2) pool.forgetTable(fmt::format("Mercury {}", t));
  if (pool.bots().size() != 1000) return state.SkipWithError("the pool is not 1,000 bots");
  const std::string table = "real-Mercury XIV";
  for (auto _ : state) {
    benchmark::DoNotOptimize(pool.cashBotRoster(table, 6));
    pool.forgetTable(table);
  }
  if (pool.bots().size() != 1000) state.SkipWithError("the pool grew");
}
BENCHMARK(BM_CashBotRoster)->Name("BM_CashBotRoster/6seats/pool:1000")->Unit(benchmark::kMicrosecond);

void BM_FillPool24(benchmark::State& state) {
  const std::string dir = tempDir();
  std::vector<double> claims;
  int run = 0;
  for (auto _ : state) {
    state.PauseTiming();
    const std::string file = fmt::format("{}/club-{}.db", dir, run++);
    auto opened = store::Store::Open(file);
    if (!opened) return state.SkipWithError("open");
    auto claim = floor::claimThrough(**opened);
    floor::SharedRng rng(1, 2);
    floor::BotSeatBudget budget;
    floor::BotPool pool(rng, budget, [&](std::string_view name, std::string_view playerID) {
      const auto start = std::chrono::steady_clock::now();
      auto r = claim(name, playerID);
      claims.push_back(since(start));
      return r;
    });
    state.ResumeTiming();
    benchmark::DoNotOptimize(pool.cashBotRoster("Mercury I", 6));
    state.PauseTiming();
    if (pool.nextBotIdentity() != 24) state.SkipWithError("a claim was refused");
    opened->reset();
    std::filesystem::remove(file);
    state.ResumeTiming();
  }
  std::filesystem::remove_all(dir);
  state.counters["claims"] = static_cast<double>(claims.size());
  state.counters["claim_p50_us"] = percentile(claims, 0.50);
  state.counters["claim_p99_us"] = percentile(claims, 0.99);
}
BENCHMARK(BM_FillPool24)->Iterations(40)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BareFdatasync)->Name("BM_BareFdatasync")->Iterations(1000)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_BotScreenName(benchmark::State& state) {
  uint64_t n = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(floor::botScreenName(n));
    n = (n + 7919) % 300'000;
  }
}
BENCHMARK(BM_BotScreenName);

}  // namespace
