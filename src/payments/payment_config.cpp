#include "payments/payment_config.h"

#include "chain/decimal_units.h"
#include "config/payment_settings.h"
#include "payments/withdrawer.h"

namespace cardora::payments {
namespace {

std::string_view OrDefault(const std::string& value, std::string_view fallback) {
  return value.empty() ? std::string_view(fallback) : std::string_view(value);
}

}  // namespace

Config scannerConfig(const config::PaymentSettings& s) {
  Config cfg;
  cfg.Treasury = s.TreasuryAddress;
  cfg.RPCURLs = s.RPCURLs;
  cfg.StartBlock = s.DepositStartBlock;
  cfg.PollInterval = s.ScanInterval == base::Duration::zero() ? kDefaultScanInterval : s.ScanInterval;
  cfg.BatchBlocks = s.ScanBatchBlocks == 0 ? kDefaultScanBatchBlocks : s.ScanBatchBlocks;
  return cfg;
}

base::Result<WithdrawalConfig> withdrawalConfig(const config::PaymentSettings& s) {
  WithdrawalConfig cfg;
  auto minimum = chain::DecimalUnits(OrDefault(s.WithdrawalMinimumUSDC, kDefaultWithdrawalMinimum), 6);
  if (!minimum) return base::Fail(kInvalidWithdrawalMinimum);
  cfg.Minimum = *minimum;
  auto maximum = chain::DecimalUnits(OrDefault(s.WithdrawalMaximumUSDC, kDefaultWithdrawalMaximum), 6);
  if (!maximum) return base::Fail(kInvalidWithdrawalMaximum);
  cfg.Maximum = *maximum;
  auto fee = chain::DecimalUnits(OrDefault(s.PayoutMaxFeeGwei, kDefaultPayoutMaxFee), 9);
  if (!fee) return base::Fail(kInvalidPayoutMaxFee);
  cfg.MaxFee = chain::BigUint(static_cast<uint64_t>(*fee));
  auto budget = chain::DecimalUnits(OrDefault(s.PayoutDailyGasBudgetPOL, kDefaultDailyGasBudgetPOL), 18);
  if (!budget) return base::Fail(kInvalidGasBudget);
  cfg.DailyGasBudget = *budget;
  const int64_t requests = s.WithdrawalRequestsPerDay == 0 ? kDefaultRequestsPerDay : s.WithdrawalRequestsPerDay;
  if (requests < 1 || requests > kMaxRequestsPerDay) return base::Fail(kInvalidRequestsPerDay);
  cfg.RequestsPerDay = static_cast<int>(requests);
  cfg.Enabled = s.WithdrawalsEnabled;
  cfg.Treasury = s.TreasuryAddress;
  cfg.Signer = s.PayoutWalletAddress;
  cfg.KeyFile = s.PayoutKeystoreFile;
  cfg.PasswordFile = s.PayoutPasswordFile;
  cfg.GasLimit = s.PayoutGasLimit == 0 ? kDefaultPayoutGasLimit : s.PayoutGasLimit;
  cfg.Validity = s.PayoutValidity == base::Duration::zero()
                     ? kDefaultPayoutValidity
                     : std::chrono::duration_cast<std::chrono::seconds>(s.PayoutValidity);
  return cfg;
}

base::Result<void> CheckPaymentRules(const config::PaymentSettings& s) {
  if (s.DepositsEnabled || s.WithdrawalsEnabled || !s.RPCURLs.empty()) {
    if (auto ok = scannerConfig(s).Validate(); !ok) return ok;
  }
  if (s.WithdrawalsEnabled || !s.PayoutWalletAddress.empty()) {
    auto withdrawals = withdrawalConfig(s);
    if (!withdrawals) return base::Fail(withdrawals.error());
    if (auto ok = withdrawals->Validate(); !ok) return ok;
  }
  return {};
}

void InstallPaymentSettingsRules() { config::installPaymentRules(&CheckPaymentRules); }

}  // namespace cardora::payments
