// The store's one connection is shared as every pool is (web/fair_turns.h):
// a public request's store operations wait for it in the turn of the
// request's client group (the group the throttles count it under: an
// address through trusted proxies, an IPv6 /64), so that a request waits
// behind at most one operation of each other group; a table's operations
// (its step, clock, frames and pushes: store::TableWork) go ahead of every
// request's. The server's own work (maintenance, tournaments, payments, the
// control socket) waits as one group among the clients.
#pragma once

#include <nlohmann/json.hpp>

#include "server/auth.h"
#include "store/store.h"
#include "web/http_server.h"

namespace cardora::server {

// Runs `next` with the request's store operations in its client group's
// turn (store::ClientTurn).
web::Handler WithStoreTurns(Authn& auth, web::Handler next);

// The control socket's /store reply: {"operations", "tableOperations",
// "requestOperations", "waiting"}.
nlohmann::ordered_json StoreCountersReport(const store::Store& store);

}  // namespace cardora::server
