/*
 * Writes USDC ledger rows straight into a temporary database over a second connection, then reads
 * them back through Store::USDCCashier, so each test controls exactly what the view is built from.
 * The fixture holds the store and the raw connection on the same file. The tests cover an empty
 * and an unknown account, the cut to the newest 50 entries, the hash, counterparty and table tag
 * looked up for each kind of entry, and the refusal of buckets that are negative or overflow.
 */
#include <gtest/gtest.h>

#include "account/errors.h"
#include "store/store.h"
#include "store/usdc_test_util.h"

namespace cardora::store {
namespace {

using testing::AccountID;
using testing::RawDB;
using testing::TempDir;

class Cashier : public ::testing::Test {
 protected:
  void SetUp() override {
    path = dir.File("club.db");
    auto opened = Store::Open(path);
    ASSERT_TRUE(opened) << opened.error();
    store = std::move(*opened);
    raw = std::make_unique<RawDB>(path);
    testing::AddAccounts(*raw, 3);
  }
  // The values are pasted into the SQL unescaped, so kind and ref must not contain a single quote.
  // Every row gets the same created_at, so the order in the view comes from the ids alone.
  void Row(int member, int64_t available, int64_t committed, int64_t reserved, const std::string& kind,
           const std::string& ref) {
    raw->Exec(fmt::format("INSERT INTO usdc_ledger(account_id, available_delta, committed_delta, reserved_delta, "
                          "kind, ref, created_at) VALUES ('{}', {}, {}, {}, '{}', '{}', '2026-02-03T04:05:06.7Z')",
                          AccountID(member), available, committed, reserved, kind, ref));
  }

