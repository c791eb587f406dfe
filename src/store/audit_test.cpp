/*
 * Checks the audit totals and the treasury movement list against a real database file. Each test
 * writes rows through a second, raw connection, which lets it create states such as negative
 * balances directly, and then reads them back through the store. The store has to open the file
 * before the raw connection inserts anything, since the tables must exist by then. Row IDs,
 * amounts and block numbers are chosen so that a row counted by mistake would change an expected
 * value.
 */
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "base/json.h"
#include "store/store.h"
#include "store/test_util.h"

namespace cardora::store {
namespace {

using testing::RawDB;
using testing::TempDir;

// Both are written in lower case, the form the audit turns its argument into before it looks rows
// up. Rows under the second address must never show in results for the first.
const std::string kTreasury = "0x" + std::string(39, '1') + "a";
const std::string kOtherTreasury = "0x" + std::string(39, '9') + "a";

// Gives each test a new database with two accounts and no money rows. The helpers write straight
// to the tables, and an empty account name becomes NULL, which stands for a row that no member
// owns.
class AuditTest : public ::testing::Test {
 protected:
  void SetUp() override {
    file_ = dir_.File("club.db");
    auto opened = Store::Open(file_);
    // A fatal failure here leaves SetUp at once and the test body is not run, so no test goes on
    // with an empty store_.
    ASSERT_TRUE(opened.has_value()) << opened.error();
    store_ = std::move(*opened);
    raw_ = std::make_unique<RawDB>(file_);
    raw_->Exec(
        "INSERT INTO accounts(id, name, email, salt, hash, iterations, created_at) VALUES "
        "('acc_a', 'Ann', 'ann@example.com', '', '', 1, '2026-01-01T00:00:00Z'),"
        "('acc_b', 'Bob', 'bob@example.com', '', '', 1, '2026-01-01T00:00:00Z')");
  }

  // Writes one ledger row with the given deltas. The kind is always 'deposit', whatever the signs,
  // since the audit sums only the deltas; the counter gives every row its own ref.
  void post(const std::string& account, int64_t available, int64_t committed, int64_t reserved) {
    raw_->Exec(fmt::format(
        "INSERT INTO usdc_ledger(account_id, available_delta, committed_delta, reserved_delta, kind, ref, "
        "created_at) VALUES ('{}', {}, {}, {}, 'deposit', 'r{}', '2026-01-01T00:00:00Z')",
        account, available, committed, reserved, ++refs_));
  }

  // A withdrawal row in a state, paid ones with their final block.
  void withdrawal(const std::string& id, const std::string& account, const std::string& state, int64_t amount,
                  int64_t finalBlock, const std::string& updatedAt) {
    // The ID also serves as request key and as the tail of the signer, which keeps these values
    // distinct from row to row.
    raw_->Exec(fmt::format(
        "INSERT INTO usdc_withdrawals(id, account_id, request_key, treasury, signer, recipient, amount, state, "
        "final_block, created_at, updated_at) VALUES ('{0}', {1}, '{0}', '{2}', '0xs' || '{0}', '0xr', {3}, '{4}', {5}, "
        "'{6}', '{6}')",
        id, account.empty() ? "NULL" : "'" + account + "'", kTreasury, amount, state, finalBlock, updatedAt));
  }

  // Each deposit is on chain 137 and worth 2500000 units, the amount the movement tests expect.
  // The treasury can be changed to place a row outside the audited address.
  void deposit(const std::string& hash, int logIndex, const std::string& account, const std::string& status,
               int64_t blockNumber, const std::string& at, const std::string& treasury = kTreasury) {
    raw_->Exec(fmt::format(
        "INSERT INTO usdc_deposits(chain_id, treasury, transaction_hash, log_index, block_number, block_hash, "
        "reference, payer, amount_units, account_id, status, recorded_at) VALUES "
        "(137, '{}', '{}', {}, {}, '0xb', 'ref', '0xp', '2500000', {}, '{}', '{}')",
        treasury, hash, logIndex, blockNumber, account.empty() ? "NULL" : "'" + account + "'", status, at));
  }

