// GET /api/cashier/real: the real-money side of the cashier, read from the
// store in two reads, the money services and the treasury's cached
// inspection.
#include <string>

#include <fmt/format.h>

#include "payments/payment_config.h"
#include "server/real_money_routes.h"
#include "server/startup.h"
#include "web/json_io.h"

namespace cardora::server {

namespace {

// Fields go out in the order they are assigned, as ordered_json keeps insertion order. The table
// name, stakes, counterparty and transaction hash are left out when empty, so a reader must allow
// for a missing key.
nlohmann::ordered_json usdcMovementJSON(const store::USDCMovement& m) {
  nlohmann::ordered_json row = nlohmann::ordered_json::object();
  if (!m.Table.Name.empty()) row["tableName"] = m.Table.Name;
  if (!m.Table.Stakes.empty()) row["stakes"] = m.Table.Stakes;
  if (!m.Counterparty.empty()) row["counterparty"] = m.Counterparty;
  row["id"] = std::to_string(m.ID);
  if (!m.TransactionHash.empty()) row["transactionHash"] = m.TransactionHash;
  // Amounts are written as decimal strings because many JSON readers hold numbers as doubles,
  // which are exact only up to 2^53.
  row["availableDelta"] = std::to_string(m.AvailableDelta);
  row["committedDelta"] = std::to_string(m.CommittedDelta);
  row["reservedDelta"] = std::to_string(m.ReservedDelta);
  row["kind"] = m.Kind;
  row["ref"] = m.Ref;
  row["createdAt"] = m.CreatedAt;
  return row;
}

// The store's own error goes to the log alone; the client gets the fixed message with a 500.
void usdcCashierFailure(web::Response& res, std::string_view accountID, std::string_view message,
                        const base::Error& err) {
  LogLine(fmt::format("real-money cashier {}: {}: {}", accountID, message, err));
  web::WriteError(res, 500, message);
}

}  // namespace

void HandleUSDCCashier(RealMoney& rm, const web::Request& req, web::Response& res) {
  // Set before the first return, so the refusals carry it as well as the balance.
  res.Set("Cache-Control", "no-store");
  if (req.method != "GET") {
    res.Set("Allow", "GET");
    return web::WriteError(res, 405, "use GET");
  }
  auto account = rm.auth.Account(req);
  if (!account) return web::WriteError(res, 401, "not signed in");
  // A reference into account, which stays in scope until the reply is written.
  const std::string& id = account->ID;
  auto cashier = rm.store.USDCCashier(id);
  if (!cashier) return usdcCashierFailure(res, id, "could not read the real-money balance", cashier.error());
  nlohmann::ordered_json ledger = nlohmann::ordered_json::array();
  for (const store::USDCMovement& m : cashier->Entries) ledger.push_back(usdcMovementJSON(m));
  const payments::Availability deposits = rm.money.DepositAvailability();
  const payments::Availability withdrawals = rm.money.WithdrawalAvailability();
  auto stored = rm.store.AccountWithdrawals(id);
  if (!stored) return usdcCashierFailure(res, id, "could not read withdrawals", stored.error());
  nlohmann::ordered_json withdrawalRows = nlohmann::ordered_json::array();
  for (const store::Withdrawal& w : *stored) withdrawalRows.push_back(store::ToJson(w));

  const std::string& treasury = rm.payments.TreasuryAddress;
  // Stays null when no treasury address is set, no inspection is wired in or the inspection fails.
  // None of these fails the request: the member's own balance is still answered with 200.
  nlohmann::ordered_json treasuryBalance = nullptr;
  if (!treasury.empty() && rm.inspection) {
    if (auto inspected = rm.inspection(); inspected) treasuryBalance = inspected->Balance;
  }
  // Both limits stay "0" when withdrawalConfig gives no usable settings, so the page still loads.
  // A client should read them together with withdrawalsEnabled.
  std::string minimum = "0", maximum = "0";
  if (auto limits = payments::withdrawalConfig(rm.payments); limits) {
    minimum = std::to_string(limits->Minimum);
    maximum = std::to_string(limits->Maximum);
  }

  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["accountId"] = id;
  out["asset"] = "USDC";
  out["network"] = "Polygon PoS";
  out["chainId"] = 137;
  // Every amount in the reply is in the smallest unit: with 6 decimals, "1500000" means 1.5 USDC.
  out["decimals"] = 6;
  out["availableUnits"] = std::to_string(cashier->Available);
  out["committedUnits"] = std::to_string(cashier->Committed);
  out["reservedUnits"] = std::to_string(cashier->Reserved);
  out["totalUnits"] = std::to_string(cashier->Total);
  out["depositsEnabled"] = deposits.Ready;
  out["depositStatus"] = deposits.Reason;
  out["withdrawalsEnabled"] = withdrawals.Ready;
  out["withdrawalStatus"] = withdrawals.Reason;
  // Both branches are wrapped as JSON values because the conditional operator needs one common
  // type, and nullptr and a string have none that would give null here.
  out["treasuryAddress"] = treasury.empty() ? nlohmann::ordered_json(nullptr) : nlohmann::ordered_json(treasury);
  out["treasuryBalanceUnits"] = std::move(treasuryBalance);
  out["withdrawals"] = std::move(withdrawalRows);
  out["withdrawalMinimumUnits"] = minimum;
  out["withdrawalMaximumUnits"] = maximum;
  out["ledger"] = std::move(ledger);
  web::WriteJSON(res, 200, out);
}

}  // namespace cardora::server
