// The rules of the [payments] section. Real money is off while the treasury,
// both flags, the payout wallet and the endpoints are all unset; otherwise
// the treasury address must be a usable contract address, and then the deposit
// scanner's and the payout worker's own configuration rules apply. When the
// payout worker is asked for and no treasury is written, its rules come
// first, so the message names the missing treasury as the payout's.
//
// Those last rules belong to the payments package, which builds on this one:
// it installs them here (payments::InstallPaymentSettingsRules) before any
// configuration is checked. Until they are installed, settings that need them
// are refused rather than passed unchecked.
#pragma once

#include "base/error.h"
#include "config/config.h"

namespace cardora::config {

inline const base::Error kInvalidTreasuryAddress = base::Error::Fixed(
    "payments.treasury_address must be empty or a nonzero treasury contract address (not the USDC token address)");
inline const base::Error kPaymentRulesMissing =
    base::Error::Fixed("config: payment settings cannot be checked: the payments rules are not installed");

// True when none of treasury_address, deposits_enabled, withdrawals_enabled,
// payout_wallet_address and rpc_urls is set.
bool paymentsOff(const PaymentSettings& settings);
// True when withdrawals_enabled or payout_wallet_address is set: the payout
// worker's rules apply. With no treasury written, those rules name it first
// ("payments.treasury_address: invalid withdrawal policy"), since the
// treasury's own message is about an address that was written.
bool payoutRequested(const PaymentSettings& settings);

// The scanner's and the payout worker's rules over the settings; the first
// error, naming the [payments] setting it is about (setting_errors.h).
using PaymentRules = base::Result<void> (*)(const PaymentSettings&);
// Installs the rules; called once at start, before any thread reads them.
void installPaymentRules(PaymentRules rules);

// check of the payment settings: nothing when valid, else the first broken
// rule, naming its setting.
base::Result<void> checkPaymentSettings(const PaymentSettings& settings);

}  // namespace cardora::config
