// The player's table controls over HTTP: POST /api/table-close stands the
// player up from one table whose window closes (at once, or after the hand
// in play), GET or POST /api/table-topup shows or makes a Get Chips request
// at the player's cash seat. Thin adapters over the table manager; the
// close holds arrivalMu inside the manager and the reply is written after
// the handler returns, so a slow reader holds up no arrival.
#pragma once

#include <functional>
#include <string_view>

#include "floor/table_manager.h"
#include "server/auth.h"
#include "store/store.h"
#include "web/http_server.h"

namespace cardora::server {

inline constexpr std::string_view kTableClosePath = "/api/table-close";
inline constexpr std::string_view kTableTopUpPath = "/api/table-topup";

// What the player's control and preference routes use; all of it outlives
// the routes.
struct PlayerControlRoutes {
  Authn& auth;
  floor::TableManager& tables;
  store::Store& store;
  std::function<bool()> stopping;  // the orderly stop has begun
};

// {"table"}: 200 {"ready"}: whether the seat is gone (true also without a
// sign-in, a seat or a cash table).
void HandleTableClose(PlayerControlRoutes& routes, const web::Request& req, web::Response& res);
// GET ?table=<id>, or POST {"table", "amount", "requestId" (a lower-case
// UUID)}: 200 {"realMoney", "table", "tableName", "balance", "topUp",
// "queued"}. A requestId charged before answers 200 with the state and
// charges nothing; with another amount or table it is 409 "chip request
// details changed".
void HandleTableTopUp(PlayerControlRoutes& routes, const web::Request& req, web::Response& res);

}  // namespace cardora::server
