// GET (any method) /api/lobby: the one document the client draws its table
// list from: the cash tables' rows, the player's seats, waiting places and
// seat offers, who is online, the per-currency room counts and the notice of
// a coming stop.
#pragma once

#include <string_view>
#include <vector>

#include "base/time.h"
#include "floor/lobby_rows.h"
#include "floor/table_manager.h"
#include "server/auth.h"
#include "server/stop.h"
#include "web/http_server.h"

namespace cardora::server {

inline constexpr std::string_view kLobbyPath = "/api/lobby";

// What the lobby reads; all of it outlives the route.
struct LobbyRoute {
  Authn& auth;
  floor::TableManager& tables;
  StopControl& stop;
  const base::Clock& clock;
};

// 200 with the lobby, 401 "not signed in".
void HandleLobby(LobbyRoute& route, const web::Request& req, web::Response& res);

}  // namespace cardora::server
