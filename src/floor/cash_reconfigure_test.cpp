// Live reconfiguration on a running manager: tables that still match stay,
// missing ones are built, the others retire, and a refused change leaves
// everything as it was.
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "config/settings_document.h"
#include "floor/cash_rules.h"
#include "floor/seating_test_util.h"
#include "floor/table_manager.h"
#include "store/store.h"
#include "store/usdc_test_util.h"
#include "variant/registry.h"

namespace cardora::floor {
namespace {

using namespace std::chrono_literals;

// Sets just the game and the stakes; seats, buy-in and the currency flags keep the defaults of
// TableSettings, so two rows made with the same arguments compare equal.
config::TableSettings reconfigureRow(std::string game, int64_t stakes) {
  config::TableSettings t;
  t.Game = std::move(game);
  t.Stakes = stakes;
  return t;
}

// [provisioning] nlhe at stakes 1, a [[table]] row of lhe at 2, and fast
// nlhe at stakes 5 with a 10-second clock: mercury-i, venus-i, earth-i.
config::Config reconfigureClub() {
  config::Config c;
  // With bots disabled botEligible refuses every table, so no bot takes a seat and the table lists
  // below depend on the configuration alone.
  c.Pacing.DisableBots = true;
  c.Provisioning.Games = {"nlhe"};
  c.Provisioning.Stakes = {1};
  c.Tables = {reconfigureRow("lhe", 2)};
  c.Fast.Enabled = true;
  c.Fast.Games = {"nlhe"};
  c.Fast.Stakes = {5};
  // A fast offering matches a table only when both clock values agree, so these two numbers are
  // part of what keeps earth-i in place.
  c.Fast.ActionSeconds = 10;
  c.Fast.TimeBankSeconds = 20;
  return c;
}

// Comparing whole lists of these checks the snapshot's order as well as its contents: a kept table
// holds its place and a new one goes to the end.
struct TableState {
  std::string id;
  bool retiring = false;
  bool operator==(const TableState&) const = default;
};
// GoogleTest finds this by argument-dependent lookup and uses it in failure messages, for example
// "venus-ii (retiring)" instead of raw bytes.
void PrintTo(const TableState& t, std::ostream* os) { *os << t.id << (t.retiring ? " (retiring)" : ""); }

// Gives each test its own manager, started from reconfigureClub() on a fresh store. The manager
// works through pointers to the ticker, the ledger and the accounts held here, so it has to go
// before they do.
class CashReconfigureTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = store::Store::Open(dir.File("club.db"));
    ASSERT_TRUE(opened) << opened.error();
    db = std::move(*opened);
    TableHooks h;
    h.ticker = &ticker;
    h.ledger = &ledger;
    h.accounts = &accounts;
    // The hook captures the fixture, so the manager must not log after the fixture is gone.
    h.log = [this](const std::string& line) { logs.push_back(line); };
    auto made = newTables(variant::BuiltinRegistry(), *db, reconfigureClub(), clock,
                          std::make_unique<SharedRng>(3, 5), std::move(h));
    ASSERT_TRUE(made) << made.error();
    manager = std::move(*made);
    // Chips for the buy-in of member(), whose account ID is the same "acc_1".
    ledger.chips["acc_1"] = 100000;
  }
  // Drops the manager while the store and the hook targets are all still alive.
  void TearDown() override { manager.reset(); }

  // Retiring tables are still listed, with their flag set; a table that closed is missing from the
  // list. That is how the tests tell the two apart.
  std::vector<TableState> tables() {
    std::vector<TableState> out;
    for (const TableEntryPtr& e : manager->snapshot()) out.push_back({e->id, e->retiring.load()});
    return out;
  }
  account::Account member() {
    account::Account a;
    a.ID = "acc_1";
    a.Name = "Player1";
    return a;
  }

