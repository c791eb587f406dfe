/*
 * The tests run the table manager's maintenance pass, drain(), against a real store file in a
 * temporary directory and check which tables, seats, balances and lobby rows are left. The fixture
 * seeds the store, wraps its cash ledger in one that fails on demand, and builds a manager from a
 * test's configuration. Time moves only when a test advances the manual clock, and timed work runs
 * when the ticker is then asked for what is due. Players reach a seat either through the manager,
 * which moves their money and records an owner, or at the session itself, which leaves the manager
 * without an owner for the seat.
 */
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gtest/gtest.h>

#include "floor/flaky_ledger_test_util.h"
#include "floor/table_manager.h"
#include "store/store.h"
#include "store/usdc_test_util.h"
#include "variant/registry.h"

namespace cardora::floor {
namespace {

using namespace std::chrono_literals;
using store::testing::AccountID;
using store::testing::RawDB;
using store::testing::TempDir;

constexpr int kDrainAccounts = 4;
constexpr int64_t kDrainGrant = 10000;           // chips
// Real-money balances are read back in cents, so this deposit shows as 1'000'000'000 / 10'000 =
// 100'000 cents.
constexpr int64_t kDrainDeposit = 1'000'000'000;  // $1,000 in units of 1/10,000 cent

// A play-money row leaves PlayMoney at the configuration's default; a real-money row switches it
// off, so that the row stands for one currency.
config::TableSettings drainOffering(std::string game, int64_t stakes, bool real = false) {
  config::TableSettings t;
  t.Game = std::move(game);
  t.Stakes = stakes;
  t.RealMoney = real;
  if (real) t.PlayMoney = false;
  return t;
}

// The first row from [provisioning], the others from [[table]] rows; no
// bots, spare tables on.
config::Config drainClub(std::vector<config::TableSettings> rows) {
  // The rows must not be empty: front() is read here without a check, and the rows after it are
  // copied into Tables. With one row Tables stays empty and the club has the single provisioned
  // format.
  config::Config c;
  c.Provisioning.Games = {rows.front().Game};
  c.Provisioning.Stakes = {rows.front().Stakes};
  c.Provisioning.RealMoney = rows.front().RealMoney;
  c.Provisioning.PlayMoney = !rows.front().RealMoney;
  c.Tables.assign(rows.begin() + 1, rows.end());
  c.Pacing.DisableBots = true;
  c.Provisioning.KeepEmpty = true;
  return c;
}

// The id and the name are the ones AddAccounts gave the same index, so a seat taken with this
// account can be matched to the stored account by either.
account::Account drainMember(int i) {
  account::Account a;
  a.ID = AccountID(i);
  a.Name = store::testing::AccountName(i);
  return a;
}

// The scripts of the case tables reach the fixture from outside.
class DrainTest : public ::testing::Test {
 public:
  // The order matters: the store is opened on the path first, and the raw connection then writes
  // accounts and deposits to the same file, before the grants that need those accounts. The
  // ledgers come last because each holds a reference to the layer below it.
  void SetUp() override {
    path = dir.File("club.db");
    auto opened = store::Store::Open(path);
    ASSERT_TRUE(opened) << opened.error();
    db = std::move(*opened);
    raw = std::make_unique<RawDB>(path);
    store::testing::AddAccounts(*raw, kDrainAccounts);
    for (int i = 0; i < kDrainAccounts; ++i) {
      // The reference carries the account's index, so the four deposits, and likewise the four
      // grants, are separate bookings.
      store::testing::Deposit(*raw, AccountID(i), kDrainDeposit, fmt::format("seed{}", i));
      ASSERT_TRUE(db->Adjust(AccountID(i), kDrainGrant, "grant", fmt::format("seed{}", i)));
    }
    inner = storeCashLedger(*db);
    ledger = std::make_unique<FlakyLedger>(*inner);
  }
  // The manager holds pointers to the ticker and the ledger and a log hook that captures the
  // fixture, so it is ended while all of them still exist.
  void TearDown() override { manager.reset(); }

