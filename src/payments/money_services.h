// Whether the real-money services take new work: the answer every cashier,
// deposit and withdrawal route gives before it moves money, and the control
// socket's depositsEnabled.
//
//   deposits:    deposits_enabled off            -> not ready, "scanner_disabled"
//                stopping, or no scanner runs    -> not ready, "scanner_unavailable"
//                else the scanner's own status (ready, reason)
//   withdrawals: withdrawals_enabled off         -> not ready, "withdrawals_disabled"
//                stopping, or no worker runs     -> not ready, "withdrawals_unavailable"
//                else the payout worker's own status (ready, reason)
//
// Built at start-up; the scanner and the worker are attached before any
// request is served and stay for the life of the value.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "config/config.h"
#include "payments/scanner.h"
#include "payments/withdrawal_config.h"

namespace cardora::payments {

inline constexpr std::string_view kScannerDisabled = "scanner_disabled";

struct Availability {
  bool Ready = false;
  std::string Reason;
  friend bool operator==(const Availability&, const Availability&) = default;
};

class MoneyServices {
 public:
  // stopping: the server's stopping test; absent means never stopping.
  MoneyServices(const config::PaymentSettings& settings, std::function<bool()> stopping);

  // The running deposit scanner (must outlive this value), or a status source
  // standing in for one.
  void AttachScanner(const Scanner& scanner);
  void AttachScanner(std::function<payments::Status()> status);
  // The running payout worker's status (its Ready and Reason).
  void AttachWithdrawals(std::function<Availability()> status);

  Availability DepositAvailability() const;
  Availability WithdrawalAvailability() const;

  // The scanner's status when one runs.
  std::optional<payments::Status> ScannerStatus() const;
  bool DepositsConfigured() const { return depositsEnabled_; }
  bool WithdrawalsConfigured() const { return withdrawalsEnabled_; }
  bool Stopping() const { return stopping_ && stopping_(); }

 private:
  bool depositsEnabled_;
  bool withdrawalsEnabled_;
  std::function<bool()> stopping_;
  std::function<payments::Status()> scanner_;
  std::function<Availability()> withdrawals_;
};

}  // namespace cardora::payments
