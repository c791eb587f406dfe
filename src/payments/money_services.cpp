/*
 * Answers availability questions by testing the configured switch first, then shutdown and
 * attachment, and only then calling the attached status source. Nothing is cached, so an answer
 * holds for the moment of the call.
 */
#include "payments/money_services.h"

namespace cardora::payments {

MoneyServices::MoneyServices(const config::PaymentSettings& settings, std::function<bool()> stopping)
    : depositsEnabled_(settings.DepositsEnabled),
      withdrawalsEnabled_(settings.WithdrawalsEnabled),
      stopping_(std::move(stopping)) {}

// Captures the scanner by reference and asks it anew on each query. Attaching again through either
// overload replaces the earlier source.
void MoneyServices::AttachScanner(const Scanner& scanner) {
  scanner_ = [&scanner] { return scanner.Status(); };
}

void MoneyServices::AttachScanner(std::function<payments::Status()> status) { scanner_ = std::move(status); }

void MoneyServices::AttachWithdrawals(std::function<Availability()> status) { withdrawals_ = std::move(status); }

std::optional<payments::Status> MoneyServices::ScannerStatus() const {
  if (!scanner_) return std::nullopt;
  return scanner_();
}

Availability MoneyServices::DepositAvailability() const {
  if (!depositsEnabled_) return {false, std::string(kScannerDisabled)};
  // This test also guards the call below: invoking an empty std::function would throw.
  if (Stopping() || !scanner_) return {false, std::string(kReasonUnavailable)};
  payments::Status status = scanner_();
  return {status.Ready, std::move(status.Reason)};
}

Availability MoneyServices::WithdrawalAvailability() const {
  if (!withdrawalsEnabled_) return {false, std::string(kWithdrawalsDisabled)};
  if (Stopping() || !withdrawals_) return {false, std::string(kWithdrawalsUnavailable)};
  return withdrawals_();
}

}  // namespace cardora::payments
