#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "account/errors.h"
#include "base/test_waits.h"
#include "floor/flaky_ledger_test_util.h"
#include "floor/played_hands_test_util.h"
#include "floor/seating_test_util.h"
#include "floor/table_manager.h"
#include "store/store.h"
#include "store/usdc_test_util.h"
#include "variant/registry.h"

namespace cardora::floor {
namespace {

using store::testing::AccountID;
using store::testing::AccountName;
using store::testing::RawDB;
using store::testing::TempDir;
using testing::PlayHands;

constexpr int64_t kSnapshotGrant = 10000;

// One play-money nlhe table at stakes 1 (mercury-i); no bots.
config::Config snapshotClub() {
  config::Config c;
  c.Provisioning.Games = {"nlhe"};
  c.Provisioning.Stakes = {1};
  c.Pacing.DisableBots = true;
  return c;
}

account::Account snapshotMember(int i) {
  account::Account a;
  a.ID = AccountID(i);
  a.Name = AccountName(i);
  return a;
}

// The store's account reads, with one account that cannot be read.
class UnreadableAccount final : public AccountReads {
 public:
  UnreadableAccount(store::Store& db, std::string id) : inner_(storeAccountReads(db)), id_(std::move(id)) {}
  base::Result<account::Account> AccountByID(std::string_view id) override {
    if (id == id_) return base::Fail("store: disk I/O error");
    return inner_->AccountByID(id);
  }
  base::Result<store::BuyInPreferences> BuyInPreferences(std::string_view id) override {
    return inner_->BuyInPreferences(id);
  }
  base::Result<bool> AutoPostEntry(std::string_view id) override { return inner_->AutoPostEntry(id); }
  base::Result<bool> RunItTwice(std::string_view id, std::string_view t) override {
    return inner_->RunItTwice(id, t);
  }

 private:
  std::unique_ptr<AccountReads> inner_;
  std::string id_;
};

// The seats as "seat:name:stack;" in seat order, between hands.
std::string crashSeats(TableEntry& e) {
  std::string out;
  for (const harness::SeatHolding& h : e.sess->Holdings()) out += fmt::format("{}:{}:{};", h.Seat, h.AccountID, h.Stack);
  return out;
}

class SeatSnapshotTest : public ::testing::Test {
 protected:
  void SetUp() override {
    path = dir.File("club.db");
    reopen();
    raw = std::make_unique<RawDB>(path);
    store::testing::AddAccounts(*raw, 3);
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(db->Adjust(AccountID(i), kSnapshotGrant, "grant", fmt::format("g{}", i)));
  }
  void TearDown() override { manager.reset(); }