  // Members are destroyed in reverse order, so the directory outlives the store opened inside it.
  store::testing::TempDir dir;
  std::unique_ptr<store::Store> db;
  testing::MemoryLedger ledger;
  testing::MemoryAccounts accounts;
  std::vector<std::string> logs;
  std::shared_ptr<base::ManualClock> clock = std::make_shared<base::ManualClock>(base::Time::Unix(1'800'000'000));
  // Declared after the clock because its initializer reads it.
  harness::Ticker ticker{harness::Ticker::Options{.Clock = clock, .Threads = false}};
  std::unique_ptr<TableManager> manager;
};

// In the order they are built: provisioning, then the [[table]] rows, then fast.
const std::vector<TableState> kStartTables = {{"mercury-i"}, {"venus-i"}, {"earth-i"}};

TEST_F(CashReconfigureTest, AnUnchangedSaveChangesNothing) {
  ASSERT_EQ(tables(), kStartTables);
  // The comparison below is between pointers, so storing even an equal copy of the configuration
  // would fail the test.
  const auto before = manager->liveConfig();
  config::Config same = reconfigureClub();
  same.StartingBalance = 12345;  // not a cash section
  ASSERT_TRUE(manager->applyCashConfiguration(same));
  EXPECT_EQ(manager->liveConfig(), before);
  EXPECT_EQ(tables(), kStartTables);
}

// A change of filters alone is stored without reaching the table matching. The cases share one
// manager, so the refused ones run with the first case's filters live.
TEST_F(CashReconfigureTest, FiltersAloneKeepEveryTable) {
  struct Case {
    const char* name;
    config::CashFilterSettings filters;
    std::string error;  // empty: applied
    config::CashFilterSettings live;
  };
  const std::vector<Case> cases = {
      {"low at 0.50, mid empty", {"", "0.50", ""}, "", {"0.25", "0.50", "4.00"}},
      {"three decimals", {"0.25", "1.005", "4.00"},
       "cash filter thresholds must be positive dollar amounts with at most two decimal places", {}},
      {"micro equal to low", {"0.50", "0.50", "4.00"}, "cash filter thresholds must increase: Micro < Low < Mid", {}},
      {"out of range", {"0.25", "1.00", "20000.01"}, "cash filter thresholds must be between $0.01 and $20,000", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Read anew for each case, since the first one replaces the live configuration.
    const auto before = manager->liveConfig();
    config::Config next = reconfigureClub();
    next.CashFilters = c.filters;
    auto applied = manager->applyCashConfiguration(next);
    if (c.error.empty()) {
      ASSERT_TRUE(applied) << applied.error();
      EXPECT_EQ(manager->liveConfig()->CashFilters, c.live);
      EXPECT_TRUE(cashOfferingsEqual(*manager->liveConfig(), manager->app()));
    } else {
      ASSERT_FALSE(applied);
      EXPECT_EQ(applied.error().message(), c.error);
      EXPECT_EQ(manager->liveConfig(), before);
    }
    EXPECT_EQ(tables(), kStartTables);
  }
}

// One row with RealMoney set yields a play-money table and a real-money one, and the real-money
// table takes its id from a separate "real-" series.
TEST_F(CashReconfigureTest, ANewRowBuildsOneTablePerCurrency) {
  config::Config next = reconfigureClub();
  config::TableSettings both = reconfigureRow("nlhe", 3);
  both.RealMoney = true;
  next.Tables.push_back(both);
  ASSERT_TRUE(manager->applyCashConfiguration(next));
  EXPECT_EQ(tables(), (std::vector<TableState>{
                          {"mercury-i"}, {"venus-i"}, {"earth-i"}, {"mars-i"}, {"real-mercury-i"}}));
  EXPECT_FALSE(manager->get("mars-i")->realMoney());
  EXPECT_TRUE(manager->get("real-mercury-i")->realMoney());
  // Stakes of 3 give a big blind of 6.
  EXPECT_EQ(manager->get("mars-i")->cfg.Stakes.BigBlind, 6);
  EXPECT_EQ(manager->liveConfig()->Tables, next.Tables);
  // Saving it again finds every table.
  ASSERT_TRUE(manager->applyCashConfiguration(next));
  // Equal offerings return before any matching, so the count stays at the three starting tables
  // plus the two new ones.
  EXPECT_EQ(manager->TableCount(), 5);
}

TEST_F(CashReconfigureTest, ARemovedRowRetiresItsTable) {
  // Empty: closed at once.
  config::Config noRow = reconfigureClub();
  noRow.Tables.clear();
  ASSERT_TRUE(manager->applyCashConfiguration(noRow));
  EXPECT_EQ(tables(), (std::vector<TableState>{{"mercury-i"}, {"earth-i"}}));

  // Occupied: retiring, closed to new seats, still dealing for its player.
  ASSERT_TRUE(manager->applyCashConfiguration(reconfigureClub()));
  // The closed venus-i is not brought back: the returning row gets a new table under the next id.
  const TableEntryPtr lhe = manager->get("venus-ii");
  ASSERT_NE(lhe, nullptr);
  // The seated player is what keeps removeFlushed from closing the table when its row goes.
  auto seated = manager->seatWithBuyIn(lhe, 0, std::nullopt, member());
  ASSERT_TRUE(seated) << seated.error();
  ASSERT_TRUE(manager->applyCashConfiguration(noRow));
  EXPECT_EQ(tables(), (std::vector<TableState>{{"mercury-i"}, {"earth-i"}, {"venus-ii", true}}));
  auto admitted = manager->cashAdmission(*lhe);
  ASSERT_FALSE(admitted);
  EXPECT_EQ(admitted.error().message(), "this table is closing to new seats; choose another table");
  EXPECT_EQ(lhe->seatOf("acc_1"), 0);

  // The row back: the table reopens instead of a new one being built.
  ASSERT_TRUE(manager->applyCashConfiguration(reconfigureClub()));
  // A retiring table is still in the snapshot, so the offering matches it and the retiring flag is
  // switched back off.
  EXPECT_EQ(tables(), (std::vector<TableState>{{"mercury-i"}, {"earth-i"}, {"venus-ii"}}));
  EXPECT_TRUE(manager->cashAdmission(*lhe));
}

// The buy-in makes the rows unequal, so the full matching runs, but cashOfferMatches ignores it:
// each table is claimed again and only the live configuration changes.
TEST_F(CashReconfigureTest, BuyInAloneChangesNoTable) {
  config::Config next = reconfigureClub();
  next.Tables[0].BuyIn = 80;
  ASSERT_TRUE(manager->applyCashConfiguration(next));
  EXPECT_EQ(tables(), kStartTables);
  EXPECT_EQ(manager->liveConfig()->Tables[0].BuyIn, 80);
}

// The clock is not in the format key, so earth-i is still looked at for the new offering.
// cashOfferMatches then turns it down on 10 against 8 seconds, earth-ii is built, and the empty
// earth-i closes.
TEST_F(CashReconfigureTest, AFastClockChangeReplacesEveryFastTable) {
  ASSERT_EQ(manager->get("earth-i")->cfg.Clock.ActionSeconds, 10);
  config::Config next = reconfigureClub();
  next.Fast.ActionSeconds = 8;
  ASSERT_TRUE(manager->applyCashConfiguration(next));
  EXPECT_EQ(tables(), (std::vector<TableState>{{"mercury-i"}, {"venus-i"}, {"earth-ii"}}));
  const TableEntryPtr fast = manager->get("earth-ii");
  EXPECT_EQ(fast->cfg.Clock.ActionSeconds, 8);
  EXPECT_EQ(fast->cfg.Clock.TimeBankSeconds, 20);
  EXPECT_TRUE(fast->name.ends_with(" Fast")) << fast->name;
}

// With two rows the first claims venus-i and the second, finding no unclaimed match, builds
// venus-ii. With one row left only one table is claimed, but every match of the format is marked
// wanted, so neither retires.
TEST_F(CashReconfigureTest, TwoIdenticalRowsOneRemoved) {
  config::Config two = reconfigureClub();
  two.Tables.push_back(two.Tables[0]);
  ASSERT_TRUE(manager->applyCashConfiguration(two));
  const std::vector<TableState> withTwo = {{"mercury-i"}, {"venus-i"}, {"earth-i"}, {"venus-ii"}};
  ASSERT_EQ(tables(), withTwo);
  ASSERT_TRUE(manager->applyCashConfiguration(reconfigureClub()));
  EXPECT_EQ(tables(), withTwo);
}

// Running tables retire only after every offering has its table, so a failure before that point
// leaves mercury-i untouched. Tables already built by the call are removed again.
TEST_F(CashReconfigureTest, AFailedBuildUndoesTheCall) {
  const auto before = manager->liveConfig();
  config::Config next = reconfigureClub();
  next.Tables.push_back(reconfigureRow("nlhe", 3));
  next.Tables.push_back(reconfigureRow("nosuchgame", 1));
  next.Provisioning.Stakes = {2};  // would retire mercury-i
  auto applied = manager->applyCashConfiguration(next);
  ASSERT_FALSE(applied);
  EXPECT_TRUE(applied.error().message().starts_with("unknown game \"nosuchgame\"")) << applied.error();
  EXPECT_EQ(tables(), kStartTables);
  // The same pointer as before the call, not an equal copy.
  EXPECT_EQ(manager->liveConfig(), before);
  EXPECT_EQ(manager->botBudget().seats(), 0u);
  // The names the failed call drew are spent; the next build goes on.
  config::Config good = reconfigureClub();
  good.Tables.push_back(reconfigureRow("nlhe", 3));
  ASSERT_TRUE(manager->applyCashConfiguration(good));
  EXPECT_EQ(manager->TableCount(), 4);
}

// The check for an unchanged configuration comes before the draining check, which is why the last
// save here succeeds while the first is refused.
TEST_F(CashReconfigureTest, DrainingRefusesAChange) {
  manager->cashDraining().store(true);
  config::Config next = reconfigureClub();
  next.Tables.clear();
  auto applied = manager->applyCashConfiguration(next);
  ASSERT_FALSE(applied);
  EXPECT_EQ(applied.error().message(), "server is draining");
  EXPECT_EQ(tables(), kStartTables);
  EXPECT_TRUE(manager->applyCashConfiguration(reconfigureClub())) << "an unchanged save is still no change";
}

// Writes a configuration out as a settings document and applies it through the decoder, so both
// directions have to agree on the cash sections.
TEST_F(CashReconfigureTest, FromTheSettingsDocument) {
  config::Config next = reconfigureClub();
  next.Tables.clear();
  auto document = config::configurationDocument(next);
  ASSERT_TRUE(document) << document.error();
  ASSERT_TRUE(manager->applyCashConfigurationFromDocument(*document, config::PaymentSettings{}));
  EXPECT_EQ(tables(), (std::vector<TableState>{{"mercury-i"}, {"earth-i"}}));

  nlohmann::json broken = *document;
  // Replaces the whole section. The offerings are those already live, so the three-decimal
  // threshold is the one thing left to refuse.
  broken["cash_filters"] = {{"micro_below", "1.005"}};
  auto refused = manager->applyCashConfigurationFromDocument(broken, config::PaymentSettings{});
  ASSERT_FALSE(refused);
  EXPECT_EQ(manager->TableCount(), 2);
}

}  // namespace
}  // namespace cardora::floor
