/*
 * Checks how money moves between a member's available balance and the cents held at a cash table:
 * buy-in, refund, cash-out, hand settlement, recovery and automatic top-up. The store does the
 * work, while a second raw connection to the same SQLite file seeds members and reads the rows
 * back. Ledger rows count units, 10,000 to a cent, while positions count cents, so the same move
 * shows up in both scales. Refusals are mostly checked by comparing snapshots from before and
 * after the call. Order matters: a seat is funded before it can be cashed out, settled with a
 * nonzero net, or recovered.
 */
#include <functional>

#include <gtest/gtest.h>

#include "account/errors.h"
#include "store/money_errors.h"
#include "store/store.h"
#include "store/usdc_test_util.h"

namespace cardora::store {
namespace {

using testing::AccountID;
using testing::CashRecord;
using testing::CashSeat;
using testing::RawDB;
using testing::TempDir;

// Display name and stakes that go into the movement row beside a ledger row. They are separate
// from the table id, such as "t", which selects the position.
const LedgerTable kTag{"Table One", "$0.01/$0.02"};

class CashPositions : public ::testing::Test {
 protected:
  // The store opens the new file first, because the helpers then write accounts and deposits
  // straight into its tables through raw.
  void SetUp() override {
    path = dir.File("club.db");
    auto opened = Store::Open(path, clock);
    ASSERT_TRUE(opened) << opened.error();
    store = std::move(*opened);
    raw = std::make_unique<RawDB>(path);
    // Each deposit is 200,000,000,000,000 units, and divided by 10,000 that gives the
    // 20,000,000,000 cents. This is twenty times the largest buy-in, so members 0 to 2 run into
    // limits and not into a lack of money.
    testing::AddAccounts(*raw, 4);
    // Members 0..2 hold 20,000,000,000 cents; member 3 nothing.
    for (int i = 0; i < 3; ++i) testing::Deposit(*raw, AccountID(i), 200000000000000, "137:seed");
  }
  // Reads a single integer, so it serves sums as well as row counts.
  int64_t Rows(const std::string& sql) { return raw->Int(sql); }

