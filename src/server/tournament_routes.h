// The tournament routes of members: entering and leaving a tournament
// (POST /api/tournament-register) and acknowledging a start or result
// notice (POST /api/tournament-ack); the lobby's reads are declared below. Thin adapters over
// tournament/registration.h, which holds the manager's mutex while it builds
// the outcome; the reply is written after it returns.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "server/auth.h"
#include "server/location_access.h"
#include "store/store.h"
#include "tournament/lobby_list.h"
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
  // The list GET /api/tournaments serves, built once per change of the
  // manager (at most a second old); none: built for each request.
  std::shared_ptr<tournament::LobbyList> list;
};

// Dispatches by the exact path: the list path lists (GET), the registration
// path registers, any other path acknowledges.
void HandleTournaments(TournamentRoutes& routes, const web::Request& req, web::Response& res);

// GET /api/tournament-purchase?table=<id>: {"offer": the offer the member is
// to answer at that table, or null}. POST {"id", "offer", "accept"}: the
// member's answer, {"ok": true} or 409 with the refusal. A POST must be JSON
// ("send a JSON POST") from this server's own origin when it names one.
void HandleTournamentPurchase(TournamentRoutes& routes, const web::Request& req, web::Response& res);
// ---- The lobby's reads: the list, the notices, one result, the history ----
// Replies about tournaments in memory are built under the manager's mutex
// (tournament/views.h, tournament/notices.h) and written after it; the list
// is built once per change and its bytes shared (tournament/lobby_list.h);
// the history is read from the store without it.

inline constexpr std::string_view kTournamentsPath = "/api/tournaments";
inline constexpr std::string_view kTournamentNoticesPath = "/api/tournament-notices";
inline constexpr std::string_view kTournamentResultPath = "/api/tournament-result";
inline constexpr std::string_view kTournamentHistoryPath = "/api/tournament-history";

// GET: 405 "use GET" (before the sign-in), 401 "sign in", else
// {"notices": [...]}.
void HandleTournamentNotices(TournamentRoutes& routes, const web::Request& req, web::Response& res);
// GET ?id=: 405, 401 as above; one notice, or 404 "tournament result not
// found".
void HandleTournamentResult(TournamentRoutes& routes, const web::Request& req, web::Response& res);

struct TournamentHistoryRoute {
  Authn& auth;
  store::Store& store;
  std::function<void(const std::string&)> log;
};
// GET: 405 "use GET", 401 "sign in". ?export=csv: the whole history as a
// CSV attachment, or 500 "could not load tournament history" (logged) when
// the walk or the formatting fails. Otherwise ?offset= (0 to 10,000,000):
// {"entries": [at most 100], "more"}; 400 "invalid offset"; 500 on a store
// failure.
void HandleTournamentHistory(TournamentHistoryRoute& route, const web::Request& req, web::Response& res);

// ---- Player deals at the final table (/api/tournament-deal) ----

inline constexpr std::string_view kTournamentDealPath = "/api/tournament-deal";

struct TournamentDealRoute {
  Authn& auth;
  tournament::TournamentManager* tournaments;  // nullptr: 503 "tournaments unavailable"
};

// Every reply no-store. 401 "sign in" first. GET ?table=<id> (at most 160
// bytes, else 400 "invalid table"): the deal view of the tournament playing
// at that table. POST with a JSON content type: 403 "same-origin JSON
// required" when an Origin other than "null" is not this server's; the body
// {ID, Session, Action, RequestKey, Text, Epoch, Proposal, Delta, Wish}
// (keys in any letter case, no others) else 400 "invalid deal request", a
// RequestKey that is not hex 400 "invalid request reference"; a refusal 409
// with its sentence, else {"ok": true}. Anything else 400 "send a JSON
// POST". The view and the request hold the manager's mutex; the reply is
// written after it.
void HandleTournamentDeal(TournamentDealRoute& route, const web::Request& req, web::Response& res);

}  // namespace cardora::server
