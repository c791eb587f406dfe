/*
 * Drives the once-a-second automatic bot pass with chosen times and checks which tables end up
 * with the bot permit, when starter rolls and windows fall, and how many tables exist. Each case
 * pairs a config with a function that runs in its own AutoBotWorld, so no table or roll carries
 * over. Cases often switch the permit on by hand first, so that finding it off shows the pass did
 * it. Times are offsets from the world's start.
 */
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "floor/played_hands_test_util.h"
#include "floor/seating_test_util.h"
#include "floor/table_manager.h"
#include "store/store.h"
#include "variant/registry.h"

namespace cardora::floor {
namespace {

using namespace std::chrono_literals;

config::TableSettings autoBotRow(std::string game, bool real = false) {
  config::TableSettings t;
  t.Game = std::move(game);
  t.Stakes = 1;
  t.RealMoney = real;
  return t;
}

// One play-money nlhe table (mercury-i), with spare tables as asked.
config::Config autoBotClub(bool keepEmpty, int64_t maxTables) {
  config::Config c;
  c.Provisioning.Games = {"nlhe"};
  c.Provisioning.Stakes = {1};
  c.Provisioning.KeepEmpty = keepEmpty;
  // At zero or below the pass uses its own limit of 32 tables.
  c.Provisioning.MaxTables = maxTables;
  return c;
}

struct AutoBotWorld {
  std::unique_ptr<store::Store> db;
  std::shared_ptr<base::ManualClock> clock = std::make_shared<base::ManualClock>(base::Time::Unix(1'800'000'000));
  // Built from the clock, so it has to be declared after it.
  harness::Ticker ticker{harness::Ticker::Options{.Clock = clock, .Threads = false}};
  testing::MemoryLedger ledger;
  testing::MemoryAccounts accounts;
  std::unique_ptr<TableManager> m;  // goes before the ticker
  base::Time t0 = clock->Now();

  explicit AutoBotWorld(const config::Config& conf) {
    db = std::move(*store::Store::Open(""));
    TableHooks h;
    h.ticker = &ticker;
    h.ledger = &ledger;
    h.accounts = &accounts;
    h.log = [](const std::string&) {};
    auto made = newTables(variant::BuiltinRegistry(), *db, conf, clock, std::make_unique<SharedRng>(41, 43), h);
    // A constructor cannot use ASSERT, so a failed build leaves m null and the loop over the cases
    // stops on that before running one.
    EXPECT_TRUE(made) << made.error();
    if (made) m = std::move(*made);
  }
  // Drops the manager while the ticker, ledger, accounts and store it was handed still exist,
  // whatever the order of the members.
  ~AutoBotWorld() { m.reset(); }

  TableEntry& table(const std::string& id) { return *m->get(id); }
  // The time goes straight to the pass, so the manual clock stays at t0 and cases need not advance
  // it.
  void pass(base::Duration after) { m->prepareAutomaticBotTablesAt(t0 + after); }
  // A human at the first free seat, owned by acc_9.
  void seatHuman(TableEntry& e) {
    // A failed ASSERT leaves only this helper; the calling case goes on. The owner is recorded
    // under the entry's lock once the seat number is known.
    auto seat = e.sess->SeatHuman("Player9", 150);
    ASSERT_TRUE(seat) << seat.error();
    std::lock_guard lock(e.mu);
    e.owners[*seat] = "acc_9";
  }
  // Passes a second apart from `from` until the table's starter window opens;
  // the time it opened.
  base::Duration untilWindow(TableEntry& e, base::Duration from) {
    // The first pass only schedules a roll, and later rolls come 60 to 120 seconds apart, so ten
    // hours leave room for 300 or more. An end time stays set after its window has run out, so a
    // table that already had one returns at the first pass unless a seated player has cleared it.
    for (base::Duration t = from; t < from + 10h; t += 1s) {
      pass(t);
      if (!e.autoBotStarterUntil.IsZero()) return t;
    }
    ADD_FAILURE() << "no starter window opened";
    return from;
  }
};

struct AutoBotCase {
  std::string name;
  config::Config conf;
  std::function<void(AutoBotWorld&)> run;
};

TEST(AutomaticBotTables, Passes) {
  std::vector<AutoBotCase> cases;
  {
    config::Config c = autoBotClub(false, 0);
    c.Tables = {autoBotRow("nlhe", true), autoBotRow("stud"), autoBotRow("horse")};
    cases.push_back({"real money, stud, a rotation and a tournament never get the permit", c, [](AutoBotWorld& w) {
                       testing::CustomTable t;
                       t.id = "sng-table";
                       t.tournament = true;
                       ASSERT_TRUE(testing::AddCustomTable(*w.m, t));
                       for (const TableEntryPtr& e : w.m->snapshot()) e->autoBotPermit.store(true);
                       w.pass(0s);
                       for (const TableEntryPtr& e : w.m->snapshot()) EXPECT_FALSE(e->autoBotPermit.load()) << e->id;
                     }});
  }
  cases.push_back({"the first idle pass only schedules the first roll", autoBotClub(false, 0), [](AutoBotWorld& w) {
                     TableEntry& e = w.table("mercury-i");
                     e.autoBotPermit.store(true);
                     w.pass(0s);
                     EXPECT_FALSE(e.autoBotPermit.load());
                     EXPECT_TRUE(e.autoBotStarterUntil.IsZero());
                     const base::Time first = e.nextBotStarterAt;
                     EXPECT_GE(first, w.t0 + 30s);
                     EXPECT_LE(first, w.t0 + 90s);
                     // One second early the roll is not yet due; the pass at exactly `first` is
                     // the earliest that may roll.
                     w.pass(first - w.t0 - 1s);
                     EXPECT_EQ(e.nextBotStarterAt, first);
                     EXPECT_TRUE(e.autoBotStarterUntil.IsZero());
                     // The roll is due: the next one is 60 to 120 seconds on.
                     w.pass(first - w.t0);
                     // The next time is set before the percentage is drawn, so a losing draw still
                     // moves it on.
                     if (e.autoBotStarterUntil.IsZero()) {
                       EXPECT_GE(e.nextBotStarterAt, first + 60s);
                       EXPECT_LE(e.nextBotStarterAt, first + 120s);
                     }
                   }});
  cases.push_back({"anybody seated keeps the permit and clears the starter times", autoBotClub(false, 0),
                   [](AutoBotWorld& w) {
                     TableEntry& e = w.table("mercury-i");
                     // Gives the table a roll time, so that there is something for the seated
                     // player to clear.
                     w.pass(0s);
                     ASSERT_FALSE(e.nextBotStarterAt.IsZero());
                     w.seatHuman(e);
                     w.pass(1s);
                     EXPECT_TRUE(e.autoBotPermit.load());
                     EXPECT_TRUE(e.nextBotStarterAt.IsZero());
                     EXPECT_TRUE(e.autoBotStarterUntil.IsZero());
                     // A bot counts as somebody too.
                     TableEntryPtr bots = testing::AddBotTable(*w.m, *w.db, "bots-i", 1);
                     ASSERT_NE(bots, nullptr);
                     w.pass(2s);
                     EXPECT_TRUE(bots->autoBotPermit.load());
                   }});
  cases.push_back({"a spare table gets the permit only while somebody sits there", autoBotClub(false, 0),
                   [](AutoBotWorld& w) {
                     auto spare = w.m->buildCashTable(autoBotRow("nlhe"), false);
                     ASSERT_TRUE(spare) << spare.error();
                     (*spare)->autoBotPermit.store(true);
                     // Ten minutes go well past the 90 seconds within which a configured table
                     // would have its first roll. A spare is turned away before the scheduling
                     // step, so its roll time stays zero.
                     for (int i = 0; i < 600; ++i) w.pass(std::chrono::seconds(i));
                     EXPECT_FALSE((*spare)->autoBotPermit.load());
                     EXPECT_TRUE((*spare)->nextBotStarterAt.IsZero());
                     w.seatHuman(**spare);
                     w.pass(600s);
                     EXPECT_TRUE((*spare)->autoBotPermit.load());
                   }});
  cases.push_back({"a retiring table loses the permit", autoBotClub(false, 0), [](AutoBotWorld& w) {
                     TableEntry& e = w.table("mercury-i");
                     w.seatHuman(e);
                     // The player seated above would normally earn the permit, but the pass tests
                     // for retiring first.
                     e.retiring.store(true);
                     e.autoBotPermit.store(true);
                     w.pass(0s);
                     EXPECT_FALSE(e.autoBotPermit.load());
                   }});
  cases.push_back({"while the tables drain nothing changes", autoBotClub(true, 0), [](AutoBotWorld& w) {
                     TableEntry& e = w.table("mercury-i");
                     e.autoBotPermit.store(true);
                     // Draining ends the pass before it looks at a table, so even the permit set
                     // by hand survives.
                     w.m->cashDraining().store(true);
                     for (int i = 0; i < 600; ++i) w.pass(std::chrono::seconds(i));
                     EXPECT_TRUE(e.autoBotPermit.load());
                     EXPECT_TRUE(e.nextBotStarterAt.IsZero());
                     EXPECT_EQ(w.m->TableCount(), 1);
                   }});
  cases.push_back({"without keep_empty a window opens no extra table", autoBotClub(false, 0), [](AutoBotWorld& w) {
                     TableEntry& e = w.table("mercury-i");
                     const base::Duration opened = w.untilWindow(e, 0s);
                     EXPECT_EQ(e.autoBotStarterUntil, w.t0 + opened + 180s);
                     EXPECT_TRUE(e.autoBotPermit.load());
                     EXPECT_EQ(w.m->TableCount(), 1);
                     // The window runs out: the permit goes off, the next roll is scheduled.
                     w.pass(opened + 179s);
                     EXPECT_TRUE(e.autoBotPermit.load());
                     // The end is exclusive: 179 seconds is still inside, 180 is not. The roll
                     // time set at the opening, 60 to 120 seconds after it, has passed by now, so
                     // this same pass rolls again.
                     w.pass(opened + 180s);
                     EXPECT_FALSE(e.autoBotPermit.load());
                   }});
  cases.push_back({"with keep_empty a window keeps a second empty table", autoBotClub(true, 0), [](AutoBotWorld& w) {
                     TableEntry& e = w.table("mercury-i");
                     const base::Duration opened = w.untilWindow(e, 0s);
                     EXPECT_TRUE(e.autoBotPermit.load());
                     const auto all = w.m->snapshot();
                     ASSERT_EQ(all.size(), 2u);
                     EXPECT_FALSE(all[1]->autoBotPrimary);
                     EXPECT_EQ(all[1]->game, "nlhe");
                     // The spare count is checked again on each pass of the window; the table
                     // added at the opening already satisfies it, so no third one appears.
                     w.pass(opened + 1s);
                     EXPECT_EQ(w.m->TableCount(), 2);
                     EXPECT_TRUE(e.autoBotPermit.load());
                   }});
  cases.push_back({"at max_tables the window stays open with the permit off", autoBotClub(true, 1),
                   [](AutoBotWorld& w) {
                     TableEntry& e = w.table("mercury-i");
                     const base::Duration opened = w.untilWindow(e, 0s);
                     EXPECT_FALSE(e.autoBotPermit.load());
                     EXPECT_EQ(w.m->TableCount(), 1);
                     // The end time is set before the table limit is checked, so the window runs
                     // on without a permit. Later passes inside it retry the spare table but do
                     // not move the end.
                     w.pass(opened + 10s);
                     EXPECT_EQ(e.autoBotStarterUntil, w.t0 + opened + 180s);
                     EXPECT_FALSE(e.autoBotPermit.load());
                   }});
  // A failed ASSERT inside a case returns from that case's function only, so the remaining cases
  // still run; the null check on the manager ends the whole test.
  for (const AutoBotCase& c : cases) {
    SCOPED_TRACE(c.name);
    AutoBotWorld w(c.conf);
    ASSERT_NE(w.m, nullptr);
    c.run(w);
  }
}

}  // namespace
}  // namespace cardora::floor
