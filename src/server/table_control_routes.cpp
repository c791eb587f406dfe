/*
 * Checks a request step by step, passes it to the table manager and turns the outcome into JSON or
 * an error status. The close reads its body before it looks up the account, and answers "ready"
 * without one. The top-up looks up the account first and refuses with 401.
 */
#include "server/table_control_routes.h"

#include <optional>
#include <string>

#include <re2/re2.h>

#include "account/unicode.h"
#include "web/json_io.h"
#include "web/query.h"

namespace cardora::server {
namespace {

constexpr size_t kTableCloseIDLimit = 256;  // characters

// A client's Get Chips request id: a lower-case UUID with its hyphens.
bool chipRequestID(std::string_view id) {
  // Compiled on the first call and kept for later ones. FullMatch must fit the whole string, so a
  // UUID with one character too many is refused.
  static const RE2 kPattern("[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}");
  return RE2::FullMatch(id, kPattern);
}

// An error not named here answers 409, so a new manager error reads as a conflict until it gets
// its own line.
int chipsStatus(const base::Error& err) {
  if (base::Is(err, floor::kChipsNoTable)) return 404;
  if (base::Is(err, floor::kChipsNotSeated) || base::Is(err, floor::kChipsCashSeatOnly)) return 403;
  if (base::Is(err, floor::kChipsBalance) || base::Is(err, floor::kChipsRequestRead)) return 500;
  return 409;
}

}  // namespace

void HandleTableClose(PlayerControlRoutes& routes, const web::Request& req, web::Response& res) {
  // 1.
  if (req.method != "POST") {
    res.Set("Allow", "POST");
    return web::WriteError(res, 405, "use POST");
  }
  if (!web::RequireJSON(req)) return web::WriteError(res, 415, "send a JSON body");
  std::string tableID;
  if (!web::ReadJSON(req, res, {{"table", &tableID}}) || tableID.empty() ||
      account::CountRunes(tableID) > kTableCloseIDLimit) {
    return web::WriteError(res, 400, "choose a table");
  }
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  // 2.
  auto account = routes.auth.Account(req);
  // This comes before the check for a stop, so a signed-out client is told it may close its window
  // even while the server is stopping.
  if (!account) {
    out["ready"] = true;
    return web::WriteJSON(res, 200, out);
  }
  // 3.
  if (routes.stopping && routes.stopping()) return web::WriteError(res, 503, "the server is stopping");
  // 4. to 8.
  auto ready = routes.tables.closeTable(account->ID, tableID);
  if (!ready) return web::WriteError(res, 500, ready.error().message());
  out["ready"] = *ready;
  web::WriteJSON(res, 200, out);
}

void HandleTableTopUp(PlayerControlRoutes& routes, const web::Request& req, web::Response& res) {
  // 1.
  if (req.method != "GET" && req.method != "POST") {
    res.Set("Allow", "GET, POST");
    return web::WriteError(res, 405, "use GET or POST");
  }
  auto account = routes.auth.Account(req);
  if (!account) return web::WriteError(res, 401, "not signed in");
  // 2.
  std::string tableID;
  // Stays empty for a GET, which then reaches the manager as a table id with no request.
  std::optional<floor::ChipRequest> request;
  if (req.method == "GET") {
    tableID = web::QueryValue(req.rawQuery, "table");
  } else {
    if (!web::RequireJSON(req)) return web::WriteError(res, 415, "send a JSON body");
    floor::ChipRequest r;
    if (!web::ReadJSON(req, res, {{"table", &tableID}, {"amount", &r.amount}, {"requestId", &r.id}}) ||
        !chipRequestID(r.id)) {
      return web::WriteError(res, 400, "invalid chip request");
    }
    request = std::move(r);
  }
  // 3. to 6.
  auto chips = routes.tables.tableChips(tableID, *account, request, routes.stopping && routes.stopping());
  if (!chips) return web::WriteError(res, chipsStatus(chips.error()), chips.error().message());
  web::WriteJSON(res, 200, floor::ToJSON(*chips));
}

}  // namespace cardora::server