  // The committed delta is always 0. Rows are numbered from 1 in the order of these calls, so the
  // third call in a test is the movement "club:3".
  void club(const std::string& kind, const std::string& ref, int64_t available, int64_t reserved,
            const std::string& at) {
    raw_->Exec(fmt::format(
        "INSERT INTO treasury_club_ledger(treasury, available_delta, committed_delta, reserved_delta, kind, ref, "
        "actor, created_at) VALUES ('{}', {}, 0, {}, '{}', '{}', 'x', '{}')",
        kTreasury, available, reserved, kind, ref, at));
  }

  base::Result<BalanceAuditTotals> totals() { return store_->BalanceAuditTotals(Context(), kTreasury); }
  // On an error the failure is recorded and an empty list returned, so the calling test carries on
  // instead of reading a missing value.
  std::vector<AdminTreasuryMovement> movements() {
    auto got = store_->AdminTreasuryMovements(Context(), kTreasury);
    EXPECT_TRUE(got.has_value()) << got.error();
    return got.value_or(std::vector<AdminTreasuryMovement>{});
  }

  // Declared first and so destroyed last, after the store and the raw connection that use the file
  // inside it.
  TempDir dir_;
  std::string file_;
  std::unique_ptr<Store> store_;
  std::unique_ptr<RawDB> raw_;
  int refs_ = 0;
};

// The two accounts from SetUp have no ledger rows, so even the account count is 0. The missing
// scan row must read as block 0 and not as an error, and the text comparison also fixes the order
// of the JSON keys.
TEST_F(AuditTest, EmptyDatabaseGivesZeroes) {
  auto t = totals();
  ASSERT_TRUE(t.has_value()) << t.error();
  EXPECT_EQ(*t, BalanceAuditTotals{});
  EXPECT_EQ(base::DumpJSON(ToJson(*t)),
            R"({"clubTotalUnits":"0","clubAvailableUnits":0,"clubCommittedUnits":0,"clubReservedUnits":0,)"
            R"("guaranteeUnits":0,"availableUnits":"0","committedUnits":"0","reservedUnits":"0","totalUnits":"0",)"
            R"("accounts":0,"ledgerId":0,"nextBlock":0,"latestPaymentBlock":0,"uncreditedDeposits":0,)"
            R"("pendingWithdrawals":0})");
}

TEST_F(AuditTest, MemberTotalsPassSixtyFourBitsExactly) {
  const int64_t big = INT64_MAX - 5;
  post("acc_a", big, 0, 0);
  // big - 10 + 3 + 7 is big again, which is INT64_MAX - 5, so the account passes the consistency
  // check while the sum over both accounts leaves the 64-bit range.
  post("acc_b", big - 10, 3, 7);  // the three together still fit
  auto t = totals();
  ASSERT_TRUE(t.has_value()) << t.error();
  EXPECT_EQ(t->Available, "18446744073709551594");  // 2 * (2^63 - 1) - 10 - 10
  EXPECT_EQ(t->Committed, "3");
  EXPECT_EQ(t->Reserved, "7");
  // The two sums above plus 3 and 7: ...594 + 10 = ...604, which is 12 below 2^64.
  EXPECT_EQ(t->Total, "18446744073709551604");
  EXPECT_EQ(t->Accounts, 2);
  EXPECT_EQ(t->LedgerID, 2);
}

// The first account is sound in every case, so a check on the overall sums alone would miss the -1
// cases: 100 - 1 is still 99.
TEST_F(AuditTest, InconsistentMemberFailsTheCall) {
  struct Case {
    const char* name;
    int64_t available, committed, reserved;
  };
  // In the last case no bucket is negative; only INT64_MAX + 1 taken together does not fit.
  const Case cases[] = {
      {"available -1", -1, 0, 0},
      {"reserved -1", 5, 0, -1},
      {"three together past 64 bits", INT64_MAX, 1, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Clears the rows of the case before, so that each case fails by its own numbers.
    raw_->Exec("DELETE FROM usdc_ledger");
    post("acc_a", 100, 0, 0);
    post("acc_b", c.available, c.committed, c.reserved);
    auto t = totals();
    ASSERT_FALSE(t.has_value());
    EXPECT_TRUE(base::Is(t.error(), kInconsistentAccountLiabilities)) << t.error();
  }
}

TEST_F(AuditTest, ChainFactsCountOnlyTheirStates) {
  raw_->Exec(fmt::format(
      "INSERT INTO usdc_deposit_scans(chain_id, treasury, start_block, next_block, previous_hash) VALUES "
      "(137, '{}', 10, 900, '0xh'), (1, '{}', 10, 5000, '0xh')",
      kTreasury, kTreasury));
  deposit("0xd1", 0, "acc_a", "credited", 700, "2026-03-01T12:00:00Z");
  deposit("0xd2", 0, "acc_a", "pending", 650, "2026-03-01T12:00:01Z");
  deposit("0xd3", 0, "", "unmatched", 640, "2026-03-01T12:00:02Z");
  // Belongs to the other treasury: if it were counted, there would be three uncredited deposits
  // and a latest block of 9999.
  deposit("0xd4", 0, "acc_a", "pending", 9999, "2026-03-01T12:00:03Z", kOtherTreasury);
  withdrawal("0xw1", "acc_a", "queued", 5, 0, "2026-03-01T12:00:00Z");
  withdrawal("0xw2", "acc_b", "prepared", 5, 0, "2026-03-01T12:00:00Z");
  withdrawal("0xw3", "", "signed", 5, 0, "2026-03-01T12:00:00Z");
  // Carries the highest block of this treasury's rows, yet must not raise the payment block
  // because it was never paid.
  withdrawal("0xw4", "", "cancelled", 5, 5000, "2026-03-01T12:00:00Z");
  auto t = totals();
  ASSERT_TRUE(t.has_value()) << t.error();
  // The scan row of chain 1 holds 5000 and has to be ignored.
  EXPECT_EQ(t->NextBlock, 900u);
  EXPECT_EQ(t->Uncredited, 2);
  EXPECT_EQ(t->PendingWithdrawals, 2);  // the queued one is not on its way out yet
  EXPECT_EQ(t->LatestPaymentBlock, 700u);

  // Moving the queued withdrawal on to 'prepared' adds it to the two already counted.
  raw_->Exec("UPDATE usdc_withdrawals SET state = 'prepared' WHERE id = '0xw1'");
  EXPECT_EQ(totals()->PendingWithdrawals, 3);
}

// Follows one club withdrawal that is paid and one that is cancelled. Available goes 1000 - 300 -
// 100 + 100 = 700, and reserved goes 300 - 300 + 100 - 100 = 0.
TEST_F(AuditTest, PaidClubWithdrawalRaisesPaymentBlockAndIsListed) {
  club("club_deposit", "funding:0xa", 1000, 0, "2026-03-01T11:00:00Z");
  club("club_withdrawal_reserved", "club:1", -300, 300, "2026-03-01T11:10:00Z");
  club("club_withdrawal", "0xc1:paid", 0, -300, "2026-03-01T11:20:00Z");
  withdrawal("0xc1", "", "paid", 300, 4242, "2026-03-01T11:20:00Z");
  club("club_withdrawal_reserved", "club:2", -100, 100, "2026-03-01T11:30:00Z");
  club("club_withdrawal_cancelled", "0xc2:cancelled", 100, -100, "2026-03-01T11:40:00Z");
  withdrawal("0xc2", "", "cancelled", 100, 5000, "2026-03-01T11:40:00Z");
  raw_->Exec(fmt::format(
      "INSERT INTO treasury_club_receipts(treasury, tx_hash, block_number, amount, payer) VALUES "
      "('{}', '0xa', 4000, 1000, '0xp')",
      kTreasury));

  auto t = totals();
  ASSERT_TRUE(t.has_value()) << t.error();
  // The paid withdrawal's 4242 beats the receipt's 4000, while the cancelled one's 5000 is left
  // out.
  EXPECT_EQ(t->LatestPaymentBlock, 4242u);
  EXPECT_EQ(t->ClubAvailable, 700);
  EXPECT_EQ(t->ClubReserved, 0);
  EXPECT_EQ(t->ClubTotal, "700");

  // Only ledger rows 3 and 1 are listed. The paid withdrawal row has no account and so does not
  // appear a second time under its own ID.
  const std::vector<AdminTreasuryMovement> want = {
      {"club:3", "Club funds", "withdraw", "300", "2026-03-01T11:20:00Z"},
      {"club:1", "Club funds", "deposit", "1000", "2026-03-01T11:00:00Z"},
  };
  EXPECT_EQ(movements(), want);

  // Takes the club's available funds from 700 to -100, which must fail the whole audit.
  club("club_adjustment", "fix", -800, 0, "2026-03-01T12:00:00Z");
  auto broken = totals();
  ASSERT_FALSE(broken.has_value());
  EXPECT_TRUE(base::Is(broken.error(), kInconsistentClubFunds)) << broken.error();
}

// Of the seconds 0 to 14 the list keeps 14 down to 5. Even numbers have no account, so the newest
// entry has an empty username and the next one, number 13, shows Ann.
TEST_F(AuditTest, MovementsKeepTheTenNewest) {
  for (int i = 0; i < 15; ++i) {
    deposit(fmt::format("0x{:02}", i), 0, i % 2 ? "acc_a" : "", "credited", 100 + i,
            fmt::format("2026-03-01T12:00:{:02}Z", i));
  }
  auto got = movements();
  ASSERT_EQ(got.size(), 10u);
  EXPECT_EQ(got.front(), (AdminTreasuryMovement{"deposit:0x14:0", "", "deposit", "2500000", "2026-03-01T12:00:14Z"}));
  EXPECT_EQ(got.back().ID, "deposit:0x05:0");
  EXPECT_EQ(got[1].Username, "Ann");
}

TEST_F(AuditTest, MovementsSortByTimeWithoutItsZ) {
  // As plain text "12:00:00Z" sorts after "12:00:00.5Z"; without the "Z" the
  // half second is newer.
  deposit("0xd1", 0, "acc_a", "credited", 1, "2026-03-01T12:00:00Z");
  withdrawal("0xw1", "acc_b", "paid", 7000000, 2, "2026-03-01T12:00:00.5Z");
  // The newest row of all, but a cancelled withdrawal is not a movement and must be missing below.
  withdrawal("0xw2", "acc_b", "cancelled", 1, 3, "2026-03-01T12:00:01Z");
  club("club_deposit", "funding:0xb", 50, 0, "2026-03-01T12:00:00Z");
  const std::vector<AdminTreasuryMovement> want = {
      {"withdraw:0xw1", "Bob", "withdraw", "7000000", "2026-03-01T12:00:00.5Z"},
      {"deposit:0xd1:0", "Ann", "deposit", "2500000", "2026-03-01T12:00:00Z"},  // ties: ID descending
      {"club:1", "Club funds", "deposit", "50", "2026-03-01T12:00:00Z"},
  };
  EXPECT_EQ(movements(), want);
  EXPECT_EQ(base::DumpJSON(ToJson(want[0])),
            R"({"id":"withdraw:0xw1","username":"Bob","kind":"withdraw","amountUnits":"7000000",)"
            R"("createdAt":"2026-03-01T12:00:00.5Z"})");
  // An empty treasury is answered with success and no entries.
  auto empty = store_->AdminTreasuryMovements(Context(), "");
  ASSERT_TRUE(empty.has_value());
  EXPECT_TRUE(empty->empty());
}

// The context is cancelled before the call starts, and the caller must get that reason back as the
// error.
TEST_F(AuditTest, CancelledContextEndsTheCall) {
  Context ctx;
  ctx.Cancel();
  auto t = store_->BalanceAuditTotals(ctx, kTreasury);
  ASSERT_FALSE(t.has_value());
  EXPECT_TRUE(base::Is(t.error(), kContextCanceled));
}

}  // namespace
}  // namespace cardora::store
