/*
 * Decides from the payment settings whether a payout worker is wanted and tries its rules and key
 * without building it. The Result has three outcomes: an error, an empty optional for no worker,
 * or a filled one.
 */
#include "server/payout_key_check.h"

#include <fmt/format.h>

#include "payments/keystore.h"
#include "payments/payment_config.h"

namespace cardora::server {

base::Result<std::optional<payments::WithdrawalConfig>> PayoutWorkerConfig(const config::PaymentSettings& settings) {
  if (settings.RPCURLs.empty() || settings.PayoutWalletAddress.empty()) {
    return std::optional<payments::WithdrawalConfig>();
  }
  auto cfg = payments::withdrawalConfig(settings);
  if (!cfg) return base::Fail(cfg.error());
  return std::optional<payments::WithdrawalConfig>(std::move(*cfg));
}

std::string PayoutWorkerFailure(const base::Error& err) { return fmt::format("withdrawal worker: {}", err); }

base::Result<void> CheckPayoutKey(const config::PaymentSettings& settings) {
  auto worker = PayoutWorkerConfig(settings);
  if (!worker) return base::Fail(worker.error());
  // The line above tested the Result, this one the optional inside it: no worker means no key to
  // check, which is success.
  if (!*worker) return {};
  // NewWithdrawer's steps that read no store: the defaults and the rules,
  // then the key.
  payments::WithdrawalConfig& cfg = **worker;
  // Defaults come first, so that Validate judges the completed settings.
  cfg.ApplyDefaults();
  if (auto ok = cfg.Validate(); !ok) return base::Fail(PayoutWorkerFailure(ok.error()));
  auto key = payments::LoadPayoutKey(cfg);
  if (!key) return base::Fail(PayoutWorkerFailure(key.error()));
  return {};
}

}  // namespace cardora::server
