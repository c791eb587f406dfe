// The administrator's tournaments:
//
//   /api/admin/tournaments            503 "tournaments unavailable" without a
//                                     manager; GET lists stored tournaments
//                                     (?offset=, ?status=) or shows one (?id=);
//                                     POST creates a one-off multi-table
//                                     tournament; else 405 "use POST"
//   /api/admin/tournament-operation   POST {ID, Action, RequestKey, Quote}:
//                                     pause, unpause, deal or cancel
//
// Every write counts on the administrator's write gate first, refused or
// not. The route checks the request fields here; what needs the manager's
// mutex (the replay of a key, the cap, the club funds, the save, the detail
// and the operations) is tournament/admin_tournaments.h. The list reads only
// the store and the live configuration.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "admin/router.h"
#include "admin/wallet_sign_in.h"
#include "store/store.h"
#include "tournament/manager.h"
#include "web/http_server.h"

namespace cardora::admin {

inline constexpr std::string_view kAdminTournamentsPath = "/api/admin/tournaments";
inline constexpr std::string_view kAdminTournamentOperationPath = "/api/admin/tournament-operation";

struct AdminTournamentRoutes {
  tournament::TournamentManager* manager = nullptr;  // nullptr: 503
  store::Store* store = nullptr;
  WalletAdmin* gate = nullptr;  // the admin write gate
  std::string treasury;         // the configured treasury address (may be empty)
  std::function<bool()> stopping;  // the server's orderly stop has begun
  std::function<void(const std::string&)> log;
};

void HandleAdminTournaments(const AdminTournamentRoutes& routes, const web::Request& req, web::Response& res,
                            const AdminProof& admin);
void HandleAdminTournamentList(const AdminTournamentRoutes& routes, const web::Request& req, web::Response& res);
void HandleAdminTournamentOperation(const AdminTournamentRoutes& routes, const web::Request& req,
                                    web::Response& res, const AdminProof& admin);

void AddAdminTournamentRoutes(Router& router, const AdminTournamentRoutes& routes);

}  // namespace cardora::admin
