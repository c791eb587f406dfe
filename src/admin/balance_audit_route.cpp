/*
 * Answers a GET with the balance audit as JSON; the method is checked first, so a refused request
 * never starts an audit.
 */
#include "admin/balance_audit_route.h"

#include "web/json_io.h"

namespace cardora::admin {

void HandleBalanceAudit(payments::BalanceAudit& audit, const web::Request& req, web::Response& res) {
  if (req.method != "GET") return web::WriteError(res, 405, "use GET");
  auto report = audit.Audit();
  if (!report) return web::WriteError(res, 503, "balance audit verification is unavailable");
  web::WriteJSON(res, 200, report->ToJSON());
}

}  // namespace cardora::admin
