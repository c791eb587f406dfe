/*
 * Drives CashMoney and its desks over a real store in a temporary file, with a ledger in between
 * that can be told to fail the next calls. A test arms that ledger, makes buy-ins, cash-outs,
 * refunds or returns of saved seats, and then runs the retries. Balances and ledger rows are read
 * past the failing ledger, so they show what was really booked. Failed real-money cash-outs stay
 * with their desk and are settled by retryCashReturns, while the other failed credits gather in
 * the shared CashMoney and need retryPendingCredits, so a full pass calls both.
 */
#include "floor/cash_money.h"

#include <memory>
#include <set>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "base/pcg.h"
#include "floor/flaky_ledger_test_util.h"
#include "store/store.h"
#include "store/usdc_test_util.h"

namespace cardora::floor {
namespace {

using store::testing::AccountID;

class CashMoneyTest : public ::testing::Test {
 protected:
  // Seeds through the store and the raw connection, not through the failing ledger, so each
  // account starts with 10000 chips and 100000 available cents. USDC has six decimals, so a cent
  // is 10000 units and 10000 * 100000 units make $1,000. A fatal assertion here keeps the test
  // body from running on a half-built fixture.
  void SetUp() override {
    path = dir.File("club.db");
    auto opened = store::Store::Open(path);
    ASSERT_TRUE(opened) << opened.error();
    db = std::move(*opened);
    raw = std::make_unique<store::testing::RawDB>(path);
    store::testing::AddAccounts(*raw, 4);
    for (int i = 0; i < 4; ++i) {
      store::testing::Deposit(*raw, AccountID(i), 10000 * 100000, fmt::format("137:seed{}", i));  // $1,000
      ASSERT_TRUE(db->Adjust(AccountID(i), 10000, "grant", fmt::format("seed{}", i)));
    }
    ledger = storeCashLedger(*db);
    flaky = std::make_unique<FlakyLedger>(*ledger);
    money = std::make_unique<CashMoney>(*flaky, [this](const std::string& line) { logs.push_back(line); });
  }
  int64_t rows(const std::string& sql) { return raw->Int(sql); }
  // Reads the store directly, so a balance check can't use up an armed failure. It dereferences
  // the result, so it is only for accounts that SetUp created.
  int64_t chips(int i) { return *db->Balance(AccountID(i)); }
  int64_t cents(int i) { return *db->CashAvailableCents(AccountID(i)); }