  // Declared first and so destroyed last: the directory outlives both connections to the file in
  // it.
  TempDir dir;
  std::string path;
  std::unique_ptr<Store> store;
  std::unique_ptr<RawDB> raw;
};

TEST_F(Cashier, EmptyAndUnknownAccounts) {
  auto empty = store->USDCCashier(AccountID(0));
  ASSERT_TRUE(empty) << empty.error();
  EXPECT_EQ(empty->Total, 0);
  EXPECT_TRUE(empty->Entries.empty());
  // The account is looked up before its ledger is read, which is what tells an unknown id from an
  // account with no movements.
  auto unknown = store->USDCCashier("nobody");
  ASSERT_FALSE(unknown);
  EXPECT_TRUE(base::Is(unknown.error(), account::kNoAccount));
}

TEST_F(Cashier, NewestFiftyWithoutReleases) {
  for (int i = 0; i < 51; ++i) Row(0, 100, 0, 0, "deposit", fmt::format("r{}", i));
  Row(0, 0, -0, 0, "sng_release", "tour/acc_0");
  Row(0, -30, 30, 0, "sng_entry", "tour/1/0");
  Row(0, 0, -30, 0, "sng_release", "tour2/acc_0");
  auto view = store->USDCCashier(AccountID(0));
  ASSERT_TRUE(view) << view.error();
  // 52 rows are not releases: 51 deposits and one entry. The newest 50 are the entry and r50 down
  // to r2.
  ASSERT_EQ(view->Entries.size(), 50u);
  EXPECT_EQ(view->Entries.front().Kind, "sng_entry");
  EXPECT_EQ(view->Entries.front().CreatedAt, "2026-02-03T04:05:06.7Z");
  EXPECT_EQ(view->Entries[1].Ref, "r50");
  EXPECT_EQ(view->Entries.back().Ref, "r2");  // r0 and r1 dropped
  // The release is hidden but counted.
  EXPECT_EQ(view->Available, 5100 - 30);
  // The entry's +30 and the second release's -30 cancel. Were hidden rows left out of the buckets
  // too, this would be 30.
  EXPECT_EQ(view->Committed, 0);
  EXPECT_EQ(view->Total, 5070);
}

TEST_F(Cashier, HashesCounterpartiesAndTags) {
  const std::string treasury = "0x" + std::string(40, 'a');
  const std::string txHash = "0x" + std::string(64, 'b');
  const std::string withdrawal = "0x" + std::string(64, 'c');
  const std::string paidHash = "0x" + std::string(64, 'd');
  // "137:" takes 4 characters, the treasury 42 and a colon 1, so the hash starts at character 48,
  // where the query cuts its 66.
  Row(0, 1000000, 0, 0, "deposit", "137:" + treasury + ":" + txHash + ":7");
  // Both withdrawal rows start with the 66-character withdrawal id, so both find the same tx_hash
  // whatever their suffix.
  Row(0, -1000, 0, 1000, "withdrawal_reserved", withdrawal + ":reserved");
  Row(0, 0, 0, -1000, "withdrawal", withdrawal + ":paid");
  raw->Exec("INSERT INTO usdc_withdrawals(id, account_id, request_key, treasury, signer, recipient, amount, "
            "state, tx_hash, created_at, updated_at) VALUES ('" + withdrawal + "', 'acc_0', 'k', '" + treasury +
            "', 's', 'r', 1000, 'paid', '" + paidHash + "', 'x', 'x')");
  // Both sides of a transfer carry the same reference, sender first; the kind decides which member
  // is the counterparty.
  Row(0, -50, 0, 0, "transfer_out", "acc_0/req1");
  Row(1, 50, 0, 0, "transfer_in", "acc_0/req1");
  raw->Exec("INSERT INTO chip_transfers VALUES ('acc_0', 'req1', 'acc_1', 'usdc', 50, 'x')");
  // A play-chip transfer with the same key is not a counterparty.
  Row(0, -5, 0, 0, "transfer_out", "acc_0/req2");
  raw->Exec("INSERT INTO chip_transfers VALUES ('acc_0', 'req2', 'acc_1', 'play', 5, 'x')");
  // No chip transfer has this key, so the lookup falls through to the club transfer and shows its
  // recipient.
  Row(0, -7, 0, 0, "transfer_out", "acc_0/club1");
  raw->Exec("INSERT INTO club_transfers VALUES ('acc_0', 'club1', 'The Club', '" + treasury + "', 7, 'x')");
  // Made through the store, so that the ledger row comes with the movement row the table tag is
  // joined from.
  ASSERT_TRUE(store->FundCashUSDC("t", AccountID(0), 10, "t/acc_0/1", true, LedgerTable{"Main", "$1/$2"}));

  auto view = store->USDCCashier(AccountID(0));
  ASSERT_TRUE(view) << view.error();
  std::vector<std::string> got;
  for (const auto& e : view->Entries) {
    got.push_back(fmt::format("{} {} [{}] [{}] [{}|{}]", e.Kind, e.Ref.substr(0, 12), e.TransactionHash.substr(0, 6),
                              e.Counterparty, e.Table.Name, e.Table.Stakes));
  }
  EXPECT_EQ(got, (std::vector<std::string>{
                     "cash_buyin t/acc_0/1 [] [] [Main|$1/$2]",
                     "transfer_out acc_0/club1 [] [The Club] [|]",
                     "transfer_out acc_0/req2 [] [] [|]",
                     "transfer_out acc_0/req1 [] [Player1] [|]",
                     "withdrawal 0xcccccccccc [0xdddd] [] [|]",
                     "withdrawal_reserved 0xcccccccccc [0xdddd] [] [|]",
                     "deposit 137:0xaaaaaa [0xbbbb] [] [|]",
                 }));
  // The list above compares only six characters of each hash; this checks the whole of it, and so
  // both ends of the cut.
  EXPECT_EQ(view->Entries.back().TransactionHash, txHash);
  auto other = store->USDCCashier(AccountID(1));
  ASSERT_TRUE(other);
  ASSERT_EQ(other->Entries.size(), 1u);
  EXPECT_EQ(other->Entries[0].Counterparty, "Player0");
}

TEST_F(Cashier, InconsistentBucketsAreRefused) {
  struct Case {
    const char* name;
    int64_t available, committed, reserved;
  };
  // The last two cases have no negative bucket: only their sum passes INT64_MAX, in the second of
  // them only once reserved is added.
  const std::vector<Case> cases = {
      {"committed -1", 0, -1, 0},
      {"available -1", -1, 0, 0},
      {"reserved -1", 5, 0, -1},
      {"total overflows", INT64_MAX, 1, 0},
      {"with reserved", INT64_MAX - 1, 1, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case must be judged on its own row, not on a sum with the one before.
    raw->Exec("DELETE FROM usdc_ledger");
    Row(2, c.available, c.committed, c.reserved, "deposit", "x");
    auto view = store->USDCCashier(AccountID(2));
    ASSERT_FALSE(view);
    EXPECT_TRUE(base::Is(view.error(), kInconsistentUSDCLiabilities)) << view.error();
  }
  raw->Exec("DELETE FROM usdc_ledger");
  // The largest total that still fits, INT64_MAX - 1 + 1, is accepted: the refusal starts one cent
  // above it.
  Row(2, INT64_MAX - 1, 1, 0, "deposit", "x");
  auto full = store->USDCCashier(AccountID(2));
  ASSERT_TRUE(full) << full.error();
  EXPECT_EQ(full->Total, INT64_MAX);
}

}  // namespace
}  // namespace cardora::store
