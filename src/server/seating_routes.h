// The four seating requests of a signed-in player at the cash tables:
// POST /api/sit takes a seat with a buy-in (or accepts a seat offer),
// /api/wait joins a table's waiting list, /api/unwait leaves it or declines
// an offer, /api/leave stands up and cashes the stack out. Each checks the
// request, the player and the server's state in a fixed order and hands the
// work to the table manager, whose refusals reach the client word for word
// with 409.
#pragma once

#include <string_view>

#include "server/reserve_routes.h"

namespace cardora::server {

inline constexpr std::string_view kSitPath = "/api/sit";
inline constexpr std::string_view kWaitPath = "/api/wait";
inline constexpr std::string_view kUnwaitPath = "/api/unwait";
inline constexpr std::string_view kLeavePath = "/api/leave";

// The seating requests use what the buy-in dialog's routes use.
using SeatingRoutes = ReserveRoutes;

// {"table", "buyIn" (0: the default), "offer" (optional)}: 200 {"table", "seat"}.
void HandleSit(SeatingRoutes& routes, const web::Request& req, web::Response& res);
// {"table"}: 200 with the account's reservation state at the table.
void HandleWait(SeatingRoutes& routes, const web::Request& req, web::Response& res);
// {"table", "offer" (optional)}: 200 {"table"}. Allowed while stopping and
// wherever the player is.
void HandleUnwait(SeatingRoutes& routes, const web::Request& req, web::Response& res);
// {"table" (empty: the account's only seat)}: 200 {"balance"}. A seat still
// in the hand is 409 "you are still in this hand; fold or wait for it to
// end, then leave"; every other refusal is the table manager's text.
void HandleLeave(SeatingRoutes& routes, const web::Request& req, web::Response& res);

}  // namespace cardora::server
