// The tournament routes members post to: entering and leaving a tournament
// (POST /api/tournament-register) and acknowledging a start or result
// notice (POST /api/tournament-ack). Thin adapters over
// tournament/registration.h, which holds the manager's mutex while it builds
// the outcome; the reply is written after it returns.
#pragma once

#include <functional>
#include <string_view>

#include "server/auth.h"
#include "server/location_access.h"
#include "tournament/manager.h"
#include "web/http_server.h"

namespace cardora::server {

inline constexpr std::string_view kTournamentRegisterPath = "/api/tournament-register";
inline constexpr std::string_view kTournamentAckPath = "/api/tournament-ack";
inline constexpr std::string_view kTournamentPurchasePath = "/api/tournament-purchase";

// What the routes use; all of it outlives the routes.
struct TournamentRoutes {
  Authn& auth;
  LocationAccess& location;
  tournament::TournamentManager& tournaments;
  std::function<bool()> stopping;  // the orderly stop has begun
};

// Dispatches by the exact path: the registration path registers, any other
// path acknowledges.
void HandleTournaments(TournamentRoutes& routes, const web::Request& req, web::Response& res);

// GET /api/tournament-purchase?table=<id>: {"offer": the offer the member is
// to answer at that table, or null}. POST {"id", "offer", "accept"}: the
// member's answer, {"ok": true} or 409 with the refusal. A POST must be JSON
// ("send a JSON POST") from this server's own origin when it names one.
void HandleTournamentPurchase(TournamentRoutes& routes, const web::Request& req, web::Response& res);

}  // namespace cardora::server
