/*
 * Reports the treasury's contract facts together with the deposit scanner's state, built fresh
 * from the money services for each request.
 */
#include "server/treasury_status.h"

#include "chain/address.h"
#include "payments/treasury_calls.h"
#include "web/json_io.h"
#include "web/static_files.h"

namespace cardora::server {

nlohmann::ordered_json TreasuryStatus(const payments::MoneyServices& money, const std::string& treasuryAddress) {
  // Computed on the first call and kept, since the contract address is a constant.
  static const std::string token = chain::ChecksumAddress(chain::kUSDCTokenContract).value();
  // Stays the answer when no scanner status is available, with unpauseReady false.
  std::string depositStatus(payments::kScannerDisabled);
  bool unpauseReady = false;
  if (auto status = money.ScannerStatus()) {
    depositStatus = status->Reason;
    // Paused counts as ready, because that is the state an unpause starts from. A syncing scanner,
    // unconfigured deposits or a stopping server each make it false.
    unpauseReady = (status->Reason == payments::kReasonReady || status->Reason == payments::kReasonPaused) &&
                   money.DepositsConfigured() && !money.Stopping();
  }
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  j["treasuryAddress"] = treasuryAddress;
  j["tokenAddress"] = token;
  j["chainId"] = payments::kChainID;
  j["decimals"] = payments::kUSDCDecimals;
  j["unpauseReady"] = unpauseReady;
  j["depositStatus"] = depositStatus;
  j["depositsConfigured"] = money.DepositsConfigured();
  return j;
}

void HandleTreasuryStatus(const payments::MoneyServices& money, const std::string& treasuryAddress,
                          const web::Request& req, web::Response& res) {
  res.Set("Cache-Control", "no-store");
  if (!web::ReadOnly(req, res)) return;
  web::WriteJSON(res, 200, TreasuryStatus(money, treasuryAddress));
}

}  // namespace cardora::server
