/*
 * Checks the table manager against a store on disk, from start-up builds to removal, seat money
 * and recovery after a killed process. The tests share a fixture that pairs a manual clock with a
 * ticker that runs no threads, so sessions move only when a test calls the tick helper. A test
 * begins either with a manager that newTables has fully started or with a bare one, which is given
 * its tables one by one and steps nothing until markReady. Results are read back through the
 * manager, the ticker's entry count and direct SQL on the same file.
 */
#include "floor/table_manager.h"

#include <dirent.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "base/test_waits.h"
#include "config/table_config.h"
#include "floor/flaky_ledger_test_util.h"
#include "store/store.h"
#include "store/usdc_test_util.h"
#include "variant/registry.h"

namespace cardora::floor {
namespace {

using namespace std::chrono_literals;
using store::testing::AccountID;
using store::testing::RawDB;
using store::testing::TempDir;

config::TableSettings row(std::string game, int64_t stakes, bool real = false) {
  config::TableSettings t;
  t.Game = std::move(game);
  t.Stakes = stakes;
  t.RealMoney = real;
  return t;
}

// nlhe at stakes 1 in both currencies from [provisioning], then a [[table]]
// row of the same play-money table: mercury-i, real-mercury-i, mercury-ii.
config::Config club() {
  config::Config c;
  c.Provisioning.Games = {"nlhe"};
  c.Provisioning.Stakes = {1};
  c.Provisioning.RealMoney = true;
  // Same game, stakes and currency as the provisioned play-money table, so it falls under the same
  // combination and takes the next numeral, ii, instead of a new planet.
  c.Tables = {row("nlhe", 1)};
  return c;
}

// Counts the entries of /proc/self/task, where Linux keeps one directory per thread; names
// starting with a dot are the "." and ".." links. Returns -1 if the directory cannot be opened.
int threadCount() {
  int n = 0;
  DIR* d = opendir("/proc/self/task");
  if (d == nullptr) return -1;
  while (dirent* e = readdir(d)) n += e->d_name[0] != '.';
  closedir(d);
  return n;
}

std::vector<std::string> ids(const std::vector<TableEntryPtr>& entries) {
  std::vector<std::string> out;
  for (const TableEntryPtr& e : entries) out.push_back(e->id);
  return out;
}

// Holds one store file, opened both as the store under test and as a raw connection for seeding
// and queries, with three funded accounts. Member order matters: the ticker is built from the
// clock, and the manager is destroyed before everything its hooks point to.
class TableManagerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    path = dir.File("club.db");
    auto opened = store::Store::Open(path);
    ASSERT_TRUE(opened) << opened.error();
    db = std::move(*opened);
    raw = std::make_unique<RawDB>(path);
    store::testing::AddAccounts(*raw, 3);
    for (int i = 0; i < 3; ++i) {
      // At 10000 ledger units to a cent this is 100000 cents, the balance the money test expects.
      // The product, 1,000,000,000, still fits an int.
      store::testing::Deposit(*raw, AccountID(i), 10000 * 100000, fmt::format("seed{}", i));  // $1,000
      ASSERT_TRUE(db->Adjust(AccountID(i), 10000, "grant", fmt::format("seed{}", i)));
    }
  }
  // Ends the manager while the ticker, the log list and the store it refers to still exist.
  void TearDown() override { manager.reset(); }

