#include <gtest/gtest.h>

#include "store/store.h"
#include "store/test_util.h"

namespace cardora::store {
namespace {

using testing::RawDB;
using testing::SqliteCli;
using testing::TempDir;

class PendingCreditsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    file = dir.File("club.db");
    auto opened = Store::Open(file);
    ASSERT_TRUE(opened) << opened.error();
    store = std::move(*opened);
    RawDB(file).Exec(
        "INSERT INTO accounts(id, name, email, salt, hash, iterations, created_at) VALUES "
        "('acc_a', 'Ann', 'a@x', '', '', 1, 'x'), ('acc_b', 'Bob', 'b@x', '', '', 1, 'x')");
    ASSERT_TRUE(store->Adjust("acc_a", 1000, "grant", "g"));
    ASSERT_TRUE(store->Adjust("acc_b", 1000, "grant", "g"));
  }
  std::string q(const std::string& sql) { return RawDB(file).Query(sql); }
  // Balances, saved seats and pending credits of both members, whole.
  int64_t chips() {
    return std::stoll(q("SELECT (SELECT COALESCE(SUM(amount), 0) FROM ledger) + "
                        "(SELECT COALESCE(SUM(stack), 0) FROM table_seats) + "
                        "(SELECT COALESCE(SUM(amount), 0) FROM pending_credits)"));
  }
  static PendingCreditRecord credit(std::string account, int64_t amount, std::string ref) {
    PendingCreditRecord c;
    c.AccountID = std::move(account);
    c.Amount = amount;
    c.Kind = "cashout";
    c.Ref = std::move(ref);
    c.Label = LedgerTable{"Table One", "1/2"};
    return c;
  }

  TempDir dir;
  std::string file;
  std::unique_ptr<Store> store;
};

// A credit kept with the snapshot that drops its seat is the seat's chips;
// its booking removes it, and a reference booked already only removes it.
TEST_F(PendingCreditsTest, KeptWithTheSeatsAndBookedOnce) {
  ASSERT_TRUE(store->AdjustWithSeats("acc_a", -300, "buyin", "t1/acc_a/1", {}, std::vector<SeatRecord>{
                                         {"t1", 2, "acc_a", 300, false, "t1/acc_a/1"}}));
  const int64_t total = chips();
  const std::vector<SeatRecord> none;
  const std::span<const SeatRecord> rows(none);
  ASSERT_TRUE(store->SavePendingCredit(credit("acc_a", 300, "t1/acc_a/x"), &rows));
  EXPECT_EQ(chips(), total);
  EXPECT_EQ(q("SELECT account_id, amount, currency, kind, reference, table_name, attempts FROM pending_credits"),
            "acc_a|300|chips|cashout|t1/acc_a/x|Table One|0\n");
  // Written again (a retry of the same write): still one.
  ASSERT_TRUE(store->SavePendingCredit(credit("acc_a", 300, "t1/acc_a/x"), nullptr));
  EXPECT_EQ(store->PendingCreditTotals()->Count, 1);
  EXPECT_EQ(store->PendingCreditTotals()->Chips, 300);

  store->NotePendingCreditFailure(credit("acc_a", 300, "t1/acc_a/x"), "store: disk I/O error");
  auto kept = store->PendingCredits();
  ASSERT_TRUE(kept) << kept.error();
  ASSERT_EQ(kept->size(), 1u);
  EXPECT_EQ((*kept)[0].Attempts, 1);
  EXPECT_EQ((*kept)[0].LastError, "store: disk I/O error");

  auto booked = store->BookPendingCredit((*kept)[0]);
  ASSERT_TRUE(booked) << booked.error();
  EXPECT_TRUE(*booked);
  EXPECT_EQ(chips(), total);
  EXPECT_EQ(*store->Balance("acc_a"), 1000);
  EXPECT_EQ(q("SELECT table_name FROM ledger JOIN ledger_tables ON ledger_id = id WHERE ref = 't1/acc_a/x'"),
            "Table One\n");

  // Kept again after its booking (an answer lost): removed, not booked twice.
  ASSERT_TRUE(store->SavePendingCredit(credit("acc_a", 300, "t1/acc_a/x"), nullptr));
  booked = store->BookPendingCredit(credit("acc_a", 300, "t1/acc_a/x"));
  ASSERT_TRUE(booked) << booked.error();
  EXPECT_FALSE(*booked);
  EXPECT_EQ(*store->Balance("acc_a"), 1000);
  EXPECT_EQ(store->PendingCreditTotals()->Count, 0);
}

