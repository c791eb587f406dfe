// GET or HEAD /api/treasury-admin: the contract facts the wallet pages need
// and whether the deposit scanner is in a state in which the treasury may be
// unpaused. Public, no sign-in, never cached; other methods get the plain
// 405 "use GET or HEAD" of the read-only routes.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

#include "payments/money_services.h"
#include "web/http_server.h"

namespace cardora::server {

inline constexpr std::string_view kTreasuryStatusPath = "/api/treasury-admin";

// Keys in order: treasuryAddress (as configured), tokenAddress (EIP-55),
// chainId, decimals, unpauseReady, depositStatus, depositsConfigured.
nlohmann::ordered_json TreasuryStatus(const payments::MoneyServices& money, const std::string& treasuryAddress);

void HandleTreasuryStatus(const payments::MoneyServices& money, const std::string& treasuryAddress,
                          const web::Request& req, web::Response& res);

}  // namespace cardora::server