  // Builds the manager on the fixture's store, clock, ticker and failing ledger. The generator
  // gets fixed seeds, so hands are dealt the same way from run to run. An ASSERT here returns from
  // this helper alone; a caller that must not go on without a manager checks HasFatalFailure().
  void start(const config::Config& c) {
    TableHooks h;
    h.ticker = &ticker;
    h.ledger = ledger.get();
    h.log = [this](const std::string& line) {
      std::lock_guard lock(logMu);
      logs.push_back(line);
    };
    auto built = newTables(variant::BuiltinRegistry(), *db, c, clock, std::make_unique<SharedRng>(3, 5), h);
    ASSERT_TRUE(built) << built.error();
    manager = std::move(*built);
  }
  // The ids come in snapshot order, which the tests compare exactly; a table opened or removed in
  // the wrong place fails them as well as a wrong count.
  std::vector<std::string> tableIDs() {
    std::vector<std::string> out;
    for (const TableEntryPtr& e : manager->snapshot()) out.push_back(e->id);
    return out;
  }
  TableEntryPtr table(std::string_view id) {
    TableEntryPtr e = manager->get(id);
    EXPECT_NE(e, nullptr) << id;
    return e;
  }
  // Returns the seat number, or -1 after a recorded failure. EXPECT is used because ASSERT cannot
  // return from a function with a result, so the test goes on with -1.
  int64_t sit(int i, const TableEntryPtr& e, int64_t buyIn = 0) {
    auto seat = manager->seatWithBuyIn(e, buyIn, std::nullopt, drainMember(i));
    EXPECT_TRUE(seat) << seat.error();
    return seat ? *seat : -1;
  }
  // Someone the manager does not know sits down at the session itself.
  void occupy(const TableEntryPtr& e, std::string_view name = "Walker") {
    // With the blinds posted automatically a player seated this way can be dealt in without any
    // further action from the test.
    harness::SeatOptions ready;
    ready.AutoPostBlinds = true;
    ready.AutoPostEntryBlind = true;
    auto seat = e->sess->SeatHuman(name, e->cfg.MaxBuyIn, ready);
    ASSERT_TRUE(seat) << seat.error();
    e->sess->SetConnected(*seat, true);
  }
  // Empties the table at the session, the counterpart of occupy(): no cash-out goes through the
  // manager, so it suits players who have no account there.
  void vacate(const TableEntryPtr& e) {
    for (const harness::SeatHolding& h : e->sess->Holdings()) ASSERT_TRUE(e->sess->Leave(h.Seat));
  }
  // Reads the play-money balance from the store directly and not through the failing ledger, so a
  // check cannot use up a planned failure.
  int64_t chips(int i) {
    auto b = db->Balance(AccountID(i));
    EXPECT_TRUE(b) << b.error();
    return b ? *b : -1;
  }
  // Advances in half-second steps and runs the due work after each, so that timers set by earlier
  // work can fire within the same call. tick(61s) makes 122 steps; a total that is not a multiple
  // of 500 ms is rounded up.
  void tick(base::Duration total) {
    for (base::Duration t{}; t < total; t += 500ms) {
      clock->Advance(500ms);
      ticker.RunDue();
    }
  }
  // Compares whole lines, so the tests that use it pin the exact wording and the numbers in the
  // message.
  bool logged(std::string_view line) {
    std::lock_guard lock(logMu);
    for (const std::string& l : logs) {
      if (l == line) return true;
    }
    return false;
  }

