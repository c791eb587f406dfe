// POST /api/client-exit: the client says it is closing. The account is marked
// as exiting until its next sign-in, and the reply lists the tables that
// still hold the player; the client repeats the call until it is ready.
#pragma once

#include <string_view>

#include "floor/table_manager.h"
#include "server/auth.h"
#include "web/http_server.h"

namespace cardora::server {

inline constexpr std::string_view kClientExitPath = "/api/client-exit";

// 200 {"pendingTables": [display names], "ready": bool}; not signed in is
// ready at once. The body is never read.
void HandleClientExit(Authn& auth, floor::TableManager& tables, const web::Request& req, web::Response& res);

}  // namespace cardora::server
