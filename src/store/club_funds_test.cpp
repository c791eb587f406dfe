// Club funds on a real file: funding credited once per hash, club
// withdrawals against the free funds, direct contributions, the request
// context, and the rebuild of a withdrawal table of the first layout.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "account/errors.h"
#include "base/text.h"
#include "store/store.h"
#include "store/test_util.h"
#include "store/usdc_test_util.h"

namespace cardora::store {

// The store's internal contribution without an actor, for tests only.
struct ClubFundsTestAccess {
  static base::Result<TransferPreview> Contribute(Store& s, std::string_view user, std::string_view treasury,
                                                  std::string_view requestID, int64_t amount) {
    return s.ContributeClubFunds(user, treasury, requestID, amount);
  }
};

namespace {

using testing::AccountID;
using testing::RawDB;
using testing::TempDir;

// The addresses are 40 lower-case hex digits, the only form the store accepts, and they differ
// from each other so that swapped arguments show up in the expected rows.
const std::string kFundsTreasury = "0x" + std::string(39, '0') + "7";
const std::string kFundsAdmin = "0x" + std::string(40, 'd');
const std::string kFundsSigner = "0x" + std::string(39, '2') + "b";
const std::string kFundsRecipient = "0x" + std::string(39, '3') + "c";
// Amounts are in USDC units, of which one dollar has a million.
constexpr int64_t kDollar = 1'000'000;

// A hash carries the "0x" prefix and a request key does not, as the store expects of each. Both
// are padded to 64 digits, and different numbers give different values.
std::string Hash(int n) { return fmt::format("0x{:064x}", 0xf00d00 + n); }
std::string Key(int n) { return fmt::format("{:064x}", 0xcafe00 + n); }

// Each test gets its own database file, opened twice: by the store under test and by a raw
// connection that checks the rows it wrote. Members are destroyed in reverse order, so both
// connections close before the directory and the clock go.
class ClubFundsTest : public ::testing::Test {
 protected:
  // A failed ASSERT here keeps the test body from running, so the tests may use store and raw
  // without checking them.
  void SetUp() override {
    path = dir.File("club.db");
    auto opened = Store::Open(path, clock);
    ASSERT_TRUE(opened) << opened.error();
    store = std::move(*opened);
    raw = std::make_unique<RawDB>(path);
    testing::AddAccounts(*raw, 2);
  }

  // Writes a tournament record past the store. A second call with the same id replaces the first,
  // which is how a test changes a tournament. The document is pasted between single quotes, so it
  // must not contain one.
  void Tournament(const std::string& id, const std::string& status, const nlohmann::json& doc) {
    raw->Exec(fmt::format("INSERT OR REPLACE INTO sng_records(id, game, status, revision, data, updated_at) VALUES "
                          "('{}', 'nlhe', '{}', 1, '{}', '2026-01-01T00:00:00Z')",
                          id, status, doc.dump()));
  }

