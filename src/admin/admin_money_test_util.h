// A real SQLite store with three members, a payout configuration and the
// switches of the money services, for the support withdrawal and club funds
// tests.
#pragma once

#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "admin/support_withdrawal.h"
#include "base/time.h"
#include "payments/payment_config.h"
#include "store/store.h"
#include "store/test_util.h"

namespace cardora::admin::testing {

inline const std::string kMoneyAdmin = "0x2c7536e3605d9c16a7a3d7b1898e529396a65c23";
// The treasury as configured (mixed case) and a payout wallet.
inline const std::string kMoneyTreasury = "0xABCDEF" + std::string(34, '1');
// Written as 0x and 40 hex digits, 39 repeated ones and a letter, all lower case unlike the
// treasury.
inline const std::string kMoneySigner = "0x" + std::string(39, '2') + "b";
inline const std::string kPayee = "0x" + std::string(39, '3') + "c";
inline const std::string kOtherPayee = "0x" + std::string(39, '4') + "d";

inline std::string MoneyKey(int n) {
  // Pads on the left with 'a' to 64 characters: 7 gives 63 letters and "7", 12 gives 62 letters
  // and "12", so different numbers give different keys.
  std::string k = std::to_string(n);
  return std::string(64 - k.size(), 'a') + k;
}

// The callbacks in sources_ capture this, so the object has to stay where it was built. They read
// ready_, configured_ and config_ at each call, so a test can change these after handing out
// sources_.
class AdminMoneyStore {
 public:
  explicit AdminMoneyStore(const base::Clock& clock) {
    file_ = dir_.File("club.db");
    auto opened = store::Store::Open(file_, clock);
    // A failed expectation does not end the constructor, so the move below has its own check and
    // store_ stays null.
    EXPECT_TRUE(opened.has_value()) << opened.error();
    if (opened) store_ = std::move(*opened);
    // Runs after Open, since the file is new and the inserts need its tables. Cat gets no ledger
    // row.
    Raw().Exec(
        "INSERT INTO accounts(id, name, email, salt, hash, iterations, created_at) VALUES "
        "('acc_ann', 'Ann', 'ann@example.com', '', '', 1, '2026-01-01T00:00:00Z'),"
        "('acc_bob', 'Bob', 'bob@example.com', '', '', 1, '2026-01-01T00:00:00Z'),"
        "('acc_cat', 'Cat', 'cat@example.com', '', '', 1, '2026-01-01T00:00:00Z');"
        "INSERT INTO usdc_ledger(account_id, available_delta, committed_delta, reserved_delta, kind, ref, "
        "created_at) VALUES ('acc_ann', 100000000, 0, 0, 'deposit', 'seed:ann', '2026-01-01T00:00:00Z'),"
        "('acc_bob', 100000000, 0, 0, 'deposit', 'seed:bob', '2026-01-01T00:00:00Z')");
    config_.Treasury = kMoneyTreasury;
    config_.Signer = kMoneySigner;
    config_.Minimum = 1'000'000;
    // Half of a seeded balance: 60000000 breaks this limit though Ann's balance covers it.
    config_.Maximum = 50'000'000;
    config_.RequestsPerDay = 3;
    sources_.store = store_.get();
    sources_.treasury = kMoneyTreasury;
    sources_.availability = [this] { return payments::Availability{ready_, ready_ ? "" : "withdrawals_unavailable"}; };
    sources_.withdrawals = [this]() -> base::Result<payments::WithdrawalConfig> {
      if (!configured_) return std::unexpected(payments::kInvalidWithdrawalMinimum);
      return config_;
    };
  }

  store::testing::RawDB Raw() const { return store::testing::RawDB(file_); }
  // available|committed|reserved of a member.
  std::string MemberBuckets(const std::string& account) const {
    // SUM over no rows is NULL; COALESCE makes it 0, as for Cat.
    return Raw().Query(
        "SELECT COALESCE(SUM(available_delta),0), COALESCE(SUM(committed_delta),0), "
        "COALESCE(SUM(reserved_delta),0) FROM usdc_ledger WHERE account_id = '" + account + "'");
  }
  std::string ClubBuckets() const {
    return Raw().Query(
        "SELECT COALESCE(SUM(available_delta),0), COALESCE(SUM(committed_delta),0), "
        "COALESCE(SUM(reserved_delta),0) FROM treasury_club_ledger");
  }

  // Declared before store_ and so destroyed after it: the store goes first, then its directory.
  store::testing::TempDir dir_;
  std::string file_;
  std::unique_ptr<store::Store> store_;
  payments::WithdrawalConfig config_;
  bool ready_ = true;
  bool configured_ = true;
  WithdrawalSources sources_;
};

}  // namespace cardora::admin::testing
