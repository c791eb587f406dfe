// The payout worker as the start builds it, and the part of its building
// that the configuration check repeats.
//
// The start builds a payout worker when the payments settings give
// endpoints and a payout wallet; with payouts enabled the worker then loads
// its key from the keystore and password files. Those files are the one
// part of the payments settings the configuration rules cannot judge, so
// `-check-config` loads the key too, through the same steps, and fails with
// the very line the start would end with.
#pragma once

#include <optional>
#include <string>

#include "base/error.h"
#include "config/config.h"
#include "payments/withdrawal_config.h"

namespace cardora::server {

// The payout worker's settings when the start builds one (endpoints and a
// payout wallet given), none otherwise. The error is the start's fatal line.
base::Result<std::optional<payments::WithdrawalConfig>> PayoutWorkerConfig(const config::PaymentSettings& settings);

// The start's fatal line when the payout worker cannot be built.
std::string PayoutWorkerFailure(const base::Error& err);

// The start's checks of the payout key, without the store or the chain: for
// the worker PayoutWorkerConfig gives, its rules and then, with payouts
// enabled, its key (absolute paths of regular files readable only by their
// owner, a password that decrypts the keystore, a key whose address is the
// payout wallet). The key is wiped at once. The error is the line the start
// ends with, e.g. "withdrawal worker: payout keystore could not be
// decrypted".
base::Result<void> CheckPayoutKey(const config::PaymentSettings& settings);

}  // namespace cardora::server