  // The clock stands still at 2027-01-15T08:00:00Z until a test moves it, which makes the stored
  // times predictable.
  base::ManualClock clock{base::Time::Unix(1'800'000'000)};
  TempDir dir;
  std::string path;
  std::unique_ptr<Store> store;
  std::unique_ptr<RawDB> raw;
};

// Checks that a hash is credited once, that bad input leaves both tables as they were, and that
// the club's total may reach INT64_MAX but not pass it.
TEST_F(ClubFundsTest, FundingIsCreditedOncePerHash) {
  ASSERT_TRUE(store->CreditClubFunding(kFundsTreasury, Hash(1), kFundsAdmin, 77, 100 * kDollar));
  // The second confirmation, even with another amount, writes nothing.
  ASSERT_TRUE(store->CreditClubFunding(kFundsTreasury, Hash(1), kFundsAdmin, 78, 5 * kDollar));
  // Both queries return a single row, still with block 77 and 100 USDC from the first call.
  EXPECT_EQ(raw->Query("SELECT treasury, available_delta, committed_delta, reserved_delta, kind, ref, actor FROM "
                       "treasury_club_ledger; SELECT * FROM treasury_club_receipts"),
            fmt::format("{0}|100000000|0|0|club_deposit|funding:{1}|{2}\n{0}|{1}|77|100000000|{2}\n", kFundsTreasury,
                        Hash(1), kFundsAdmin));
  // Each case spoils one argument of a call that would otherwise pass. The upper-case hash gets
  // its "0x" back so that only its digits are wrong. In the last case the 100 USDC already
  // credited and the new amount come to INT64_MAX + 1.
  struct Case {
    std::string name, treasury, hash, payer;
    uint64_t block;
    int64_t amount;
  } refused[] = {
      {"upper-case hash", kFundsTreasury, base::ToUpperASCII(Hash(2)).replace(0, 2, "0x"), kFundsAdmin, 1, 1},
      {"zero block", kFundsTreasury, Hash(2), kFundsAdmin, 0, 1},
      {"block beyond int64", kFundsTreasury, Hash(2), kFundsAdmin, uint64_t(INT64_MAX) + 1, 1},
      {"zero amount", kFundsTreasury, Hash(2), kFundsAdmin, 1, 0},
      {"negative amount", kFundsTreasury, Hash(2), kFundsAdmin, 1, -1},
      {"short payer", kFundsTreasury, Hash(2), "0x12", 1, 1},
      {"zero treasury", "0x" + std::string(40, '0'), Hash(2), kFundsAdmin, 1, 1},
      {"overflowing the club's funds", kFundsTreasury, Hash(2), kFundsAdmin, 1, INT64_MAX - 100 * kDollar + 1},
  };
  const std::string before = raw->Query("SELECT count(*) FROM treasury_club_ledger; SELECT count(*) FROM "
                                        "treasury_club_receipts");
  for (const auto& c : refused) {
    auto got = store->CreditClubFunding(c.treasury, c.hash, c.payer, c.block, c.amount);
    ASSERT_FALSE(got) << c.name;
    EXPECT_TRUE(base::Is(got.error(), kWithdrawalConflict)) << c.name << ": " << got.error();
  }
  EXPECT_EQ(raw->Query("SELECT count(*) FROM treasury_club_ledger; SELECT count(*) FROM treasury_club_receipts"),
            before);
  // One unit less than the refused amount brings the total to exactly INT64_MAX. Reusing Hash(2)
  // also shows that the refusals did not use it up.
  ASSERT_TRUE(store->CreditClubFunding(kFundsTreasury, Hash(2), kFundsAdmin, 1, INT64_MAX - 100 * kDollar));
}

// 100 USDC available and a registering guaranteed tournament of 60 USDC
// with entry 10: a minimum of 2 players leaves 40 exposed, a minimum of 6
// covers it all.
TEST_F(ClubFundsTest, WithdrawalAgainstTheExposure) {
  ASSERT_TRUE(store->CreditClubFunding(kFundsTreasury, Hash(1), kFundsAdmin, 77, 100 * kDollar));
  // The entry and the guarantee are in units, and the treasury ties the tournament to the club
  // whose funds are read.
  nlohmann::json doc = {{"realMoney", true},
                        {"treasury", kFundsTreasury},
                        {"guarantee", 60 * kDollar},
                        {"minPlayers", 2},
                        {"config", {{"Entry", 10 * kDollar}}}};
  Tournament("t1", "Registering", doc);
  auto funds = store->ClubFunds(Context(), kFundsTreasury);
  ASSERT_TRUE(funds) << funds.error();
  EXPECT_EQ(funds->Guarantees, 40 * kDollar);

  // 61 to withdraw and 40 for the guarantee make 101, one more than the 100 available.
  auto refused = store->ReserveClubWithdrawal(kFundsAdmin, Key(1), kFundsTreasury, kFundsSigner, kFundsRecipient, 61 * kDollar);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(base::Is(refused.error(), kInsufficientClubFunds)) << refused.error();
  // The refusal left no row behind, so the same key can be used again below.
  EXPECT_TRUE(base::Is(store->ClubWithdrawalRequest(kFundsTreasury, Key(1)).error(), kNoRows));

  // Six entries of 10 cover the guarantee of 60, which frees the whole 100. The request refused
  // above now passes and leaves 39.
  doc["minPlayers"] = 6;
  Tournament("t1", "Registering", doc);
  // The second argument is in nanoseconds: 5000 of them appear as .000005 in CreatedAt below.
  clock.Set(base::Time::Unix(1'800'000'000, 5000));
  auto w = store->ReserveClubWithdrawal(kFundsAdmin, Key(1), kFundsTreasury, kFundsSigner, kFundsRecipient, 61 * kDollar);
  ASSERT_TRUE(w) << w.error();
  EXPECT_EQ(w->RequestKey, Key(1));
  EXPECT_EQ(w->AccountID, "");
  EXPECT_EQ(w->State, "queued");
  EXPECT_EQ(w->Nonce, -1);
  EXPECT_EQ(w->CreatedAt, "2027-01-15T08:00:00.000005Z");
  auto stored = store->Withdrawal(w->ID);
  ASSERT_TRUE(stored) << stored.error();
  // The returned value was put together in memory. Comparing it with the row read back shows that
  // it agrees with the columns the insert leaves to their defaults.
  EXPECT_EQ(*stored, *w);
  EXPECT_EQ(raw->Query("SELECT available_delta, reserved_delta, kind, ref, actor FROM treasury_club_ledger WHERE "
                       "kind = 'club_withdrawal_reserved'"),
            fmt::format("-61000000|61000000|club_withdrawal_reserved|{}:reserved|{}\n", w->ID, kFundsAdmin));
  // The target is empty, hence the two bars in a row. The recipient comes before the withdrawal id
  // because nlohmann::json sorts object keys by name.
  EXPECT_EQ(raw->Query("SELECT request_id, actor, action, target, request_json, details FROM admin_actions"),
            fmt::format("club-{}|{}|club_withdrawal||61000000|{{\"recipient\":\"{}\",\"withdrawalId\":\"{}\"}}\n",
                        Key(1), kFundsAdmin, kFundsRecipient, w->ID));

  // A repeat answers the stored row in its current state; a changed one is refused.
  ASSERT_TRUE(store->PrepareWithdrawal(w->ID, 0, 99, "0xaa", 10, 1'000'000));
  auto again = store->ReserveClubWithdrawal(kFundsAdmin, Key(1), kFundsTreasury, kFundsSigner, kFundsRecipient, 61 * kDollar);
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(again->ID, w->ID);
  EXPECT_EQ(again->State, "prepared");
  EXPECT_EQ(*store->ClubWithdrawalRequest(kFundsTreasury, Key(1)), *again);
  const std::string before = raw->Query("SELECT count(*) FROM treasury_club_ledger; SELECT count(*) FROM "
                                        "usdc_withdrawals; SELECT count(*) FROM admin_actions");
  // The first two cases reuse Key(1) and fail as changed repeats. The others use the unused
  // Key(2): most break a rule on the arguments, and the last two ask for more than the 39 USDC
  // still free. No guarantee is open by then, so the largest amount fails on the comparison and
  // not on an overflow.
  struct Case {
    std::string name, actor, key, treasury, signer, recipient;
    int64_t amount;
    base::Error want;
  } cases[] = {
      {"changed amount", kFundsAdmin, Key(1), kFundsTreasury, kFundsSigner, kFundsRecipient, 60 * kDollar, kWithdrawalConflict},
      {"changed recipient", kFundsAdmin, Key(1), kFundsTreasury, kFundsSigner, kFundsSigner, 61 * kDollar, kWithdrawalConflict},
      {"to the treasury", kFundsAdmin, Key(2), kFundsTreasury, kFundsSigner, kFundsTreasury, kDollar, kWithdrawalConflict},
      {"to the token contract", kFundsAdmin, Key(2), kFundsTreasury, kFundsSigner, std::string(kUSDCTokenContract), kDollar,
       kWithdrawalConflict},
      {"short actor", "0x12", Key(2), kFundsTreasury, kFundsSigner, kFundsRecipient, kDollar, kWithdrawalConflict},
      {"upper-case key", kFundsAdmin, base::ToUpperASCII(Key(2)), kFundsTreasury, kFundsSigner, kFundsRecipient, kDollar,
       kWithdrawalConflict},
      {"zero amount", kFundsAdmin, Key(2), kFundsTreasury, kFundsSigner, kFundsRecipient, 0, kWithdrawalConflict},
      {"more than is free", kFundsAdmin, Key(2), kFundsTreasury, kFundsSigner, kFundsRecipient, 39 * kDollar + 1, kInsufficientClubFunds},
      {"the largest amount", kFundsAdmin, Key(2), kFundsTreasury, kFundsSigner, kFundsRecipient, INT64_MAX,
       kInsufficientClubFunds},
  };
  for (const auto& c : cases) {
    auto got = store->ReserveClubWithdrawal(c.actor, c.key, c.treasury, c.signer, c.recipient, c.amount);
    ASSERT_FALSE(got) << c.name;
    EXPECT_TRUE(base::Is(got.error(), c.want)) << c.name << ": " << got.error();
  }
  EXPECT_EQ(raw->Query("SELECT count(*) FROM treasury_club_ledger; SELECT count(*) FROM usdc_withdrawals; SELECT "
                       "count(*) FROM admin_actions"),
            before);
  // Exactly the 39 that remain may go, and Key(2) is still free after all the refusals.
  ASSERT_TRUE(store->ReserveClubWithdrawal(kFundsAdmin, Key(2), kFundsTreasury, kFundsSigner, kFundsRecipient, 39 * kDollar));
}

// A member with 10 USDC gives 3 to the club, which leaves the 7000000 units expected below.
TEST_F(ClubFundsTest, DirectContributions) {
  testing::Deposit(*raw, AccountID(0), 10 * kDollar, "137:seed");
  // The member's name is in lower case and the treasury's digits are in upper case. Both must
  // resolve to the stored forms, and the row checked below holds the lower-case treasury.
  auto got = ClubFundsTestAccess::Contribute(*store, "player0", base::ToUpperASCII(kFundsTreasury).replace(0, 2, "0x"),
                                             "direct-request-01", 3 * kDollar);
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ(got->Recipient, "Club funds");
  EXPECT_EQ(got->BalanceUnits, "7000000");
  EXPECT_EQ(raw->Query("SELECT sender, request_id, recipient, treasury, amount FROM club_transfers"),
            fmt::format("acc_0|direct-request-01|Club funds|{}|3000000\n", kFundsTreasury));
  // Another spelling of the name and the treasury is still the same request, because both are
  // resolved before the stored row is compared.
  auto repeat = ClubFundsTestAccess::Contribute(*store, "Player0", kFundsTreasury, "direct-request-01", 3 * kDollar);
  ASSERT_TRUE(repeat) << repeat.error();
  EXPECT_EQ(raw->Int("SELECT count(*) FROM club_transfers"), 1);
  // The two lengths lie just outside the allowed 16 to 100 bytes, and 7 USDC and one unit is just
  // above what the member has left. The unknown name fails earlier, in the account lookup, and so
  // answers with the database's own error.
  struct Case {
    std::string name, user, requestID;
    int64_t amount;
    std::string error;
  } cases[] = {
      {"another amount", "Player0", "direct-request-01", 2 * kDollar, "transfer reference was already used"},
      {"15 bytes", "Player0", std::string(15, 'r'), kDollar, "account: invalid details"},
      {"101 bytes", "Player0", std::string(101, 'r'), kDollar, "account: invalid details"},
      {"more than available", "Player0", "direct-request-02", 7 * kDollar + 1, "account: not enough chips"},
      {"nobody", "Nobody", "direct-request-02", kDollar, "sql: no rows in result set"},
  };
  for (const auto& c : cases) {
    auto refused = ClubFundsTestAccess::Contribute(*store, c.user, kFundsTreasury, c.requestID, c.amount);
    ASSERT_FALSE(refused) << c.name;
    EXPECT_EQ(refused.error().message(), c.error) << c.name;
  }
  EXPECT_EQ(raw->Int("SELECT count(*) FROM club_transfers"), 1);
}

TEST_F(ClubFundsTest, ContextEndsTheRead) {
  // The clock does not move, so a deadline equal to its current time is already reached when the
  // read starts.
  Context ctx = Context::WithDeadline(clock.Now(), clock);
  auto late = store->ClubFunds(ctx, kFundsTreasury);
  ASSERT_FALSE(late);
  EXPECT_TRUE(base::Is(late.error(), kDeadlineExceeded)) << late.error();
  // A fresh context without a deadline, so that only the cancellation can end the read.
  Context canceled;
  canceled.Cancel();
  EXPECT_TRUE(base::Is(store->ClubFunds(canceled, kFundsTreasury).error(), kContextCanceled));
}

// The first layout of the withdrawal table, as older files hold it.
constexpr const char* kOldWithdrawals = R"sql(
DROP TABLE usdc_withdrawals;
CREATE TABLE usdc_withdrawals (
  id TEXT PRIMARY KEY,
  account_id TEXT NOT NULL REFERENCES accounts(id),
  request_key TEXT NOT NULL,
  treasury TEXT NOT NULL,
  signer TEXT NOT NULL,
  recipient TEXT NOT NULL,
  amount INTEGER NOT NULL CHECK(amount>0),
  state TEXT NOT NULL DEFAULT 'queued',
  nonce INTEGER NOT NULL DEFAULT -1,
  deadline INTEGER NOT NULL DEFAULT 0,
  unsigned_tx TEXT NOT NULL DEFAULT '',
  raw_tx TEXT NOT NULL DEFAULT '',
  tx_hash TEXT NOT NULL DEFAULT '',
  final_block INTEGER NOT NULL DEFAULT 0,
  final_hash TEXT NOT NULL DEFAULT '',
  last_error TEXT NOT NULL DEFAULT '',
  created_at TEXT NOT NULL,
  updated_at TEXT NOT NULL,
  UNIQUE(account_id, request_key)
);
)sql";

// Puts a table of the first layout into an otherwise current file and opens it twice: the first
// start must rebuild the table without changing a row, the second must leave it as it is.
TEST(ClubWithdrawalMigration, OldLayoutIsRebuiltInRowOrder) {
  TempDir dir;
  const std::string path = dir.File("old.db");
  // This open only creates the file with its full schema; the store is gone again before the raw
  // connection starts.
  ASSERT_TRUE(Store::Open(path));
  {
    RawDB raw(path);
    // Dropping the table drops its indexes as well, so those checked below can only come from the
    // rebuild.
    raw.Exec(kOldWithdrawals);
    testing::AddAccounts(raw, 1);
    // Ids out of order, so that only the row order keeps the insertion order.
    for (int i = 0; i < 30; ++i) {
      // 7 and 30 share no factor, so (i * 7) % 30 gives 30 different ids in a scattered order: 0,
      // 7, 14, 21, 28, 5 and so on. The creation days repeat every nine rows, so neither ids nor
      // dates follow the insertion order. The 29 paid rows have nonces 0 to 28, and only the last
      // row is queued, with -1.
      raw.Exec(fmt::format("INSERT INTO usdc_withdrawals(id, account_id, request_key, treasury, signer, recipient, "
                           "amount, state, nonce, created_at, updated_at) VALUES ('0x{:02x}', 'acc_0', 'k{}', '{}', "
                           "'{}', '{}', {}, '{}', {}, '2026-01-0{}T00:00:00Z', '2026-01-02T00:00:00Z')",
                           (i * 7) % 30, i, kFundsTreasury, kFundsSigner, kFundsRecipient, 100 + i, i < 29 ? "paid" : "queued",
                           i < 29 ? i : -1, 1 + i % 9));
    }
  }
  // The rows as they were before any rebuild, which both rounds are compared with.
  const std::string rows = RawDB(path).Query("SELECT * FROM usdc_withdrawals ORDER BY rowid");
  for (int open = 0; open < 2; ++open) {
    SCOPED_TRACE(open);
    auto store = Store::Open(path);
    ASSERT_TRUE(store) << store.error();
    RawDB raw(path);
    // The filter leaves out the club row added at the end of the first round, so the same
    // expectation holds in both.
    EXPECT_EQ(raw.Query("SELECT * FROM usdc_withdrawals WHERE account_id IS NOT NULL ORDER BY rowid"), rows);
    const std::string sql = raw.Query("SELECT sql FROM sqlite_schema WHERE name = 'usdc_withdrawals'");
    EXPECT_EQ(sql.find("NOT NULL REFERENCES accounts"), std::string::npos) << sql;
    // SQLite writes the name in quotes when a table is renamed, so the quotes show that the table
    // went through the rebuild.
    EXPECT_NE(sql.find("CREATE TABLE \"usdc_withdrawals\""), std::string::npos) << sql;
    // Origin 'c' picks the indexes made by CREATE INDEX and leaves out the automatic ones behind
    // PRIMARY KEY and UNIQUE.
    EXPECT_EQ(raw.Query("SELECT name, \"unique\", partial FROM pragma_index_list('usdc_withdrawals') "
                        "WHERE origin = 'c' ORDER BY name"),
              "usdc_withdrawal_account_pending|1|1\nusdc_withdrawal_club_key|1|1\nusdc_withdrawal_nonce|1|1\n"
              "usdc_withdrawal_signer_pending|1|1\nusdc_withdrawals_recent|0|0\n");
    EXPECT_EQ(raw.Query("PRAGMA integrity_check"), "ok\n");
    // An empty answer means that each copied account_id still points to an existing account.
    EXPECT_EQ(raw.Query("PRAGMA foreign_key_check"), "");
    // Club rows fit now.
    if (open == 0) {
      ASSERT_TRUE((*store)->CreditClubFunding(kFundsTreasury, Hash(1), kFundsAdmin, 1, 10 * kDollar));
      ASSERT_TRUE((*store)->ReserveClubWithdrawal(kFundsAdmin, Key(1), kFundsTreasury, kFundsSigner, kFundsRecipient, kDollar));
    }
  }
  // Read back by the sqlite3 program: the table's statement as stored.
  auto cli = testing::SqliteCli(path, "SELECT count(*), count(account_id) FROM usdc_withdrawals");
  // count(account_id) skips NULL, so the 30 member rows and the one club row give 31 and 30.
  EXPECT_EQ(cli.out, "31|30\n");
}

}  // namespace
}  // namespace cardora::store