  // The log hook captures the fixture and appends under logMu, so a test must take logMu as well
  // before it reads logs. A null ledger leaves the hook unset.
  TableHooks hooks(CashLedger* ledger = nullptr) {
    TableHooks h;
    h.ticker = &ticker;
    h.ledger = ledger;
    h.log = [this](const std::string& line) {
      std::lock_guard lock(logMu);
      logs.push_back(line);
    };
    return h;
  }
  // Runs the whole start-up: on success the configured tables are built and the manager is ready.
  // The random source has fixed seeds, so a test draws the same way on every run.
  base::Result<std::unique_ptr<TableManager>> open(const config::Config& c, CashLedger* ledger = nullptr) {
    return newTables(variant::BuiltinRegistry(), *db, c, clock, std::make_unique<SharedRng>(3, 5), hooks(ledger));
  }
  // A manager that is not ready yet, with no table.
  std::unique_ptr<TableManager> bare(const config::Config& c) {
    return std::make_unique<TableManager>(variant::BuiltinRegistry(), *db, c, clock,
                                          std::make_unique<SharedRng>(3, 5), hooks());
  }
  // Moves time in small steps and runs the due work after each, so that work scheduled by one step
  // can run in a later one. The default 50ms step makes 40 passes out of 2s; a total that is no
  // multiple of the step is rounded up to the next whole step.
  void tick(base::Duration total, base::Duration step = 50ms) {
    for (base::Duration t{}; t < total; t += step) {
      clock->Advance(step);
      ticker.RunDue();
    }
  }

