/*
 * Formats the workers' status lines and runs each worker on its own thread. Both threads hold a
 * token of the same stop source, so one request reaches both.
 */
#include "server/payment_workers.h"

#include <fmt/format.h>

namespace cardora::server {

std::string DepositScannerLogLine(const payments::Status& status) {
  return fmt::format("deposit scanner: {}; next={} finalized={} uncredited={} {}", status.Reason, status.NextBlock,
                     status.FinalizedBlock, status.Uncredited, status.Error);
}

std::string WithdrawalLogLine(const payments::WithdrawalStatus& status) {
  return fmt::format("withdrawals: {}; job={} tx={} {}", status.Reason, status.JobID, status.Hash, status.Error);
}

void PaymentWorkers::StartScanner(payments::Scanner& scanner, std::function<void(const std::string&)> log) {
  // The scanner is captured by reference and must outlive the thread; log is moved in and lives
  // with it.
  scanner_ = std::thread([&scanner, token = stop_.get_token(), log = std::move(log)] {
    scanner.Run(token, [&log](const payments::Status& status) {
      if (log) log(DepositScannerLogLine(status));
    });
  });
}

void PaymentWorkers::StartWithdrawals(Loop loop) {
  withdrawals_ = std::thread([token = stop_.get_token(), loop = std::move(loop)] { loop(token); });
}

void PaymentWorkers::Stop() {
  // Requested before either join, so both loops wind down together.
  stop_.request_stop();
  if (scanner_.joinable()) scanner_.join();
  if (withdrawals_.joinable()) withdrawals_.join();
}

}  // namespace cardora::server
