// The orderly stop through StopControl on a running table manager: scripted
// sessions on a manual clock, a scripted tournament manager, and a stop wait
// whose pause moves the clock on instead of sleeping (it runs the tables and
// the tournament pass, as the maintenance worker would meanwhile).
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "floor/flaky_ledger_test_util.h"
#include "floor/seating_test_util.h"
#include "floor/table_manager.h"
#include "server/stop.h"
#include "store/store.h"
#include "variant/registry.h"

namespace cardora::server {
namespace {

using namespace std::chrono_literals;
using floor::TableEntryPtr;

// A tournament manager whose state the test sets. While stopping, each pass
// refunds the unstarted events, and the running ones end after
// `runningPasses` passes.
class ScriptedTournaments final : public floor::Tournaments {
 public:
  // Just counts until a stop has begun. A `runningPasses` of 0 is never counted down, so `running`
  // would then stay as it is: a test that sets one must set both.
  void Pass() override {
    std::lock_guard lock(mu_);
    ++passes;
    if (!stopping) return;
    unstarted = 0;
    if (runningPasses > 0 && --runningPasses == 0) {
      running = 0;
      keepDealing.clear();
    }
  }
  std::pair<int, int> PendingRealTournaments() override {
    std::lock_guard lock(mu_);
    return {running, unstarted};
  }
  // `f` runs with `mu_` held, so it sees the counts as they stand when the flag is set; it must
  // not call back into this object, or it would deadlock.
  void WhileStopping(const std::function<void(const floor::StopHold&)>& f) override {
    std::lock_guard lock(mu_);
    stopping = true;
    f(floor::StopHold{running, unstarted, keepDealing});
  }
  void SetStopping() override {
    std::lock_guard lock(mu_);
    stopping = true;
  }

  // Set before the stop begins; read once it is over.
  int running = 0;
  int unstarted = 0;
  int runningPasses = 0;
  std::vector<std::string> keepDealing;
  bool stopping = false;
  int passes = 0;

 private:
  std::mutex mu_;
};

class TableStopTest : public ::testing::Test {
 protected:
  void open(const std::string& path) {
    accounts.autoPostEntry = true;
    auto opened = store::Store::Open(path);
    ASSERT_TRUE(opened) << opened.error();
    db = std::move(*opened);
    floor::TableHooks h;
    h.ticker = &ticker;
    h.ledger = &flaky;
    h.accounts = &accounts;
    h.log = [this](const std::string& line) { record(tableLog, line); };
    // Runs on the stop's waiter in place of a sleep. `onPause` comes before the clock moves, so a
    // test sees the tables as the pause found them. The tournament pass comes last and lets
    // scripted events end, without which they would go on holding the stop.
    h.stopPause = [this](base::Duration d) {
      ++pauses;
      if (onPause) onPause();
      // Steps of 50 ms let timed table work run near its due time. A pause that is no multiple of
      // that rounds up: 120 ms moves the clock 150 ms.
      for (base::Duration t{}; t < d; t += 50ms) {
        clock->Advance(50ms);
        ticker.RunDue();
      }
      tournaments.Pass();
    };
    manager = std::make_unique<floor::TableManager>(variant::BuiltinRegistry(), *db, config::Config{}, clock,
                                                    std::make_unique<floor::SharedRng>(3, 5), std::move(h));
    manager->setTournaments(&tournaments);
    manager->markReady();
    stop = std::make_unique<StopControl>(*manager, *clock, nullptr,
                                         [this](const std::string& line) { record(stopLog, line); });
  }
  // `stop` holds a reference to the manager, so it goes first. A second call does no harm, which
  // the tournament test relies on.
  void TearDown() override {
    stop.reset();
    manager.reset();
  }
  void record(std::vector<std::string>& log, const std::string& line) {
    std::lock_guard lock(logMu);
    log.push_back(line);
  }

  TableEntryPtr add(floor::testing::CustomTable t) {
    auto e = floor::testing::AddCustomTable(*manager, t);
    EXPECT_TRUE(e) << e.error();
    return e ? *e : nullptr;
  }
  // Credits the account with exactly the buy-in, which the seating then takes, so a new account's
  // balance is back at 0 while the player sits.
  void seat(const TableEntryPtr& e, int i, int64_t buyIn) {
    account::Account a;
    a.ID = fmt::format("acc_{}", i);
    a.Name = fmt::format("Player{}", i);
    ledger.chips[a.ID] += buyIn;
    auto seated = manager->seatWithBuyIn(e, buyIn, std::nullopt, a);
    ASSERT_TRUE(seated) << seated.error();
    e->sess->SetConnected(*seated, true);
  }
  // Runs the tables until pred holds; false when it never does.
  bool until(const std::function<bool()>& pred) {
    // 4000 steps of 50 ms give `pred` 200 seconds of clock time, with no real waiting.
    for (int i = 0; i < 4000; ++i) {
      if (pred()) return true;
      clock->Advance(50ms);
      ticker.RunDue();
    }
    return pred();
  }
  // Begins the stop and waits until the waiter lets it go on.
  void stopAndWait() {
    // A failed ASSERT leaves just this helper, and the calling test goes on. The join comes last
    // so that the waiter has ended before a test reads the logs or what `onPause` wrote.
    ASSERT_TRUE(stop->BeginShutdown());
    ASSERT_TRUE(stop->WaitStopped());
    stop->Join();
  }
  int64_t hands(const TableEntryPtr& e) { return e->sess->Lobby().Hands; }

