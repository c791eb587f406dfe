// The table manager used from several threads while the ticker's own threads
// step its sessions: builds and removals, the server's reads, seat money and
// the client-exit marks. Run under ThreadSanitizer by `make tsan`.
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "floor/table_manager.h"
#include "store/store.h"
#include "store/usdc_test_util.h"
#include "variant/registry.h"

namespace cardora::floor {
namespace {

using store::testing::AccountID;

// Four threads share one manager while the ticker steps its sessions: one builds and removes
// tables, one reads, one moves money and one sets exit marks. Values that must hold at any moment
// are checked inside the threads, exact ones only after the join.
TEST(TableManagerConcurrency, BuildsRemovalsReadsAndMoneyWhileSessionsStep) {
  store::testing::MemoryTemp memory;
  store::testing::TempDir dir;
  const std::string path = dir.File("club.db");
  auto opened = store::Store::Open(path);
  ASSERT_TRUE(opened) << opened.error();
  std::unique_ptr<store::Store> db = std::move(*opened);
  {
    store::testing::RawDB raw(path);
    store::testing::AddAccounts(raw, 2);
  }
  ASSERT_TRUE(db->Adjust(AccountID(0), 100000, "grant", "seed0"));

  config::Config conf;
  // Two games at two stakes give the four tables that the floor in the reader thread and the final
  // count rely on.
  conf.Provisioning.Games = {"nlhe", "razz"};
  conf.Provisioning.Stakes = {1, 2};
  conf.Pacing.Tick = std::chrono::milliseconds(1);
  harness::Ticker ticker(harness::Ticker::Options{.MaxThreads = 3});
  {
    TableHooks hooks;
    hooks.ticker = &ticker;
    hooks.log = [](const std::string&) {};
    auto made = newTables(variant::BuiltinRegistry(), *db, conf, nullptr, std::make_unique<SharedRng>(9, 9), hooks);
    ASSERT_TRUE(made) << made.error();
    std::unique_ptr<TableManager> m = std::move(*made);
    for (const TableEntryPtr& e : m->snapshot()) e->autoBotPermit.store(true);

    std::vector<std::thread> threads;
    threads.emplace_back([&] {
      config::TableSettings offering;
      offering.Game = "nlhe";
      for (int i = 0; i < 40; ++i) {
        // Stakes run 3, 4, 5, 6, 7 and then start again at 3, so these builds never share a
        // combination with the start-up tables at 1 and 2.
        offering.Stakes = 3 + i % 5;
        auto built = m->buildCashTable(offering, i % 2 == 0);
        ASSERT_TRUE(built) << built.error();
        (*built)->autoBotPermit.store(true);
        m->remove(*built);
      }
    });
    threads.emplace_back([&] {
      for (int i = 0; i < 150; ++i) {
        // The building thread removes only what it built itself, so a read may see more than four
        // tables but not fewer.
        EXPECT_GE(m->All().size(), 4u);
        EXPECT_GE(m->Seats().size(), 4u);
        EXPECT_GE(m->Humans() + m->Bots(), 0);
        for (const TableEntryPtr& e : m->snapshot()) {
          // The shared pointer keeps an entry alive even if it is removed meanwhile; its bot map
          // still has to be read under mu.
          std::lock_guard lock(e->mu);
          EXPECT_LE(e->botPlayerIDs.size(), 6u);
        }
        (void)m->get("mercury-i");
      }
    });
    threads.emplace_back([&] {
      TableEntryPtr play = m->get("mercury-i");
      ASSERT_NE(play, nullptr);
      for (int i = 0; i < 60; ++i) {
        // Each round puts in 100 and takes 100 out under a new reference, so the balance must end
        // at 100000 again.
        ASSERT_TRUE(m->fundCash(*play, AccountID(0), 100, fmt::format("mercury-i/acc_0/{}", i), true));
        ASSERT_TRUE(m->cashOut(*play, AccountID(0), 100));
        m->retryCashReturns(*play);
        m->retryPendingCredits();
      }
    });
    threads.emplace_back([&] {
      for (int i = 0; i < 2000; ++i) {
        m->markClientExit(AccountID(1));
        (void)m->clientExiting(AccountID(1));
        m->ClearClientExit(AccountID(1));
      }
    });
    for (std::thread& t : threads) t.join();

    EXPECT_EQ(m->TableCount(), 4);
    EXPECT_EQ(*db->Balance(AccountID(0)), 100000);
    // The ticker outlives the manager's block, so its entry count can still be read after the
    // stop.
    m->Stop();
    EXPECT_EQ(ticker.Entries(), 0u);
    EXPECT_EQ(m->botBudget().seats(), 0u);
  }
}

}  // namespace
}  // namespace cardora::floor
