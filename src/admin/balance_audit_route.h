// GET /api/admin/balance-audit (behind the admin sign-in): the balance audit,
// or 503 "balance audit verification is unavailable" when any of its reads
// failed (no status from partial data).
#pragma once

#include "payments/balance_audit.h"
#include "web/http_server.h"

namespace cardora::admin {

inline constexpr std::string_view kBalanceAuditPath = "/api/admin/balance-audit";

void HandleBalanceAudit(payments::BalanceAudit& audit, const web::Request& req, web::Response& res);

}  // namespace cardora::admin