  TempDir dir;
  std::string path;
  std::unique_ptr<store::Store> db;
  std::unique_ptr<RawDB> raw;
  std::shared_ptr<base::ManualClock> clock = std::make_shared<base::ManualClock>(base::Time::Unix(1'800'000'000));
  harness::Ticker ticker{harness::Ticker::Options{.Clock = clock, .Threads = false}};
  std::mutex logMu;
  std::vector<std::string> logs;
  std::unique_ptr<TableManager> manager;  // goes before the ticker
};

TEST_F(TableManagerTest, StartUpBuildsEveryOfferingWithItsRosterAndMoney) {
  auto opened = open(club());
  ASSERT_TRUE(opened) << opened.error();
  manager = std::move(*opened);
  const auto all = manager->snapshot();
  // The snapshot keeps build order: the provisioned offerings come first, then the rows of
  // c.Tables.
  EXPECT_EQ(ids(all), (std::vector<std::string>{"mercury-i", "real-mercury-i", "mercury-ii"}));
  EXPECT_EQ(manager->TableCount(), 3);
  EXPECT_TRUE(manager->ready());
  EXPECT_EQ(ticker.Entries(), 3u);

  // The real-money table settles every hand and has no bots.
  const TableEntry& real = *manager->get("real-mercury-i");
  EXPECT_TRUE(real.realMoney());
  EXPECT_EQ(real.cfg.CurrencyID, "USDC");
  EXPECT_TRUE(real.sess->Cfg().CashSettlement);
  EXPECT_FALSE(real.sess->Cfg().AutoBots);
  EXPECT_TRUE(real.botPlayerIDs.empty());
  // The names are present but blank, so the list's length alone does not tell whether a table has
  // bots.
  for (const std::string& name : real.sess->Cfg().BotNames) EXPECT_EQ(name, "");
  EXPECT_EQ(real.desk->label().Stakes, "$1.00/$2.00");

  // A play-money nlhe table gets six different pooled bots.
  const TableEntry& play = *manager->get("mercury-i");
  EXPECT_FALSE(play.sess->Cfg().CashSettlement);
  EXPECT_TRUE(play.sess->Cfg().AutoBots);
  EXPECT_FALSE(play.sess->Cfg().AutoBotDormant);
  const std::vector<std::string>& names = play.sess->Cfg().BotNames;
  ASSERT_EQ(names.size(), 6u);
  // The set drops duplicates, so six names left in it means that no bot was drawn twice.
  EXPECT_EQ(std::set<std::string>(names.begin(), names.end()).size(), 6u);
  ASSERT_EQ(play.botPlayerIDs.size(), 6u);
  for (const std::string& name : names) EXPECT_TRUE(play.botPlayerIDs.at(name).starts_with("bot:")) << name;
  // Counts from the pool's side: every bot lists the ids of its cash tables, and the six seats
  // must show up there as six mentions of this table.
  manager->withBotPool([&](BotPool& pool) {
    int onTable = 0;
    for (const PooledBot& b : pool.bots()) onTable += std::count(b.cash.begin(), b.cash.end(), "mercury-i");
    EXPECT_EQ(onTable, 6);
  });

  // Display names come from one sequence; the start-up listing reads them.
  EXPECT_NE(play.name, real.name);
  const auto rows = manager->All();
  ASSERT_EQ(rows.size(), 3u);
  // The listing follows the same build order as the snapshot, which makes index 1 the real-money
  // table.
  EXPECT_EQ(rows[1].id, "real-mercury-i");
  EXPECT_EQ(rows[1].stakes, "$1.00/$2.00");
  EXPECT_EQ(rows[1].seats, 6);
  const auto seats = manager->Seats();
  ASSERT_EQ(seats.size(), 3u);
  EXPECT_EQ(seats[0]["id"], "mercury-i");
  EXPECT_EQ(seats[0]["name"], play.name);
  EXPECT_TRUE(seats[0]["seats"].is_array());
}

// The refused offerings run first on an empty manager, so the count of 0 afterwards shows that
// none of them left a table behind. Only then do two valid builds check how the seat setting
// becomes a layout.
TEST_F(TableManagerTest, BuildRefusals) {
  manager = bare(club());
  config::TableSettings realTournament = row("nlhe", 1, true);
  realTournament.Tournament = true;
  config::TableSettings five = row("nlhe", 1);
  five.Seats = 5;
  const struct {
    const char* name;
    config::TableSettings offering;
    std::string want;
  } cases[] = {
      {"empty game", row("", 1), "a table has no game"},
      {"blank game", row(" \t", 1), "a table has no game"},
      {"five seats", five, "table \"nlhe\": seats must be one of [2 4 6], got 5"},
      // The stakes check refuses a real-money tournament before the currency does.
      {"real tournament", realTournament, "invalid real-money cash stakes/buy-in"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto built = manager->buildCashTable(c.offering);
    ASSERT_FALSE(built);
    EXPECT_EQ(built.error().message(), c.want);
  }
  auto unknown = manager->buildCashTable(row("nosuchgame", 1));
  ASSERT_FALSE(unknown);
  EXPECT_TRUE(unknown.error().message().starts_with("unknown game \"nosuchgame\"")) << unknown.error();
  EXPECT_EQ(manager->TableCount(), 0);

  // Seats 0 is a six-seat table; two seats stay two.
  auto six = manager->buildCashTable(row("nlhe", 1));
  ASSERT_TRUE(six) << six.error();
  EXPECT_EQ((*six)->cfg.Layout, 6);
  config::TableSettings two = row("lhe", 1);
  two.Seats = 2;
  auto headsUp = manager->buildCashTable(two);
  ASSERT_TRUE(headsUp) << headsUp.error();
  EXPECT_EQ((*headsUp)->cfg.Layout, 2);
  EXPECT_EQ((*headsUp)->sess->Cfg().BotNames.size(), 2u);
}

// A session that cannot be made fails the build after the roster was drawn:
// the roster's bots give the id back, so it counts against none of them.
TEST_F(TableManagerTest, FailedBuildAfterTheRosterLeavesNoBotWithItsID) {
  config::Config broken = club();
  // The negative value is what makes the session fail; the game, stakes and seats of the offering
  // are valid, so the build gets past the naming and the roster first.
  broken.Pacing.SeatOfferSeconds = -1;
  manager = bare(broken);
  auto built = manager->buildCashTable(row("nlhe", 1));
  ASSERT_FALSE(built);
  // The id in the message shows that the name had already been taken when the build failed.
  EXPECT_TRUE(built.error().message().starts_with("table mercury-i: ")) << built.error();
  EXPECT_EQ(manager->TableCount(), 0);
  size_t pooled = 0;
  manager->withBotPool([&](BotPool& pool) {
    pooled = pool.bots().size();
    // An empty cash list on every bot proves that the id was given back, since no other table
    // exists that could have put one there.
    for (const PooledBot& b : pool.bots()) EXPECT_TRUE(b.cash.empty()) << b.identity.Name;
  });
  EXPECT_GE(pooled, 24u) << "the roster was drawn";
  EXPECT_EQ(manager->botBudget().seats(), 0u);

  // The build reads the live configuration, so swapping in a sound one is enough for the same
  // manager to succeed.
  manager->setRuntimeCash(std::make_shared<config::Config>(club()));
  auto next = manager->buildCashTable(row("nlhe", 1));
  ASSERT_TRUE(next) << next.error();
  // The failed build used up mercury-i. Names are not handed back, so the numeral moves on.
  EXPECT_EQ((*next)->id, "mercury-ii");
}

// A table registered from elsewhere holds its id: a second registration and
// a cash build that would take the id are refused, nothing more is
// registered and no pooled bot keeps the id.
TEST_F(TableManagerTest, DuplicateIDIsRefused) {
  manager = bare(club());
  ASSERT_TRUE(manager->buildCashTable(row("nlhe", 1)));  // mercury-i

  // Makes an entry by hand, without the manager's naming, roster or desk. The id is set on the
  // entry and on its table configuration before that is copied into the session's, so all three
  // agree.
  auto foreign = [&](const std::string& id) {
    auto made = config::tableConfig(variant::BuiltinRegistry(), "nlhe", 6, 1, table::Clock{}, 0);
    EXPECT_TRUE(made);
    auto e = std::make_shared<TableEntry>();
    e->id = id;
    e->name = "Elsewhere";
    e->cfg = made->Config;
    e->cfg.ID = id;
    harness::Config h;
    h.Table = e->cfg;
    h.OpenHumanSeat = true;
    auto sess = harness::New(std::move(h), clock);
    EXPECT_TRUE(sess) << sess.error();
    e->sess = std::move(*sess);
    return e;
  };
  ASSERT_TRUE(manager->registerTable(foreign("mercury-ii")));
  auto again = manager->registerTable(foreign("mercury-ii"));
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().message(), "two tables would both be called \"mercury-ii\"");

  // This is the second build of the combination, so its name comes out as mercury-ii, which the
  // foreign entry already holds.
  auto clash = manager->buildCashTable(row("nlhe", 1));
  ASSERT_FALSE(clash);
  EXPECT_EQ(clash.error().message(), "two tables would both be called \"mercury-ii\"");
  EXPECT_EQ(ids(manager->snapshot()), (std::vector<std::string>{"mercury-i", "mercury-ii"}));
  // The name shows that the entry registered first is still the one in place.
  EXPECT_EQ(manager->get("mercury-ii")->name, "Elsewhere");
  manager->withBotPool([](BotPool& pool) {
    for (const PooledBot& b : pool.bots()) {
      EXPECT_EQ(std::count(b.cash.begin(), b.cash.end(), "mercury-ii"), 0) << b.identity.Name;
    }
  });
  // The next build of the combination takes the next numeral.
  auto next = manager->buildCashTable(row("nlhe", 1));
  ASSERT_TRUE(next) << next.error();
  EXPECT_EQ((*next)->id, "mercury-iii");
}

// No session is stepped before ready; a table cancelled before it never
// starts; one built later starts at once; after remove the budget holds none
// of the table's keys.
TEST_F(TableManagerTest, SessionsRunFromReadyUntilRemoved) {
  manager = bare(club());
  auto first = manager->buildCashTable(row("nlhe", 1));
  auto second = manager->buildCashTable(row("nlhe", 2));
  ASSERT_TRUE(first && second);
  (*first)->autoBotPermit.store(true);
  // Five minutes pass with the bot permit already on, so only the missing markReady can keep the
  // table still.
  tick(5min, 1s);
  EXPECT_EQ(ticker.Entries(), 0u);
  EXPECT_EQ((*first)->sess->Seq(), 0u);
  EXPECT_EQ((*first)->sess->BotSeats(), 0);

  (*second)->cancel();
  manager->markReady();
  EXPECT_EQ(ticker.Entries(), 1u);
  auto later = manager->buildCashTable(row("nlhe", 3));
  ASSERT_TRUE(later);
  EXPECT_EQ(ticker.Entries(), 2u);

  // The permitted table fills with automatic bots once it runs.
  tick(4min, 100ms);
  const int64_t bots = (*first)->sess->BotSeats();
  EXPECT_GT(bots, 0);
  // The other tables never get a bot permit, so the budget's whole cash count must belong to this
  // one.
  EXPECT_EQ(int64_t(manager->botBudget().cashSeats()), bots);
  EXPECT_EQ((*second)->sess->Seq(), 0u) << "a table cancelled before ready never runs";

  // The test's own shared pointer keeps the entry alive past its removal, which is why its permit
  // can still be read below.
  manager->remove(*first);
  EXPECT_EQ(ticker.Entries(), 1u);
  EXPECT_EQ(manager->botBudget().cashSeats(), 0u);
  for (int seat = 0; seat < 6; ++seat) {
    EXPECT_FALSE(manager->botBudget().holds(SeatKey::Cash("mercury-i", seat).view()));
  }
  EXPECT_EQ(manager->get("mercury-i"), nullptr);
  EXPECT_FALSE((*first)->autoBotPermit.load());
  manager->withBotPool([](BotPool& pool) {
    for (const PooledBot& b : pool.bots()) EXPECT_EQ(std::count(b.cash.begin(), b.cash.end(), "mercury-i"), 0);
  });
  manager->stop();
  EXPECT_EQ(ticker.Entries(), 0u);
}

// The tables are stepped by the shared ticker instead of threads of their own. The thread count is
// taken before the build, after it and after two seconds of stepping, so a thread started at any
// of these stages would show.
TEST_F(TableManagerTest, TwoHundredTablesAddNoThread) {
  config::Config c;
  c.Provisioning.Games = {"nlhe"};
  for (int64_t s = 1; s <= 200; ++s) c.Provisioning.Stakes.push_back(s);
  const int before = threadCount();
  auto opened = open(c);
  ASSERT_TRUE(opened) << opened.error();
  manager = std::move(*opened);
  EXPECT_EQ(manager->TableCount(), 200);
  EXPECT_EQ(ticker.Entries(), 200u);
  EXPECT_EQ(threadCount(), before);
  tick(2s);
  EXPECT_EQ(threadCount(), before);
}

// A build that fails at start-up stops the tables built before it: none ever
// runs, and a new start on the same file begins the names again.
TEST_F(TableManagerTest, FailingStartUpBuildStopsTheEarlierTables) {
  config::Config c = club();
  // The unknown game is the last row, so three good tables already exist when the start-up fails.
  c.Tables.push_back(row("nosuchgame", 1));
  auto opened = open(c);
  ASSERT_FALSE(opened);
  EXPECT_TRUE(opened.error().message().starts_with("unknown game \"nosuchgame\"")) << opened.error();
  EXPECT_EQ(ticker.Entries(), 0u);
  // Time moves on once more to show that no stopped table enters the ticker later.
  tick(1s);
  EXPECT_EQ(ticker.Entries(), 0u);

  auto again = open(club());
  ASSERT_TRUE(again) << again.error();
  manager = std::move(*again);
  // The numerals start again at i because the combination keys and name counters live in the
  // manager's memory and not in the store.
  EXPECT_EQ(ids(manager->snapshot()), (std::vector<std::string>{"mercury-i", "real-mercury-i", "mercury-ii"}));
}

TEST_F(TableManagerTest, LiveConfigurationAndClientExits) {
  manager = bare(club());
  EXPECT_EQ(manager->liveConfig()->Provisioning.Stakes, (std::vector<int64_t>{1}));
  auto changed = std::make_shared<config::Config>(club());
  changed->Provisioning.Stakes = {4};
  manager->setRuntimeCash(changed);
  EXPECT_EQ(manager->liveConfig()->Provisioning.Stakes, (std::vector<int64_t>{4}));
  // app() keeps the configuration the manager was made with, while liveConfig() follows
  // setRuntimeCash.
  EXPECT_EQ(manager->app().Provisioning.Stakes, (std::vector<int64_t>{1}));

  EXPECT_FALSE(manager->clientExiting(AccountID(0)));
  manager->markClientExit(AccountID(0));
  EXPECT_TRUE(manager->clientExiting(AccountID(0)));
  // Clears the mark through the Tables interface, so the test also covers the call as a user of
  // the base type makes it.
  Tables& seam = *manager;
  seam.ClearClientExit(AccountID(0));
  EXPECT_FALSE(manager->clientExiting(AccountID(0)));
}

// The session's callbacks: the real-money settlement files the hand under the
// table's display name, game and stakes; a failed automatic top-up is logged;
// bot seats are held in the budget under "cash:<table>:<seat>".
TEST_F(TableManagerTest, SessionCallbacksReachTheStoreAndTheBudget) {
  // Calls the hooks straight from each session's configuration, so no hand has to be played to
  // reach them.
  auto opened = open(club());
  ASSERT_TRUE(opened) << opened.error();
  manager = std::move(*opened);
  TableEntry& real = *manager->get("real-mercury-i");
  // Both accounts buy in first, so that the table has cash positions for the hand to settle.
  ASSERT_TRUE(manager->fundCash(real, AccountID(0), 500, "real-mercury-i/acc_0/1", true));
  ASSERT_TRUE(manager->fundCash(real, AccountID(1), 500, "real-mercury-i/acc_1/1", true));
  history::Record record = store::testing::CheckpointRecord("hand-1", "real-mercury-i", {{0, 500, 20}, {1, 500, -20}});
  // A name that differs from the table's own, so the stored record shows which of the two was
  // filed.
  record.TableName = "whatever the session wrote";
  ASSERT_TRUE(real.sess->Cfg().CashSettlement(record, {}));
  const std::string stored = raw->Query("SELECT record FROM cash_usdc_hands WHERE hand_id = 'hand-1'");
  EXPECT_NE(stored.find(fmt::format("\"tableName\":\"{}\"", real.name)), std::string::npos) << stored;
  EXPECT_NE(stored.find("\"tableGame\":\"nlhe\""), std::string::npos) << stored;
  EXPECT_NE(stored.find("\"fileStakes\":\"1.00-2.00\""), std::string::npos) << stored;
  EXPECT_EQ(record.TableName, "whatever the session wrote") << "the session's record is not changed";

  TableEntry& play = *manager->get("mercury-i");
  auto topUp = play.sess->Cfg().AutoTopUp({.Name = "Nobody", .Stack = 10, .Unit = 2, .Minimum = 60, .Maximum = 150});
  ASSERT_FALSE(topUp);
  {
    std::lock_guard lock(logMu);
    ASSERT_FALSE(logs.empty());
    EXPECT_TRUE(logs.back().starts_with("auto top-up at mercury-i: ")) << logs.back();
  }

  ASSERT_TRUE(play.sess->Cfg().BotSeatPermit(3));
  EXPECT_TRUE(manager->botBudget().holds("cash:mercury-i:3"));
  // The first permit took the key of seat 3, so a second request is refused until the release
  // gives it back.
  EXPECT_FALSE(play.sess->Cfg().BotSeatPermit(3));
  play.sess->Cfg().BotSeatRelease(3);
  EXPECT_EQ(manager->botBudget().cashSeats(), 0u);
  // The hook reads the entry's flag on each call: off after the build, on as soon as the test
  // stores true.
  EXPECT_FALSE(play.sess->Cfg().AutoBotPermit());
  play.autoBotPermit.store(true);
  EXPECT_TRUE(play.sess->Cfg().AutoBotPermit());
}

// The manager's money goes through the entry's desk, guarded by the entry's
// mu: one kept reference per account and table, the hold on a new seat while
// a cash-out is owed, and the retries of the pass.
TEST_F(TableManagerTest, CashMoneyAtTheTables) {
  // The wrapper passes calls on to the real ledger and can report a failure for a set number of
  // them. With afterCommit the money has moved by then and only the answer is lost.
  auto ledger = storeCashLedger(*db);
  FlakyLedger flaky(*ledger);
  auto opened = open(club(), &flaky);
  ASSERT_TRUE(opened) << opened.error();
  manager = std::move(*opened);
  TableEntry& real = *manager->get("real-mercury-i");
  TableEntry& play = *manager->get("mercury-i");
  const std::string acc = AccountID(0);
  EXPECT_EQ(*manager->cashBalance(real, acc), 100000);

  ASSERT_TRUE(manager->fundCash(real, acc, 500, "real-mercury-i/acc_0/1", true));
  flaky.failures = 2;
  flaky.afterCommit = true;
  // Both attempts use up the two failures, although the first has already paid the 500 back. The
  // second must repeat the first one's reference, or the account would be paid twice.
  EXPECT_FALSE(manager->cashOut(real, acc, 500));
  EXPECT_FALSE(manager->cashOut(real, acc, 500));
  // The table still counts the cash-out as owed, so a new seat has to wait even though the store
  // has settled it.
  auto held = manager->fundCash(real, acc, 100, "real-mercury-i/acc_0/2", true);
  ASSERT_FALSE(held);
  EXPECT_EQ(held.error().message(), kCashOutStillSettling);
  manager->retryCashReturns(real);
  EXPECT_FALSE(real.desk->hasCashReturns());
  std::set<std::string> cashOutRefs;
  for (const std::string& r : flaky.refs) {
    // Picks the generated references by length: the table and account prefix plus 26 characters.
    // The references written in this test end in a single digit and are too short to match.
    if (r.size() == std::string("real-mercury-i/acc_0/").size() + 26) cashOutRefs.insert(r);
  }
  EXPECT_EQ(cashOutRefs.size(), 1u);
  // 500 went in and 500 came back once, so the balance is where it began after three cash-out
  // attempts.
  EXPECT_EQ(*manager->cashBalance(real, acc), 100000);
  EXPECT_EQ(raw->Int("SELECT count(*) FROM usdc_ledger WHERE kind = 'cash_cashout'"), 1);

  // A play cash-out whose answer is lost is owed, and the maintenance pass
  // lands it once.
  ASSERT_TRUE(manager->fundCash(play, acc, 300, "mercury-i/acc_0/1", true));
  flaky.failures = 1;
  EXPECT_FALSE(manager->cashOut(play, acc, 300));
  manager->Drain();
  // The second pass must find nothing left to pay; the single ledger row below proves it.
  manager->Drain();
  EXPECT_TRUE(manager->money().pendingCredits().empty());
  EXPECT_EQ(raw->Int("SELECT count(*) FROM ledger WHERE kind = 'cashout'"), 1);
}

// A child process buys in and cashes out at a real-money table in a loop and
// is killed mid-way. Start-up on the reopened file returns every open cash
// position: USDC totals equal the deposits and no position is left.
TEST_F(TableManagerTest, CrashedCashSeatsComeBackAtStartUp) {
  std::mt19937 rng(11);
  int64_t leftOpen = 0;  // positions the killed children left
  for (int round = 0; round < 3; ++round) {
    // The store is closed before the fork, so the child opens one of its own instead of using an
    // inherited one.
    db.reset();
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    const unsigned seed = rng();
    pid_t child = fork();
    ASSERT_GE(child, 0);
    // The child leaves only through _exit or the kill, never by returning, since that would run
    // the test framework and the fixture's destructors a second time in the copied process.
    if (child == 0) {
      close(fds[0]);
      auto s = store::Store::Open(path);
      if (!s) _exit(3);
      harness::Ticker own(harness::Ticker::Options{.Clock = clock, .Threads = false});
      TableHooks h;
      h.ticker = &own;
      h.log = [](const std::string&) {};
      auto m = newTables(variant::BuiltinRegistry(), **s, club(), clock, std::make_unique<SharedRng>(seed, 1), h);
      if (!m) _exit(4);
      TableEntry& real = *(*m)->get("real-mercury-i");
      std::mt19937 r(seed);
      for (int i = 0;; ++i) {
        const std::string acc = AccountID(int(r() % 3));
        const int64_t cents = 100 + int64_t(r() % 900);
        // Round and loop index make the reference unique, so the store cannot take a funding for a
        // repeat of one from an earlier round.
        const std::string ref = fmt::format("real-mercury-i/{}/{}-{}", acc, round, i);
        if ((*m)->fundCash(real, acc, cents, ref, true)) {
          // Two times out of three the seat is cashed out, for 0 to 49 cents less than it brought;
          // at least 100 came in, so the amount stays positive. The remaining third leaves
          // positions open for the restart to return.
          if (r() % 3 != 0) (void)(*m)->cashOut(real, acc, cents - int64_t(r() % 50));
        }
        char buf = '.';
        // One byte marks a finished round of the loop, which lets the parent count progress
        // without touching the store.
        if (write(fds[1], &buf, 1) != 1) _exit(5);
      }
    }
    // With the parent's copy of the write end closed, the read ends instead of waiting forever if
    // the child dies early.
    close(fds[1]);
    const int stopAfter = std::uniform_int_distribution<int>(3, 40)(rng);
    char buf;
    for (int i = 0; i < stopAfter; ++i) {
      ASSERT_TRUE(base::testing::ReadFromChild(child, fds[0], &buf, 1, "the mark of a funding and cash-out"));
    }
    // The child keeps working after its last counted mark, so the kill can land at any point of a
    // funding or cash-out. waitpid then makes sure it is gone before the file is opened again.
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
    close(fds[0]);

    auto reopened = store::Store::Open(path);
    ASSERT_TRUE(reopened) << reopened.error();
    db = std::move(*reopened);
    // Has to be counted before the start-up below, which returns the open positions and empties
    // the table.
    leftOpen += RawDB(path).Int("SELECT count(*) FROM cash_usdc_positions");
    auto opened = open(club());
    ASSERT_TRUE(opened) << opened.error();
    manager = std::move(*opened);
    RawDB check(path);
    EXPECT_EQ(check.Query("PRAGMA integrity_check"), "ok\n");
    EXPECT_EQ(check.Int("SELECT count(*) FROM cash_usdc_positions"), 0) << "round " << round;
    // Money may move between the three columns, but their sum must stay at the three deposits,
    // 3,000,000,000 units. That is too large for a 32-bit int, hence the int64_t first factor.
    EXPECT_EQ(check.Int("SELECT coalesce(sum(available_delta + committed_delta + reserved_delta), 0) FROM usdc_ledger"),
              int64_t{3} * 10000 * 100000);
    store::testing::ExpectLedgerInvariants(check, fmt::format("round {}", round));
    // The manager refers to the store, which the next round closes first thing, so it has to go
    // before that.
    manager.reset();
  }
  // Without a position left open in at least one round, the checks above would have passed with
  // nothing to recover.
  EXPECT_GT(leftOpen, 0);
}

}  // namespace
}  // namespace cardora::floor
