/*
 * Decides whether payments are configured at all and, if so, checks the treasury address before
 * handing the settings to a rules function installed at run time. installPaymentRules must run
 * before checkPaymentSettings meets settings that are not off, or the check fails.
 */
#include "config/payment_settings.h"

#include <atomic>

#include "base/text.h"
#include "chain/address.h"
#include "config/setting_errors.h"

namespace cardora::config {
namespace {

std::atomic<PaymentRules> installedRules{nullptr};

// "0x" and 20 bytes of hexadecimal in either case, not all zero, and not
// the USDC token.
bool usableTreasury(std::string_view address) {
  // Must come first: substr(2) below throws on text shorter than two characters.
  if (!chain::IsHexAddress(address)) return false;
  if (address.substr(2).find_first_not_of('0') == std::string_view::npos) return false;
  return !base::EqualFoldASCII(address, chain::kUSDCTokenContract);
}

}  // namespace

bool paymentsOff(const PaymentSettings& s) {
  return s.TreasuryAddress.empty() && !s.DepositsEnabled && !s.WithdrawalsEnabled && s.PayoutWalletAddress.empty() &&
         s.RPCURLs.empty();
}

bool payoutRequested(const PaymentSettings& s) { return s.WithdrawalsEnabled || !s.PayoutWalletAddress.empty(); }

void installPaymentRules(PaymentRules rules) { installedRules.store(rules); }

base::Result<void> checkPaymentSettings(const PaymentSettings& s) {
  if (paymentsOff(s)) return {};
  // An empty treasury address is left to the installed rules when a payout is requested; a written
  // one is checked here regardless.
  const bool payoutNamesTreasury = s.TreasuryAddress.empty() && payoutRequested(s);
  if (!payoutNamesTreasury && !usableTreasury(s.TreasuryAddress))
    return base::Fail(KeyError("payments.treasury_address", kInvalidTreasuryAddress));
  // Loaded once, so the null test and the call see the same function.
  const PaymentRules rules = installedRules.load();
  if (rules == nullptr) return base::Fail(kPaymentRulesMissing);
  return rules(s);
}

}  // namespace cardora::config