// A ledger that refuses the booking leaves the credit kept, and so does a
// failure of the write that would keep it: then nothing changed.
TEST_F(PendingCreditsTest, RefusalsLeaveEverythingWhole) {
  ASSERT_TRUE(store->AdjustWithSeats("acc_b", -200, "buyin", "t1/acc_b/1", {}, std::vector<SeatRecord>{
                                         {"t1", 0, "acc_b", 200, false, "t1/acc_b/1"}}));
  const int64_t total = chips();
  ASSERT_TRUE(store->SavePendingCreditAtSeat(credit("acc_b", 200, "t1/acc_b/1"), "t1", -5));
  EXPECT_EQ(q("SELECT stack FROM table_seats"), "0\n");
  EXPECT_EQ(chips(), total);

  RawDB(file).Exec(
      "CREATE TRIGGER refuse BEFORE INSERT ON ledger WHEN NEW.kind = 'cashout' "
      "BEGIN SELECT RAISE(ABORT, 'refused'); END");
  auto booked = store->BookPendingCredit(credit("acc_b", 200, "t1/acc_b/1"));
  ASSERT_FALSE(booked);
  EXPECT_EQ(store->PendingCreditTotals()->Count, 1);
  EXPECT_EQ(chips(), total);

  // A snapshot that cannot be written keeps neither the credit nor the seats.
  const std::vector<SeatRecord> clash = {{"t1", 1, "acc_a", 1, false, "s1"}, {"t1", 1, "acc_b", 2, false, "s2"}};
  const std::span<const SeatRecord> rows(clash);
  ASSERT_FALSE(store->SavePendingCredit(credit("acc_a", 5, "never"), &rows));
  ASSERT_FALSE(store->ReplaceSeats(clash, std::vector<PendingCreditRecord>{credit("acc_a", 5, "never")}));
  EXPECT_EQ(q("SELECT count(*) FROM pending_credits WHERE reference = 'never'"), "0\n");
  EXPECT_EQ(chips(), total);
}

// A leaver's part of a hand: owed as its winnings from the first snapshot
// that holds the hand's settlement, as its chips in the pot when a start
// finds none did.
TEST_F(PendingCreditsTest, HandDeparturesSettleWithTheSnapshotOrAreVoidAtStart) {
  HandDeparture won{"h1", "acc_a", "t1", LedgerTable{"Table One", "1/2"}, 0, 40};
  HandDeparture folded{"h2", "acc_b", "t1", LedgerTable{"Table One", "1/2"}, 6, 0};
  const std::vector<SeatRecord> seats = {{"t1", 3, "acc_b", 100, false, "s3"}};
  ASSERT_TRUE(store->AdjustWithSeats("acc_a", 100, "cashout", "t1/acc_a/c", {}, seats, &won));
  PendingCreditRecord withPart = credit("acc_b", 50, "t1/acc_b/c");
  withPart.Part = folded;
  ASSERT_TRUE(store->ReplaceSeats(seats, std::vector<PendingCreditRecord>{withPart}));
  EXPECT_EQ(q("SELECT hand_id, account_id, on_void, on_stored FROM hand_departures ORDER BY hand_id"),
            "h1|acc_a|0|40\nh2|acc_b|6|0\n");

  // A snapshot that does not hold h1's settlement leaves it; one that does
  // owes its winnings in the same commit.
  ASSERT_TRUE(store->ReplaceSeats(seats));
  EXPECT_EQ(q("SELECT count(*) FROM hand_departures"), "2\n");
  {
    Store::SnapshotSettles settles({"h1"});
    ASSERT_TRUE(store->ReplaceSeats(seats));
  }
  EXPECT_EQ(q("SELECT hand_id FROM hand_departures"), "h2\n");
  EXPECT_EQ(q("SELECT account_id, amount, reference FROM pending_credits WHERE reference LIKE 'hand/%'"),
            "acc_a|40|hand/h1/acc_a\n");
  // Storing the hand's history settles nothing by itself.
  HandRecord h2;
  h2.ID = "h2";
  h2.TableID = "t1";
  h2.Seats = {3};
  ASSERT_TRUE(store->SaveHand(h2));
  EXPECT_EQ(q("SELECT hand_id FROM hand_departures"), "h2\n");

  // The next start: h2 never made it into a snapshot, so it is void.
  auto made = store->SettleHandDepartures();
  ASSERT_TRUE(made) << made.error();
  ASSERT_EQ(made->size(), 1u);
  EXPECT_EQ((*made)[0].Ref, "hand/h2/acc_b");
  EXPECT_EQ((*made)[0].Amount, 6);
  EXPECT_EQ(q("SELECT count(*) FROM hand_departures"), "0\n");
  EXPECT_EQ(q("SELECT account_id, amount FROM pending_credits WHERE reference = 'hand/h2/acc_b'"), "acc_b|6\n");
  // Settled once: a second start finds nothing.
  EXPECT_TRUE(store->SettleHandDepartures()->empty());
}

