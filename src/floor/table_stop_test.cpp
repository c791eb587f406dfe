// The last step at exit pays the seats a session released after the last
// maintenance pass: once, with a database file and without one.
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "floor/seating_test_util.h"
#include "floor/table_manager.h"
#include "store/store.h"
#include "store/usdc_test_util.h"
#include "variant/registry.h"

namespace cardora::floor {
namespace {

using namespace std::chrono_literals;

// Play-money nlhe at stakes 1; a seat whose window stays closed for 30
// seconds is released by its session.
config::Config releasingClub() {
  config::Config c;
  c.Pacing.DisableBots = true;
  c.Pacing.UnseatAfterSeconds = 30;
  c.Provisioning.Games = {"nlhe"};
  c.Provisioning.Stakes = {1};
  return c;
}

class ReleasedSeatAtExitTest : public ::testing::TestWithParam<bool /*database file*/> {
 protected:
  std::unique_ptr<TableManager> start(store::Store& db) {
    TableHooks h;
    h.ticker = &ticker;
    h.ledger = &ledger;
    h.accounts = &accounts;
    h.log = [this](const std::string& line) { logs.push_back(line); };
    auto made = newTables(variant::BuiltinRegistry(), db, releasingClub(), clock, std::make_unique<SharedRng>(3, 5),
                          std::move(h));
    EXPECT_TRUE(made) << made.error();
    return made ? std::move(*made) : nullptr;
  }
  void run(base::Duration total) {
    for (base::Duration t{}; t < total; t += 50ms) {
      clock->Advance(50ms);
      ticker.RunDue();
    }
  }

  store::testing::TempDir dir;
  testing::MemoryLedger ledger;
  testing::MemoryAccounts accounts;
  std::vector<std::string> logs;
  std::shared_ptr<base::ManualClock> clock = std::make_shared<base::ManualClock>(base::Time::Unix(1'800'000'000));
  harness::Ticker ticker{harness::Ticker::Options{.Clock = clock, .Threads = false}};
};

TEST_P(ReleasedSeatAtExitTest, ChipsReachTheLedgerOnce) {
  const bool file = GetParam();
  const std::string path = file ? dir.File("club.db") : std::string();
  auto db = store::Store::Open(path);
  ASSERT_TRUE(db) << db.error();
  auto manager = start(**db);
  ASSERT_NE(manager, nullptr);
  const TableEntryPtr table = manager->snapshot().front();
  account::Account a;
  a.ID = "acc_1";
  a.Name = "Player1";
  ledger.chips[a.ID] = 1000;
  auto seat = manager->seatWithBuyIn(table, 0, std::nullopt, a);
  ASSERT_TRUE(seat) << seat.error();
  ASSERT_LT(ledger.chips[a.ID], 1000);
  table->sess->SetConnected(*seat, true);
  table->sess->SetConnected(*seat, false);
  run(31s);
  // Released: in the cash holdings only, so neither the seat snapshot nor
  // the payout of the holdings finds it.
  ASSERT_TRUE(table->sess->Holdings().empty());
  ASSERT_EQ(table->sess->CashHoldings().size(), 1u);

  manager->Stop();
  manager->Shutdown();
  EXPECT_EQ(ledger.chips[a.ID], 1000);
  EXPECT_TRUE(manager->money().pendingCredits().empty());
  manager.reset();
  if (!file) return;

  // The next start finds no seat to give back.
  db->reset();
  auto reopened = store::Store::Open(path);
  ASSERT_TRUE(reopened) << reopened.error();
  auto next = start(**reopened);
  ASSERT_NE(next, nullptr);
  EXPECT_EQ(ledger.chips[a.ID], 1000);
  EXPECT_TRUE(next->seatedTables(a.ID).empty());
  next.reset();
}

INSTANTIATE_TEST_SUITE_P(Stores, ReleasedSeatAtExitTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& p) {
                           return p.param ? std::string("DatabaseFile") : std::string("InMemory");
                         });

}  // namespace
}  // namespace cardora::floor
