// The bot budget, pool and shared generator used the way the running server
// uses them from several threads; run under ThreadSanitizer by `make tsan`.
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "base/pcg.h"
#include "floor/bot_budget.h"
#include "floor/bot_pool.h"
#include "floor/shared_rng.h"

namespace cardora::floor {
namespace {

TEST(BotConcurrency, SessionsUseTheBudgetWhileRostersAreBuilt) {
  SharedRng rng(3, 3);
  BotSeatBudget budget;
  BotPool pool(rng, budget);
  std::mutex mu;         // the table manager's
  std::mutex arrivalMu;  // its arrival worker's

  std::vector<std::thread> threads;
  // Four cash table sessions seat and unseat bots under their own locks,
  // asking the budget from their permit and release callbacks.
  for (int s = 0; s < 4; ++s) {
    threads.emplace_back([&, s] {
      std::mutex sessionMu;
      base::Pcg dice(100 + s, 1);
      std::set<int64_t> seated;
      for (int i = 0; i < 3000; ++i) {
        std::lock_guard session(sessionMu);
        const int64_t seat = static_cast<int64_t>(dice.Below(9));
        const auto key = SeatKey::Cash(fmt::format("Mercury {}", s), seat);
        if (seated.contains(seat)) {
          budget.release(key.view());
          seated.erase(seat);
        } else if (budget.acquire(key.view())) {
          seated.insert(seat);
        }
      }
      std::lock_guard session(sessionMu);
      for (int64_t seat : seated) budget.release(SeatKey::Cash(fmt::format("Mercury {}", s), seat).view());
    });
  }
  // The arrival worker draws its windows from the shared generator.
  threads.emplace_back([&] {
    for (int i = 0; i < 3000; ++i) {
      std::lock_guard lock(arrivalMu);
      rng.IntBelow(70);
      rng.Float64();
    }
  });
  // A reader of known identities, as the player notes are.
  threads.emplace_back([&] {
    for (int i = 0; i < 2000; ++i) {
      std::lock_guard lock(mu);
      pool.knownBotIdentity(fmt::format("bot:{}", legacyBotKey(static_cast<uint64_t>(i) % 64)));
    }
  });

  // The table manager builds and removes tables and, for the tournament
  // manager, draws and releases sit-and-go bots, all under mu.
  std::map<std::string, std::string> assigned;
  base::Pcg dice(7, 7);
  for (int i = 0; i < 400; ++i) {
    std::lock_guard lock(mu);
    pool.cashBotRoster(fmt::format("Venus {}", i), 6);
    if (i >= 5) pool.forgetTable(fmt::format("Venus {}", i - 5));
    const std::string t = fmt::format("sng-{}", dice.Below(5));
    if (auto bot = pool.sngBot(t, {})) assigned[bot->PlayerID] = t;
    if (i % 7 == 0) {
      const std::string ended = fmt::format("sng-{}", dice.Below(5));
      std::erase_if(assigned, [&](const auto& a) { return a.second == ended; });
      pool.releaseSNGBots(assigned);
    }
  }
  for (std::thread& t : threads) t.join();

  EXPECT_EQ(budget.cashSeats(), 0u);
  EXPECT_EQ(budget.seats(), assigned.size());
  pool.releaseSNGBots({});
  EXPECT_EQ(budget.seats(), 0u);
}

}  // namespace
}  // namespace cardora::floor