  void reopen() {
    manager.reset();
    db.reset();
    auto opened = store::Store::Open(path);
    ASSERT_TRUE(opened) << opened.error();
    db = std::move(*opened);
  }
  TableHooks hooks(CashLedger* ledger = nullptr, AccountReads* accounts = nullptr) {
    TableHooks h;
    h.ticker = &ticker;
    h.ledger = ledger;
    h.accounts = accounts;
    h.log = [this](const std::string& line) {
      std::lock_guard lock(logMu);
      logs.push_back(line);
    };
    return h;
  }
  void start(CashLedger* ledger = nullptr, AccountReads* accounts = nullptr) {
    manager.reset();
    auto made = newTables(variant::BuiltinRegistry(), *db, snapshotClub(), clock, std::make_unique<SharedRng>(2, 4),
                          hooks(ledger, accounts));
    ASSERT_TRUE(made) << made.error();
    manager = std::move(*made);
  }
  bool logged(const std::string& line) {
    std::lock_guard lock(logMu);
    return std::find(logs.begin(), logs.end(), line) != logs.end();
  }
  int64_t balance(int i) { return *db->Balance(AccountID(i)); }
  std::string seatsTable() { return raw->Query("SELECT table_id, seat, account_id, stack FROM table_seats"); }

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

// A buy-in writes the snapshot at once; the next start puts the player back
// at the same seat with the same chips, and the balance is not touched.
TEST_F(SeatSnapshotTest, PlayerComesBackToTheSameSeatAndStack) {
  ASSERT_NO_FATAL_FAILURE(start());
  TableEntryPtr e = manager->get("mercury-i");
  auto seat = manager->seatWithBuyIn(e, 150, std::nullopt, snapshotMember(0));
  ASSERT_TRUE(seat) << seat.error();
  auto cli = store::testing::SqliteCli(path, "SELECT table_id, seat, account_id, stack FROM table_seats");
  EXPECT_EQ(cli.out, fmt::format("mercury-i|{}|acc_0|150\n", *seat));
  EXPECT_EQ(balance(0), kSnapshotGrant - 150);

  ASSERT_NO_FATAL_FAILURE(reopen());
  ASSERT_NO_FATAL_FAILURE(start());
  e = manager->get("mercury-i");
  EXPECT_EQ(crashSeats(*e), fmt::format("{}:Player0:150;", *seat));
  EXPECT_EQ(e->seatOf(AccountID(0)), *seat);
  EXPECT_EQ(balance(0), kSnapshotGrant - 150);
  EXPECT_TRUE(logged(fmt::format("restored Player0 to {} seat {} with 150 chips", e->name, *seat)));
  EXPECT_EQ(seatsTable(), fmt::format("mercury-i|{}|acc_0|150\n", *seat));

  // The leave pays the chips and writes the snapshot without the seat.
  ASSERT_TRUE(manager->leave(AccountID(0), "mercury-i"));
  EXPECT_EQ(balance(0), kSnapshotGrant);
  EXPECT_EQ(seatsTable(), "");
}

// A seat whose table is gone comes back as chips under the orphan reference,
// booked once even when the same snapshot is read at two starts; a seat of a
// deleted account is neither restored nor paid.
TEST_F(SeatSnapshotTest, MissingTableIsPaidOnceAndGoneAccountSkipped) {
  raw->Exec("INSERT INTO table_seats(table_id, seat, account_id, stack, sitting_out, updated_at) VALUES "
            "('pluto-ix', 2, 'acc_1', 300, 0, '2026-01-01T00:00:00Z'), "
            "('mercury-i', 3, 'acc_gone', 500, 0, '2026-01-01T00:00:00Z')");
  const std::string snapshot = raw->Query("SELECT * FROM table_seats");
  for (int startNo = 0; startNo < 2; ++startNo) {
    SCOPED_TRACE(startNo);
    if (startNo == 1) {
      // A crash before the new snapshot was written leaves the old one.
      manager.reset();
      raw->Exec("DELETE FROM table_seats; INSERT INTO table_seats(table_id, seat, account_id, stack, sitting_out, "
                "updated_at) VALUES ('pluto-ix', 2, 'acc_1', 300, 0, '2026-01-01T00:00:00Z'), "
                "('mercury-i', 3, 'acc_gone', 500, 0, '2026-01-01T00:00:00Z')");
      ASSERT_EQ(raw->Query("SELECT * FROM table_seats"), snapshot);
    }
    ASSERT_NO_FATAL_FAILURE(start());
    EXPECT_EQ(balance(1), kSnapshotGrant + 300);
    EXPECT_EQ(raw->Int("SELECT count(*) FROM ledger WHERE ref = 'orphan/pluto-ix/2/acc_1/300' AND kind = 'cashout'"),
              1);
    EXPECT_EQ(raw->Int("SELECT count(*) FROM ledger WHERE account_id = 'acc_gone'"), 0);
    EXPECT_TRUE(logged("seat mercury-i/3: account acc_gone is gone"));
    EXPECT_TRUE(manager->get("mercury-i")->sess->Holdings().empty());
    EXPECT_TRUE(manager->money().pendingCredits().empty());
    EXPECT_EQ(seatsTable(), "");
  }
}

// A bot on a saved seat stands up for the player; a human on it keeps it,
// and the saved player's chips go back to the balance.
TEST_F(SeatSnapshotTest, BotMakesWayHumanKeepsTheSeat) {
  TableHooks h = hooks();
  manager = std::make_unique<TableManager>(variant::BuiltinRegistry(), *db, snapshotClub(), clock,
                                           std::make_unique<SharedRng>(2, 4), h);
  TableEntryPtr e = testing::AddBotTable(*manager, *db, "mercury-i", 5);
  ASSERT_NE(e, nullptr);
  ASSERT_EQ(e->sess->BotSeats(), 5);
  std::vector<harness::SeatHolding> before = e->sess->Holdings();
  ASSERT_EQ(before.size(), 5u);
  auto intruder = e->sess->SeatHuman("Intruder", 130);
  ASSERT_TRUE(intruder) << intruder.error();
  const int64_t botSeat = before.front().Seat;
  ASSERT_TRUE(db->ReplaceSeats(std::vector<store::SeatRecord>{{"mercury-i", botSeat, AccountID(0), 120, true},
                                                               {"mercury-i", *intruder, AccountID(1), 190, false}}));
  manager->restoreSeats();

  EXPECT_EQ(e->sess->BotSeats(), 4);
  EXPECT_EQ(e->seatOf(AccountID(0)), botSeat);
  bool found = false;
  for (const harness::SeatHolding& s : e->sess->Holdings()) {
    if (s.Seat != botSeat) continue;
    found = true;
    EXPECT_EQ(s.AccountID, AccountName(0));
    EXPECT_EQ(s.Stack, 120);
    EXPECT_FALSE(s.Bot);
  }
  EXPECT_TRUE(found);
  EXPECT_EQ(e->seatOf(AccountID(1)), std::nullopt);
  EXPECT_EQ(balance(1), kSnapshotGrant + 190);
  EXPECT_EQ(raw->Int(fmt::format("SELECT count(*) FROM ledger WHERE ref = 'orphan/mercury-i/{}/acc_1/190'", *intruder)),
            1);
  EXPECT_TRUE(logged(fmt::format("seat mercury-i/{}: could not restore Player1: harness: seat {} is already taken",
                                 *intruder, *intruder)));
  // The snapshot now holds the restored seat only (the intruder has no owner).
  EXPECT_EQ(seatsTable(), fmt::format("mercury-i|{}|acc_0|120\n", botSeat));
}

// An account that cannot be read (not a missing one) keeps its chips as a
// pending credit, booked by a later pass once the ledger answers.
TEST_F(SeatSnapshotTest, UnreadableAccountKeepsAPendingCredit) {
  ASSERT_TRUE(db->ReplaceSeats(std::vector<store::SeatRecord>{{"mercury-i", 1, AccountID(2), 250, false}}));
  auto ledger = storeCashLedger(*db);
  FlakyLedger flaky(*ledger);
  flaky.failures = 1;
  UnreadableAccount accounts(*db, AccountID(2));
  ASSERT_NO_FATAL_FAILURE(start(&flaky, &accounts));
  EXPECT_TRUE(manager->get("mercury-i")->sess->Holdings().empty());
  EXPECT_EQ(balance(2), kSnapshotGrant);
  auto pending = manager->money().pendingCredits();
  ASSERT_EQ(pending.size(), 1u);
  EXPECT_EQ(pending[0].ref, "orphan/mercury-i/1/acc_2/250");
  EXPECT_TRUE(logged("seat mercury-i/1: could not read account acc_2: store: disk I/O error"));
  manager->Drain();
  manager->Drain();
  EXPECT_TRUE(manager->money().pendingCredits().empty());
  EXPECT_EQ(balance(2), kSnapshotGrant + 250);
}

// A buy-in saved before its seat was taken (the process stopped between the
// two) is paid back at the next start, once however often that start repeats.
TEST_F(SeatSnapshotTest, UntakenBuyInIsPaidBackOnce) {
  const std::vector<store::SeatRecord> saved{{"mercury-i", -1'800'000'000'000'000'123, AccountID(1), 150, true}};
  for (int start_ = 0; start_ < 2; ++start_) {
    ASSERT_TRUE(db->ReplaceSeats(saved));
    ASSERT_NO_FATAL_FAILURE(start());
    EXPECT_EQ(balance(1), kSnapshotGrant + 150) << start_;
    EXPECT_EQ(manager->get("mercury-i")->seatOf(AccountID(1)), std::nullopt);
    EXPECT_EQ(seatsTable(), "");
  }
  EXPECT_TRUE(logged("seat mercury-i/-1800000000000000123: a buy-in of 150 by Player1 whose seat was not taken; "
                     "chips returned"));
}

// The snapshot is written only when it changed, and always after a failed
// write. A buy-in is booked with the snapshot holding it (on a seat below 0
// until its seat is taken): a snapshot the store refuses refuses the buy-in,
// and neither the balance nor the saved seats change.
TEST_F(SeatSnapshotTest, UnchangedSnapshotIsSkippedButNeverAfterAFailure) {
  ASSERT_NO_FATAL_FAILURE(start());
  raw->Exec("CREATE TABLE seat_writes(n INTEGER); CREATE TRIGGER count_seat_writes AFTER INSERT ON table_seats "
            "BEGIN INSERT INTO seat_writes VALUES (1); END");
  TableEntryPtr e = manager->get("mercury-i");
  ASSERT_TRUE(manager->seatWithBuyIn(e, 150, std::nullopt, snapshotMember(0)));
  EXPECT_EQ(raw->Int("SELECT count(*) FROM seat_writes"), 2);  // with the buy-in, then the seat
  EXPECT_EQ(seatsTable(), fmt::format("mercury-i|{}|acc_0|150\n", *e->seatOf(AccountID(0))));
  manager->saveSeats();
  manager->saveSeats();
  EXPECT_EQ(raw->Int("SELECT count(*) FROM seat_writes"), 2);

  raw->Exec("CREATE TRIGGER refuse_seats BEFORE INSERT ON table_seats BEGIN SELECT RAISE(ABORT, 'disk full'); END");
  EXPECT_FALSE(manager->seatWithBuyIn(e, 150, std::nullopt, snapshotMember(1)));
  EXPECT_EQ(balance(1), kSnapshotGrant);
  EXPECT_EQ(e->seatOf(AccountID(1)), std::nullopt);
  EXPECT_EQ(raw->Int("SELECT count(*) FROM table_seats"), 1);  // the previous snapshot stays whole
  raw->Exec("DROP TRIGGER refuse_seats");
  manager->saveSeats();
  EXPECT_EQ(raw->Int("SELECT count(*) FROM seat_writes"), 3);
  ASSERT_TRUE(manager->seatWithBuyIn(e, 150, std::nullopt, snapshotMember(1)));
  EXPECT_EQ(raw->Int("SELECT count(*) FROM table_seats"), 2);
}

// Every commit is what a kill would leave. Between a buy-in's commit (which
// saves its chips on a row of their own) and the claim of its seat, a seat
// snapshot written by another thread (the pass, another member's seat
// change) would hold neither the row nor the seat: a kill before the sit's
// own snapshot would lose the buy-in. Here one thread sits down and stands
// up, another writes the snapshot as often as it can and reads the file
// after each of its commits, and a third keeps taking the table's mu, so
// that the sit and the snapshot queue for the table together.
TEST_F(SeatSnapshotTest, NoSnapshotFallsBetweenABuyInAndItsSeat) {
  ASSERT_NO_FATAL_FAILURE(start());
  TableEntryPtr e = manager->get("mercury-i");
  std::atomic<bool> done{false};
  std::atomic<int> writes{0};
  std::string lost;  // the writer's first finding
  std::thread writer([&] {
    RawDB file(path);
    while (!done.load()) {
      manager->saveSeats();
      writes.fetch_add(1);
      const int64_t chips = file.Int(
          "SELECT (SELECT COALESCE(SUM(amount), 0) FROM ledger WHERE account_id = 'acc_0') + "
          "(SELECT COALESCE(SUM(stack), 0) FROM table_seats WHERE account_id = 'acc_0')");
      if (chips != kSnapshotGrant) {
        lost = fmt::format("after {} snapshots the file holds {} of Player0's {} chips: {}", writes.load(), chips,
                           kSnapshotGrant, file.Query("SELECT table_id, seat, stack, seating FROM table_seats"));
        return;
      }
    }
  });
  std::thread holder([&] {
    while (!done.load()) {
      {
        std::lock_guard lock(e->mu);
        const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(20);
        while (std::chrono::steady_clock::now() < until) {
        }
      }
      std::this_thread::yield();
    }
  });
  for (int round = 0; round < 30 && lost.empty(); ++round) {
    clock->Advance(std::chrono::seconds(1));  // a buy-in's reference has its time
    auto sat = manager->seatWithBuyIn(e, 150, std::nullopt, snapshotMember(0));
    EXPECT_TRUE(sat) << round << ": " << sat.error();
    auto left = manager->leave(AccountID(0), "mercury-i");
    EXPECT_TRUE(left) << round << ": " << left.error();
    if (!sat || !left) break;
  }
  done.store(true);
  writer.join();
  holder.join();
  EXPECT_EQ(lost, "");
  EXPECT_EQ(balance(0), kSnapshotGrant);
}

// A store without a file keeps no seats: nothing is written or read back.
TEST_F(SeatSnapshotTest, InMemoryStoreSavesNothing) {
  auto mem = store::Store::Open("");
  ASSERT_TRUE(mem) << mem.error();
  testing::MemoryLedger ledger;
  ledger.chips[AccountID(0)] = 1000;
  testing::MemoryAccounts accounts;
  auto made = newTables(variant::BuiltinRegistry(), **mem, snapshotClub(), clock, std::make_unique<SharedRng>(2, 4),
                        hooks(&ledger, &accounts));
  ASSERT_TRUE(made) << made.error();
  manager = std::move(*made);
  TableEntryPtr e = manager->get("mercury-i");
  EXPECT_TRUE(e->sess->Holdings().empty());
  ASSERT_TRUE(manager->seatWithBuyIn(e, 150, std::nullopt, snapshotMember(0)));
  manager->saveSeats();
  EXPECT_TRUE((*mem)->Seats()->empty());
  EXPECT_EQ(ledger.chips[AccountID(0)], 850);
  manager.reset();
}

// ---- Crashes ----

enum class CrashPoint {
  MidHand,
  AfterLeave,
  AfterBuyIn,
  AfterBuyInBeforeThePass,
  MidFlush,
  AfterRebuy,
  AfterTopUp,
  AfterAutoTopUp
};

// The sum of the three members' balances.
int64_t crashBalances(store::Store& s) {
  int64_t total = 0;
  for (int i = 0; i < 3; ++i) total += *s.Balance(AccountID(i));
  return total;
}

// One step of the table's ticker, with the seat asked to act acting first:
// all in when `shove`, else check or call.
void crashStep(harness::Ticker& own, base::ManualClock& clock, TableEntry& e, bool shove) {
  const hand::Hand* h = e.sess->Table().Hand();
  if (h != nullptr && !h->Complete()) {
    if (auto asked = h->Next(); asked && asked->Bet) {
      const hand::Legal& legal = *asked->Bet;
      bool acted = false;
      if (shove && legal.CanRaise) acted = e.sess->Act(asked->Seat, {.Name = "raise", .To = legal.RaiseMax}).has_value();
      if (!acted && shove && legal.CanBet) acted = e.sess->Act(asked->Seat, {.Name = "bet", .To = legal.BetMax}).has_value();
      if (!acted) acted = e.sess->Act(asked->Seat, {.Name = "check"}).has_value();
      if (!acted) acted = e.sess->Act(asked->Seat, {.Name = "call"}).has_value();
      if (acted) return;
    }
  }
  clock.Advance(std::chrono::milliseconds(50));
  own.RunDue();
}

// The seat with fewer chips of the two members at the table (seat, index).
std::pair<int64_t, int> crashShortSeat(TableEntry& e) {
  std::pair<int64_t, int> out{-1, -1};
  int64_t fewest = 0;
  for (const harness::SeatHolding& h : e.sess->Holdings()) {
    const int i = h.AccountID == AccountName(0) ? 0 : 1;
    if (out.first < 0 || h.Stack < fewest) {
      out = {h.Seat, i};
      fewest = h.Stack;
    }
  }
  return out;
}

// The child: two players buy in and play, the pass's flush and seat save
// after every step; at the crash point it writes the seats it expects back
// (a line) and waits to be killed. MidFlush writes a byte per flushed hand
// instead and never stops.
[[noreturn]] void crashChild(const std::string& path, CrashPoint point, unsigned seed, int fd) {
  auto s = store::Store::Open(path);
  if (!s) _exit(3);
  // Buy-in references carry the time: every child starts at a time of its own.
  auto clock = std::make_shared<base::ManualClock>(base::Time::Unix(1'800'000'000 + int64_t(seed % 1'000'000)));
  harness::Ticker own(harness::Ticker::Options{.Clock = clock, .Threads = false});
  TableHooks h;
  h.ticker = &own;
  h.log = [](const std::string&) {};
  auto m = newTables(variant::BuiltinRegistry(), **s, snapshotClub(), clock, std::make_unique<SharedRng>(seed, 1), h);
  if (!m) _exit(4);
  TableManager& tm = **m;
  TableEntryPtr e = tm.get("mercury-i");
  // Newcomers post their entry blind at once, so two can start a game.
  for (int i = 0; i < 3; ++i) {
    if (!(*s)->SetAutoPostEntry(AccountID(i), true)) _exit(13);
  }
  if (auto seated = tm.seatWithBuyIn(e, 150, std::nullopt, snapshotMember(0)); !seated) {
    fmt::print(stderr, "child: {}\n", seated.error());
    _exit(5);
  }
  if (!tm.seatWithBuyIn(e, 200, std::nullopt, snapshotMember(1))) _exit(6);
  std::mt19937 r(seed);
  auto choose = [&r](const hand::Decision&) -> std::string {
    const unsigned x = r() % 4;
    return x == 0 ? "fold" : x == 1 ? "call" : "check";
  };
  auto pass = [&] {
    tm.flush(*e);
    tm.saveSeats();
  };
  auto report = [&](const std::string& line) {
    const std::string text = line + "\n";
    if (write(fd, text.data(), text.size()) != ssize_t(text.size())) _exit(7);
    for (;;) pause();
  };
  if (point == CrashPoint::MidFlush) {
    for (;;) {
      PlayHands(own, *clock, *e, 1, choose, pass);
      if (write(fd, ".", 1) != 1) _exit(8);
    }
  }
  PlayHands(own, *clock, *e, 1 + int64_t(r() % 3), choose, pass);
  switch (point) {
    case CrashPoint::AfterLeave:
      if (!tm.leave(AccountID(1), "mercury-i")) _exit(9);
      report(crashSeats(*e));
      _exit(12);
    case CrashPoint::AfterBuyIn:
      if (!tm.seatWithBuyIn(e, 170, std::nullopt, snapshotMember(2))) _exit(10);
      report(crashSeats(*e));
      _exit(12);
    case CrashPoint::AfterBuyInBeforeThePass: {
      // Hands settled and no pass since, then a buy-in at another table:
      // its snapshot is the first to hold their results. (That table is
      // gone at the restart, and the buy-in paid back.)
      TableEntryPtr other = testing::AddBotTable(tm, **s, "other-i", 0);
      if (other == nullptr) _exit(18);
      PlayHands(own, *clock, *e, 1 + int64_t(r() % 2), choose);
      if (!tm.seatWithBuyIn(other, 170, std::nullopt, snapshotMember(2))) _exit(10);
      report(crashSeats(*e));
      _exit(12);
    }
    case CrashPoint::AfterRebuy: {
      // All in until a member is left without chips, between hands.
      for (int i = 0; i < 100000; ++i) {
        crashStep(own, *clock, *e, true);
        pass();
        const hand::Hand* h = e->sess->Table().Hand();
        if (h != nullptr) continue;
        for (const harness::SeatHolding& held : e->sess->Holdings()) {
          if (held.Stack != 0) continue;
          const int who = held.AccountID == AccountName(0) ? 0 : 1;
          std::lock_guard lock(e->mu);
          if (!tm.rebuyLocked(*e, AccountID(who), held.Seat, 180)) _exit(14);
          report(crashSeats(*e));
        }
      }
      _exit(11);
    }
    case CrashPoint::AfterTopUp:
    case CrashPoint::AfterAutoTopUp: {
      const auto [seat, who] = crashShortSeat(*e);
      if (point == CrashPoint::AfterAutoTopUp) {
        if (!(*s)->SetBuyInPreferences(AccountID(who), store::BuyInPreferences{100, true, 9999, 10000})) _exit(15);
        // Only a player whose table window is open is topped up.
        e->sess->SetConnected(seat, true);
      }
      const int64_t before = crashBalances(**s);
      bool asked = point == CrashPoint::AfterAutoTopUp;
      // Report at the step that charged the top-up, before any pass saves
      // the seats again.
      for (int i = 0; i < 20000; ++i) {
        crashStep(own, *clock, *e, false);
        if (crashBalances(**s) < before) report(crashSeats(*e));
        pass();
        // Get Chips asked for while a hand runs: the chips come after it.
        const hand::Hand* h = e->sess->Table().Hand();
        if (!asked && h != nullptr && !h->Complete()) {
          asked = true;
          const std::optional<harness::TopUpInfo> info = e->sess->TopUpState(seat);
          if (!info) _exit(16);
          if (!tm.tableChips("mercury-i", snapshotMember(who), ChipRequest{"more", info->Maximum - info->Stack},
                             false)) {
            _exit(17);
          }
        }
      }
      _exit(11);
    }
    default: {
      const std::string atStart = crashSeats(*e);
      // Step until the next hand is dealt and a player has acted in it.
      for (int i = 0; i < 100000; ++i) {
        const hand::Hand* hand = e->sess->Table().Hand();
        if (hand != nullptr && !hand->Complete()) {
          auto asked = hand->Next();
          if (asked && (e->sess->Act(asked->Seat, {.Name = "call"}) || e->sess->Act(asked->Seat, {.Name = "check"}))) {
            report(atStart);
          }
        }
        clock->Advance(std::chrono::milliseconds(50));
        own.RunDue();
        pass();
      }
      _exit(11);
    }
  }
}

// A child playing on a real file is killed with SIGKILL mid-hand, after a
// leave, after a buy-in (also one at another table that follows hands no
// pass has seen),
// while it flushes hands, and just after a rebuy, a Get Chips top-up or an
// automatic top-up charged the balance (before any pass saved the seats).
// The next start counts every chip once (balances plus stacks equal the
// grants) and puts the seats back as they stood when the last hand began;
// every stored hand has its history, and every member's chips differ from
// its grant by exactly its results in the stored hands.
TEST_F(SeatSnapshotTest, CrashedChildLosesAndDoublesNothing) {
  struct Case {
    const char* name;
    CrashPoint point;
  };
  const Case cases[] = {{"mid-hand", CrashPoint::MidHand},
                        {"after a leave", CrashPoint::AfterLeave},
                        {"after a buy-in", CrashPoint::AfterBuyIn},
                        {"after a buy-in before the pass", CrashPoint::AfterBuyInBeforeThePass},
                        {"mid-flush", CrashPoint::MidFlush},
                        {"mid-flush again", CrashPoint::MidFlush},
                        {"after a rebuy", CrashPoint::AfterRebuy},
                        {"after Get Chips", CrashPoint::AfterTopUp},
                        {"after an automatic top-up", CrashPoint::AfterAutoTopUp}};
  std::mt19937 rng(23);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    manager.reset();
    db.reset();
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    const unsigned seed = rng();
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      close(fds[0]);
      crashChild(path, c.point, seed, fds[1]);
    }
    close(fds[1]);
    std::string expected;
    if (c.point == CrashPoint::MidFlush) {
      const int stopAfter = std::uniform_int_distribution<int>(2, 12)(rng);
      char b;
      for (int i = 0; i < stopAfter; ++i) {
        ASSERT_TRUE(base::testing::ReadFromChild(child, fds[0], &b, 1, "the mark of a flushed hand"));
      }
    } else {
      ASSERT_TRUE(base::testing::ReadLineFromChild(child, fds[0], expected, "the seats at the crash point"));
    }
    kill(child, SIGKILL);
    int status = 0;
    waitpid(child, &status, 0);
    close(fds[0]);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the child ended on its own: " << WEXITSTATUS(status);
    ASSERT_TRUE(c.point == CrashPoint::MidFlush || !expected.empty());

    ASSERT_NO_FATAL_FAILURE(reopen());
    ASSERT_NO_FATAL_FAILURE(start());
    TableEntryPtr e = manager->get("mercury-i");
    // A top-up may come in the step that settled a hand the pass had not
    // saved yet: only the chips are counted then.
    if (!expected.empty() && c.point != CrashPoint::AfterTopUp && c.point != CrashPoint::AfterAutoTopUp) {
      EXPECT_EQ(crashSeats(*e), expected);
    }
    int64_t total = 0;
    for (int i = 0; i < 3; ++i) total += balance(i);
    for (const harness::SeatHolding& h : e->sess->Holdings()) total += h.Stack;
    for (const PendingCredit& p : manager->money().pendingCredits()) total += p.amount;
    EXPECT_EQ(total, 3 * kSnapshotGrant);
    EXPECT_EQ(raw->Query("PRAGMA integrity_check"), "ok\n");
    EXPECT_EQ(raw->Int("SELECT count(*) FROM hands"), raw->Int("SELECT count(*) FROM hand_history_records"));
    // No member's chips changed by a hand that is not stored.
    EXPECT_EQ(testing::ChipsWithoutHands(*raw, kSnapshotGrant), "");
    // Everybody stands up for the next round.
    for (int i = 0; i < 3; ++i) (void)manager->leave(AccountID(i), "mercury-i");
    EXPECT_TRUE(e->sess->Holdings().empty());
  }
}

}  // namespace
}  // namespace cardora::floor