  // Shortly after the hands of CheckpointRecord, so replays are kept.
  base::ManualClock clock{base::Time::Date(2026, 3, 1, 12, 5, 0)};
  // Members are destroyed in reverse order: raw and store go first, and the directory and the
  // clock outlive both. Keep dir and clock declared above them.
  TempDir dir;
  std::string path;
  std::unique_ptr<Store> store;
  std::unique_ptr<RawDB> raw;
};

using Op = std::function<base::Result<void>(Store&)>;

// Builds a buy-in to be run later. The lambda captures by copy, since the strings passed in are
// gone by the time a case runs. With newSeat true the member must not hold a position at the table
// yet; with false there must be one that has not departed.
Op Buy(std::string table, int member, int64_t cents, std::string ref, bool newSeat = true) {
  return [=](Store& s) { return s.FundCashUSDC(table, AccountID(member), cents, ref, newSeat, kTag); };
}
// The reference is that of the buy-in being undone, and the cents must equal that buy-in exactly.
// With remove false an emptied position stays as a row of 0 cents; with true the row goes too.
Op Refund(std::string table, int member, int64_t cents, std::string ref, bool remove = false) {
  return [=](Store& s) { return s.RefundCashUSDC(table, AccountID(member), cents, ref, remove, kTag); };
}
// Taking less than the whole position leaves the rest in a row marked departed, which then accepts
// no rebuy, refund or further cash-out. Taking all of it deletes the row.
Op CashOut(std::string table, int member, int64_t cents, std::string ref) {
  return [=](Store& s) { return s.CashOutUSDC(table, AccountID(member), cents, ref, kTag); };
}

// One call and its expected outcome. The error is held by address, so it has to point at an object
// that outlives the case table, as the store's named errors do.
struct Step {
  Op op;
  const base::Error* want = nullptr;  // nullptr: succeeds
};

// Steps run in order on one store, and the three totals are compared only after the last step.
// Steps expected to fail must therefore add nothing to them.
struct EdgeCase {
  const char* name;
  std::vector<Step> steps;
  int64_t cashRows;   // usdc_ledger rows other than deposits afterwards
  int64_t positions;  // positions afterwards
  int64_t cents;      // cents in positions afterwards
};

// Every case starts again from the seeded deposits, so references such as "t/a/1" can be used in
// many cases without clashing.
TEST_F(CashPositions, EdgeCases) {
  // Repeats differ by operation. A cash-out or refund sent again with the same reference, table
  // and cents succeeds and adds no row, while a repeated buy-in reference is refused. In the case
  // with two tables, 100 of 1000 cents leave "t" and "u" keeps 1000, hence 1900 cents; the ledger
  // has two buy-ins and one cash-out, hence 3 rows, although the cash-out at "t" was sent twice.
  // The funding limit counts the whole table: 1 cent from member 0 makes 1,000,000,000 from member
  // 1 too much, though that amount alone is allowed.
  const std::vector<EdgeCase> cases = {
      {"second new-seat buy-in", {{Buy("t", 0, 100, "t/a/1")}, {Buy("t", 0, 100, "t/a/2"), &kCashSeatSettling}}, 1, 1,
       100},
      {"table funding limit",
       {{Buy("t", 0, 1, "t/a/1")}, {Buy("t", 1, 1000000000, "t/b/1"), &kTableFundingLimit}},
       1,
       1,
       1},
      {"refund of another amount, then twice",
       {{Buy("t", 0, 500, "t/a/1")},
        {Refund("t", 0, 400, "t/a/1"), &kInvalidCashRefund},
        {Refund("t", 0, 500, "t/a/1")},
        {Refund("t", 0, 500, "t/a/1")}},
       2,
       1,
       0},
      {"refund removing the emptied position", {{Buy("t", 0, 500, "t/a/1")}, {Refund("t", 0, 500, "t/a/1", true)}}, 2,
       0, 0},
      {"refund of no buy-in", {{Refund("t", 0, 500, "t/a/1"), &kNoRows}}, 0, 0, 0},
      {"refund of a departed position",
       {{Buy("t", 0, 500, "t/a/1")}, {CashOut("t", 0, 100, "t/a/c")}, {Refund("t", 0, 500, "t/a/1"),
                                                                       &kCashRefundPositionChanged}},
       2,
       1,
       400},
      {"rebuy without a seat", {{Buy("t", 0, 100, "t/a/1", false), &kNoFundedCashSeat}}, 0, 0, 0},
      {"rebuy adds", {{Buy("t", 0, 100, "t/a/1")}, {Buy("t", 0, 50, "t/a/2", false)}}, 2, 1, 150},
      {"rebuy of a departed position",
       {{Buy("t", 0, 100, "t/a/1")}, {CashOut("t", 0, 40, "t/a/c")}, {Buy("t", 0, 50, "t/a/2", false),
                                                                      &kCashSeatSettling}},
       2,
       1,
       60},
      {"repeated buy-in reference",
       {{Buy("t", 0, 100, "t/a/1")}, {Buy("t", 0, 100, "t/a/1", false), &kLedgerEntryExists}},
       1,
       1,
       100},
      {"buy-in without money", {{Buy("t", 3, 100, "t/d/1"), &account::kInsufficientChips}}, 0, 0, 0},
      {"buy-in of 0 cents", {{Buy("t", 0, 0, "t/a/1"), &kInvalidCashBuyIn}}, 0, 0, 0},
      {"buy-in above the limit", {{Buy("t", 0, 1000000001, "t/a/1"), &kInvalidCashBuyIn}}, 0, 0, 0},
      {"buy-in without a reference", {{Buy("t", 0, 10, ""), &kInvalidCashBuyIn}}, 0, 0, 0},
      {"buy-in without a table", {{Buy("", 0, 10, "r"), &kInvalidCashBuyIn}}, 0, 0, 0},
      {"whole cash-out, then again",
       {{Buy("t", 0, 1000, "t/a/1")}, {CashOut("t", 0, 1000, "t/a/c")}, {CashOut("t", 0, 1000, "t/a/c")}},
       2,
       0,
       0},
      {"repeated cash-out with other cents",
       {{Buy("t", 0, 1000, "t/a/1")}, {CashOut("t", 0, 1000, "t/a/c")}, {CashOut("t", 0, 5, "t/a/c"),
                                                                         &kCashReferenceReused}},
       2,
       0,
       0},
      {"cash-out reference reused at another table",
       {{Buy("t", 0, 1000, "t/a/1")},
        {Buy("u", 0, 1000, "u/a/1")},
        {CashOut("t", 0, 100, "r")},
        {CashOut("u", 0, 300, "r"), &kCashReferenceReused},
        {CashOut("u", 0, 100, "r"), &kCashReferenceReused},
        {CashOut("t", 0, 100, "r")}},
       3,
       2,
       1900},
      {"refund at another table than its buy-in",
       {{Buy("t", 0, 1000, "t/a/1")},
        {Buy("u", 0, 1000, "u/a/1")},
        {Refund("u", 0, 1000, "t/a/1"), &kCashReferenceReused},
        {Refund("t", 0, 1000, "t/a/1", true)},
        {Refund("u", 0, 1000, "t/a/1"), &kCashReferenceReused},
        {Refund("t", 0, 1000, "t/a/1", true)}},
       3,
       1,
       1000},
      {"cash-out of more than the position",
       {{Buy("t", 0, 1000, "t/a/1")}, {CashOut("t", 0, 1001, "t/a/c"), &kCashPositionNotReady}},
       1,
       1,
       1000},
      {"second cash-out of a departed position",
       {{Buy("t", 0, 1000, "t/a/1")}, {CashOut("t", 0, 300, "t/a/c")}, {CashOut("t", 0, 100, "t/a/d"),
                                                                        &kCashPositionNotReady}},
       2,
       1,
       700},
      {"cash-out without a position", {{CashOut("t", 0, 0, "t/a/c"), &kNoRows}}, 0, 0, 0},
      {"cash-out of 0 cents marks the position departed", {{Buy("t", 0, 10, "t/a/1")}, {CashOut("t", 0, 0, "t/a/c")}}, 2, 1,
       10},
      {"negative cash-out", {{CashOut("t", 0, -1, "t/a/c"), &kInvalidCashOut}}, 0, 0, 0},
      {"cash-out without a reference", {{CashOut("t", 0, 1, ""), &kInvalidCashOut}}, 0, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Rows that point at the ledger by id are deleted before the ledger rows themselves. Deposits
    // stay, so the members still have money for the next case.
    raw->Exec("DELETE FROM cash_usdc_movements; DELETE FROM cash_usdc_references; "
              "DELETE FROM usdc_ledger WHERE kind <> 'deposit'; "
              "DELETE FROM cash_usdc_positions;");
    for (size_t i = 0; i < c.steps.size(); ++i) {
      SCOPED_TRACE(i);
      // Taken anew before each step, because earlier steps of the same case may have written rows.
      const std::string before = testing::CashSnapshot(*raw);
      auto got = c.steps[i].op(*store);
      if (c.steps[i].want == nullptr) {
        // A repeated call is also expected to succeed here; that it wrote nothing shows up in the
        // totals below.
        EXPECT_TRUE(got) << got.error();
      } else {
        // ASSERT leaves the whole test, so later cases do not run after an unexpected success.
        // got.error() below may only be read once this has passed.
        ASSERT_FALSE(got);
        EXPECT_TRUE(base::Is(got.error(), *c.steps[i].want)) << got.error();
        // Stricter than the check above: the message must be the plain one of the named error,
        // with no added context.
        EXPECT_EQ(got.error().message(), c.steps[i].want->message());
        EXPECT_EQ(testing::CashSnapshot(*raw), before);
      }
    }
    EXPECT_EQ(Rows("SELECT count(*) FROM usdc_ledger WHERE kind <> 'deposit'"), c.cashRows);
    EXPECT_EQ(Rows("SELECT count(*) FROM cash_usdc_positions"), c.positions);
    // The sum over no rows is NULL in SQL, so coalesce turns it into the 0 that cases without
    // positions expect.
    EXPECT_EQ(Rows("SELECT coalesce(sum(cents), 0) FROM cash_usdc_positions"), c.cents);
    testing::ExpectLedgerInvariants(*raw, c.name);
  }
}

// Pins the exact columns of a buy-in: 250 cents become 2,500,000 units taken from available and
// added to committed, so the two deltas cancel out.
TEST_F(CashPositions, BuyInWritesTaggedRowsInUnits) {
  ASSERT_TRUE(store->FundCashUSDC("t", AccountID(0), 250, "t/acc_0/1", true, kTag));
  // The inner join leaves out the seeded deposits, which have no movement row, so only the buy-in
  // is returned.
  EXPECT_EQ(raw->Query("SELECT l.available_delta, l.committed_delta, l.reserved_delta, l.kind, l.ref, m.table_name, "
                       "m.stakes FROM usdc_ledger l JOIN cash_usdc_movements m ON m.ledger_id = l.id"),
            "-2500000|2500000|0|cash_buyin|t/acc_0/1|Table One|$0.01/$0.02\n");
  // The position keeps the 250 cents as they were passed, not converted to units.
  EXPECT_EQ(raw->Query("SELECT table_id, account_id, cents, departed FROM cash_usdc_positions"), "t|acc_0|250|0\n");
  // created_at: RFC 3339 UTC.
  EXPECT_EQ(raw->Query("SELECT created_at GLOB '2*T*Z' FROM usdc_ledger WHERE kind = 'cash_buyin'"), "1\n");
}

TEST_F(CashPositions, DepartedSeatIsPaidAtSettlement) {
  ASSERT_TRUE(store->FundCashUSDC("t", AccountID(0), 1000, "t/a/1", true, kTag));
  ASSERT_TRUE(store->FundCashUSDC("t", AccountID(1), 1000, "t/b/1", true, kTag));
  // Takes 300 of 1000 cents during the hand; the other 700 stay at the table to cover what the
  // hand may still cost.
  ASSERT_TRUE(store->CashOutUSDC("t", AccountID(0), 300, "t/a/c", kTag));
  EXPECT_EQ(raw->Query("SELECT cents, departed FROM cash_usdc_positions WHERE account_id = 'acc_0'"), "700|1\n");

  // Each seat gives member, starting stack and net result. The stack of 1000 need not match the
  // 700 cents left in the position; what counts is that the position can bear the loss of 200.
  auto record = CashRecord("h1", "t", {{0, 1000, -200}, {1, 1000, 200}});
  ASSERT_TRUE(store->SettleCashUSDC(&record));
  // The pattern h1% catches both the hand's own reference and h1/departed. Member 0 first loses
  // 200 cents, 2,000,000 units, and the remaining 700 - 200 = 500 cents then move from committed
  // to available. The result row must come before the payout, or the payout would be 700. Result
  // rows have no movement row, hence the dashes.
  EXPECT_EQ(raw->Query("SELECT account_id, kind, ref, available_delta, committed_delta, "
                       "coalesce(m.table_name, '-'), coalesce(m.stakes, '-') FROM usdc_ledger l "
                       "LEFT JOIN cash_usdc_movements m ON m.ledger_id = l.id WHERE ref LIKE 'h1%' ORDER BY l.id"),
            "acc_0|cash_result|h1|0|-2000000|-|-\n"
            "acc_0|cash_cashout|h1/departed|5000000|-5000000|Table t|\n"
            "acc_1|cash_result|h1|0|2000000|-|-\n");
  // The paid-out position is deleted, and member 1 goes on with 1000 + 200 = 1200 cents.
  EXPECT_EQ(raw->Query("SELECT account_id, cents, departed FROM cash_usdc_positions"), "acc_1|1200|0\n");
  // The record now names the accounts.
  EXPECT_EQ(record.Seats[0].AccountID, "acc_0");
  EXPECT_EQ(record.Seats[1].PlayerID, "account:acc_1");
  // No events: no hand row, an empty checkpoint.
  EXPECT_EQ(raw->Query("SELECT hand_id, table_id, record FROM cash_usdc_hands"), "h1|t|\n");
  EXPECT_EQ(Rows("SELECT count(*) FROM hands"), 0);

  // The same hand again writes nothing.
  const std::string before = testing::CashSnapshot(*raw);
  // Built afresh, because the first settlement filled account ids into the record it was given.
  auto again = CashRecord("h1", "t", {{0, 1000, -200}, {1, 1000, 200}});
  ASSERT_TRUE(store->SettleCashUSDC(&again));
  EXPECT_EQ(testing::CashSnapshot(*raw), before);
  testing::ExpectLedgerInvariants(*raw, "after settlement");
}

// Each record breaks one rule, and two funded seats of 1000 cents give the settlement something it
// could wrongly change.
TEST_F(CashPositions, RefusedSettlementsWriteNothing) {
  ASSERT_TRUE(store->FundCashUSDC("t", AccountID(0), 1000, "t/a/1", true, kTag));
  ASSERT_TRUE(store->FundCashUSDC("t", AccountID(1), 1000, "t/b/1", true, kTag));
  struct Case {
    const char* name;
    history::Record record;
    const base::Error* want;
  };
  // Takes the record by value and returns the changed copy, so a case can spoil one field in place
  // within the list.
  auto usdc = [](history::Record r, auto change) {
    change(r);
    return r;
  };
  // The numbers sit just past each rule: -10 and 11 sum to 1; a stack of 1000 with net 10 must end
  // at 1010, not 1009; a loss of 1001 exceeds a position of 1000. The seven seats include unknown
  // names yet give the record error and not kNoRows, so the seat count is judged before names are
  // looked up. PLAYER0 resolves to member 0 because case is ignored, which makes two seats share
  // one account.
  const std::vector<Case> cases = {
      {"bot seat", CashRecord("h", "t", {{0, 1000, -10}, {1, 1000, 10, true}}), &kInvalidCashSeatResult},
      {"same name twice", CashRecord("h", "t", {{0, 1000, -10}, {0, 1000, 10}}), &kInvalidCashSeatResult},
      {"empty name", usdc(CashRecord("h", "t", {{0, 1000, -10}, {1, 1000, 10}}),
                          [](history::Record& r) { r.Seats[1].Name.clear(); }),
       &kInvalidCashSeatResult},
      {"one account under two names", CashRecord("h", "t", {{0, 1000, -10}, {1, 1000, 10}, {0, 0, 0, false, "PLAYER0"}}),
       &kCashSeatsShareAccount},
      {"not zero-sum", CashRecord("h", "t", {{0, 1000, -10}, {1, 1000, 11}}), &kCashNotZeroSum},
      {"net beside the stacks", usdc(CashRecord("h", "t", {{0, 1000, -10}, {1, 1000, 10}}),
                                     [](history::Record& r) { r.Seats[1].EndingStack = 1009; }),
       &kInvalidCashSeatResult},
      {"stack above the limit", CashRecord("h", "t", {{0, 1000, -10}, {1, 1000000000, 10}}), &kInvalidCashSeatResult},
      {"more lost than funded", CashRecord("h", "t", {{0, 2000, -1001}, {1, 1000, 1001}}),
       &kCashResultExceedsPosition},
      {"seat without a position", CashRecord("h", "t", {{0, 1000, -10}, {2, 1000, 10}}), &kNoRows},
      {"unknown player", CashRecord("h", "t", {{0, 1000, -10}, {1, 1000, 10, false, "nobody"}}), &kNoRows},
      {"play money", usdc(CashRecord("h", "t", {}), [](history::Record& r) { r.Currency = "PLAY"; }),
       &kInvalidCashResult},
      {"tournament", usdc(CashRecord("h", "t", {}), [](history::Record& r) { r.TournamentID = "x"; }),
       &kInvalidCashResult},
      {"raked", usdc(CashRecord("h", "t", {}), [](history::Record& r) { r.RakeBasisPoints = 500; }),
       &kInvalidCashResult},
      {"no table", CashRecord("h", "", {}), &kInvalidCashResult},
      {"seven seats",
       CashRecord("h", "t", {{0, 1, 0}, {1, 1, 0}, {2, 1, 0}, {3, 1, 0}, {0, 1, 0, false, "x"}, {0, 1, 0, false, "y"},
                             {0, 1, 0, false, "z"}}),
       &kInvalidCashResult},
  };
  // One snapshot serves all cases, since none of them may write; a row left behind by one case
  // would also fail the later ones.
  const std::string before = testing::CashSnapshot(*raw);
  // Copied, because settlement takes a pointer to a record it may change and the list is const.
  for (auto c : cases) {
    SCOPED_TRACE(c.name);
    auto got = store->SettleCashUSDC(&c.record);
    ASSERT_FALSE(got);
    EXPECT_TRUE(base::Is(got.error(), *c.want)) << got.error();
    EXPECT_EQ(testing::CashSnapshot(*raw), before);
  }
  // A null record is answered with an error, not dereferenced.
  EXPECT_FALSE(store->SettleCashUSDC(nullptr));
}

// A player who cashed out part of the stack mid-hand is paid the rest when
// the hand settles, also when the hand left that seat level.
TEST_F(CashPositions, LevelHandClosesADepartedPosition) {
  ASSERT_TRUE(store->FundCashUSDC("t", AccountID(0), 1000, "t/a/1", true, kTag));
  ASSERT_TRUE(store->FundCashUSDC("t", AccountID(1), 1000, "t/b/1", true, kTag));
  ASSERT_TRUE(store->FundCashUSDC("t", AccountID(2), 1000, "t/c/1", true, kTag));
  // Leaves 1000 - 960 = 40 cents in a departed position, the stack with which member 0 appears in
  // the hand below.
  ASSERT_TRUE(store->CashOutUSDC("t", AccountID(0), 960, "t/a/c", kTag));
  auto record = CashRecord("h1", "t", {{0, 40, 0}, {1, 1000, -25}, {2, 1000, 25}});
  ASSERT_TRUE(store->SettleCashUSDC(&record));
  EXPECT_EQ(raw->Query("SELECT account_id, cents, departed FROM cash_usdc_positions ORDER BY 1"),
            "acc_1|975|0\nacc_2|1025|0\n");
  // The net of 0 produces no cash_result row, only the payout of the 40 cents, 400,000 units.
  // Settlement must therefore look for departed positions apart from writing results, or this
  // money would stay committed.
  EXPECT_EQ(raw->Query("SELECT kind, ref, available_delta, committed_delta FROM usdc_ledger "
                       "WHERE account_id = 'acc_0' AND kind <> 'deposit' ORDER BY id"),
            "cash_buyin|t/a/1|-10000000|10000000\n"
            "cash_cashout|t/a/c|9600000|-9600000\n"
            "cash_cashout|h1/departed|400000|-400000\n");
  // The seat is free again.
  EXPECT_TRUE(store->FundCashUSDC("t", AccountID(0), 500, "t/a/2", true, kTag));
  testing::ExpectLedgerInvariants(*raw, "after the level hand");
}

// A seat with net 0 may lack a position, while a nonzero net without one is refused with kNoRows.
// Its name is still resolved to an account.
TEST_F(CashPositions, ZeroNetSeatNeedsNoPosition) {
  ASSERT_TRUE(store->FundCashUSDC("t", AccountID(0), 1000, "t/a/1", true, kTag));
  ASSERT_TRUE(store->FundCashUSDC("t", AccountID(1), 1000, "t/b/1", true, kTag));
  // Member 2 has no position; names are looked up ignoring case.
  auto record = CashRecord("h", "t", {{0, 1000, 5}, {1, 1000, -5}, {2, 0, 0, false, "PLAYER2"}});
  ASSERT_TRUE(store->SettleCashUSDC(&record));
  EXPECT_EQ(record.Seats[2].AccountID, AccountID(2));
  EXPECT_EQ(raw->Query("SELECT account_id, cents FROM cash_usdc_positions ORDER BY 1"), "acc_0|1005\nacc_1|995\n");
}

// Follows hands from settlement through a restart-style recovery, with positions at two tables so
// that the order and the shared reference can be seen.
TEST_F(CashPositions, CheckpointIsStoredAndRecovered) {
  ASSERT_TRUE(store->FundCashUSDC("t", AccountID(0), 1000, "t/a/1", true, kTag));
  ASSERT_TRUE(store->FundCashUSDC("t", AccountID(1), 800, "t/b/1", true, kTag));
  ASSERT_TRUE(store->FundCashUSDC("u", AccountID(2), 0 + 300, "u/c/1", true, kTag));
  auto record = testing::CheckpointRecord("h1", "t", {{0, 1000, -100}, {1, 800, 100}});
  // Passing events makes settlement write the hand and its players as well, and keep the record
  // with its replay as a checkpoint until the history is saved.
  ASSERT_TRUE(store->SettleCashUSDC(&record, std::string(R"([{"kind":"start"}])")));
  EXPECT_EQ(raw->Query("SELECT id, table_id, number, variant_id, button, seats, pot, events, settled_at FROM hands"),
            "h1|t|3|nlhe|0|[0,1]|100|[{\"kind\":\"start\"}]|2026-03-01T12:00:30Z\n");
  EXPECT_EQ(raw->Query("SELECT hand_id, seat, account_id FROM hand_players ORDER BY seat"), "h1|0|acc_0\nh1|1|acc_1\n");
  EXPECT_EQ(raw->Query("SELECT json_extract(record, '$.record.seats[1].accountId'), "
                       "json_array_length(record, '$.replay') FROM cash_usdc_hands"),
            "acc_1|2\n");
  // The checkpoint holds the record as settled: seats with their account ids.
  std::string stored = raw->Query("SELECT json_extract(record, '$.record') FROM cash_usdc_hands");
  // Compared with the record after the call, since settlement has added account ids that the one
  // built above did not have.
  EXPECT_EQ(nlohmann::ordered_json::parse(stored), history::ToJson(record));
  EXPECT_EQ(record.Seats[0].PlayerID, "account:acc_0");

  // A second hand whose history was saved normally leaves no checkpoint.
  auto saved = testing::CheckpointRecord("h2", "t", {{0, 900, 0}, {1, 900, 0}});
  ASSERT_TRUE(store->SettleCashUSDC(&saved, std::string("[]")));
  HandRecord hand;
  hand.ID = "h2";
  hand.TableID = "t";
  hand.TextHistory = saved;
  // Saving the history blanks the checkpoint text but keeps the row for the hand.
  ASSERT_TRUE(store->SaveHand(hand));
  EXPECT_EQ(raw->Query("SELECT hand_id, record = '' FROM cash_usdc_hands ORDER BY 1"), "h1|0\nh2|1\n");

  // A position of 0 cents is returned too.
  ASSERT_TRUE(store->FundCashUSDC("u", AccountID(0), 10, "u/a/1", true, kTag));
  // With remove false the position remains at 0 cents, which gives recovery an empty one to close.
  ASSERT_TRUE(store->RefundCashUSDC("u", AccountID(0), 10, "u/a/1", false, kTag));

  // Does two jobs: it returns every open position to its member and turns leftover checkpoints
  // into saved history.
  ASSERT_TRUE(store->RecoverCashUSDC());
  EXPECT_EQ(Rows("SELECT count(*) FROM cash_usdc_positions"), 0);
  // Rows come by table and then by account. 900 cents give 9,000,000 units and 300 give 3,000,000,
  // while the empty position still gets a row with zero deltas. The table id stands in the name
  // column and the stakes are empty.
  EXPECT_EQ(raw->Query("SELECT account_id, available_delta, committed_delta, m.table_name, m.stakes "
                       "FROM usdc_ledger l JOIN cash_usdc_movements m ON m.ledger_id = l.id "
                       "WHERE kind = 'cash_recovery' ORDER BY l.id"),
            "acc_0|9000000|-9000000|t|\nacc_1|9000000|-9000000|t|\nacc_0|0|0|u|\nacc_2|3000000|-3000000|u|\n");
  // One random text for the whole run: ref = text/table.
  EXPECT_EQ(raw->Query("SELECT count(DISTINCT substr(ref, 1, 26)), min(length(ref) - length(table_name)) "
                       "FROM usdc_ledger JOIN cash_usdc_movements ON ledger_id = usdc_ledger.id "
                       "WHERE kind = 'cash_recovery'"),
            "1|27\n");
  EXPECT_EQ(raw->Query("SELECT count(*) FROM cash_usdc_hands WHERE record <> ''"), "0\n");
  // h2 was stored by SaveHand, while h1 can only have come from its checkpoint.
  EXPECT_EQ(raw->Query("SELECT hand_id FROM hand_history_records ORDER BY 1"), "h1\nh2\n");
  auto view = store->ReplayFor(AccountID(0), "t", "h1");
  ASSERT_TRUE(view) << view.error();
  // The stored frames are the hand's (as a viewer sees them).
  ASSERT_EQ(view->Frames.size(), 2u);
  EXPECT_EQ(view->Frames[0].Label, "deal");
  EXPECT_EQ(view->Frames[1].Label, "end");
  // Every member has all of their money available again.
  EXPECT_EQ(raw->Query("SELECT count(*) FROM (SELECT sum(committed_delta) c FROM usdc_ledger GROUP BY account_id) "
                       "WHERE c <> 0"),
            "0\n");
  testing::ExpectLedgerInvariants(*raw, "after recovery");
}

// A file from before the tables of references were noted gains the table
// when opened; its older rows have no table and match on their cents alone.
TEST_F(CashPositions, FileWithoutNotedTablesIsMigrated) {
  ASSERT_TRUE(store->FundCashUSDC("t", AccountID(0), 1000, "t/a/1", true, kTag));
  ASSERT_TRUE(store->CashOutUSDC("t", AccountID(0), 100, "t/a/c", kTag));
  // Closes the store before its table is dropped, so that the next open finds a file lacking it.
  store.reset();
  raw->Exec("DROP TABLE cash_usdc_references");
  auto reopened = Store::Open(path, clock);
  ASSERT_TRUE(reopened) << reopened.error();
  store = std::move(*reopened);
  // Compares the stored schema text literally, so even a change of spacing in the CREATE statement
  // fails here.
  EXPECT_EQ(testing::SqliteCli(path, "SELECT sql FROM sqlite_master WHERE name = 'cash_usdc_references';").out,
            "CREATE TABLE cash_usdc_references (\n  ledger_id INTEGER PRIMARY KEY REFERENCES usdc_ledger(id),\n"
            "  table_id TEXT NOT NULL\n)\n");
  // The table is created empty: the two older ledger rows are not given a table afterwards.
  EXPECT_EQ(Rows("SELECT count(*) FROM cash_usdc_references"), 0);
  const std::string before = testing::CashSnapshot(*raw);
  // Accepted as a repeat although the cash-out was at "t", because the old row names no table and
  // the 100 cents agree. With a noted table the same call gives kCashReferenceReused, as the edge
  // cases show.
  EXPECT_TRUE(store->CashOutUSDC("u", AccountID(0), 100, "t/a/c", kTag));
  auto other = store->CashOutUSDC("t", AccountID(0), 50, "t/a/c", kTag);
  ASSERT_FALSE(other);
  EXPECT_TRUE(base::Is(other.error(), kCashReferenceReused)) << other.error();
  EXPECT_EQ(testing::CashSnapshot(*raw), before);
  // New entries do note their table, so the exact match applies from here on.
  ASSERT_TRUE(store->FundCashUSDC("u", AccountID(0), 300, "u/a/1", true, kTag));
  EXPECT_EQ(raw->Query("SELECT l.kind, l.ref, r.table_id FROM cash_usdc_references r "
                       "JOIN usdc_ledger l ON l.id = r.ledger_id"),
            "cash_buyin|u/a/1|u\n");
  EXPECT_EQ(testing::SqliteCli(path, "PRAGMA foreign_key_check;").out, "");
}

// Recovery is all or nothing: one unusable checkpoint also keeps the positions from being paid
// back.
TEST_F(CashPositions, RecoveryRefusesACheckpointWithoutRecord) {
  // The JSON has a replay but no record. The values go by column order, so a change to the table's
  // columns must be followed here.
  raw->Exec("INSERT INTO cash_usdc_hands VALUES ('h9', 't', '{\"replay\":[]}', '2026-01-01T00:00:00Z')");
  ASSERT_TRUE(store->FundCashUSDC("t", AccountID(0), 10, "t/a/1", true, kTag));
  auto got = store->RecoverCashUSDC();
  ASSERT_FALSE(got);
  EXPECT_TRUE(base::Is(got.error(), kInvalidCashCheckpoint));
  EXPECT_EQ(Rows("SELECT count(*) FROM cash_usdc_positions"), 1);
  EXPECT_EQ(Rows("SELECT count(*) FROM usdc_ledger WHERE kind = 'cash_recovery'"), 0);
}

TEST_F(CashPositions, AvailableCents) {
  // 15,999 units are 1.5999 cents and count as 1: part of a cent is rounded down.
  testing::Deposit(*raw, AccountID(3), 15999, "137:x");
  EXPECT_EQ(*store->CashAvailableCents(AccountID(3)), 1);
  EXPECT_EQ(*store->CashAvailableCents(AccountID(0)), kMaxCashCents);  // capped
  // An unknown account has 0 cents and is not an error, unlike in the top-up below.
  EXPECT_EQ(*store->CashAvailableCents("nobody"), 0);
  // Leaves 15,999 - 16,000 = -1 unit. Integer division by 10,000 would turn that into 0, so the
  // sign has to be checked on the units.
  testing::Deposit(*raw, AccountID(3), -16000, "137:y");
  auto negative = store->CashAvailableCents(AccountID(3));
  ASSERT_FALSE(negative);
  EXPECT_TRUE(base::Is(negative.error(), kInvalidRealMoneyBalance));
}

// The saved preferences aim at 100 big blinds once the stack is below 80. With a big blind of 2
// that is a target of 200 and a threshold of 160, so a stack of 150 is topped up and one of 160 is
// not.
TEST_F(CashPositions, AutomaticTopUp) {
  testing::Deposit(*raw, AccountID(3), 60 * 10000, "137:x");
  // Member 1 is left out on purpose for the case without saved preferences.
  for (int i : {0, 3}) {
    raw->Exec("INSERT INTO account_buyin_preferences VALUES ('" + AccountID(i) + "', 100, 1, 80, 100)");
  }
  ASSERT_TRUE(store->FundCashUSDC("t", AccountID(0), 150, "t/a/1", true, kTag));
  // Leaves member 3 with 59 of 60 cents, too little for the 99 needed to go from 1 to 100.
  ASSERT_TRUE(store->FundCashUSDC("t", AccountID(3), 1, "t/d/1", true, kTag));
  struct Case {
    const char* name;
    int member;
    // want is the stack after the top-up, not the amount added; 0 means no top-up. The stack comes
    // from the caller and stays 150 even as the position grows from case to case.
    int64_t stack, bigBlind, minBuyIn, maxBuyIn, want;
  };
  const std::vector<Case> cases = {
      {"tops up to the target", 0, 150, 2, 80, 400, 200},
      {"lowered to the maximum", 0, 150, 2, 80, 180, 180},
      {"raised to the minimum", 0, 150, 2, 300, 400, 300},
      {"not below the threshold", 0, 160, 2, 80, 400, 0},
      {"big blind above 100,000 cents", 0, 150, 100001, 0, 1000000000, 0},
      {"big blind 0", 0, 150, 0, 80, 400, 0},
      {"cannot afford it", 3, 1, 1, 80, 400, 0},
      {"no saved preferences", 1, 1, 2, 80, 400, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string before = testing::CashSnapshot(*raw);
    // Takes the account's name, where the other funding calls take its id.
    auto got = store->FundCashAutoTopUp(testing::AccountName(c.member), "t", c.stack, c.bigBlind, c.minBuyIn,
                                        c.maxBuyIn, kTag);
    ASSERT_TRUE(got) << got.error();
    EXPECT_EQ(*got, c.want);
    // Declining is a success with value 0, so the snapshot has to show that no money moved.
    if (c.want == 0) {
      EXPECT_EQ(testing::CashSnapshot(*raw), before);
    }
  }
  // Three top-ups of member 0: 50, 30 and 150 cents.
  EXPECT_EQ(raw->Query("SELECT group_concat(c, ',') FROM (SELECT -available_delta / 10000 AS c FROM usdc_ledger "
                       "WHERE account_id = 'acc_0' AND kind = 'cash_buyin' AND ref LIKE 't/auto/%' ORDER BY id)"),
            "50,30,150\n");
  // The first buy-in of 150 plus 50, 30 and 150 gives 380.
  EXPECT_EQ(raw->Query("SELECT cents FROM cash_usdc_positions WHERE account_id = 'acc_0'"), "380\n");
  auto unknown = store->FundCashAutoTopUp("nobody", "t", 1, 2, 80, 400, kTag);
  ASSERT_FALSE(unknown);
  EXPECT_TRUE(base::Is(unknown.error(), kNoRows));
  // A threshold of 200 is refused with an error rather than treated as no top-up, even though a
  // stack of 1 is far below it.
  raw->Exec("UPDATE account_buyin_preferences SET below_bb = 200 WHERE account_id = 'acc_0'");
  EXPECT_FALSE(store->FundCashAutoTopUp(testing::AccountName(0), "t", 1, 2, 80, 400, kTag));
}

}  // namespace
}  // namespace cardora::store
