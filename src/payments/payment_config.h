// The payments package's records built from the [payments] settings, and the
// settings rules that belong to the scanner and the payout worker.
//
//   scannerConfig     the deposit scanner's Config, for the scanner itself and
//                     for every one-off chain read (audit, inspection,
//                     funding proof): the treasury and endpoints as written,
//                     5 s and 100 blocks when the pacing is unset;
//   withdrawalConfig  the payout worker's WithdrawalConfig with the defaults
//                     of unset (zero or empty) values, converting the exact
//                     amounts in a fixed order and failing on the first bad
//                     one with a message that names its key.
#pragma once

#include "base/error.h"
#include "config/config.h"
#include "payments/scanner.h"
#include "payments/withdrawal_config.h"

namespace cardora::payments {

inline const base::Error kInvalidWithdrawalMinimum = base::Error::Fixed("invalid payments.withdrawal_minimum_usdc");
inline const base::Error kInvalidWithdrawalMaximum = base::Error::Fixed("invalid payments.withdrawal_maximum_usdc");
inline const base::Error kInvalidPayoutMaxFee = base::Error::Fixed("invalid payments.payout_max_fee_gwei");
inline const base::Error kInvalidGasBudget = base::Error::Fixed("invalid payments.payout_daily_gas_budget_pol");
inline const base::Error kInvalidRequestsPerDay =
    base::Error::Fixed("payments.withdrawal_requests_per_day must be 1..100");

// Defaults of unset values.
inline constexpr base::Duration kDefaultScanInterval = std::chrono::seconds(5);
inline constexpr uint64_t kDefaultScanBatchBlocks = 100;
inline constexpr std::string_view kDefaultWithdrawalMinimum = "1";       // dollars
inline constexpr std::string_view kDefaultWithdrawalMaximum = "10000";   // dollars
inline constexpr std::string_view kDefaultPayoutMaxFee = "300";          // gwei
inline constexpr std::string_view kDefaultDailyGasBudgetPOL = "2";       // POL
inline constexpr uint64_t kDefaultPayoutGasLimit = 300'000;
inline constexpr std::chrono::seconds kDefaultPayoutValidity = std::chrono::minutes(30);
inline constexpr int kMaxRequestsPerDay = 100;

Config scannerConfig(const config::PaymentSettings& settings);

// On failure no partial record: the error alone. A validity is kept in whole
// seconds.
base::Result<WithdrawalConfig> withdrawalConfig(const config::PaymentSettings& settings);

// The rules config's check leaves to this package, in order: with deposits
// or withdrawals enabled or endpoints given, scannerConfig must pass
// Config::Validate; with withdrawals enabled or a payout wallet given,
// withdrawalConfig must succeed and its result pass Validate. Errors keep
// their text and name the [payments] setting they are about
// (config/setting_errors.h), e.g. "payments.payout_wallet_address: invalid
// withdrawal policy" for enabled withdrawals without a payout wallet.
base::Result<void> CheckPaymentRules(const config::PaymentSettings& settings);

// Hands CheckPaymentRules to config's check; every program that checks
// configurations with payments calls it once at start.
void InstallPaymentSettingsRules();

}  // namespace cardora::payments