  // The order matters: money refers to flaky, flaky to ledger and ledger to db, and members are
  // destroyed in reverse, so each goes before what it uses. The directory goes last, after the
  // connections to the file in it are closed.
  store::testing::TempDir dir;
  std::string path;
  std::unique_ptr<store::Store> db;
  std::unique_ptr<store::testing::RawDB> raw;
  std::unique_ptr<CashLedger> ledger;
  std::unique_ptr<FlakyLedger> flaky;
  std::unique_ptr<CashMoney> money;
  std::vector<std::string> logs;
  const store::LedgerTable label{"Outback", "$0.01/$0.02"};
};

TEST_F(CashMoneyTest, RealCashOutKeepsOneReferenceUntilTheNextSeat) {
  CashDesk desk(*money, "real-mercury-i", true, label);
  ASSERT_TRUE(desk.fundCash(AccountID(0), 500, "real-mercury-i/acc_0/1", true));
  // Both failures are spent by the two cash-outs below, so the later retry reaches a healthy
  // store.
  flaky->failures = 2;
  EXPECT_FALSE(desk.cashOut(AccountID(0), 500));
  EXPECT_FALSE(desk.cashOut(AccountID(0), 500));
  const std::string first = *desk.cashRef(AccountID(0));
  EXPECT_TRUE(first.starts_with("real-mercury-i/acc_0/"));
  EXPECT_EQ(first.size(), std::string("real-mercury-i/acc_0/").size() + 26);

  // While the cash-out is pending a new seat is held, a top-up is not.
  auto held = desk.fundCash(AccountID(0), 100, "real-mercury-i/acc_0/2", true);
  ASSERT_FALSE(held);
  EXPECT_EQ(held.error().message(), kCashOutStillSettling);
  // The amount is still 500, not 1000: the second failed cash-out is the same debt, not another
  // one.
  EXPECT_EQ(desk.cashReturns().at(AccountID(0)), 500);

  desk.retryCashReturns();
  EXPECT_FALSE(desk.hasCashReturns());
  EXPECT_EQ(cents(0), 100000);
  std::set<std::string> cashOutRefs;
  for (const std::string& r : flaky->refs) {
    // Separates cash-outs from buy-ins by length: a buy-in reference such as
    // "real-mercury-i/acc_0/1" has 22 characters, a cash-out reference 21 + 26 = 47.
    if (r.starts_with("real-mercury-i/acc_0/") && r.size() > 25) cashOutRefs.insert(r);
  }
  EXPECT_EQ(cashOutRefs, std::set<std::string>{first});

  // A new seat draws a fresh reference for its cash-out.
  ASSERT_TRUE(desk.fundCash(AccountID(0), 300, "real-mercury-i/acc_0/3", true));
  EXPECT_FALSE(desk.cashRef(AccountID(0)).has_value());
  ASSERT_TRUE(desk.cashOut(AccountID(0), 300));
  EXPECT_NE(*desk.cashRef(AccountID(0)), first);
  EXPECT_EQ(cents(0), 100000);
  // One row for the 500 and one for the 300; the three attempts at the first cash-out left a
  // single row.
  EXPECT_EQ(rows("SELECT COUNT(*) FROM usdc_ledger WHERE kind = 'cash_cashout'"), 2);
}

TEST_F(CashMoneyTest, TopUpPassesThePendingCashOutHold) {
  CashDesk desk(*money, "real-mercury-i", true, label);
  ASSERT_TRUE(desk.fundCash(AccountID(1), 500, "r/1", true));
  ASSERT_TRUE(desk.cashOut(AccountID(1), 200));  // part of it: the seat stays funded
  ASSERT_TRUE(desk.fundCash(AccountID(2), 500, "r/2", true));
  flaky->failures = 1;
  EXPECT_FALSE(desk.cashOut(AccountID(2), 100));
  EXPECT_TRUE(desk.fundCash(AccountID(2), 50, "r/3", false)) << "a top-up is not held";
}

// A store that books each credit and then loses its answer: the retries
// book nothing twice.
TEST_F(CashMoneyTest, LostAnswersBookNothingTwice) {
  CashDesk real(*money, "real-mercury-i", true, label);
  CashDesk play(*money, "mercury-i", false, label);
  ASSERT_TRUE(real.fundCash(AccountID(0), 400, "real-mercury-i/acc_0/1", true));
  ASSERT_TRUE(real.fundCash(AccountID(1), 400, "real-mercury-i/acc_1/1", true));
  ASSERT_TRUE(play.fundCash(AccountID(2), 600, "mercury-i/acc_2/1", true));
  ASSERT_TRUE(play.fundCash(AccountID(3), 600, "mercury-i/acc_3/1", true));

  // From here a failing call commits first and then reports an error, so each caller believes that
  // money is still owed which has in fact been paid.
  flaky->afterCommit = true;
  flaky->failures = 5;
  EXPECT_FALSE(real.cashOut(AccountID(0), 400));
  EXPECT_FALSE(real.refundCash(AccountID(1), 400, "real-mercury-i/acc_1/1", true));
  EXPECT_FALSE(play.cashOut(AccountID(2), 600));
  EXPECT_FALSE(play.refundCash(AccountID(3), 600, "mercury-i/acc_3/1", false));
  money->cashOutOrphan("mercury-ii", 3, AccountID(3), 250, "mercury-ii/acc_3/1");
  ASSERT_EQ(flaky->failures, 0);
  // Five calls failed but four credits are pending: the real-money cash-out is recorded in its
  // desk instead.
  EXPECT_EQ(money->pendingCredits().size(), 4u);

  for (int pass = 0; pass < 3; ++pass) {
    real.retryCashReturns();
    money->retryPendingCredits();
  }
  EXPECT_FALSE(real.hasCashReturns());
  EXPECT_TRUE(money->pendingCredits().empty());
  EXPECT_EQ(cents(0), 100000);
  EXPECT_EQ(cents(1), 100000);
  EXPECT_EQ(chips(2), 10000);
  // The 600 went out and came back, and the orphan's 250 come on top because no buy-in in this
  // test took them from the balance.
  EXPECT_EQ(chips(3), 10000 + 250);
  EXPECT_EQ(rows("SELECT COUNT(*) FROM usdc_ledger WHERE kind IN ('cash_cashout', 'cash_refund')"), 2);
  EXPECT_EQ(rows("SELECT COUNT(*) FROM ledger WHERE kind IN ('cashout', 'refund')"), 3);
  EXPECT_EQ(rows("SELECT COUNT(*) FROM cash_usdc_positions"), 0);
}

// Seats of random stacks leave while the store fails for a few passes; once
// it is healthy every credit lands once and chips at tables plus balances
// never change.
TEST_F(CashMoneyTest, PendingCreditsLandOnceTheStoreHeals) {
  // Fixed seeds give the same draws on every run, so a failure can be reproduced.
  base::Pcg rng(7, 11);
  CashDesk real(*money, "real-venus-i", true, label);
  CashDesk play(*money, "venus-i", false, label);
  const int64_t playTotal = chips(0) + chips(1) + chips(2) + chips(3);
  const int64_t realTotal = cents(0) + cents(1) + cents(2) + cents(3);
  int64_t atPlay = 0;
  int64_t atReal = 0;
  for (int round = 0; round < 12; ++round) {
    int member = int(rng.Below(4));
    // At most 449 a round, so twelve rounds take no more than 5388 even if nothing comes back. No
    // buy-in can fail for lack of funds, which leaves the hold on new real-money seats as the
    // reason to skip a round.
    int64_t stack = 50 + int64_t(rng.Below(400));
    std::string ref = fmt::format("seat/{}/{}", round, member);
    bool realSeat = rng.Below(2) == 0;
    CashDesk& desk = realSeat ? real : play;
    if (!desk.fundCash(AccountID(member), stack, ref, true)) continue;  // a held member sits nowhere
    (realSeat ? atReal : atPlay) += stack;
    flaky->failures = int(rng.Below(2));
    flaky->afterCommit = rng.Below(2) == 0;
    bool refund = rng.Below(3) == 0;
    auto done = refund ? desk.refundCash(AccountID(member), stack, ref, true) : desk.cashOut(AccountID(member), stack);
    flaky->failures = 0;
    (realSeat ? atReal : atPlay) -= stack;
    (void)done;  // a failed credit is owed: balances never exceed the total
    int64_t nowPlay = chips(0) + chips(1) + chips(2) + chips(3);
    int64_t nowReal = cents(0) + cents(1) + cents(2) + cents(3);
    // Not an equality, because a credit refused before its commit is in neither sum: a refused 200
    // leaves the total 200 short until a retry. A sum above the total would mean that something
    // was paid twice.
    EXPECT_LE(nowPlay + atPlay, playTotal);
    EXPECT_LE(nowReal + atReal, realTotal);
  }
  // No failure is armed any more, so one pass should settle everything; the further passes check
  // that repeating it pays nothing again.
  for (int pass = 0; pass < 3; ++pass) {
    real.retryCashReturns();
    money->retryPendingCredits();
  }
  EXPECT_TRUE(money->pendingCredits().empty());
  EXPECT_FALSE(real.hasCashReturns());
  EXPECT_EQ(chips(0) + chips(1) + chips(2) + chips(3), playTotal);
  EXPECT_EQ(cents(0) + cents(1) + cents(2) + cents(3), realTotal);
  EXPECT_EQ(rows("SELECT COUNT(*) FROM cash_usdc_positions"), 0);
}

TEST_F(CashMoneyTest, OrphanReturnsAndFailureLines) {
  money->cashOutOrphan("mercury-i", 2, AccountID(1), 300, "mercury-i/acc_1/7");
  EXPECT_EQ(chips(1), 10300);
  money->cashOutOrphan("mercury-i", 2, AccountID(1), 300, "mercury-i/acc_1/7");  // the same saved seat again
  EXPECT_EQ(chips(1), 10300);
  // Found booked: said as paid before, not as a loss.
  EXPECT_EQ(logs, (std::vector<std::string>{
                      "seat mercury-i/2: 300 chips were returned to acc_1 before, reference "
                      "orphan/mercury-i/2/acc_1/mercury-i/acc_1/7; not paid again"}));
  EXPECT_TRUE(money->pendingCredits().empty());
  logs.clear();
  // The seating itself contains slashes, so the reference holds the table and account twice.
  EXPECT_EQ(rows("SELECT COUNT(*) FROM ledger WHERE ref = 'orphan/mercury-i/2/acc_1/mercury-i/acc_1/7' AND kind = 'cashout'"), 1);
  // Another seating with the same table, seat, account and stack is paid too.
  money->cashOutOrphan("mercury-i", 2, AccountID(1), 300, "mercury-i/acc_1/8");
  EXPECT_EQ(chips(1), 10600);
  EXPECT_TRUE(logs.empty());

  // One failure is for the return itself and one for the first retry; writing the credit to the
  // file uses up neither.
  flaky->failures = 2;
  money->cashOutOrphan("mercury-i", 4, AccountID(2), 80, "s4");
  // Kept in the file, with the attempt's error.
  EXPECT_EQ(rows("SELECT COUNT(*) FROM pending_credits WHERE account_id = 'acc_2' AND amount = 80"), 1);
  money->retryPendingCredits();
  // The first two lines come from the one failed return, first from the credit and then from the
  // seat, and the third from the failed retry.
  ASSERT_EQ(logs.size(), 3u);
  EXPECT_EQ(logs[0], "pending credit: cashout 80 chips to acc_2, reference orphan/mercury-i/4/acc_2/s4: "
                     "store: disk I/O error");
  EXPECT_EQ(logs[1], "seat mercury-i/4: could not return 80 chips to acc_2: store: disk I/O error");
  EXPECT_EQ(logs[2], "pending credit acc_2/orphan/mercury-i/4/acc_2/s4: store: disk I/O error");
  // Reads 1 although two calls failed: the row was written after the first attempt, and the failed
  // retry is what it shows.
  EXPECT_EQ(rows("SELECT attempts FROM pending_credits WHERE account_id = 'acc_2'"), 1);
  money->retryPendingCredits();
  EXPECT_EQ(chips(2), 10080);

  CashDesk real(*money, "real-mercury-i", true, label);
  ASSERT_TRUE(real.fundCash(AccountID(3), 100, "r/9", true));
  // Spent by the cash-out and the first retry, so the second retry pays and clears the record.
  flaky->failures = 2;
  EXPECT_FALSE(real.cashOut(AccountID(3), 100));
  real.retryCashReturns();
  EXPECT_EQ(logs.back(), "cash-out retry real-mercury-i/acc_3: store: disk I/O error");
  real.retryCashReturns();
  EXPECT_FALSE(real.hasCashReturns());
}

TEST_F(CashMoneyTest, BalancesAndRefusals) {
  CashDesk real(*money, "real-mercury-i", true, label);
  CashDesk play(*money, "mercury-i", false, label);
  EXPECT_EQ(*real.cashBalance(AccountID(0)), 100000);
  EXPECT_EQ(*play.cashBalance(AccountID(0)), 10000);
  EXPECT_EQ(*play.fundCash(AccountID(0), 2500, "mercury-i/acc_0/1", true), 7500);
  auto broke = play.fundCash(AccountID(0), 1000000, "mercury-i/acc_0/2", true);
  ASSERT_FALSE(broke);
  EXPECT_EQ(broke.error().message(), "account: not enough chips");
  // Two play cash-outs of equal amounts both book.
  ASSERT_TRUE(play.cashOut(AccountID(0), 1000));
  // Same account, table and amount as the line before. It books only because each play-money
  // cash-out draws a fresh reference; with a shared one the store would refuse it as a repeat.
  ASSERT_TRUE(play.cashOut(AccountID(0), 1000));
  // 10000 - 2500 + 1000 + 1000; the refused buy-in took nothing.
  EXPECT_EQ(chips(0), 9500);
  // The join also checks that both rows carry the desk's table label.
  EXPECT_EQ(rows("SELECT COUNT(*) FROM ledger JOIN ledger_tables ON ledger_id = ledger.id WHERE kind = 'cashout' AND table_name = 'Outback'"), 2);
}

}  // namespace
}  // namespace cardora::floor
