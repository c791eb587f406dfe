// Live reconfiguration and the stop steps while the ticker's threads step the
// sessions, the pass runs and players sit and leave. Run under
// ThreadSanitizer by `make tsan`.
#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "floor/seating_test_util.h"
#include "floor/table_manager.h"
#include "store/store.h"
#include "variant/registry.h"

namespace cardora::floor {
namespace {

// Wide and narrow differ in both the stakes list and the low filter, so switching between them
// makes each new configuration add or remove stake 3.
config::Config stopConcurrencyClub(bool wide) {
  config::Config c;
  c.Pacing.Tick = std::chrono::milliseconds(1);
  c.Provisioning.Games = {"nlhe"};
  c.Provisioning.Stakes = wide ? std::vector<int64_t>{1, 2, 3} : std::vector<int64_t>{1, 2};
  c.CashFilters.LowBelow = wide ? "0.50" : "";
  return c;
}

// Runs reconfiguration, the pass, four players and the stop against one manager at once. The
// closing checks use only the ledger total, because the interleaving, and so who wins which hand,
// differs from run to run.
TEST(TableStopConcurrency, ReconfigurationAndStopStepsBesideThePassAndSeats) {
  auto opened = store::Store::Open("");
  ASSERT_TRUE(opened) << opened.error();
  std::unique_ptr<store::Store> db = std::move(*opened);
  testing::MemoryLedger ledger;
  testing::MemoryAccounts accounts;
  constexpr int kPlayers = 4;
  constexpr int64_t kChips = 100000;
  for (int i = 0; i < kPlayers; ++i) ledger.chips[fmt::format("acc_{}", i)] = kChips;
  // Declared before the inner block so that it outlives the manager, which is given a pointer to
  // it.
  harness::Ticker ticker(harness::Ticker::Options{.MaxThreads = 3});
  {
    TableHooks hooks;
    hooks.ticker = &ticker;
    hooks.ledger = &ledger;
    hooks.accounts = &accounts;
    hooks.log = [](const std::string&) {};
    // Takes the place of the 100 ms sleep between two stop steps, so the wait repeats its steps
    // quickly and meets the other threads more often.
    hooks.stopPause = [](base::Duration) { std::this_thread::yield(); };
    auto made = newTables(variant::BuiltinRegistry(), *db, stopConcurrencyClub(true), nullptr,
                          std::make_unique<SharedRng>(9, 9), hooks);
    ASSERT_TRUE(made) << made.error();
    std::unique_ptr<TableManager> m = std::move(*made);

    std::atomic<bool> stopping{false};
    std::vector<std::thread> threads;
    threads.emplace_back([&] {
      for (int i = 0; i < 30 && !stopping; ++i) {
        auto applied = m->applyCashConfiguration(stopConcurrencyClub(i % 2 == 0));
        // Once a stop step has run, a configuration may be refused; this message is the one error
        // accepted.
        if (!applied) {
          EXPECT_EQ(applied.error().message(), "server is draining");
        }
      }
    });
    threads.emplace_back([&] {
      for (int i = 0; i < 200; ++i) m->Drain();
    });
    for (int p = 0; p < kPlayers; ++p) {
      threads.emplace_back([&, p] {
        account::Account a;
        a.ID = fmt::format("acc_{}", p);
        a.Name = fmt::format("Player{}", p);
        for (int i = 0; i < 40; ++i) {
          const std::vector<TableEntryPtr> all = m->snapshot();
          // The reference points into the local snapshot, which therefore has to live until the
          // seat has been left.
          const TableEntryPtr& e = all[size_t(i + p) % all.size()];
          if (m->seatWithBuyIn(e, 0, std::nullopt, a)) (void)m->leave(a.ID, e->id);
        }
      });
    }
    threads.emplace_back([&] {
      for (int i = 0; i < 100; ++i) {
        (void)m->BusyTables(i % 2 == 0);
        (void)m->PendingRealTournaments();
      }
      // Ends the reconfiguration loop early; the pass and the players carry on while the tables
      // drain.
      stopping = true;
      m->announceStop(base::Time::Unix(1'900'000'000), "soon");
      m->ShutdownStep();
      m->AnnounceDraining(ShutdownView{0, std::string(kStoppingNotice)});
      m->WaitIdle([](const std::string&) {});
    });
    for (std::thread& t : threads) t.join();

    // The threads are joined first, so nothing else calls the manager during these two last steps.
    m->Stop();
    m->Shutdown();
    EXPECT_EQ(ticker.Entries(), 0u);
    // Hands may move chips between the players; none appear or vanish.
    int64_t total = 0;
    for (int i = 0; i < kPlayers; ++i) total += ledger.chips[fmt::format("acc_{}", i)];
    EXPECT_EQ(total, kPlayers * kChips);
    EXPECT_TRUE(m->money().pendingCredits().empty());
  }
}

}  // namespace
}  // namespace cardora::floor