// A file written before pending credits were kept upgrades in place: its
// saved seats get a seating each, different for equal rows.
TEST(PendingCreditsMigration, AnOlderFileUpgrades) {
  TempDir dir;
  const std::string file = dir.File("club.db");
  {
    auto store = Store::Open(file);
    ASSERT_TRUE(store) << store.error();
  }
  RawDB(file).Exec(
      "DROP TABLE pending_credits; DROP TABLE hand_departures; DROP TABLE table_seats;"
      "CREATE TABLE table_seats (table_id TEXT NOT NULL, seat INTEGER NOT NULL, account_id TEXT NOT NULL "
      "REFERENCES accounts(id), stack INTEGER NOT NULL, sitting_out INTEGER NOT NULL DEFAULT 0, "
      "updated_at TEXT NOT NULL, PRIMARY KEY (table_id, seat));"
      "INSERT INTO accounts(id, name, email, salt, hash, iterations, created_at) VALUES "
      "('acc_a', 'Ann', 'a@x', '', '', 1, 'x');"
      "INSERT INTO table_seats VALUES ('t1', 1, 'acc_a', 200, 0, 'x'), ('t2', 1, 'acc_a', 200, 0, 'x');");
  auto store = Store::Open(file);
  ASSERT_TRUE(store) << store.error();
  auto seats = (*store)->Seats();
  ASSERT_TRUE(seats) << seats.error();
  ASSERT_EQ(seats->size(), 2u);
  EXPECT_FALSE((*seats)[0].Seating.empty());
  EXPECT_NE((*seats)[0].Seating, (*seats)[1].Seating);
  EXPECT_EQ((*store)->PendingCreditTotals()->Count, 0);
  const std::string seating = (*seats)[0].Seating;
  (*store).reset();
  // Reopened: the seatings stay as they were given.
  store = Store::Open(file);
  ASSERT_TRUE(store) << store.error();
  EXPECT_EQ((*store)->Seats()->at(0).Seating, seating);
  EXPECT_EQ(SqliteCli(file, "PRAGMA integrity_check;").out, "ok\n");
}

// A saved seat of a file written before seatings, whose payback the last
// version may have booked already under "orphan/<table>/<seat>/<account>/
// <stack>": the row keeps that reference (its seating is its stack) when the
// booking is the row's own, made no earlier than the row was last written;
// every other row gets a seating of its own.
TEST(PendingCreditsMigration, AnOldRowWhosePaybackWasBookedKeepsItsReference) {
  struct Case {
    const char* name;
    const char* booking;  // a ledger row of acc_a, or none
    bool oldReference;
  };
  const Case cases[] = {
      {"booked after the row was written", "('acc_a', 300, 'cashout', 'orphan/t1/2/acc_a/300', "
                                           "'2026-12-01T10:00:05Z')",
       true},
      {"booked in the second of the write", "('acc_a', 300, 'cashout', 'orphan/t1/2/acc_a/300', "
                                            "'2026-12-01T10:00:00Z')",
       true},
      {"booked for an earlier seating", "('acc_a', 300, 'cashout', 'orphan/t1/2/acc_a/300', "
                                        "'2026-11-30T09:00:00Z')",
       false},
      {"another stack booked", "('acc_a', 250, 'cashout', 'orphan/t1/2/acc_a/250', '2026-12-01T10:00:05Z')", false},
      {"another kind", "('acc_a', 300, 'refund', 'orphan/t1/2/acc_a/300', '2026-12-01T10:00:05Z')", false},
      {"nothing booked", nullptr, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string file = dir.File("club.db");
    {
      auto store = Store::Open(file);
      ASSERT_TRUE(store) << store.error();
    }
    RawDB raw(file);
    raw.Exec(
        "DROP TABLE pending_credits; DROP TABLE hand_departures; ALTER TABLE table_seats DROP COLUMN seating;"
        "INSERT INTO accounts(id, name, email, salt, hash, iterations, created_at) VALUES "
        "('acc_a', 'Ann', 'a@x', '', '', 1, 'x');"
        "INSERT INTO table_seats VALUES ('t1', 2, 'acc_a', 300, 0, '2026-12-01T10:00:00.75Z'), "
        "('t1', 3, 'acc_a', 300, 0, '2026-12-01T10:00:00.75Z');");
    if (c.booking != nullptr) {
      raw.Exec(std::string("INSERT INTO ledger(account_id, amount, kind, ref, created_at) VALUES ") + c.booking);
    }
    auto store = Store::Open(file);
    ASSERT_TRUE(store) << store.error();
    auto seats = (*store)->Seats();
    ASSERT_TRUE(seats) << seats.error();
    ASSERT_EQ(seats->size(), 2u);
    EXPECT_EQ((*seats)[0].Seating == "300", c.oldReference) << (*seats)[0].Seating;
    if (!c.oldReference) {
      EXPECT_TRUE((*seats)[0].Seating.starts_with("saved/")) << (*seats)[0].Seating;
    }
    // The other row's payback was never booked: a seating of its own.
    EXPECT_TRUE((*seats)[1].Seating.starts_with("saved/")) << (*seats)[1].Seating;
    // Given once: a reopened file keeps it.
    const std::string seating = (*seats)[0].Seating;
    (*store).reset();
    store = Store::Open(file);
    ASSERT_TRUE(store) << store.error();
    EXPECT_EQ((*store)->Seats()->at(0).Seating, seating);
  }
}

}  // namespace
}  // namespace cardora::store
