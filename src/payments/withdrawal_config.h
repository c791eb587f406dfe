// The payout worker's settings, filled by the server from the payments
// settings. The key files, the transaction builder and the preparation read
// them; the defaults and the checks belong to the worker.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "chain/big_uint.h"

namespace cardora::payments {

// The payout worker's status reasons, shared with the money services.
inline constexpr std::string_view kWithdrawalsStarting = "withdrawals_starting";
inline constexpr std::string_view kWithdrawalsDisabled = "withdrawals_disabled";
inline constexpr std::string_view kWithdrawalsUnavailable = "withdrawals_unavailable";

// 2 POL, the daily gas budget when none is set.
inline constexpr int64_t kDefaultDailyGasBudget = 2'000'000'000'000'000'000;
inline constexpr int kDefaultRequestsPerDay = 5;

// The settings of a WithdrawalConfig, to say which one a rule is about.
enum class WithdrawalField {
  kTreasury,
  kSigner,
  kMinimum,
  kMaximum,
  kMaxFee,
  kGasLimit,
  kValidity,
  kKeyFile,
  kPasswordFile
};

struct WithdrawalConfig {
  // Payouts are prepared and signed; when false jobs already on the chain
  // are still resolved but none is started.
  bool Enabled = false;
  // The treasury contract and the payout wallet, "0x" and 40 digits; the
  // worker lower-cases both.
  std::string Treasury;
  std::string Signer;
  // The keystore (Web3 Secret Storage v3, scrypt) and its password file:
  // absolute paths of files readable only by their owner.
  std::string KeyFile;
  std::string PasswordFile;
  // The smallest and largest payout, USDC units.
  int64_t Minimum = 0;
  int64_t Maximum = 0;
  // The highest fee cap a payout may carry, wei per gas.
  std::optional<chain::BigUint> MaxFee;
  // The highest gas a payout may use.
  uint64_t GasLimit = 0;
  // How long after preparation a payout may be mined (its deadline).
  std::chrono::seconds Validity{0};
  // The most gas cost the wallet may commit per UTC day, wei.
  int64_t DailyGasBudget = 0;
  // The members' daily withdrawal request limit.
  int RequestsPerDay = 0;

  // DailyGasBudget 0 becomes 2 POL (kDefaultDailyGasBudget), RequestsPerDay
  // 0 becomes 5 (kDefaultRequestsPerDay). NewWithdrawer applies them before
  // Validate.
  void ApplyDefaults();
  // The first rule broken (withdrawer.h names the errors):
  //   1. Treasury nonzero data of 20 bytes and not the USDC token; Signer
  //      nonzero data of 20 bytes, neither the treasury nor the token (case
  //      ignored);
  //   2. 0 < Minimum <= Maximum;
  //   3. MaxFee present, above zero and below 2^80;
  //   4. GasLimit in 21,000..1,000,000;
  //   5. Validity in 5 min..23 h;
  //   rules 1 to 5: kInvalidWithdrawalPolicy;
  //   6. when Enabled, KeyFile and PasswordFile both given
  //      (kWithdrawalKeyFilesRequired).
  base::Result<void> Validate() const;

  // Validate's failure with the setting it is about: a bad minimum, or one
  // above the maximum, is the minimum's; a payout wallet that is the
  // treasury is the wallet's.
  struct Broken {
    WithdrawalField Field;
    base::Error Error;
  };
  std::optional<Broken> FirstBroken() const;
};

}  // namespace cardora::payments
