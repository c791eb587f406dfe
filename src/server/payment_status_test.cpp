// The payment workers on /status: the scanner's status before depositsEnabled
// and the payout worker's after it, each only while it runs; the scanner's
// log line; the worker threads' stop.
#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>

#include <gtest/gtest.h>

#include "server/control.h"
#include "server/payment_workers.h"

namespace cardora::server {
namespace {

// Adds nothing to floor::Tables: the base's own defaults are enough to build the stop control and
// the control socket.
struct PaymentStatusTables : floor::Tables {};

// ordered_json iterates in insertion order, so the result shows where in the report a key was
// written; plain nlohmann::json would sort the keys and hide a misplaced one.
std::vector<std::string> StatusKeys(const nlohmann::ordered_json& status) {
  std::vector<std::string> keys;
  for (const auto& [key, value] : status.items()) keys.push_back(key);
  return keys;
}

TEST(PaymentStatusTest, WorkerKeysAroundDepositsEnabled) {
  PaymentStatusTables tables;
  base::ManualClock clock;
  StopControl stop(tables, clock, [](base::Duration, std::function<void()>) { return nullptr; }, {});
  // The 5'000'000 ns past the full second come out as .005Z in checkedAt below. The empty error
  // has no key in the expected JSON.
  const payments::Status scanner{true, "ready", 12, 11, base::Time::Unix(1'800'000'000, 5'000'000), 0, ""};
  StatusSource source;
  source.depositsEnabled = [] { return true; };
  source.deposits = [&] { return std::optional<nlohmann::ordered_json>(scanner.ToJSON()); };
  source.withdrawals = [] {
    nlohmann::ordered_json w;
    w["ready"] = false;
    w["reason"] = "withdrawals_starting";
    return std::optional<nlohmann::ordered_json>(w);
  };
  ControlSocket control(stop, tables, clock, source);
  auto status = control.StatusReport();
  auto keys = StatusKeys(status);
  // Guards the end() - 3 below, which would point before the first key of a shorter report.
  ASSERT_GE(keys.size(), 3u);
  EXPECT_EQ(std::vector<std::string>(keys.end() - 3, keys.end()),
            (std::vector<std::string>{"deposits", "depositsEnabled", "withdrawals"}));
  EXPECT_EQ(status["deposits"].dump(),
            R"({"ready":true,"reason":"ready","nextBlock":12,"finalizedBlock":11,)"
            R"("checkedAt":"2027-01-15T08:00:00.005Z","uncreditedReceipts":0})");
  EXPECT_EQ(status["depositsEnabled"], true);

  // Workers that do not run leave their keys out.
  source.deposits = [] { return std::optional<nlohmann::ordered_json>(); };
  // An empty std::function is the second way to be absent, beside the callback above that yields
  // nullopt; both must leave the key out.
  source.withdrawals = nullptr;
  ControlSocket without(stop, tables, clock, source);
  keys = StatusKeys(without.StatusReport());
  // With withdrawals gone, depositsEnabled comes last; the count then shows that deposits is
  // missing at every position.
  EXPECT_EQ(keys.back(), "depositsEnabled");
  EXPECT_EQ(std::count(keys.begin(), keys.end(), "deposits"), 0);
}

TEST(PaymentStatusTest, ScannerLogLine) {
  payments::Status s{false, "scanner_unavailable", 40, 38, base::Time::Unix(1), 2, "RPC finality is behind the saved checkpoint"};
  EXPECT_EQ(DepositScannerLogLine(s),
            "deposit scanner: scanner_unavailable; next=40 finalized=38 uncredited=2 RPC finality is behind the saved "
            "checkpoint");
  s.Error.clear();
  // The space before the error belongs to the format string, so it stays when the error is empty.
  EXPECT_EQ(DepositScannerLogLine(s), "deposit scanner: scanner_unavailable; next=40 finalized=38 uncredited=2 ");
  // Caught up on a head too old: the age is the reason.
  s = payments::Status{false, "scanner_unavailable", 39, 38, base::Time::Unix(1), 0,
                       payments::StaleHeadError(std::chrono::seconds(143))};
  EXPECT_EQ(DepositScannerLogLine(s),
            "deposit scanner: scanner_unavailable; next=39 finalized=38 uncredited=0 finalized head is 143 s old "
            "(limit 120 s)");
  payments::WithdrawalStatus w;
  w.Reason = "scanner_unavailable";
  w.Error = s.Error;
  EXPECT_EQ(WithdrawalLogLine(w), "withdrawals: scanner_unavailable; job= tx= finalized head is 143 s old (limit 120 s)");
}

TEST(PaymentStatusTest, OneStopForBothWorkers) {
  // Declared outside the block so that it outlives workers, whose thread writes to it.
  std::atomic<bool> ended{false};
  {
    PaymentWorkers workers;
    // The predicate is never true, so only the stop token can end this wait. Seeing ended set
    // right after Stop() shows that the stop reached the token and that the thread was joined.
    workers.StartWithdrawals([&](std::stop_token token) {
      std::mutex mu;
      std::condition_variable_any wake;
      std::unique_lock lock(mu);
      wake.wait(lock, token, [] { return false; });
      ended = true;
    });
    workers.Stop();
    EXPECT_TRUE(ended);
    workers.Stop();  // again: nothing left to join
  }
}

}  // namespace
}  // namespace cardora::server