  // Members are destroyed in reverse order, so the directory goes last, after both connections to
  // the file inside it are closed.
  TempDir dir;
  std::string path;
  std::unique_ptr<store::Store> db;
  std::unique_ptr<RawDB> raw;
  // The failing ledger keeps a reference to this one, which therefore has to be declared before it
  // and outlive it.
  std::unique_ptr<CashLedger> inner;
  std::unique_ptr<FlakyLedger> ledger;
  std::shared_ptr<base::ManualClock> clock = std::make_shared<base::ManualClock>(base::Time::Unix(1'800'000'000));
  // Without threads the ticker does its work inside RunDue() on the test's own thread, so nothing
  // happens between two steps of a test.
  harness::Ticker ticker{harness::Ticker::Options{.Clock = clock, .Threads = false}};
  std::mutex logMu;
  std::vector<std::string> logs;
  std::unique_ptr<TableManager> manager;  // goes before the ticker
};

// The maintenance pass's spare-table and retirement rules, one scenario each.
TEST_F(DrainTest, SparesAndRetirement) {
  using Script = std::function<void(DrainTest&)>;
  // The configurations are built with the array, before the first manager starts; the ones that
  // need more than one expression come from a lambda called on the spot.
  const struct {
    const char* name;
    config::Config conf;
    Script script;
  } cases[] = {
      {"a spare is opened, filled, and the surplus empty tables go",
       drainClub({drainOffering("nlhe", 1)}),
       [](DrainTest& t) {
         t.manager->drain();
         EXPECT_EQ(t.tableIDs(), (std::vector<std::string>{"mercury-i"}));
         t.occupy(t.table("mercury-i"));
         t.manager->drain();
         ASSERT_EQ(t.tableIDs(), (std::vector<std::string>{"mercury-i", "mercury-ii"}));
         EXPECT_FALSE(t.table("mercury-ii")->autoBotPrimary);
         t.occupy(t.table("mercury-ii"));
         t.manager->drain();
         ASSERT_EQ(t.tableIDs(), (std::vector<std::string>{"mercury-i", "mercury-ii", "mercury-iii"}));
         // Tables i and ii are occupied and iii is empty, which counts as 1. The count includes
         // the table asked about: once i and ii are vacated below, the same call gives 3.
         EXPECT_EQ(t.manager->spares(t.table("mercury-i")), 1);
         // Two tables empty again: the later empty one of the others goes at
         // each table's step, so one empty table is left.
         t.vacate(t.table("mercury-i"));
         t.vacate(t.table("mercury-ii"));
         EXPECT_EQ(t.manager->spares(t.table("mercury-i")), 3);
         t.manager->drain();
         // Traced: mercury-i's step removes mercury-iii, the later of the two other empty tables;
         // mercury-ii's step then finds mercury-i empty and removes it. The pass after this one
         // must leave the last empty table alone.
         EXPECT_EQ(t.tableIDs(), (std::vector<std::string>{"mercury-ii"}));
         t.manager->drain();
         EXPECT_EQ(t.tableIDs(), (std::vector<std::string>{"mercury-ii"}));
       }},
      {"max_tables 0 caps at 32 tables, tournament tables counted",
       [] {
         std::vector<config::TableSettings> rows;
         // Each row has its own stakes, so the 31 tables are 31 formats and none is a spare for
         // another.
         for (int64_t s = 1; s <= 31; ++s) rows.push_back(drainOffering("nlhe", s));
         return drainClub(rows);
       }(),
       [](DrainTest& t) {
         ASSERT_EQ(t.tableIDs().size(), 31u);
         // Occupying the first table calls for a spare, which brings 31 tables to 32. Occupying
         // the second calls for another, but the cap is reached and the count stays at 32.
         t.occupy(t.manager->snapshot()[0]);
         t.manager->drain();
         ASSERT_EQ(t.tableIDs().size(), 32u);
         t.occupy(t.manager->snapshot()[1]);
         t.manager->drain();
         EXPECT_EQ(t.tableIDs().size(), 32u);
       }},
      {"an empty configured table that may seat bots keeps two empty tables",
       drainClub({drainOffering("nlhe", 1)}),
       [](DrainTest& t) {
         for (bool permit : {true, false}) {
           SCOPED_TRACE(permit ? "permit on" : "permit off");
           t.clock->Advance(1s);  // buy-ins take their references from the clock
           // Read anew in each round, because the table that survived the round before need not be
           // the one that was first then.
           TableEntryPtr first = t.manager->snapshot()[0];
           first->autoBotPermit.store(permit);
           t.sit(1, first);
           // No pass is run between sitting down and this check: taking the seat through the
           // manager is itself expected to open the spare.
           ASSERT_EQ(t.tableIDs().size(), 2u);
           t.sit(2, t.manager->snapshot()[1]);
           ASSERT_EQ(t.tableIDs().size(), 3u);
           ASSERT_TRUE(t.manager->leave(AccountID(1), first->id));
           // The first and the third table are now empty and the second is occupied. With the
           // permit both empty ones stay, 3 in all; without it one goes at once, leaving 2.
           EXPECT_EQ(t.tableIDs().size(), permit ? 3u : 2u);
           ASSERT_TRUE(t.manager->leave(AccountID(2), ""));
           t.manager->drain();
           ASSERT_EQ(t.tableIDs().size(), permit ? 2u : 1u);
           // Taking the permit back ends the allowance for a second empty table, so the next pass
           // brings both rounds down to one table before the following round starts.
           first->autoBotPermit.store(false);
           t.manager->drain();
           ASSERT_EQ(t.tableIDs().size(), 1u);
         }
       }},
      {"a retiring table goes with its last player",
       drainClub({drainOffering("nlhe", 1)}),
       [](DrainTest& t) {
         TableEntryPtr first = t.table("mercury-i");
         t.sit(1, first);
         first->retiring.store(true);
         t.manager->drain();
         EXPECT_NE(t.manager->get("mercury-i"), nullptr);
         ASSERT_TRUE(t.manager->leave(AccountID(1), "mercury-i"));
         // Leaving pays the player out but does not remove the table; that is left to the next
         // pass, which finds it empty.
         EXPECT_NE(t.manager->get("mercury-i"), nullptr);
         t.manager->drain();
         EXPECT_EQ(t.manager->get("mercury-i"), nullptr);
         // The store is shared by all cases, so the full grant here also depends on the earlier
         // case having returned this account's chips.
         EXPECT_EQ(t.chips(1), kDrainGrant);
       }},
      {"a pending real-money cash-out keeps a retiring table until it is paid",
       [] {
         config::Config c = drainClub({drainOffering("nlhe", 1, true)});
         c.Provisioning.KeepEmpty = false;
         return c;
       }(),
       [](DrainTest& t) {
         TableEntryPtr real = t.table("real-mercury-i");
         t.sit(1, real, 15000);
         // Set after the buy-in, so that the failure falls on the cash-out and not on the payment
         // into the table.
         t.ledger->failures = 1;
         EXPECT_FALSE(t.manager->leave(AccountID(1), real->id));
         ASSERT_TRUE(real->desk->hasCashReturns());
         real->retiring.store(true);
         // The table has no player left but still owes money, so it must not count as an empty
         // spare that could be removed.
         EXPECT_FALSE(t.manager->emptySpare(*real));
         t.ledger->failures = 1;  // the retry fails
         t.manager->drain();
         EXPECT_NE(t.manager->get(real->id), nullptr);
         t.manager->drain();  // the retry lands and the table goes in the same pass
         EXPECT_EQ(t.manager->get(real->id), nullptr);
         // The test's own pointer keeps the removed entry alive, so its desk can still be asked
         // whether anything is owed.
         EXPECT_FALSE(real->desk->hasCashReturns());
         auto cents = t.db->CashAvailableCents(AccountID(1));
         ASSERT_TRUE(cents) << cents.error();
         EXPECT_EQ(*cents, kDrainDeposit / 10000);
       }},
      {"while the tables drain no spare is opened",
       drainClub({drainOffering("nlhe", 1)}),
       [](DrainTest& t) {
         t.manager->cashDraining().store(true);
         t.occupy(t.table("mercury-i"));
         t.manager->drain();
         EXPECT_EQ(t.tableIDs(), (std::vector<std::string>{"mercury-i"}));
       }},
      {"keep_empty off opens and closes nothing",
       [] {
         config::Config c = drainClub({drainOffering("nlhe", 1), drainOffering("nlhe", 1)});
         c.Provisioning.KeepEmpty = false;
         return c;
       }(),
       [](DrainTest& t) {
         // Two tables of one format, so both rules have a chance to act: with one occupied no
         // spare is opened beyond the empty one, and with both empty neither is closed.
         t.occupy(t.table("mercury-i"));
         t.manager->drain();
         t.vacate(t.table("mercury-i"));
         t.manager->drain();
         EXPECT_EQ(t.tableIDs(), (std::vector<std::string>{"mercury-i", "mercury-ii"}));
       }},
      {"formats differ by seats, stakes, currency and game",
       [] {
         config::Config c = drainClub({drainOffering("nlhe", 1), drainOffering("nlhe", 2), drainOffering("plo", 1),
                                       drainOffering("nlhe", 1, true)});
         // Repeats the first row's game, stakes and currency and differs only in its two seats,
         // which makes the fifth format. Were the seats ignored, spares() would give 2 for both
         // tables.
         c.Tables.push_back(drainOffering("nlhe", 1));
         c.Tables.back().Seats = 2;
         return c;
       }(),
       [](DrainTest& t) {
         const size_t before = t.tableIDs().size();
         ASSERT_EQ(before, 5u);
         for (const TableEntryPtr& e : t.manager->snapshot()) EXPECT_EQ(t.manager->spares(e), 1) << e->id;
         t.manager->drain();
         EXPECT_EQ(t.tableIDs().size(), before);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The old manager is ended before the next one starts on the same store, ticker and ledger.
    manager.reset();
    clock->Advance(1h);  // buy-ins take their references from the clock
    start(c.conf);
    // A failed ASSERT leaves only the helper or script it stands in, so the loop itself has to
    // stop before a later case runs on a broken state.
    if (HasFatalFailure()) return;
    c.script(*this);
    if (HasFatalFailure()) return;
  }
}

// A table whose finished hands are not stored yet is not removed: the hands
// would go with it.
TEST_F(DrainTest, ATableWithUnsavedHandsStays) {
  config::Config c = drainClub({drainOffering("nlhe", 1), drainOffering("nlhe", 1)});
  c.Pacing.UnseatAfterSeconds = 0;
  start(c);
  TableEntryPtr later = table("mercury-ii");
  // Two players the store does not know play a hand there.
  occupy(later, "Ghost1");
  occupy(later, "Ghost2");
  std::vector<table::History> played;
  for (int i = 0; i < 2000 && played.empty(); ++i) {
    // Each seat is told to fold in every round; the result is dropped because the action is
    // refused when it is not that seat's turn.
    for (const harness::SeatHolding& h : later->sess->Holdings()) (void)later->sess->Act(h.Seat, {.Name = "fold"});
    clock->Advance(500ms);
    ticker.RunDue();
    // The finished hands are taken only once the session is idle. The loop gives up after 2000
    // steps of 500 ms, or 1000 seconds of the manual clock.
    if (later->sess->Idle()) played = later->sess->TakeHistory();
  }
  ASSERT_FALSE(played.empty()) << fmt::format("{}", fmt::join(later->sess->LogLines(), "\n"));
  vacate(later);
  {
    std::lock_guard lock(later->flushMu);
    // The hands were taken out of the session above, so they are put back by hand where a flush
    // keeps what it could not store. A copy goes in, as the size is compared later. The flush
    // cannot store them because neither name belongs to an account.
    later->pendingHistories = played;
  }
  // mercury-i's step would remove the later empty table; mercury-ii's step
  // removes the other one.
  manager->drain();
  EXPECT_EQ(tableIDs(), (std::vector<std::string>{"mercury-ii"}));
  EXPECT_TRUE(logged(fmt::format("table mercury-ii stays open until its {} unsaved hands are stored", played.size())));
  std::lock_guard lock(later->flushMu);
  EXPECT_EQ(later->pendingHistories.size(), played.size());
}

// A seat the session released (the player's window stayed closed) was taken
// by a newcomer before the pass: the departed player is paid once, and the
// newcomer keeps the seat and its chips.
TEST_F(DrainTest, ANewcomerKeepsTheSeatAndTheDepartedPlayerIsPaidOnce) {
  for (bool real : {false, true}) {
    SCOPED_TRACE(real ? "real money" : "play money");
    config::Config c = drainClub({drainOffering("nlhe", 1, real)});
    c.Provisioning.KeepEmpty = false;
    c.Pacing.UnseatAfterSeconds = 60;
    manager.reset();
    start(c);
    TableEntryPtr e = manager->snapshot()[0];
    // The amounts are in the unit of the balance they are compared with: 15000 cents for real
    // money, 150 chips for play money.
    const int64_t buyIn = real ? 15000 : 150;
    auto balanceOf = [&](int i) {
      if (!real) return chips(i);
      auto cents = db->CashAvailableCents(AccountID(i));
      EXPECT_TRUE(cents) << cents.error();
      return cents ? *cents : -1;
    };
    const int64_t before1 = balanceOf(1), before2 = balanceOf(2);
    const int64_t seat = sit(1, e, buyIn);
    // Connecting and then disconnecting makes the player one whose window closed; the 61 seconds
    // that follow pass the configured limit of 60.
    e->sess->SetConnected(seat, true);
    e->sess->SetConnected(seat, false);
    tick(61s);
    ASSERT_FALSE(e->sess->Lobby().Players);
    // The newcomer must get the very seat that was released, with 20 less, so that a mix-up of the
    // two buy-ins would show in the sums below.
    ASSERT_EQ(sit(2, e, buyIn - 20), seat);
    // The session released the seat but nothing is paid back before the pass. For play money that
    // is 10000 - 150 = 9850 chips at this point.
    ASSERT_EQ(balanceOf(1), before1 - buyIn);
    // The first payment fails and is paid by a later pass.
    ledger->failures = 1;
    manager->drain();
    EXPECT_TRUE(logged(fmt::format("account {}: could not return {} chips: store: disk I/O error", AccountID(1),
                                   buyIn)));
    // The first of these two passes pays the amount that failed; the second must find nothing left
    // to pay, or the balance would end above before1.
    manager->drain();
    manager->drain();
    EXPECT_EQ(balanceOf(1), before1);
    EXPECT_EQ(balanceOf(2), before2 - (buyIn - 20));
    EXPECT_EQ(e->ownerOf(seat), AccountID(2));
    const std::vector<harness::SeatHolding> held = e->sess->Holdings();
    ASSERT_EQ(held.size(), 1u);
    // The session's AccountID field holds the player's name here, not the account's id, hence the
    // comparison with AccountName.
    EXPECT_EQ(held[0].AccountID, store::testing::AccountName(2));
    EXPECT_EQ(held[0].Stack, buyIn - 20);
    {
      std::lock_guard lock(e->mu);
      EXPECT_TRUE(e->departed.empty());
      EXPECT_TRUE(e->unpaidReleases.empty());
      // Buy-ins are kept by seat number, so settling the departed player must not erase or
      // overwrite the entry the newcomer made for the same seat.
      EXPECT_EQ(e->buyIns.at(seat), buyIn - 20);
    }
    EXPECT_TRUE(manager->money().pendingCredits().empty());
    // The newcomer leaves with its own chips.
    ASSERT_TRUE(manager->leave(AccountID(2), e->id));
    EXPECT_EQ(balanceOf(2), before2);
  }
}

// A release whose owner cannot be read yet waits for a later pass; one that
// names nobody who owned the seat moves no money.
TEST_F(DrainTest, AReleaseIsPaidOnlyToTheOwnerItNames) {
  config::Config c = drainClub({drainOffering("nlhe", 1)});
  c.Provisioning.KeepEmpty = false;
  c.Pacing.UnseatAfterSeconds = 60;
  start(c);
  TableEntryPtr e = manager->snapshot()[0];
  // A stranger seated at the session itself is released without payment.
  ASSERT_TRUE(e->sess->SeatHuman("Stranger", e->cfg.MaxBuyIn));
  const int64_t owned = sit(1, e, 150);
  for (const harness::SeatHolding& h : e->sess->Holdings()) {
    e->sess->SetConnected(h.Seat, true);
    e->sess->SetConnected(h.Seat, false);
  }
  tick(61s);
  ASSERT_EQ(e->sess->Lobby().Players, 0) << fmt::format("{}", fmt::join(e->sess->LogLines(), "\n"));
  {
    // The stranger's seat is claimed by an owner that has no such name.
    std::lock_guard lock(e->mu);
    // The two players hold seats 0 and 1, so this picks the stranger's. The release names
    // "Stranger", which is not account 3's name, and so must not be paid to account 3.
    e->owners[owned == 0 ? 1 : 0] = AccountID(3);
  }
  manager->drain();
  EXPECT_EQ(chips(1), kDrainGrant);
  EXPECT_EQ(chips(3), kDrainGrant);
  std::lock_guard lock(e->mu);
  EXPECT_EQ(e->owners.size(), 1u) << "the other owner is not named by any release";
  EXPECT_TRUE(e->unpaidReleases.empty());
}

// The session shows a seat it released empty before the pass pays it and
// removes its owner; the pass wakes the table's watchers again once the
// owner is gone, so that a reader (a table socket that stood for the seat)
// sees the seat as nobody's.
TEST_F(DrainTest, WatchersAreWokenOnceAReleasedSeatsOwnerIsGone) {
  config::Config c = drainClub({drainOffering("nlhe", 1)});
  c.Provisioning.KeepEmpty = false;
  c.Pacing.UnseatAfterSeconds = 60;
  start(c);
  TableEntryPtr e = manager->snapshot()[0];
  const int64_t seat = sit(1, e, 150);
  e->sess->SetConnected(seat, true);
  e->sess->SetConnected(seat, false);
  tick(61s);
  ASSERT_EQ(e->sess->Lobby().Players, 0);
  ASSERT_EQ(e->ownerOf(seat), AccountID(1)) << "the release is paid by the pass";
  std::vector<bool> ownedWhenRead;  // per wake-up taken: whether the seat still had an owner
  std::shared_ptr<harness::WakeQueue> queue;
  // The callback can run before Watch() has returned the queue, hence the null check. It records a
  // reading only when a wake-up was really waiting.
  harness::Watcher w = e->sess->Watch([&] {
    if (!queue || !queue->TryTake()) return;
    // Under the session's lock: the entry's may be held by the pass.
    std::unique_lock lock(e->mu, std::try_to_lock);
    // If the entry's lock is taken, the owner counts as still present, since a reader could not
    // have seen the seat free at that moment.
    ownedWhenRead.push_back(!lock.owns_lock() || e->ownerOfLocked(seat) != nullptr);
  });
  // A wake-up already waiting from the registration is taken off next, so that the readings come
  // from the pass.
  queue = w.Queue;
  (void)queue->TryTake();
  manager->drain();
  w.Cancel();
  EXPECT_EQ(chips(1), kDrainGrant);
  EXPECT_FALSE(e->ownerOf(seat));
  ASSERT_FALSE(ownedWhenRead.empty()) << "the owner was removed without a wake-up";
  // Earlier wake-ups may still have found the owner; the last one must not, or a watcher would be
  // left showing the seat as taken.
  EXPECT_FALSE(ownedWhenRead.back());
}

TEST_F(DrainTest, LobbyRowsInTheirKeyOrder) {
  config::Config c = drainClub({drainOffering("nlhe", 1), drainOffering("horse", 2), drainOffering("nlhe", 1, true)});
  c.Provisioning.Seats = 2;
  c.Provisioning.KeepEmpty = false;
  c.CashFilters.MicroBelow = "0.50";
  start(c);
  TableEntryPtr headsUp = table("mercury-i");
  sit(1, headsUp, 150);
  sit(2, headsUp, 130);
  ASSERT_TRUE(manager->waitlist(headsUp, drainMember(3)));
  table("real-mercury-i")->retiring.store(true);
  const std::vector<LobbyTable> rows = manager->lobbyRows();
  ASSERT_EQ(rows.size(), 3u);
  // The dumped text is compared as a whole because the order of the keys is part of what is
  // checked. Both seats are taken, so open is false, and the one waiting player gives wait 1.
  EXPECT_EQ(ToJSON(rows[0]).dump(),
            fmt::format(R"({{"realMoney":false,"id":"mercury-i","name":"{}","game":"nlhe","games":["No-Limit Hold'em"],)"
                        R"("stakes":"1/2","limit":"No Limit","seats":2,"players":2,"open":false,"bots":0,"humans":2,)"
                        R"("seated":[{{"seat":0,"name":"Player1","stack":150,"sittingOut":true,"isBot":false}},)"
                        R"({{"seat":1,"name":"Player2","stack":130,"sittingOut":true,"isBot":false}}],)"
                        R"("waiting":[{{"position":1,"name":"Player3"}}],"wait":1,"avgPot":0,"hands":0,)"
                        R"("handsPerHour":0,"stakesBand":1}})",
                        headsUp->name));
  const nlohmann::ordered_json mixed = ToJSON(rows[1]);
  EXPECT_EQ(mixed["limit"], "Mixed");
  EXPECT_EQ(mixed["rotation"], "H.O.R.S.E.");
  EXPECT_EQ(mixed["games"].size(), 5u);
  // A table without players still has both lists, as empty arrays and not as missing keys.
  EXPECT_EQ(mixed["seated"], nlohmann::ordered_json::array());
  EXPECT_EQ(mixed["waiting"], nlohmann::ordered_json::array());
  EXPECT_TRUE(mixed["open"]);
  const nlohmann::ordered_json real = ToJSON(rows[2]);
  // Only the table marked as retiring is checked for this key, and it comes before all others. The
  // table has no players, so open is false because of the mark and not for lack of seats.
  EXPECT_EQ(real.begin().key(), "retiring");
  EXPECT_EQ(real["stakes"], "$1.00/$2.00");
  EXPECT_EQ(real["stakesBand"], 3);  // $2 is below the $4.00 of mid_below
  EXPECT_FALSE(real["open"]);
  EXPECT_FALSE(real.contains("rotation"));
}

}  // namespace
}  // namespace cardora::floor
