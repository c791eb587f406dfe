// The threads of the deposit scanner and the payout worker: one stop source
// for both, and a stop that joins the scanner's thread before the worker's.
// The owner stops them in the closing sequence, before the GeoIP reader and
// the store close; the destructor stops them on every other way out.
#pragma once

#include <functional>
#include <stop_token>
#include <string>
#include <thread>

#include "payments/scanner.h"
#include "payments/withdrawer.h"

namespace cardora::server {

// The scanner's line for a status change.
std::string DepositScannerLogLine(const payments::Status& status);
// The payout worker's line for a status change.
std::string WithdrawalLogLine(const payments::WithdrawalStatus& status);

class PaymentWorkers {
 public:
  using Loop = std::function<void(std::stop_token)>;

  PaymentWorkers() = default;
  ~PaymentWorkers() { Stop(); }
  PaymentWorkers(const PaymentWorkers&) = delete;
  PaymentWorkers& operator=(const PaymentWorkers&) = delete;

  // Runs scanner.Run on a thread of its own, logging each status change.
  void StartScanner(payments::Scanner& scanner, std::function<void(const std::string&)> log);
  // Runs the payout worker's loop on a thread of its own.
  void StartWithdrawals(Loop loop);
  // Requests the stop of both, then joins the scanner's thread and then the
  // worker's. Idempotent.
  void Stop();

 private:
  std::stop_source stop_;
  std::thread scanner_;
  std::thread withdrawals_;
};

}  // namespace cardora::server
