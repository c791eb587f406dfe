/*
 * Turns the [payments] settings into the scanner's and the payout worker's configs, and checks
 * those configs so that a refusal names the setting to correct. CheckPaymentRules decides which
 * rules apply, builds each config with the same functions the services use, and maps a failure
 * back to its key through the helpers here. InstallPaymentSettingsRules must run before config's
 * check can apply these rules.
 */
#include "payments/payment_config.h"

#include "chain/decimal_units.h"
#include "config/payment_settings.h"
#include "config/setting_errors.h"
#include "payments/withdrawer.h"

namespace cardora::payments {
namespace {

// The result is a view into value or fallback and owns nothing, so it must be used while the
// settings are alive.
std::string_view OrDefault(const std::string& value, std::string_view fallback) {
  return value.empty() ? std::string_view(fallback) : std::string_view(value);
}

}  // namespace

Config scannerConfig(const config::PaymentSettings& s) {
  Config cfg;
  cfg.Treasury = s.TreasuryAddress;
  cfg.RPCURLs = s.RPCURLs;
  cfg.StartBlock = s.DepositStartBlock;
  // Zero counts as unset here and for the batch size, so neither can be configured as an actual
  // zero.
  cfg.PollInterval = s.ScanInterval == base::Duration::zero() ? kDefaultScanInterval : s.ScanInterval;
  cfg.BatchBlocks = s.ScanBatchBlocks == 0 ? kDefaultScanBatchBlocks : s.ScanBatchBlocks;
  return cfg;
}

base::Result<WithdrawalConfig> withdrawalConfig(const config::PaymentSettings& s) {
  WithdrawalConfig cfg;
  // The second argument is the number of decimal places, so amounts become whole smallest units:
  // "1" USDC at 6 places is 1000000, "300" gwei at 9 places is 300000000000 wei, and POL uses 18.
  // No floating point is involved.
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
  // Zero selects the default, while a negative count or one above 100 is refused. The range is
  // tested on the 64-bit value, before the cast to int could change it.
  const int64_t requests = s.WithdrawalRequestsPerDay == 0 ? kDefaultRequestsPerDay : s.WithdrawalRequestsPerDay;
  if (requests < 1 || requests > kMaxRequestsPerDay) return base::Fail(kInvalidRequestsPerDay);
  cfg.RequestsPerDay = static_cast<int>(requests);
  cfg.Enabled = s.WithdrawalsEnabled;
  cfg.Treasury = s.TreasuryAddress;
  cfg.Signer = s.PayoutWalletAddress;
  cfg.KeyFile = s.PayoutKeystoreFile;
  cfg.PasswordFile = s.PayoutPasswordFile;
  cfg.GasLimit = s.PayoutGasLimit == 0 ? kDefaultPayoutGasLimit : s.PayoutGasLimit;
  // The cast drops fractions: 90.5 seconds becomes 90.
  cfg.Validity = s.PayoutValidity == base::Duration::zero()
                     ? kDefaultPayoutValidity
                     : std::chrono::duration_cast<std::chrono::seconds>(s.PayoutValidity);
  return cfg;
}

namespace {

// The [payments] setting a scanner rule is about. The rules that span two
// settings are tried again with one of them at a value that passes.
std::string_view ScannerRuleKey(const config::PaymentSettings& s, const base::Error& err) {
  // The error covers both the treasury and the start block. With the start block set to 1, the
  // same error again means the treasury is to blame; if it goes away or another takes its place,
  // the start block was.
  if (base::Is(err, kScannerNeedsTreasury)) {
    Config probe = scannerConfig(s);
    probe.StartBlock = 1;
    auto again = probe.Validate();
    return !again && base::Is(again.error(), kScannerNeedsTreasury) ? "payments.treasury_address"
                                                                    : "payments.deposit_start_block";
  }
  // Same method for the pacing: if the default batch size does not cure the error, the interval is
  // named, otherwise the batch size.
  if (base::Is(err, kScannerPacing)) {
    Config probe = scannerConfig(s);
    probe.BatchBlocks = kDefaultScanBatchBlocks;
    auto again = probe.Validate();
    return !again && base::Is(again.error(), kScannerPacing) ? "payments.scan_interval" : "payments.scan_batch_blocks";
  }
  // Any other scanner error is put down to the endpoints, so a new rule in Validate about another
  // setting needs its own branch above.
  return "payments.rpc_urls";
}

std::string_view WithdrawalRuleKey(WithdrawalField field) {
  switch (field) {
    case WithdrawalField::kTreasury:
      return "payments.treasury_address";
    case WithdrawalField::kSigner:
      return "payments.payout_wallet_address";
    case WithdrawalField::kMinimum:
      return "payments.withdrawal_minimum_usdc";
    case WithdrawalField::kMaximum:
      return "payments.withdrawal_maximum_usdc";
    case WithdrawalField::kMaxFee:
      return "payments.payout_max_fee_gwei";
    case WithdrawalField::kGasLimit:
      return "payments.payout_gas_limit";
    case WithdrawalField::kValidity:
      return "payments.payout_validity";
    case WithdrawalField::kKeyFile:
      return "payments.payout_keystore_file";
    case WithdrawalField::kPasswordFile:
      return "payments.payout_password_file";
  }
  // Reached only by a value outside the enumerators listed; it names the section rather than a
  // key.
  return "payments";
}

// The setting withdrawalConfig could not convert: its message names it.
std::string_view ConversionKey(const base::Error& err) {
  if (base::Is(err, kInvalidWithdrawalMinimum)) return "payments.withdrawal_minimum_usdc";
  if (base::Is(err, kInvalidWithdrawalMaximum)) return "payments.withdrawal_maximum_usdc";
  if (base::Is(err, kInvalidPayoutMaxFee)) return "payments.payout_max_fee_gwei";
  if (base::Is(err, kInvalidGasBudget)) return "payments.payout_daily_gas_budget_pol";
  // The fallback stands for kInvalidRequestsPerDay, the one remaining error of withdrawalConfig. A
  // further conversion error added there needs a line here, or it is reported under this key.
  return "payments.withdrawal_requests_per_day";
}

// Conversion comes first because the policy rules need the converted amounts; only the first
// broken rule is reported.
base::Result<void> CheckPayoutRules(const config::PaymentSettings& s) {
  auto withdrawals = withdrawalConfig(s);
  if (!withdrawals) return base::Fail(config::KeyError(ConversionKey(withdrawals.error()), withdrawals.error()));
  if (auto broken = withdrawals->FirstBroken()) {
    return base::Fail(config::KeyError(WithdrawalRuleKey(broken->Field), broken->Error));
  }
  return {};
}

}  // namespace

base::Result<void> CheckPaymentRules(const config::PaymentSettings& s) {
  const bool payout = config::payoutRequested(s);
  // Withdrawals asked for with no treasury written: the payout's rules name
  // the treasury, the first key to write, as the withdrawal policy's.
  if (payout && s.TreasuryAddress.empty()) return CheckPayoutRules(s);
  // Endpoints alone are enough to bring in the scanner's rules, even with both services off, since
  // one-off chain reads use the same config.
  if (s.DepositsEnabled || s.WithdrawalsEnabled || !s.RPCURLs.empty()) {
    if (auto ok = scannerConfig(s).Validate(); !ok) {
      return base::Fail(config::KeyError(ScannerRuleKey(s, ok.error()), ok.error()));
    }
  }
  if (payout) return CheckPayoutRules(s);
  return {};
}

// Registers a plain function pointer, so no object has to be kept alive for it.
void InstallPaymentSettingsRules() { config::installPaymentRules(&CheckPaymentRules); }

}  // namespace cardora::payments
