// What the public listener serves, mounted in groups by area: the account
// routes, the table routes (lobby, seating, table services, the table
// WebSocket), the hand records, the cashier and the tournaments; the admin
// API's sources; the catch-all stays with catch_all.h.
//
// Each group builds the small route records its handlers share and keeps
// them alive in the handlers themselves; the parts a group reads were built
// by start-up and outlive the listener.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <boost/asio/thread_pool.hpp>

#include "admin/admin_routes.h"
#include "admin/wallet_sign_in.h"
#include "base/time.h"
#include "config/config.h"
#include "floor/club_chat.h"
#include "floor/table_manager.h"
#include "payments/balance_audit.h"
#include "payments/money_services.h"
#include "server/auth.h"
#include "server/client_version.h"
#include "server/listener_bounds.h"
#include "server/location_access.h"
#include "server/stop.h"
#include "server/table_ws.h"
#include "site/website_traffic.h"
#include "store/store.h"
#include "tournament/manager.h"
#include "web/open_sockets.h"
#include "web/routes.h"

namespace cardora::server {

// The running server's parts the route groups read; none may be null.
struct RouteParts {
  const config::Config* settings = nullptr;  // as the process started
  int64_t activeRevision = 0;                // the settings revision applied at start
  const base::Clock* clock = nullptr;
  store::Store* store = nullptr;
  floor::TableManager* tables = nullptr;
  tournament::TournamentManager* tournaments = nullptr;
  Authn* auth = nullptr;
  LocationAccess* location = nullptr;
  StopControl* stop = nullptr;
  payments::MoneyServices* money = nullptr;
  admin::WalletAdmin* walletAdmin = nullptr;  // also the treasury's inspection
  payments::BalanceAudit* balanceAudit = nullptr;
  floor::ClubChatRoom* clubChat = nullptr;
  site::WebsiteCounter* pageViews = nullptr;
  const ClientVersionGate* gate = nullptr;
  std::function<void(const std::string&)> log;
};

// /api/client-version; sign-up, sign-in, sign-out, the password change and
// the signed-in account; the signup policy and the location declaration.
void MountAccountRoutes(web::Mux& mux, const RouteParts& parts);

// The routes whose handlers do password work (a key derivation each): the
// listener runs them on a pool of their own.
std::vector<std::string> PasswordWorkPaths();

// The lobby; seating, waiting lists, reservations and seat offers; the
// table controls and preferences; client exit; the club chat; /ws, and with
// the debug_view setting /api/view.
void MountTableRoutes(web::Mux& mux, const RouteParts& parts, TableSockets& sockets);

// The hand records, text hand histories and replays.
void MountHandRoutes(web::Mux& mux, const RouteParts& parts);

// The play-chip cashier and its grant, member transfers, the USDC cashier,
// withdrawals, deposit links and sessions, and the treasury's status.
void MountCashierRoutes(web::Mux& mux, const RouteParts& parts);

// The tournament lobby, registration, purchases, deals, notices, results
// and history.
void MountTournamentRoutes(web::Mux& mux, const RouteParts& parts);

// What the table WebSocket reads; connections are booked in `sockets` and
// their frames handled and views built on `workers`, the table workers (never
// the request workers); silent ones are pinged and closed after the
// listener's ping and pong deadlines.
TableSocketDeps TableSocketDepsFor(const RouteParts& parts, web::OpenSockets& sockets,
                                   boost::asio::thread_pool& workers, const ListenerDeadlines& deadlines);

// What the admin routes read (admin::MountAdminRoutes).
admin::AdminRouteSources AdminRouteSourcesFor(const RouteParts& parts);

}  // namespace cardora::server
