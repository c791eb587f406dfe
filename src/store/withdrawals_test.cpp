/*
 * Exercises the withdrawal queue against a real database file. The fixtures open a store under a
 * hand-set clock, fund two accounts through a second raw connection, and then compare what the
 * store answers with the rows and ledger sums read directly. Single tests fix the refusals,
 * repeats, transitions, nonce and gas rules, and the club ledger. Two random runs follow: one
 * checks the balances after each step, the other kills a child process in mid-work and inspects
 * the file it leaves behind.
 */
#include <gtest/gtest.h>

#include <map>
#include <set>

#include "account/errors.h"
#include "base/pcg.h"
#include "base/test_waits.h"
#include "store/hex.h"
#include "store/store.h"
#include "store/test_util.h"

namespace cardora::store {
namespace {

using base::Time;
using testing::RawDB;
using testing::TempDir;

// The addresses are lower-case and end in a letter, so that the same address can also be spelled
// with a capital and tried in that form.
const std::string kWithdrawalTreasury = "0x" + std::string(39, '1') + "a";
const std::string kSigner = "0x" + std::string(39, '2') + "b";
const std::string kRecipient = "0x" + std::string(39, '3') + "c";
const std::string kAdmin = "0x" + std::string(39, '4') + "d";
const std::string kOtherAdmin = "0x" + std::string(39, '5') + "e";
const std::string kBlockHash = "0x" + std::string(63, '6') + "f";
const std::string kTxHash = "0x" + std::string(63, '7') + "f";

// Pads the number with 'a' to 64 characters. The padding is no decimal digit, so different numbers
// give different keys, and they satisfy the lower-case hex rule.
std::string key(int n) {
  std::string k = std::to_string(n);
  return std::string(64 - k.size(), 'a') + k;
}

// Gives each test a fresh file with two funded accounts. Writes and checks through RawDB go around
// the store, so a wrong answer of the store cannot hide itself.
class WithdrawalsTest : public ::testing::Test {
 protected:
  // The store is opened first because that creates the tables the raw inserts need.
  void SetUp() override {
    file_ = dir_.File("club.db");
    auto opened = Store::Open(file_, clock_);
    ASSERT_TRUE(opened.has_value()) << opened.error();
    store_ = std::move(*opened);
    RawDB(file_).Exec(
        "INSERT INTO accounts(id, name, email, salt, hash, iterations, created_at) VALUES "
        "('acc_a', 'Ann', 'ann@example.com', '', '', 210000, '2026-01-01T00:00:00Z'),"
        "('acc_b', 'Bob', 'bob@example.com', '', '', 210000, '2026-01-01T00:00:00Z')");
    deposit("acc_a", 1'000'000'000);
    deposit("acc_b", 1'000'000'000);
  }

  // The counter gives each deposit a ledger ref of its own; being static, it runs on across the
  // tests of a process.
  void deposit(const std::string& account, int64_t units) {
    static int n = 0;
    RawDB(file_).Exec(
        "INSERT INTO usdc_ledger(account_id, available_delta, committed_delta, reserved_delta, kind, ref, "
        "created_at) VALUES ('" + account + "', " + std::to_string(units) + ", 0, 0, 'deposit', 'test:" +
        std::to_string(++n) + "', '2026-01-01T00:00:00Z')");
  }

  // available|committed|reserved of the account.
  std::string buckets(const std::string& account) {
    // Sums the ledger itself, not a figure the store reports. The row comes back joined by '|' and
    // ended by a newline, hence the "\n" in the expected texts.
    return RawDB(file_).Query(
        "SELECT COALESCE(SUM(available_delta),0), COALESCE(SUM(committed_delta),0), "
        "COALESCE(SUM(reserved_delta),0) FROM usdc_ledger WHERE account_id = '" + account + "'");
  }
  int64_t count(const std::string& sql) { return RawDB(file_).Int(sql); }

  // On a refusal it marks the test as failed and returns an empty withdrawal, so the caller runs
  // on instead of reading a missing value.
  Withdrawal reserve(const std::string& account, int n, int64_t amount = 1000) {
    auto w = store_->ReserveWithdrawal(account, key(n), kWithdrawalTreasury, kSigner, kRecipient, amount);
    EXPECT_TRUE(w.has_value()) << w.error();
    return w.value_or(Withdrawal{});
  }

  // Members are destroyed in reverse order, so the store goes before the clock and the directory
  // it uses.
  TempDir dir_;
  std::string file_;
  // Noon leaves twelve hours until the daily limit resets, and the quarter second shows how
  // fractions are written: ".25Z", without trailing zeros.
  base::ManualClock clock_{Time::Date(2026, 3, 1, 12, 0, 0, 250'000'000)};
  std::unique_ptr<Store> store_;
};

// The rules that keys, addresses and hashes share: "0x", exactly two lower-case hex digits per
// byte, and not all zeros.
TEST(DepositHex, Forms) {
  EXPECT_TRUE(depositHex(kWithdrawalTreasury, 20));
  EXPECT_FALSE(depositHex("0x" + std::string(40, '0'), 20));
  EXPECT_FALSE(depositHex("0x" + std::string(39, '1') + "A", 20));
  EXPECT_FALSE(depositHex("1x" + std::string(40, '1'), 20));
  // One digit too many: 41 where 20 bytes need 40.
  EXPECT_FALSE(depositHex("0x" + std::string(41, '1'), 20));
  EXPECT_FALSE(depositHex("0x" + std::string(39, '1') + "g", 20));
  EXPECT_TRUE(depositHex(kTxHash, 32));
}

TEST_F(WithdrawalsTest, ReserveWritesRowAndPosting) {
  Withdrawal w = reserve("acc_a", 1, 2500);
  EXPECT_TRUE(depositHex(w.ID, 32));
  EXPECT_EQ(w.State, "queued");
  // No nonce is assigned until the withdrawal is prepared.
  EXPECT_EQ(w.Nonce, -1);
  EXPECT_EQ(w.CreatedAt, "2026-03-01T12:00:00.25Z");
  // 1,000,000,000 less 2,500, with the same 2,500 now reserved.
  EXPECT_EQ(buckets("acc_a"), "999997500|0|2500\n");
  EXPECT_EQ(RawDB(file_).Query("SELECT kind, ref FROM usdc_ledger WHERE kind = 'withdrawal_reserved'"),
            "withdrawal_reserved|" + w.ID + ":reserved\n");
  auto read = store_->Withdrawal(w.ID);
  ASSERT_TRUE(read.has_value()) << read.error();
  // The returned value is built in memory, the other read from the table. Comparing them whole
  // catches a column default that drifts from what ReserveWithdrawal reports.
  EXPECT_EQ(*read, w);
  auto byKey = store_->WithdrawalRequest("acc_a", key(1));
  ASSERT_TRUE(byKey.has_value());
  EXPECT_EQ(*byKey, w);
  auto none = store_->Withdrawal("0x" + std::string(64, 'f'));
  ASSERT_FALSE(none.has_value());
  EXPECT_TRUE(base::Is(none.error(), kNoRows));
}

TEST_F(WithdrawalsTest, PublicFormShowsTheHashOnlyOnceSigned) {
  Withdrawal w = reserve("acc_a", 1, 2500);
  const nlohmann::ordered_json queued = ToJson(w);
  // Compared as text, so the order of the fields is fixed along with their values.
  EXPECT_EQ(queued.dump(),
            nlohmann::ordered_json({{"id", w.ID},
                                    {"requestKey", key(1)},
                                    {"recipient", kRecipient},
                                    {"amountUnits", "2500"},
                                    {"state", "queued"},
                                    {"transactionHash", ""},
                                    {"createdAt", "2026-03-01T12:00:00.25Z"},
                                    {"updatedAt", "2026-03-01T12:00:00.25Z"}})
                .dump());
  ASSERT_TRUE(store_->PrepareWithdrawal(w.ID, 1, 99, "0xaa", 10, 1'000'000));
  auto prepared = store_->Withdrawal(w.ID);
  ASSERT_TRUE(prepared) << prepared.error();
  EXPECT_EQ(ToJson(*prepared)["state"], "prepared");
  // Preparation stores the unsigned text and a nonce, but there is no hash yet.
  EXPECT_EQ(ToJson(*prepared)["transactionHash"], "");
  ASSERT_TRUE(store_->SignWithdrawal(w.ID, "0xaa", "0xbb", kTxHash));
  auto signedOne = store_->Withdrawal(w.ID);
  ASSERT_TRUE(signedOne) << signedOne.error();
  EXPECT_EQ(ToJson(*signedOne)["state"], "signed");
  EXPECT_EQ(ToJson(*signedOne)["transactionHash"], kTxHash);
}

// Each case spoils one argument of an otherwise valid request, so the refusal can be traced to it.
TEST_F(WithdrawalsTest, RefusedArguments) {
  struct Case {
    const char* name;
    std::string key, recipient;
    int64_t amount;
  };
  // The rest of the key stays valid; the capital alone must be refused.
  std::string upper = key(1);
  upper[0] = 'A';
  const std::vector<Case> cases = {
      {"upper-case key", upper, kRecipient, 1000},
      {"63 digits", key(1).substr(1), kRecipient, 1000},
      {"65 digits", key(1) + "a", kRecipient, 1000},
      {"zero key", std::string(64, '0'), kRecipient, 1000},
      {"recipient is treasury", key(1), kWithdrawalTreasury, 1000},
      {"recipient is the token", key(1), std::string(kUSDCTokenContract), 1000},
      {"amount 0", key(1), kRecipient, 0},
  };
  for (const auto& c : cases) {
    auto w = store_->ReserveWithdrawal("acc_a", c.key, kWithdrawalTreasury, kSigner, c.recipient, c.amount);
    ASSERT_FALSE(w.has_value()) << c.name;
    EXPECT_TRUE(base::Is(w.error(), kWithdrawalConflict)) << c.name << ": " << w.error();
  }
  // The refusals come before the insert, so not one of them leaves a row.
  EXPECT_EQ(count("SELECT COUNT(*) FROM usdc_withdrawals"), 0);
  // 101 is the first limit above the range. The key is unused, so the call gets past the repeat
  // lookup and reaches the limit test.
  auto badLimit = store_->ReserveWithdrawal("acc_a", key(1), kWithdrawalTreasury, kSigner, kRecipient, 1, 101);
  EXPECT_TRUE(!badLimit && base::Is(badLimit.error(), kWithdrawalConflict));
}

TEST_F(WithdrawalsTest, RepeatAndChangedRepeat) {
  Withdrawal w = reserve("acc_a", 1);
  Withdrawal again = reserve("acc_a", 1);
  EXPECT_EQ(again, w);
  // The repeat was answered from the stored row; a second posting would have reserved the amount
  // twice.
  EXPECT_EQ(count("SELECT COUNT(*) FROM usdc_ledger WHERE kind = 'withdrawal_reserved'"), 1);
  // One unit more under the same key is a different request, not a repeat.
  auto changed = store_->ReserveWithdrawal("acc_a", key(1), kWithdrawalTreasury, kSigner, kRecipient, 1001);
  EXPECT_TRUE(!changed && base::Is(changed.error(), kWithdrawalConflict));
  // A second request is pending; the repeat above did not count toward it.
  auto second = store_->ReserveWithdrawal("acc_a", key(2), kWithdrawalTreasury, kSigner, kRecipient, 1000);
  EXPECT_TRUE(!second && base::Is(second.error(), kWithdrawalPending));
  // Cancelling a queued row needs no signature, and it frees the account for its next withdrawal.
  ASSERT_TRUE(store_->FinalizeWithdrawal(w.ID, false, 5, kBlockHash).has_value());
  // After the cancellation: the repeat still answers the stored row, a change is still a conflict.
  auto repeat = store_->ReserveWithdrawal("acc_a", key(1), kWithdrawalTreasury, kSigner, kRecipient, 1000);
  ASSERT_TRUE(repeat.has_value());
  EXPECT_EQ(repeat->State, "cancelled");
  changed = store_->ReserveWithdrawal("acc_a", key(1), kWithdrawalTreasury, kSigner, kRecipient, 999);
  EXPECT_TRUE(!changed && base::Is(changed.error(), kWithdrawalConflict));
  // The key refused as pending above was never stored, so it now works as a new request.
  reserve("acc_a", 2);
  // One unit more than the deposit. The other account is used because the first has an open
  // withdrawal again and would be refused for that.
  auto funds = store_->ReserveWithdrawal("acc_b", key(3), kWithdrawalTreasury, kSigner, kRecipient, 1'000'000'001);
  EXPECT_TRUE(!funds && base::Is(funds.error(), kInsufficientAvailableFunds));
}

TEST_F(WithdrawalsTest, DailyLimitCountsCancelledAndResetsAtMidnight) {
  // Each withdrawal is cancelled at once, since an open one would block the next. All five still
  // count toward the day.
  for (int i = 1; i <= 5; ++i) {
    Withdrawal w = reserve("acc_a", i);
    ASSERT_TRUE(store_->FinalizeWithdrawal(w.ID, false, 1, kBlockHash).has_value());
  }
  // Five rows of the day meet the default limit of 5, so the sixth is refused although nothing is
  // open.
  auto sixth = store_->ReserveWithdrawal("acc_a", key(6), kWithdrawalTreasury, kSigner, kRecipient, 1000);
  ASSERT_FALSE(sixth.has_value());
  EXPECT_TRUE(base::Is(sixth.error(), kWithdrawalDailyLimit));
  // A limit given by the caller.
  auto raised = store_->ReserveWithdrawal("acc_a", key(6), kWithdrawalTreasury, kSigner, kRecipient, 1000, 6);
  ASSERT_TRUE(raised.has_value()) << raised.error();
  ASSERT_TRUE(store_->FinalizeWithdrawal(raised->ID, false, 1, kBlockHash).has_value());
  // Midnight exactly: the count starts at "2026-03-02", and the six rows of the day before sort
  // below it.
  clock_.Set(Time::Date(2026, 3, 2, 0, 0, 0));
  reserve("acc_a", 7);
}

TEST_F(WithdrawalsTest, SupportWithdrawals) {
  // Spaces around the name and its lower case must not matter: the lookup trims and ignores case.
  auto w = store_->AdminReserveWithdrawal(kAdmin, "  ann ", key(1), kWithdrawalTreasury, kSigner, kRecipient, 700, 5);
  ASSERT_TRUE(w.has_value()) << w.error();
  EXPECT_EQ(w->AccountID, "acc_a");
  // The details are a plain json object, which sorts its keys, so they appear in alphabetical
  // order whatever order the code adds them in.
  EXPECT_EQ(RawDB(file_).Query("SELECT actor, action, target, request_json, details FROM admin_actions"),
            kAdmin + "|withdraw_usdc|acc_a|" + kWithdrawalTreasury + "/" + kRecipient + "/700|{\"amountUnits\":\"700\"," +
                "\"recipient\":\"" + kRecipient + "\",\"withdrawalId\":\"" + w->ID + "\"}\n");
  // The same request again: the stored row, nothing new.
  auto again = store_->AdminReserveWithdrawal(kAdmin, "Ann", key(1), kWithdrawalTreasury, kSigner, kRecipient, 700, 5);
  ASSERT_TRUE(again.has_value()) << again.error();
  // Another spelling of the name leads to the same account id, and the id is what the admin record
  // holds.
  EXPECT_EQ(*again, *w);
  auto read = store_->AdminWithdrawalRequest(kAdmin, "ANN", key(1));
  ASSERT_TRUE(read.has_value()) << read.error();
  EXPECT_EQ(*read, *w);
  // Another administrator, the key used for another account, unknown names and keys.
  auto other = store_->AdminWithdrawalRequest(kOtherAdmin, "Ann", key(1));
  EXPECT_TRUE(!other && base::Is(other.error(), kAdminRequestConflict));
  // The recorded request names the first account, so the same key for another target is refused
  // before a withdrawal is looked for.
  auto moved = store_->AdminReserveWithdrawal(kAdmin, "Bob", key(1), kWithdrawalTreasury, kSigner, kRecipient, 700, 5);
  EXPECT_TRUE(!moved && base::Is(moved.error(), kAdminRequestConflict));
  // A request never made is kNoRows, not a conflict.
  auto unknown = store_->AdminWithdrawalRequest(kAdmin, "Ann", key(9));
  EXPECT_TRUE(!unknown && base::Is(unknown.error(), kNoRows));
  auto nobody = store_->AdminReserveWithdrawal(kAdmin, "Cy", key(2), kWithdrawalTreasury, kSigner, kRecipient, 700, 5);
  EXPECT_TRUE(!nobody && base::Is(nobody.error(), account::kNoAccount));
  // Four characters instead of 42 fail before the name is looked up.
  auto shortActor = store_->AdminReserveWithdrawal("0x12", "Ann", key(2), kWithdrawalTreasury, kSigner, kRecipient, 700, 5);
  EXPECT_TRUE(!shortActor && base::Is(shortActor.error(), account::kInvalidDetails));
  // The member's own key cannot be taken over by a support withdrawal.
  Withdrawal own = reserve("acc_b", 3);
  auto taken = store_->AdminReserveWithdrawal(kAdmin, "Bob", key(3), kWithdrawalTreasury, kSigner, kRecipient, 1000, 5);
  EXPECT_TRUE(!taken && base::Is(taken.error(), kAdminRequestConflict));
  // The refused attempts left no admin record of their own.
  EXPECT_EQ(count("SELECT COUNT(*) FROM admin_actions"), 1);
}

TEST_F(WithdrawalsTest, AdminRequestMatchesExactly) {
  // Through the support path: a differing request text under the same id conflicts.
  auto w = store_->AdminReserveWithdrawal(kAdmin, "Ann", key(1), kWithdrawalTreasury, kSigner, kRecipient, 700, 5);
  ASSERT_TRUE(w.has_value());
  // A member's changed amount gives kWithdrawalConflict; on the support path the admin record is
  // compared first and gives its own error.
  auto changed = store_->AdminReserveWithdrawal(kAdmin, "Ann", key(1), kWithdrawalTreasury, kSigner, kRecipient, 701, 5);
  EXPECT_TRUE(!changed && base::Is(changed.error(), kAdminRequestConflict));
}

// Drives one withdrawal into a state.
class TransitionTest : public WithdrawalsTest {
 protected:
  // Takes the row through the real steps, so "paid" and "cancelled" both pass through signed. The
  // nonce is n unless given. The returned value is the one from the reservation: its ID is good
  // for later calls, but state and nonce must be read again.
  Withdrawal into(const std::string& state, int n, int64_t nonce = -1) {
    Withdrawal w = reserve("acc_a", n);
    if (state == "queued") return w;
    EXPECT_TRUE(store_->PrepareWithdrawal(w.ID, nonce < 0 ? n : nonce, 99, "0xaa", 10, 1'000'000).has_value());
    if (state == "prepared") return w;
    EXPECT_TRUE(store_->SignWithdrawal(w.ID, "0xaa", "0xbb", kTxHash).has_value());
    if (state == "signed") return w;
    EXPECT_TRUE(store_->FinalizeWithdrawal(w.ID, state == "paid", 7, kBlockHash).has_value());
    return w;
  }
};

// Applies one operation to a row in a given state and checks the answer, the state afterwards and
// the ledger. A successful repeat, such as paid on a paid row, must change nothing.
TEST_F(TransitionTest, Table) {
  // kSignOther brings a signature for an unsigned text other than the prepared one.
  enum Op { kPrepare, kSign, kSignOther, kPaid, kCancelled };
  struct Case {
    std::string from;
    Op op;
    bool ok;
    std::string state;  // afterwards
  };
  const std::vector<Case> cases = {
      {"queued", kPrepare, true, "prepared"},      {"queued", kSign, false, "queued"},
      {"queued", kPaid, false, "queued"},          {"queued", kCancelled, true, "cancelled"},
      {"prepared", kPrepare, false, "prepared"},   {"prepared", kSign, true, "signed"},
      {"prepared", kSignOther, false, "prepared"}, {"prepared", kPaid, false, "prepared"},
      {"prepared", kCancelled, true, "cancelled"}, {"signed", kSign, true, "signed"},
      {"signed", kSignOther, false, "signed"},     {"signed", kPrepare, false, "signed"},
      {"signed", kPaid, true, "paid"},             {"signed", kCancelled, true, "cancelled"},
      {"paid", kPaid, true, "paid"},               {"paid", kCancelled, false, "paid"},
      {"paid", kSign, false, "paid"},              {"cancelled", kCancelled, true, "cancelled"},
      {"cancelled", kPaid, false, "cancelled"},    {"cancelled", kPrepare, false, "cancelled"},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.from + " op " + std::to_string(c.op));
    ++n;
    clock_.Advance(std::chrono::hours(24));  // a fresh daily limit
    Withdrawal w = into(c.from, n);
    const std::string before = buckets("acc_a");
    const int64_t ledgerRows = count("SELECT COUNT(*) FROM usdc_ledger");
    base::Result<void> r;
    switch (c.op) {
      // Nonces from 1000 up stay clear of the small ones that into() uses, so a refusal comes from
      // the state and not from the unique index.
      case kPrepare: r = store_->PrepareWithdrawal(w.ID, 1000 + n, 99, "0xaa", 10, 1'000'000); break;
      case kSign: r = store_->SignWithdrawal(w.ID, "0xaa", "0xbb", kTxHash); break;
      case kSignOther: r = store_->SignWithdrawal(w.ID, "0xcc", "0xdd", kTxHash); break;
      // into() finalizes with block 7. Using 8 here shows which call wrote the final block.
      case kPaid: r = store_->FinalizeWithdrawal(w.ID, true, 8, kBlockHash); break;
      case kCancelled: r = store_->FinalizeWithdrawal(w.ID, false, 8, kBlockHash); break;
    }
    EXPECT_EQ(r.has_value(), c.ok) << (r ? "" : r.error().message());
    if (!r) {
      EXPECT_TRUE(base::Is(r.error(), kWithdrawalConflict)) << r.error();
    }
    auto after = store_->Withdrawal(w.ID);
    ASSERT_TRUE(after.has_value());
    EXPECT_EQ(after->State, c.state);
    // True only where this operation itself ended the withdrawal: allowed, and into a final state
    // the row was not in before.
    const bool finished = c.ok && c.from != c.state && (c.state == "paid" || c.state == "cancelled");
    // Ending a withdrawal adds one ledger row; refusals, repeats, preparing and signing add none.
    EXPECT_EQ(count("SELECT COUNT(*) FROM usdc_ledger"), ledgerRows + (finished ? 1 : 0));
    if (!finished) {
      EXPECT_EQ(buckets("acc_a"), before);
    }
    if (finished) {
      EXPECT_EQ(after->FinalBlock, 8u);
      EXPECT_EQ(after->Error, "");
    }
    // An open row would make the next reservation fail as pending, so it is cancelled before the
    // next case.
    if (after->State != "paid" && after->State != "cancelled") {
      ASSERT_TRUE(store_->FinalizeWithdrawal(w.ID, false, 9, kBlockHash).has_value());
    }
  }
  // Every reservation came back or was paid out; nothing is left reserved.
  EXPECT_EQ(RawDB(file_).Int("SELECT SUM(reserved_delta) FROM usdc_ledger"), 0);
}

TEST_F(TransitionTest, FinalPostingsAndErrors) {
  Withdrawal w = into("signed", 1);
  // 298 letters and two two-byte characters make 302 bytes. The limit of 300 falls between the
  // two, so the first is kept whole and the second dropped.
  store_->WithdrawalError(w.ID, std::string(298, 'x') + "\xc3\xa9\xc3\xa9");
  auto noted = store_->Withdrawal(w.ID);
  ASSERT_TRUE(noted.has_value());
  EXPECT_EQ(noted->Error, std::string(298, 'x') + "\xc3\xa9");
  ASSERT_TRUE(store_->FinalizeWithdrawal(w.ID, true, 7, kBlockHash).has_value());
  // 1,000,000,000 less the 1,000 paid out; the reservation is gone and nothing came back to
  // available.
  EXPECT_EQ(buckets("acc_a"), "999999000|0|0\n");
  EXPECT_EQ(RawDB(file_).Query("SELECT kind, ref, available_delta, reserved_delta FROM usdc_ledger WHERE id = "
                               "(SELECT MAX(id) FROM usdc_ledger)"),
            "withdrawal|" + w.ID + ":paid|0|-1000\n");
  auto done = store_->Withdrawal(w.ID);
  EXPECT_EQ(done->Error, "");
  // The row is paid by now, so a note that arrives late must not stick.
  store_->WithdrawalError(w.ID, "late");
  EXPECT_EQ(store_->Withdrawal(w.ID)->Error, "");
  // A reserve that went missing keeps the row open.
  Withdrawal v = into("signed", 2);
  // Empties the reservation behind the store's back: 1,000 move back to available, leaving 0
  // reserved against the 1,000 the row needs.
  RawDB(file_).Exec(
      "INSERT INTO usdc_ledger(account_id, available_delta, committed_delta, reserved_delta, kind, ref, created_at) "
      "VALUES ('acc_a', 1000, 0, -1000, 'test', 'drain', '2026-01-01T00:00:00Z')");
  auto missing = store_->FinalizeWithdrawal(v.ID, false, 7, kBlockHash);
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().message(), "withdrawal reservation missing");
  // The failure came before the state update, so the withdrawal stays open and its money is not
  // released twice.
  EXPECT_EQ(store_->Withdrawal(v.ID)->State, "signed");
  // Block 0 is refused by the argument check, before the row is read.
  auto badBlock = store_->FinalizeWithdrawal(v.ID, true, 0, kBlockHash);
  EXPECT_TRUE(!badBlock && base::Is(badBlock.error(), kWithdrawalConflict));
}

TEST_F(TransitionTest, NonceFreedOnlyWhenNeverSigned) {
  Withdrawal a = into("prepared", 1);
  ASSERT_TRUE(store_->FinalizeWithdrawal(a.ID, false, 7, kBlockHash).has_value());
  EXPECT_EQ(store_->Withdrawal(a.ID)->Nonce, -1);
  // With the only nonce given back, the pair looks as if it had never used one.
  EXPECT_EQ(*store_->WithdrawalNonce(kWithdrawalTreasury, kSigner), -1);
  Withdrawal b = into("signed", 2, 1);  // takes nonce 1 again: freed above
  EXPECT_EQ(*store_->WithdrawalNonce(kWithdrawalTreasury, kSigner), 1);
  ASSERT_TRUE(store_->FinalizeWithdrawal(b.ID, false, 7, kBlockHash).has_value());
  // This row was signed before it was cancelled, so its nonce stays taken.
  EXPECT_EQ(store_->Withdrawal(b.ID)->Nonce, 1);
  Withdrawal c = reserve("acc_a", 5);
  // The earlier row is cancelled and no longer under way, so what clashes here is the nonce
  // itself.
  auto taken = store_->PrepareWithdrawal(c.ID, 1, 99, "0xaa", 10, 1'000'000);
  ASSERT_FALSE(taken.has_value());
  EXPECT_TRUE(isUnique(taken.error())) << taken.error();
}

TEST_F(TransitionTest, GasBudget) {
  Withdrawal a = reserve("acc_a", 1);
  Withdrawal b = reserve("acc_b", 2);
  // An empty text means that no budget row exists yet for this day and signer.
  auto spent = [&] {
    return RawDB(file_).Query("SELECT maximum_wei FROM usdc_payout_gas_budget WHERE day = '2026-03-01' AND signer = '" +
                              kSigner + "'");
  };
  // A single fee above the whole budget, refused before anything is written.
  auto over = store_->PrepareWithdrawal(a.ID, 0, 99, "0xaa", 101, 100);
  ASSERT_FALSE(over.has_value());
  EXPECT_TRUE(base::Is(over.error(), kPayoutGasBudgetReached));
  EXPECT_EQ(spent(), "");
  ASSERT_TRUE(store_->PrepareWithdrawal(a.ID, 0, 99, "0xaa", 60, 100).has_value());
  EXPECT_EQ(spent(), "60\n");
  // The other withdrawal of the pair: one wei over refused; within the budget it fails on the index.
  auto oneOver = store_->PrepareWithdrawal(b.ID, 1, 99, "0xaa", 41, 100);
  // 60 are spent, and 41 more would make 101.
  EXPECT_TRUE(!oneOver && base::Is(oneOver.error(), kPayoutGasBudgetReached));
  // 60 and 40 just fit, so the budget is charged first and the update then hits the unique index.
  // The nonces differ, 0 and 1, so the clash is with the other withdrawal of the pair still being
  // under way.
  auto index = store_->PrepareWithdrawal(b.ID, 1, 99, "0xaa", 40, 100);
  ASSERT_FALSE(index.has_value());
  EXPECT_TRUE(isUnique(index.error())) << index.error();
  // The charge of 40 went back together with the failed update.
  EXPECT_EQ(spent(), "60\n");
  EXPECT_EQ(store_->Withdrawal(b.ID)->State, "queued");
  // Ends the withdrawal that held the pair's one place, so the other can be prepared.
  ASSERT_TRUE(store_->FinalizeWithdrawal(a.ID, false, 7, kBlockHash).has_value());
  // Exactly the budget is accepted; the cancelled one keeps its charge.
  ASSERT_TRUE(store_->PrepareWithdrawal(b.ID, 1, 99, "0xaa", 40, 100).has_value());
  // 60 and 40. The cancelled withdrawal's 60 are still counted.
  EXPECT_EQ(spent(), "100\n");
}

TEST_F(TransitionTest, QueueReads) {
  Withdrawal a = reserve("acc_a", 1);
  Withdrawal b = reserve("acc_b", 2);
  // Both are queued, so the older one comes first.
  EXPECT_EQ(store_->NextWithdrawal(kWithdrawalTreasury, kSigner)->ID, a.ID);
  ASSERT_TRUE(store_->PrepareWithdrawal(b.ID, 0, 99, "0xaa", 1, 100).has_value());
  // The younger row is prepared now and overtakes the older queued one: work under way is finished
  // first.
  EXPECT_EQ(store_->NextWithdrawal(kWithdrawalTreasury, kSigner)->ID, b.ID);
  // The recipient's address serves as a signer that has no withdrawals.
  auto idle = store_->NextWithdrawal(kWithdrawalTreasury, kRecipient);
  EXPECT_TRUE(!idle && base::Is(idle.error(), kNoRows));
  EXPECT_TRUE(store_->CheckWithdrawalTarget(kWithdrawalTreasury, kSigner).has_value());
  // Both open rows name the other signer, so a change is refused.
  auto moved = store_->CheckWithdrawalTarget(kWithdrawalTreasury, kRecipient);
  EXPECT_FALSE(moved.has_value());
  auto list = store_->AccountWithdrawals("acc_a");
  ASSERT_TRUE(list.has_value());
  ASSERT_EQ(list->size(), 1u);
  // The list holds the account's own row alone, unchanged by the steps taken on the other account.
  EXPECT_EQ((*list)[0], a);
}

class ClubLedgerTest : public WithdrawalsTest {};

TEST_F(ClubLedgerTest, FundsAndGuarantees) {
  RawDB db(file_);
  // Writes a tournament record directly, so that status and contents can be combined freely.
  auto doc = [&](const std::string& id, const std::string& status, const std::string& json) {
    db.Exec("INSERT INTO sng_records(id, game, status, revision, data, updated_at) VALUES ('" + id + "', 'nlhe', '" +
            status + "', 1, '" + json + "', '2026-01-01T00:00:00Z')");
  };
  const std::string t = "\"treasury\":\"" + kWithdrawalTreasury + "\"";
  // A guarantee counts less the entries already sure to come in: 60 - 2 × 10 leaves 40 here. The
  // next record has six players at 10, which covers its 60 entirely, and the third gives no
  // players or entry, so its full 25 count.
  doc("t1", "Registering", "{\"realMoney\":true," + t + ",\"guarantee\":60,\"minPlayers\":2,\"config\":{\"Entry\":10}}");
  doc("t2", "Registering", "{\"realMoney\":true," + t + ",\"guarantee\":60,\"minPlayers\":6,\"config\":{\"Entry\":10}}");
  doc("t3", "Registering", "{\"realMoney\":true," + t + ",\"guarantee\":25}");
  // From here on the records must add nothing: play money, already running, another treasury, a
  // negative guarantee.
  doc("t4", "Registering", "{\"realMoney\":false," + t + ",\"guarantee\":1000}");
  doc("t5", "Running", "{\"realMoney\":true," + t + ",\"guarantee\":1000}");
  doc("t6", "Registering", "{\"realMoney\":true,\"treasury\":\"" + kSigner + "\",\"guarantee\":1000}");
  doc("t7", "Registering", "{\"realMoney\":true," + t + ",\"guarantee\":-5}");
  db.Exec("INSERT INTO treasury_club_ledger(treasury, available_delta, committed_delta, reserved_delta, kind, ref, "
          "actor, created_at) VALUES ('" + kWithdrawalTreasury + "', 100, 7, 3, 'club_deposit', 'funding:1', 'x', 'now')");
  // The treasury spelled with a capital must find the rows stored in lower case.
  auto funds = store_->ClubFunds("0x" + std::string(39, '1') + "A");
  ASSERT_TRUE(funds.has_value()) << funds.error();
  EXPECT_EQ(funds->Available, 100);
  EXPECT_EQ(funds->Committed, 7);
  EXPECT_EQ(funds->Reserved, 3);
  // The three records that count, in the order they were written.
  EXPECT_EQ(funds->Guarantees, 40 + 0 + 25);
  EXPECT_EQ(ToJson(*funds).dump(), R"({"available":"100","committed":"7","reserved":"3","guarantees":"65"})");
  // The largest 64-bit value on top of the 65 counted so far cannot be represented, and must give
  // an error instead of a wrapped sum.
  doc("t8", "Registering", "{\"realMoney\":true," + t + ",\"guarantee\":9223372036854775807}");
  auto overflow = store_->ClubFunds(kWithdrawalTreasury);
  EXPECT_FALSE(overflow.has_value());
}

TEST_F(ClubLedgerTest, ClubWithdrawalFinishesOnTheClubLedger) {
  RawDB db(file_);
  // Sets up the state after a club reservation by hand: 500 came in and 200 of them were moved to
  // reserved, leaving 300 available.
  db.Exec("INSERT INTO treasury_club_ledger(treasury, available_delta, committed_delta, reserved_delta, kind, ref, "
          "actor, created_at) VALUES ('" + kWithdrawalTreasury + "', 500, 0, 0, 'club_deposit', 'funding:1', 'x', 'now'),"
          "('" + kWithdrawalTreasury + "', -200, 0, 200, 'club_withdrawal_reserved', '0xc:reserved', 'x', 'now')");
  // The NULL account makes this a club withdrawal. State and nonce are left to the column
  // defaults, so the row starts out queued.
  db.Exec("INSERT INTO usdc_withdrawals(id, account_id, request_key, treasury, signer, recipient, amount, created_at, "
          "updated_at) VALUES ('0xc', NULL, '" + key(1) + "', '" + kWithdrawalTreasury + "', '" + kSigner + "', '" + kRecipient +
          "', 200, '2026-03-01T00:00:00Z', '2026-03-01T00:00:00Z')");
  auto w = store_->Withdrawal("0xc");
  ASSERT_TRUE(w.has_value());
  // The select turns the NULL into an empty text, which is what sends FinalizeWithdrawal to the
  // club ledger.
  EXPECT_EQ(w->AccountID, "");
  ASSERT_TRUE(store_->FinalizeWithdrawal("0xc", false, 3, kBlockHash).has_value());
  EXPECT_EQ(db.Query("SELECT kind, ref, actor, available_delta, reserved_delta FROM treasury_club_ledger "
                     "ORDER BY id DESC LIMIT 1"),
            "club_withdrawal_cancelled|0xc:cancelled|payout_worker|200|-200\n");
  auto funds = store_->ClubFunds(kWithdrawalTreasury);
  // The 200 returned to the remaining 300, and nothing stays reserved.
  EXPECT_EQ(funds->Available, 500);
  EXPECT_EQ(funds->Reserved, 0);
}

// Random reserve, prepare, sign and finalize steps over a few members; after
// each step the money is where the rows say it is.
TEST_F(WithdrawalsTest, PropertyBucketsFollowTheRows) {
  const std::vector<std::string> members = {"acc_a", "acc_b"};
  // Fixed seeds, so a failing step comes up again on the next run.
  base::Pcg rng(2026, 1214);
  int keyN = 0;
  int64_t nonce = 0;
  for (int step = 0; step < 400; ++step) {
    // Moves to a new day now and then; otherwise the daily limit would soon stop new reservations.
    if (step % 37 == 0) clock_.Advance(std::chrono::hours(24));
    const std::string& m = members[rng.Below(members.size())];
    switch (rng.Below(4)) {
      case 0: {
        // About one time in three an earlier key is used again, for either member, which mixes
        // repeats and changed requests in with the new ones.
        int k = rng.Below(3) == 0 && keyN > 0 ? 1 + int(rng.Below(keyN)) : ++keyN;
        (void)store_->ReserveWithdrawal(m, key(k), kWithdrawalTreasury, kSigner, kRecipient, 1 + int64_t(rng.Below(400'000'000)));
        break;
      }
      case 1: {
        auto next = store_->NextWithdrawal(kWithdrawalTreasury, kSigner);
        if (next && next->State == "queued") {
          // The counter moves on only after a success, so a refused preparation leaves no gap.
          if (store_->PrepareWithdrawal(next->ID, nonce, 99, "0xaa", 1, INT64_MAX).has_value()) ++nonce;
        }
        break;
      }
      case 2: {
        auto next = store_->NextWithdrawal(kWithdrawalTreasury, kSigner);
        // May hit a row in any open state: a queued one is refused, a prepared one gets signed,
        // and a signed one takes it as a repeat.
        if (next) (void)store_->SignWithdrawal(next->ID, next->Unsigned, "0xbb", kTxHash);
        break;
      }
      case 3: {
        auto next = store_->NextWithdrawal(kWithdrawalTreasury, kSigner);
        // Paying a queued or prepared row is refused, while cancelling works from each open state.
        if (next) (void)store_->FinalizeWithdrawal(next->ID, rng.Below(2) == 0, 9, kBlockHash);
        break;
      }
    }
    RawDB db(file_);
    for (const auto& a : members) {
      const std::string where = "account_id = '" + a + "'";
      // What the ledger holds as reserved must equal the amounts of the open withdrawals, member
      // by member.
      EXPECT_EQ(db.Int("SELECT COALESCE(SUM(reserved_delta),0) FROM usdc_ledger WHERE " + where),
                db.Int("SELECT COALESCE(SUM(amount),0) FROM usdc_withdrawals WHERE " + where +
                       " AND state IN ('queued','prepared','signed')"));
      EXPECT_LE(db.Int("SELECT COUNT(*) FROM usdc_withdrawals WHERE " + where +
                       " AND state IN ('queued','prepared','signed')"),
                1);
      EXPECT_GE(db.Int("SELECT COALESCE(SUM(available_delta),0) FROM usdc_ledger WHERE " + where), 0);
    }
    // Reserving and cancelling move money between buckets without changing the total; only a
    // payment takes it out of the two deposits of 1,000,000,000.
    EXPECT_EQ(db.Int("SELECT SUM(available_delta + committed_delta + reserved_delta) FROM usdc_ledger"),
              2'000'000'000 - db.Int("SELECT COALESCE(SUM(amount),0) FROM usdc_withdrawals WHERE state = 'paid'"));
    // Stops at the first step that breaks a rule, before later steps blur the cause.
    if (HasFailure()) FAIL() << "after step " << step;
  }
  // Shows that the run reached both endings; without them the checks above would prove little.
  EXPECT_GT(count("SELECT COUNT(*) FROM usdc_withdrawals WHERE state = 'paid'"), 0);
  EXPECT_GT(count("SELECT COUNT(*) FROM usdc_withdrawals WHERE state = 'cancelled'"), 0);
}


// A child runs random reserve, prepare, sign and finalize steps and reports
// each committed step on a pipe; it is killed with SIGKILL at a random
// moment. In the reopened file every reported step is there, each
// withdrawal's postings match its state, and no money was made or lost.
TEST(WithdrawalsCrash, KilledMidStepLosesAndMakesNothing) {
  TempDir dir;
  const std::string path = dir.File("club.db");
  {
    // The store and the raw handle are closed again before the fork below, because an SQLite
    // connection must not be carried into a child process.
    ASSERT_TRUE(Store::Open(path));
    RawDB raw(path);
    raw.Exec(
        "INSERT INTO accounts(id, name, email, salt, hash, iterations, created_at) VALUES "
        "('acc_a', 'Ann', 'a@x', '', '', 1, '2026-01-01T00:00:00Z'),"
        "('acc_b', 'Bob', 'b@x', '', '', 1, '2026-01-01T00:00:00Z');"
        "INSERT INTO usdc_ledger(account_id, available_delta, committed_delta, reserved_delta, kind, ref, "
        "created_at) VALUES ('acc_a', 1000000, 0, 0, 'deposit', 'd1', 'x'), ('acc_b', 1000000, 0, 0, 'deposit', "
        "'d2', 'x')");
  }
  // Orders the states by progress, so a stored state can be compared with a reported one. Both
  // endings share the top rank.
  const std::map<std::string, int> rank = {{"queued", 0}, {"prepared", 1}, {"signed", 2}, {"paid", 3},
                                           {"cancelled", 3}};
  std::map<std::string, std::string> reported;  // id -> last reported state
  base::Pcg rng(7, 30);
  int64_t keyBase = 0;
  for (int round = 0; round < 3; ++round) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    // Drawn in the parent, so each round differs but the whole run can be repeated.
    const uint64_t seed = rng.Next();
    // A range of keys for each round, far wider than a round needs, so a new child does not repeat
    // the requests of an earlier one.
    keyBase += 100000;
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      close(fds[0]);
      base::ManualClock clock(base::SystemClock::Get().Now());
      auto s = Store::Open(path, clock);
      // _exit leaves the child without running the exit handlers and destructors it inherited from
      // the test process.
      if (!s) _exit(3);
      base::Pcg r(seed, 1);
      int64_t keyN = keyBase;
      for (;;) {
        // An hour per step allows at most 24 reservations a day, well below the limit of 100
        // passed below.
        clock.Advance(std::chrono::hours(1));
        std::string id, state;
        auto next = (*s)->NextWithdrawal(kWithdrawalTreasury, kSigner);
        switch (r.Below(4)) {
          case 0: {
            auto w = (*s)->ReserveWithdrawal(r.Below(2) ? "acc_a" : "acc_b", key(int(++keyN)), kWithdrawalTreasury, kSigner,
                                             kRecipient, 1 + int64_t(r.Below(300000)), 100);
            if (w) id = w->ID, state = "queued";
            break;
          }
          case 1:
            if (next && next->State == "queued") {
              // Read from the database instead of kept in a variable, because an earlier child was
              // killed and its memory is gone.
              auto nonce = (*s)->WithdrawalNonce(kWithdrawalTreasury, kSigner);
              if (nonce && (*s)->PrepareWithdrawal(next->ID, *nonce + 1, 99, "0xaa", 1, INT64_MAX)) {
                id = next->ID, state = "prepared";
              }
            }
            break;
          case 2:
            if (next && (*s)->SignWithdrawal(next->ID, next->Unsigned, "0xbb", kTxHash)) id = next->ID, state = "signed";
            break;
          default:
            if (next) {
              const bool paid = r.Below(2) == 0;
              if ((*s)->FinalizeWithdrawal(next->ID, paid, 9, kBlockHash)) id = next->ID, state = paid ? "paid" : "cancelled";
            }
        }
        // A refused step changed nothing, so there is nothing to report.
        if (id.empty()) continue;
        // Fixed-size records keep reader and writer in step. The longest text is 66 characters of
        // id, a space and "cancelled", 76 in all, so the buffer stays zero-terminated.
        char buf[96] = {};
        std::snprintf(buf, sizeof buf, "%s %s", id.c_str(), state.c_str());
        // Sent after the store call has returned, so a reported step was committed. A pipe write
        // this small is atomic, so the kill cannot leave half a record.
        if (write(fds[1], buf, sizeof buf) != sizeof buf) _exit(6);
      }
    }
    // While the parent held a write end open, the reads after the child's death would wait forever
    // instead of seeing the end of the pipe.
    close(fds[1]);
    // Between 3 and 30 reports, so the kill falls at varying points of the work.
    const int stopAfter = 3 + int(rng.Below(28));
    char buf[96];
    auto note = [&] {
      std::string line(buf);
      const size_t space = line.find(' ');
      // A later report replaces the earlier one, leaving the furthest state known for each
      // withdrawal.
      reported[line.substr(0, space)] = line.substr(space + 1);
    };
    for (int i = 0; i < stopAfter; ++i) {
      ASSERT_TRUE(base::testing::ReadFromChild(child, fds[0], buf, sizeof buf, "a withdrawal's next state"));
      note();
    }
    // SIGKILL cannot be caught, so the child gets no chance to finish a transaction or close its
    // database.
    kill(child, SIGKILL);
    int status = 0;
    // Once the child is gone no further record can arrive, and what is still in the pipe can be
    // read to its end.
    waitpid(child, &status, 0);
    while (read(fds[0], buf, sizeof buf) == (ssize_t)sizeof buf) note();
    close(fds[0]);

    // Opening must succeed on the file just as the kill left it.
    ASSERT_TRUE(Store::Open(path));
    RawDB raw(path);
    EXPECT_EQ(raw.Query("PRAGMA integrity_check"), "ok\n");
    // The map is kept across rounds, so withdrawals from earlier children are checked again after
    // each later kill.
    for (const auto& [id, state] : reported) {
      const std::string stored = raw.Query("SELECT state FROM usdc_withdrawals WHERE id = '" + id + "'");
      ASSERT_FALSE(stored.empty()) << id;
      // Cuts off the newline that ends the query's row.
      const std::string now = stored.substr(0, stored.size() - 1);
      // The stored state may be ahead of the report, because the child can die between the commit
      // and the write; it may never be behind.
      EXPECT_GE(rank.at(now), rank.at(state)) << id;
      // Paid and cancelled have equal rank, so a reported ending is compared by name as well.
      if (rank.at(state) == 3) {
        EXPECT_EQ(now, state) << id;
      }
    }
    // Postings follow each row's state.
    EXPECT_EQ(raw.Query(R"sql(
SELECT count(*) FROM usdc_withdrawals w WHERE
  (SELECT count(*) FROM usdc_ledger l WHERE l.ref = w.id || ':reserved' AND l.kind = 'withdrawal_reserved') <> 1
  OR (SELECT count(*) FROM usdc_ledger l WHERE l.ref = w.id || ':paid') <> (w.state = 'paid')
  OR (SELECT count(*) FROM usdc_ledger l WHERE l.ref = w.id || ':cancelled') <> (w.state = 'cancelled')
)sql"),
              "0\n");
    for (const std::string& a : std::vector<std::string>{"acc_a", "acc_b"}) {
      // A reservation and its row are written together, so the sums must agree even when the child
      // died between two steps.
      EXPECT_EQ(raw.Int("SELECT COALESCE(SUM(reserved_delta),0) FROM usdc_ledger WHERE account_id = '" + a + "'"),
                raw.Int("SELECT COALESCE(SUM(amount),0) FROM usdc_withdrawals WHERE account_id = '" + a +
                        "' AND state IN ('queued','prepared','signed')"));
    }
    EXPECT_EQ(raw.Int("SELECT SUM(available_delta + committed_delta + reserved_delta) FROM usdc_ledger"),
              2000000 - raw.Int("SELECT COALESCE(SUM(amount),0) FROM usdc_withdrawals WHERE state = 'paid'"));
  }
  // Guards against a run that passes because hardly anything was reported.
  EXPECT_GT(reported.size(), 3u);
}

}  // namespace
}  // namespace cardora::store
