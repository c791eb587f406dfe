/*
 * Turns two HTTP requests into table manager calls and answers with the seat state as JSON or an
 * error status. Both handlers check the method, then the session, then the table, and return at
 * the first refusal, so a later step can rely on the earlier ones. HandleReserve goes on through
 * the location gate and the stop check before it asks for the seat.
 */
#include "server/reserve_routes.h"

#include <optional>
#include <string>

#include "base/json_integer.h"
#include "web/json_io.h"
#include "web/query.h"

namespace cardora::server {

void HandleSeatOffer(ReserveRoutes& routes, const web::Request& req, web::Response& res) {
  // 1.
  if (req.method != "GET") {
    res.Set("Allow", "GET");
    return web::WriteError(res, 405, "use GET");
  }
  auto account = routes.auth.Account(req);
  if (!account) return web::WriteError(res, 401, "not signed in");
  // 2.
  floor::TableEntryPtr entry = routes.tables.get(web::QueryValue(req.rawQuery, "table"));
  if (entry == nullptr) return web::WriteError(res, 404, "no such table");
  // 3. A fresh balance.
  auto fresh = routes.tables.accounts().AccountByID(account->ID);
  if (!fresh) return web::WriteError(res, 500, "could not read your balance");
  // 4.
  web::WriteJSON(res, 200, floor::ToJSON(routes.tables.reservationState(*entry, *fresh)));
}

void HandleReserve(ReserveRoutes& routes, const web::Request& req, web::Response& res) {
  // 1.
  if (req.method != "POST") {
    res.Set("Allow", "POST");
    return web::WriteError(res, 405, "use POST");
  }
  auto account = routes.auth.Account(req);
  if (!account) return web::WriteError(res, 401, "not signed in");
  if (!web::RequireJSON(req)) return web::WriteError(res, 415, "send a JSON body");
  std::string tableID;
  nlohmann::json seatValue;  // stays null when absent
  if (!web::ReadJSON(req, res, {{"table", &tableID}, {"seat", &seatValue}})) {
    return web::WriteError(res, 400, "bad request");
  }
  // An absent or null seat stays empty and goes to reserveSeat that way; 1.5 or "2" is refused,
  // not dropped to empty.
  std::optional<int64_t> seat;
  if (!seatValue.is_null()) {
    seat = base::JSONInteger<int64_t>(seatValue);
    if (!seat) return web::WriteError(res, 400, "bad request");
  }
  // 2.
  floor::TableEntryPtr entry = routes.tables.get(tableID);
  if (entry == nullptr) return web::WriteError(res, 404, "no such table");
  if (entry->tournament()) return web::WriteError(res, 409, "register through the tournament lobby");
  // 3. A refusal is written by the gate.
  if (!routes.location.CheckCashLocation(res, req, account->ID, "cash_reservation")) return;
  // 4.
  if (routes.stopping && routes.stopping()) {
    return web::WriteError(res, 503, "the server is stopping; try again in a moment");
  }
  // 5-9.
  auto state = routes.tables.reserveSeat(entry, account->ID, seat);
  if (!state) {
    // A failed balance read is a server error, hence 500; other refusals, such as seat 9 at
    // mercury-i, are 409.
    if (base::Is(state.error(), floor::kCouldNotReadBalance)) return web::WriteError(res, 500, state.error().message());
    return web::WriteError(res, 409, state.error().message());
  }
  web::WriteJSON(res, 200, floor::ToJSON(*state));
}

}  // namespace cardora::server
