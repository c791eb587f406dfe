/*
 * Drives the store's saved table seats through its public calls and checks them against the rows
 * read straight from the database file. A snapshot is a whole list of seat records, written alone
 * or in the same commit as a ledger movement, while a single movement can also shift chips onto
 * one saved seat. The tests pair each refusal with a look at the state before it: balance and
 * seats must both read as if the call had not happened. The last test adds the seats version,
 * which lets a writer have its snapshot refused when the seats changed after it read them.
 */
#include <gtest/gtest.h>

#include "store/store.h"
#include "store/test_util.h"

namespace cardora::store {
namespace {

using base::Time;
using testing::RawDB;
using testing::TempDir;

TEST(Seats, SnapshotIsReplacedWholeOrNotAtAll) {
  TempDir dir;
  const std::string file = dir.File("club.db");
  // The fraction 123'400'000 ns should come back as ".1234", so the check on updated_at also shows
  // that fractions are kept and trailing zeros dropped.
  base::ManualClock clock(Time::Date(2026, 3, 1, 12, 0, 0, 123'400'000));
  auto store = Store::Open(file, clock);
  ASSERT_TRUE(store.has_value()) << store.error();
  RawDB(file).Exec(
      "INSERT INTO accounts(id, name, email, salt, hash, iterations, created_at) VALUES "
      "('acc_a', 'Ann', 'a@x', '', '', 1, 'x'), ('acc_b', 'Bob', 'b@x', '', '', 1, 'x')");
  // Listed out of order on purpose: the read must return t1/1, t1/5, t2/0, which is this list
  // backwards.
  const std::vector<SeatRecord> first = {
      {"t2", 0, "acc_b", 300, true},
      {"t1", 5, "acc_a", 150, false},
      {"t1", 1, "acc_b", 90, false},
  };
  ASSERT_TRUE((*store)->ReplaceSeats(first));
  auto seats = (*store)->Seats();
  ASSERT_TRUE(seats.has_value()) << seats.error();
  EXPECT_EQ(*seats, (std::vector<SeatRecord>{first[2], first[1], first[0]}));  // by table, then seat
  // DISTINCT folds the three rows into one line, so a single line means that the whole snapshot
  // carries one time.
  EXPECT_EQ(RawDB(file).Query("SELECT DISTINCT updated_at FROM table_seats"), "2026-03-01T12:00:00.1234Z\n");

  // Two records for one seat: refused at the insert, the earlier snapshot whole.
  clock.Advance(std::chrono::seconds(1));
  // The clash comes last, after two acceptable records, so a store that kept partial work would
  // show t9/0 or lose the old rows.
  const std::vector<SeatRecord> clash = {{"t9", 0, "acc_a", 1, false}, {"t1", 1, "acc_a", 5, false},
                                         {"t1", 1, "acc_b", 6, false}};
  auto refused = (*store)->ReplaceSeats(clash);
  ASSERT_FALSE(refused.has_value());
  EXPECT_TRUE(refused.error().message().starts_with("store: seat t1/1: UNIQUE constraint failed")) << refused.error();
  EXPECT_EQ((*store)->Seats().value(), *seats);
  // The clock has moved on a second, so rows deleted and written again would read 12:00:01.1234Z;
  // the old time shows they were left untouched.
  EXPECT_EQ(RawDB(file).Query("SELECT DISTINCT updated_at FROM table_seats"), "2026-03-01T12:00:00.1234Z\n");

  // An empty list clears.
  ASSERT_TRUE((*store)->ReplaceSeats({}));
  EXPECT_TRUE((*store)->Seats().value().empty());
  // Filled again so that DeleteSeats has rows to remove; after the empty list above it would pass
  // without doing anything.
  ASSERT_TRUE((*store)->ReplaceSeats(first));
  ASSERT_TRUE((*store)->DeleteSeats());
  EXPECT_TRUE((*store)->Seats().value().empty());
}

// A seat's money and the snapshot commit together or not at all.
TEST(Seats, AdjustWithSeatsCommitsBothOrNeither) {
  TempDir dir;
  const std::string file = dir.File("club.db");
  auto store = Store::Open(file);
  ASSERT_TRUE(store.has_value()) << store.error();
  RawDB(file).Exec(
      "INSERT INTO accounts(id, name, email, salt, hash, iterations, created_at) VALUES "
      "('acc_a', 'Ann', 'a@x', '', '', 1, 'x')");
  ASSERT_TRUE((*store)->Adjust("acc_a", 500, "grant", "g"));
  const std::vector<SeatRecord> seated = {{"t1", 2, "acc_a", 200, false}};
  const LedgerTable label{"Table One", "1/2"};
  // 500 granted less 200 leaves 300, and the one label passed becomes one ledger_tables row. The
  // span only views the local label, which outlives the call.
  auto booked = (*store)->AdjustWithSeats("acc_a", -200, "buyin", "t1/acc_a/1", std::span(&label, 1), seated);
  ASSERT_TRUE(booked.has_value()) << booked.error();
  EXPECT_EQ(*booked, 300);
  EXPECT_EQ((*store)->Seats().value(), seated);
  EXPECT_EQ(RawDB(file).Query("SELECT table_name FROM ledger_tables"), "Table One\n");

  // A movement that must fail as a whole, with the start of the message that tells which check
  // stopped it.
  struct Case {
    const char* name;
    int64_t amount;
    const char* ref;
    std::vector<SeatRecord> seats;
    std::string error;
  };
  // Each case can fail for one reason only. 301 is one chip more than the 300 held; the other two
  // add chips, so the balance cannot stop them, and the last has a fresh reference. The empty
  // lists matter as well: written by mistake, they would clear the saved seat.
  const std::vector<Case> refusals = {
      {"more than the balance", -301, "t1/acc_a/2", {}, "account: not enough chips"},
      {"a reference booked before", 200, "t1/acc_a/1", {}, "store: that ledger entry already exists"},
      {"a snapshot the store refuses", 200, "t1/acc_a/3",
       {{"t1", 2, "acc_a", 1, false}, {"t1", 2, "acc_a", 2, false}}, "store: seat t1/2: UNIQUE constraint failed"},
  };
  // The cases share one store, which works because each must leave the balance at 300 and the seat
  // as it was.
  for (const Case& c : refusals) {
    SCOPED_TRACE(c.name);
    auto refused = (*store)->AdjustWithSeats("acc_a", c.amount, "buyin", c.ref, {}, c.seats);
    ASSERT_FALSE(refused.has_value());
    EXPECT_TRUE(refused.error().message().starts_with(c.error)) << refused.error();
    EXPECT_EQ((*store)->Balance("acc_a").value(), 300);
    EXPECT_EQ((*store)->Seats().value(), seated);
  }
}

// A rebuy or top-up moves its chips onto the saved seat in its own commit;
// without a saved seat they wait on the movement's untaken row, which its
// refund takes away again.
TEST(Seats, AdjustAtSeatMovesTheChipsOntoTheSavedSeat) {
  TempDir dir;
  const std::string file = dir.File("club.db");
  auto store = Store::Open(file);
  ASSERT_TRUE(store.has_value()) << store.error();
  RawDB(file).Exec(
      "INSERT INTO accounts(id, name, email, salt, hash, iterations, created_at) VALUES "
      "('acc_a', 'Ann', 'a@x', '', '', 1, 'x'), ('acc_b', 'Bob', 'b@x', '', '', 1, 'x')");
  ASSERT_TRUE((*store)->Adjust("acc_a", 500, "grant", "g"));
  // acc_a sits at two tables and shares t1 with acc_b, so a movement matched by account alone or
  // by table alone would change a wrong row.
  const std::vector<SeatRecord> saved = {{"t1", 2, "acc_a", 0, true}, {"t1", 3, "acc_b", 40, false},
                                         {"t2", 1, "acc_a", 70, false}};
  ASSERT_TRUE((*store)->ReplaceSeats(saved));
  // Taken after ReplaceSeats, so a higher version at the end can only come from the AdjustAtSeat
  // calls.
  const uint64_t before = (*store)->SeatsVersion();

  // Seated at t1: the seat's saved stack grows, nobody else's.
  ASSERT_EQ((*store)->AdjustAtSeat("acc_a", -150, "buyin", "t1/r1", {}, "t1", -11).value(), 350);
  EXPECT_EQ((*store)->Seats().value(), (std::vector<SeatRecord>{{"t1", 2, "acc_a", 150, true},
                                                                {"t1", 3, "acc_b", 40, false},
                                                                {"t2", 1, "acc_a", 70, false}}));
  // A refund takes them off again.
  ASSERT_EQ((*store)->AdjustAtSeat("acc_a", 150, "refund", "t1/r1", {}, "t1", -11).value(), 500);
  EXPECT_EQ((*store)->Seats().value(), saved);

  // Not saved at t3 yet: the untaken row holds them, the refund drops it.
  ASSERT_TRUE((*store)->AdjustAtSeat("acc_a", -60, "buyin", "t3/r2", {}, "t3", -12));
  // The negative number passed in stands in the seat column, and the stack holds the 60 chips that
  // left the balance.
  EXPECT_EQ(RawDB(file).Query("SELECT seat, stack FROM table_seats WHERE table_id = 't3'"), "-12|60\n");
  ASSERT_TRUE((*store)->AdjustAtSeat("acc_a", 60, "refund", "t3/r2", {}, "t3", -12));
  EXPECT_EQ((*store)->Seats().value(), saved);

  // A refused movement changes neither.
  EXPECT_FALSE((*store)->AdjustAtSeat("acc_a", -501, "buyin", "t1/r3", {}, "t1", -13));
  EXPECT_EQ((*store)->Balance("acc_a").value(), 500);
  EXPECT_EQ((*store)->Seats().value(), saved);
  // The seats equal the saved ones again, yet the version has grown: it follows changes, not
  // contents, so a change that was undone still counts.
  EXPECT_GT((*store)->SeatsVersion(), before);
}

// A snapshot read before a seat chip movement committed is not written over
// it; one read after is.
TEST(Seats, StaleSnapshotIsRefused) {
  TempDir dir;
  const std::string file = dir.File("club.db");
  auto store = Store::Open(file);
  ASSERT_TRUE(store.has_value()) << store.error();
  RawDB(file).Exec(
      "INSERT INTO accounts(id, name, email, salt, hash, iterations, created_at) VALUES "
      "('acc_a', 'Ann', 'a@x', '', '', 1, 'x')");
  ASSERT_TRUE((*store)->Adjust("acc_a", 500, "grant", "g"));
  ASSERT_TRUE((*store)->ReplaceSeats(std::vector<SeatRecord>{{"t1", 2, "acc_a", 10, false}}));
  // The same content the table holds at this point; it goes stale only through the movement below.
  const std::vector<SeatRecord> stale = {{"t1", 2, "acc_a", 10, false}};
  // The version must be read before the movement; read after it, the expectation would hold and
  // the old snapshot would be accepted.
  const uint64_t read = (*store)->SeatsVersion();
  ASSERT_TRUE((*store)->AdjustAtSeat("acc_a", -90, "buyin", "t1/r1", {}, "t1", -1));
  const std::vector<SeatRecord> moved = {{"t1", 2, "acc_a", 100, false}};
  {
    // The expectation is not passed to the store: it applies to the snapshot writes made while
    // this object is in scope, both the plain one and the one with money.
    Store::SeatsUnchangedSince unchanged(read);
    auto replaced = (*store)->ReplaceSeats(stale);
    ASSERT_FALSE(replaced.has_value());
    EXPECT_TRUE(base::Is(replaced.error(), kSeatsChanged)) << replaced.error();
    auto adjusted = (*store)->AdjustWithSeats("acc_a", -1, "buyin", "t1/r2", {}, stale);
    ASSERT_FALSE(adjusted.has_value());
    EXPECT_TRUE(base::Is(adjusted.error(), kSeatsChanged)) << adjusted.error();
    EXPECT_EQ((*store)->Seats().value(), moved);
    // 500 less the 90 moved. The refused movement of -1 would have made it 409, so the money was
    // held back with the snapshot.
    EXPECT_EQ((*store)->Balance("acc_a").value(), 410);
    // Read again: written.
    Store::SeatsUnchangedSince fresh((*store)->SeatsVersion());
    EXPECT_TRUE((*store)->ReplaceSeats(moved));
  }
  // Without an expectation, any snapshot is written.
  EXPECT_TRUE((*store)->ReplaceSeats(stale));
  EXPECT_EQ((*store)->Seats().value(), stale);
}

}  // namespace
}  // namespace cardora::store