  std::shared_ptr<base::ManualClock> clock = std::make_shared<base::ManualClock>(base::Time::Unix(1'800'000'000));
  // With no threads, the tables advance when a test or the pause calls RunDue. The initializer
  // reads `clock`, so that member must stay declared above this one.
  harness::Ticker ticker{harness::Ticker::Options{.Clock = clock, .Threads = false}};
  floor::testing::MemoryLedger ledger;
  floor::FlakyLedger flaky{ledger};
  floor::testing::MemoryAccounts accounts;
  ScriptedTournaments tournaments;
  std::unique_ptr<store::Store> db;
  std::mutex logMu;
  std::vector<std::string> tableLog;
  std::vector<std::string> stopLog;
  std::atomic<int> pauses{0};
  std::function<void()> onPause;  // runs on the stop's waiter
  std::unique_ptr<floor::TableManager> manager;
  std::unique_ptr<StopControl> stop;
};

TEST_F(TableStopTest, AnIdleStopReturnsAtOnceAndLogsNothing) {
  open("");
  const TableEntryPtr t = add({.id = "quiet"});
  seat(t, 1, 100);
  stopAndWait();
  EXPECT_EQ(pauses.load(), 0);
  EXPECT_TRUE(stopLog.empty());
  EXPECT_TRUE(tournaments.stopping);
  EXPECT_TRUE(manager->cashDraining().load());
  auto refused = manager->cashAdmission(*t);
  ASSERT_FALSE(refused);
  // Every table shows the stop notice, without a time.
  const harness::View view = t->sess->View(*t->seatOf("acc_1"));
  ASSERT_TRUE(view.Shutdown.has_value());
  EXPECT_EQ(view.Shutdown->Notice, std::string(floor::kStoppingNotice));
  EXPECT_EQ(view.Shutdown->AtMs, 0);
}

TEST_F(TableStopTest, AHandWithTwoPeopleHoldsTheStopUntilItEnds) {
  open("");
  const TableEntryPtr t = add({.id = "felt", .actionSeconds = 15});
  seat(t, 1, 100);
  seat(t, 2, 100);
  ASSERT_TRUE(until([&] { return t->sess->HumanHandPending(); }));
  // Already counts the hand in play, so the stop may finish that hand and the number must still
  // match at the end.
  const int64_t dealt = hands(t);
  EXPECT_EQ(manager->BusyTables(true), 1);

  stopAndWait();
  EXPECT_GT(pauses.load(), 1);
  EXPECT_EQ(stopLog, (std::vector<std::string>{
                         "waiting for 0 real-money tournament(s), 0 unstarted event refund(s), 1 hand(s): felt name"}));
  EXPECT_FALSE(t->sess->HumanHandPending());
  // The table deals no further hand.
  for (int i = 0; i < 600; ++i) {
    // 600 steps of 100 ms are 60 seconds, four times the table's action time, so a further deal
    // would have time to show.
    clock->Advance(100ms);
    ticker.RunDue();
  }
  EXPECT_TRUE(t->sess->Idle());
  EXPECT_EQ(hands(t), dealt);
}

TEST_F(TableStopTest, BotOnlyHandsDoNotDelay) {
  open("");
  const TableEntryPtr bots = add({.id = "bots", .bots = 3});
  // A bot hand must be in play when the stop begins, or the test would pass with nothing to
  // ignore.
  ASSERT_TRUE(until([&] { return !bots->sess->Idle(); }));
  EXPECT_EQ(manager->BusyTables(false), 1);
  EXPECT_EQ(manager->BusyTables(true), 0);
  stopAndWait();
  EXPECT_EQ(pauses.load(), 0);
  EXPECT_TRUE(stopLog.empty());
}

TEST_F(TableStopTest, RealMoneyTournamentsHoldTheStop) {
  struct Case {
    const char* name;
    int running;
    int unstarted;
    std::vector<std::string> log;
  };
  const std::vector<Case> cases = {
      // An empty weekly event whose time is still to come needs no refund:
      // the tournament manager does not count it.
      {"nothing to refund", 0, 0, {}},
      {"one registered player waits for the refund", 0, 1,
       {"waiting for 0 real-money tournament(s), 1 unstarted event refund(s), 0 hand(s): "}},
      {"a running tournament plays on", 1, 0,
       {"waiting for 1 real-money tournament(s), 0 unstarted event refund(s), 0 hand(s): "}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case needs a new manager, since a begun stop cannot be undone. The scripted tournaments
    // are shared between the cases, so their fields are set back by hand.
    TearDown();
    tournaments.running = c.running;
    tournaments.unstarted = c.unstarted;
    // A running event ends on the 20th pass made while stopping; with 0 here it would never end.
    tournaments.runningPasses = c.running > 0 ? 20 : 0;
    tournaments.keepDealing = {};
    tournaments.stopping = false;
    stopLog.clear();
    open("");
    stopAndWait();
    EXPECT_EQ(stopLog, c.log);
    auto [running, unstarted] = manager->PendingRealTournaments();
    EXPECT_EQ(running, 0);
    EXPECT_EQ(unstarted, 0);
  }
}

// The tables of a running real-money tournament go on dealing through the
// wait; every other table stops after its hand.
TEST_F(TableStopTest, TournamentTablesKeepDealing) {
  open("");
  const TableEntryPtr kept = add({.id = "final-table", .bots = 3});
  const TableEntryPtr other = add({.id = "cash", .bots = 3});
  // Both tables must be dealing before the stop, or a count that stands still afterwards would
  // prove nothing.
  ASSERT_TRUE(until([&] { return hands(kept) > 2 && hands(other) > 2; }));
  tournaments.running = 1;
  tournaments.runningPasses = 30;
  tournaments.keepDealing = {"final-table"};
  int64_t keptAtStop = 0;
  int64_t otherAtStop = 0;
  int64_t keptAtEnd = 0;
  int64_t otherAtEnd = 0;
  // Runs on the waiter; the locals it writes are read once stopAndWait has joined it. `pauses` is
  // raised before this call, so 1 marks the first pause, which records the baseline, while each
  // pause overwrites the end counts.
  onPause = [&] {
    if (pauses == 1) {
      keptAtStop = hands(kept);
      otherAtStop = hands(other);
    }
    keptAtEnd = hands(kept);
    otherAtEnd = hands(other);
  };
  stopAndWait();
  EXPECT_GE(keptAtEnd, keptAtStop + 3);
  EXPECT_EQ(otherAtEnd, otherAtStop);
}

TEST_F(TableStopTest, AnInMemoryStoreReturnsTheSeatedChips) {
  open("");
  const TableEntryPtr a = add({.id = "a"});
  const TableEntryPtr b = add({.id = "b", .bots = 2});
  seat(a, 1, 100);
  seat(a, 2, 150);
  seat(b, 3, 80);
  // The seating took the chips, so the balances checked further down can come just from the
  // shutdown's return.
  EXPECT_EQ(ledger.chips["acc_1"], 0);
  stopAndWait();
  manager->Stop();
  manager->Shutdown();
  EXPECT_EQ(ledger.chips["acc_1"], 100);
  EXPECT_EQ(ledger.chips["acc_2"], 150);
  EXPECT_EQ(ledger.chips["acc_3"], 80);
  EXPECT_TRUE(a->sess->Holdings().empty());
  EXPECT_EQ(b->sess->Holdings().size(), 2u) << "the bots stay";
  EXPECT_TRUE(manager->seatedTables("acc_1").empty());
  // The streamed message is evaluated on failure alone, so `front` is not called on an empty log.
  EXPECT_TRUE(tableLog.empty()) << tableLog.front();
  EXPECT_GE(tournaments.passes, 1) << "the tournament manager's last pass";
}

TEST_F(TableStopTest, ACreditTheStoreRefusesAtExitIsLoggedForTheOperator) {
  open("");
  const TableEntryPtr a = add({.id = "a"});
  seat(a, 1, 100);
  stopAndWait();
  manager->Stop();
  // Set after the seating, whose buy-in goes through this ledger too, so that the one failure
  // falls on the shutdown.
  flaky.failures = 1;  // the cash-out
  manager->Shutdown();
  EXPECT_EQ(ledger.chips["acc_1"], 0);
  ASSERT_FALSE(tableLog.empty());
  // A result of 0 from rfind at position 0 means the line starts with this text; the reason after
  // the colon is left open.
  EXPECT_EQ(tableLog.front().rfind("account acc_1: could not return 100 chips on shutdown: ", 0), 0u)
      << tableLog.front();
  EXPECT_TRUE(tableLog.back().starts_with("account acc_1: 100 chips still owed at exit, reference "))
      << tableLog.back();
}

}  // namespace
}  // namespace cardora::server
