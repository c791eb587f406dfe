/*
 * Binds URL paths to handlers and passes the running server's parts to the code that needs them.
 * The mount functions copy pointers out of RouteParts into the handlers they register, or put
 * references in a record that handlers share through On, so the struct may go after mounting while
 * the parts it points to must stay. TableSocketDepsFor and AdminRouteSourcesFor fill structs in
 * the same way for the table sockets and the admin API. What is wrapped in a callback is looked up
 * when called; plain copies keep their start-up value.
 */
#include "server/route_groups.h"

#include <memory>
#include <string_view>
#include <utility>

#include "payments/payment_config.h"
#include "payments/treasury_reads.h"
#include "server/client_exit_route.h"
#include "server/client_version.h"
#include "server/hand_routes.h"
#include "server/lobby_route.h"
#include "server/player_routes.h"
#include "server/preference_routes.h"
#include "server/real_money_routes.h"
#include "server/reserve_routes.h"
#include "server/seating_routes.h"
#include "server/table_control_routes.h"
#include "server/tournament_routes.h"
#include "server/treasury_status.h"
#include "server/website_counts.h"

namespace cardora::server {

namespace {

// A handler that runs `handle` on the route record `routes` (shared by the
// handlers of one group).
template <class Routes>
web::Handler On(std::shared_ptr<Routes> routes, void (*handle)(Routes&, const web::Request&, web::Response&)) {
  // The handler owns a share of the record, so the record lives as long as one handler of its
  // group is left. It is passed as a mutable reference, so a change made by one handler is seen by
  // the others.
  return [routes = std::move(routes), handle](const web::Request& q, web::Response& r) { handle(*routes, q, r); };
}

// Captures the StopControl pointer and not parts, which may be gone by the time of a request. The
// question is put at each call, so a stop that begins after mounting is noticed.
std::function<bool()> Stopping(const RouteParts& parts) {
  return [stop = parts.stop] { return stop->Stopping(); };
}

}  // namespace

// These strings must match the paths mounted in MountAccountRoutes and MountCashierRoutes. A path
// renamed there but not here would no longer be listed as password work, and its key derivation
// would run beside ordinary requests.
std::vector<std::string> PasswordWorkPaths() {
  return {"/api/register", "/api/login", "/api/change-password", std::string(kWithdrawalPath)};
}

void MountAccountRoutes(web::Mux& mux, const RouteParts& parts) {
  // Copied to locals so that the lambdas capture pointers by value; a captured reference to parts
  // would dangle once the caller's struct ends.
  const ClientVersionGate* gate = parts.gate;
  Authn* auth = parts.auth;
  LocationAccess* location = parts.location;
  mux.Handle("/api/client-version", [gate](const web::Request& q, web::Response& r) { HandleClientVersion(*gate, q, r); });
  mux.Handle("/api/me", [auth](const web::Request& q, web::Response& r) { auth->HandleMe(q, r); });
  mux.Handle("/api/register", [auth](const web::Request& q, web::Response& r) { auth->HandleRegister(q, r); });
  mux.Handle("/api/login", [auth](const web::Request& q, web::Response& r) { auth->HandleLogin(q, r); });
  mux.Handle("/api/logout", [auth](const web::Request& q, web::Response& r) { auth->HandleLogout(q, r); });
  mux.Handle("/api/change-password",
             [auth](const web::Request& q, web::Response& r) { auth->HandleChangePassword(q, r); });
  mux.Handle("/api/signup-policy",
             [location](const web::Request& q, web::Response& r) { location->HandleSignupPolicy(q, r); });
  mux.Handle("/api/location-declaration",
             [location](const web::Request& q, web::Response& r) { location->HandleLocationDeclaration(q, r); });
}

// The /ws handler captures sockets by reference, so it must outlive the mux, as must the parts the
// records refer to.
void MountTableRoutes(web::Mux& mux, const RouteParts& parts, TableSockets& sockets) {
  Authn* auth = parts.auth;
  floor::TableManager* tables = parts.tables;
  auto lobby = std::make_shared<LobbyRoute>(LobbyRoute{*auth, *tables, *parts.stop, *parts.clock});
  mux.Handle(std::string(kLobbyPath), On(lobby, HandleLobby));

  // One record serves six paths, from sitting down to the seat offer, so they share the same stop
  // callback and location gate.
  auto seating = std::make_shared<ReserveRoutes>(ReserveRoutes{*auth, *parts.location, *tables, Stopping(parts)});
  mux.Handle(std::string(kSitPath), On(seating, HandleSit));
  mux.Handle(std::string(kWaitPath), On(seating, HandleWait));
  mux.Handle(std::string(kUnwaitPath), On(seating, HandleUnwait));
  mux.Handle(std::string(kLeavePath), On(seating, HandleLeave));
  mux.Handle(std::string(kReservePath), On(seating, HandleReserve));
  mux.Handle(std::string(kSeatOfferPath), On(seating, HandleSeatOffer));

  auto controls =
      std::make_shared<PlayerControlRoutes>(PlayerControlRoutes{*auth, *tables, *parts.store, Stopping(parts)});
  mux.Handle(std::string(kTableClosePath), On(controls, HandleTableClose));
  mux.Handle(std::string(kTableTopUpPath), On(controls, HandleTableTopUp));
  mux.Handle(std::string(kBettingOptionsPath), On(controls, HandleBettingOptions));
  mux.Handle(std::string(kBuyInOptionsPath), On(controls, HandleBuyInOptions));
  mux.Handle(std::string(kPlayerNotesPath), On(controls, HandlePlayerNotes));

  mux.Handle(std::string(kClientExitPath),
             [auth, tables](const web::Request& q, web::Response& r) { HandleClientExit(*auth, *tables, q, r); });
  mux.Handle(std::string(kClubChatPath),
             [auth, room = parts.clubChat, clock = parts.clock](const web::Request& q, web::Response& r) {
               HandleClubChat(*auth, *room, *clock, q, r);
             });

  mux.Handle("/ws", [&sockets](const web::Request& q, web::Response& r) { sockets.Handle(q, r); });
  // Read once at mounting: with the setting off the path is not registered at all, and turning it
  // on later does not change this mux.
  if (parts.settings->DebugView) {
    mux.Handle(std::string(kViewPath),
               [auth, tables, controls = ManagerTableControls(*tables)](const web::Request& q, web::Response& r) {
                 HandleDebugView(*auth, *tables, controls, q, r);
               });
  }
}

// These handlers take the sign-in and the store as arguments, so pointer captures are enough and
// no shared record is built.
void MountHandRoutes(web::Mux& mux, const RouteParts& parts) {
  Authn* auth = parts.auth;
  store::Store* store = parts.store;
  mux.Handle(std::string(kHandsPath), [auth, store](const web::Request& q, web::Response& r) { HandleHands(*auth, *store, q, r); });
  mux.Handle(std::string(kHandPrefix), [auth, store](const web::Request& q, web::Response& r) { HandleHand(*auth, *store, q, r); });
  mux.Handle("/api/hand-histories",
             [auth, store](const web::Request& q, web::Response& r) { HandleHandHistories(*auth, *store, q, r); });
  mux.Handle("/api/replays", [auth, store](const web::Request& q, web::Response& r) { HandleReplays(*auth, *store, q, r); });
}

void MountCashierRoutes(web::Mux& mux, const RouteParts& parts) {
  Authn* auth = parts.auth;
  store::Store* store = parts.store;
  floor::TableManager* tables = parts.tables;
  const base::Clock* clock = parts.clock;
  const config::Config* settings = parts.settings;
  mux.Handle(std::string(kCashierPath), [auth, store, tables, settings, clock](const web::Request& q, web::Response& r) {
    HandleCashier(*auth, *store, *tables, settings->StartingBalance, *clock, q, r);
  });
  mux.Handle(std::string(kPlayChipGrantPath), [auth, store, settings, clock](const web::Request& q, web::Response& r) {
    HandlePlayChipGrant(*auth, *store, settings->StartingBalance, *clock, q, r);
  });
  // Both paths make the same call with the same arguments, so HandleTransfer can tell a preview
  // from a transfer by the request alone.
  for (std::string_view path : {kTransferPreviewPath, kTransferPath}) {
    mux.Handle(std::string(path), [auth, store, settings](const web::Request& q, web::Response& r) {
      HandleTransfer(*auth, *store, settings->Payments.TreasuryAddress, q, r);
    });
  }

  // The inspection is passed as a callback, so TreasuryInspection runs when the record calls it
  // and not while mounting.
  auto realMoney = std::make_shared<RealMoney>(
      *auth, *store, *parts.money, settings->Payments,
      [walletAdmin = parts.walletAdmin] { return walletAdmin->TreasuryInspection(); }, *clock);
  mux.Handle(std::string(kUSDCCashierPath), On(realMoney, HandleUSDCCashier));
  mux.Handle(std::string(kWithdrawalPath), On(realMoney, HandleWithdrawal));
  mux.Handle(std::string(kDepositLinkPath), On(realMoney, HandleDepositLink));
  mux.Handle(std::string(kDepositSessionPath), On(realMoney, HandleDepositSession));
  mux.Handle(std::string(kTreasuryStatusPath), [money = parts.money, settings](const web::Request& q, web::Response& r) {
    HandleTreasuryStatus(*money, settings->Payments.TreasuryAddress, q, r);
  });
}

void MountTournamentRoutes(web::Mux& mux, const RouteParts& parts) {
  Authn* auth = parts.auth;
  // The LobbyList is made once inside the record, so the handlers below that share the record also
  // share the one list.
  auto routes = std::make_shared<TournamentRoutes>(
      TournamentRoutes{*auth, *parts.location, *parts.tournaments, Stopping(parts),
                       std::make_shared<tournament::LobbyList>(*parts.tournaments)});
  // One handler dispatches the list, the registration and the
  // acknowledgement by their paths.
  for (std::string_view path : {kTournamentsPath, kTournamentRegisterPath, kTournamentAckPath}) {
    // The pointer is copied into On; moving it would leave the next pass, and the purchase,
    // notices and result handlers, with a null record.
    mux.Handle(std::string(path), On(routes, HandleTournaments));
  }
  mux.Handle(std::string(kTournamentPurchasePath), On(routes, HandleTournamentPurchase));
  mux.Handle(std::string(kTournamentNoticesPath), On(routes, HandleTournamentNotices));
  mux.Handle(std::string(kTournamentResultPath), On(routes, HandleTournamentResult));
  auto deal = std::make_shared<TournamentDealRoute>(TournamentDealRoute{*auth, parts.tournaments});
  mux.Handle(std::string(kTournamentDealPath), On(deal, HandleTournamentDeal));
  auto history = std::make_shared<TournamentHistoryRoute>(TournamentHistoryRoute{*auth, *parts.store, parts.log});
  mux.Handle(std::string(kTournamentHistoryPath), On(history, HandleTournamentHistory));
}

// The result keeps the addresses of sockets and workers, so both must outlive whatever uses it.
// The stop state and the build ID are asked for through callbacks; disableBots and the two
// deadlines are fixed at this call.
TableSocketDeps TableSocketDepsFor(const RouteParts& parts, web::OpenSockets& sockets,
                                   boost::asio::thread_pool& workers, const ListenerDeadlines& deadlines) {
  TableSocketDeps deps;
  deps.auth = parts.auth;
  deps.location = parts.location;
  deps.tables = parts.tables;
  deps.store = parts.store;
  deps.sockets = &sockets;
  deps.workers = &workers;
  deps.stopping = Stopping(parts);
  deps.clientBuildID = [dir = parts.gate->staticDir] { return ClientBuildID(dir); };
  deps.disableBots = parts.settings->Pacing.DisableBots;
  deps.controls = ManagerTableControls(*parts.tables);
  deps.log = parts.log;
  deps.pingAfter = deadlines.ping;
  deps.silence = deadlines.pong;
  return deps;
}

// Online names, page hits and withdrawal availability are callbacks, so the admin API gets them as
// they stand when it asks, not as they were when this ran.
admin::AdminRouteSources AdminRouteSourcesFor(const RouteParts& parts) {
  const config::Config* settings = parts.settings;
  const base::Clock* clock = parts.clock;
  floor::TableManager* tables = parts.tables;
  tournament::TournamentManager* tournaments = parts.tournaments;
  admin::AdminRouteSources s;
  s.store = parts.store;
  s.clock = clock;
  s.gate = parts.walletAdmin;
  s.treasury = settings->Payments.TreasuryAddress;
  s.stopping = Stopping(parts);
  s.log = parts.log;
  s.onlineNames = [auth = parts.auth] { return auth->presence().OnlineNames(); };
  s.websiteHits5m = [pageViews = parts.pageViews] { return pageViews->Count(); };
  s.pageMetrics = DashboardPageMetricsSource(*parts.store, *parts.pageViews);
  s.withdrawalAvailability = [money = parts.money] { return money->WithdrawalAvailability(); };
  // The payment configs are derived from the settings at each call, here and in verifyFunding, so
  // no second copy has to be kept in step.
  s.withdrawals = [settings] { return payments::withdrawalConfig(settings->Payments); };
  s.verifyFunding = [settings, clock](const store::Context& ctx, std::string_view hash, std::string_view sender) {
    return payments::VerifyClubFunding(ctx, payments::scannerConfig(settings->Payments), hash, sender, *clock);
  };
  s.balanceAudit = parts.balanceAudit;
  s.tournaments = tournaments;
  s.clubChat = parts.clubChat;
  // The settings editor: the tournament catalogue and the cash tables take
  // a saved document at once.
  s.settings.running = settings;
  // A plain number copied here, so it stays at the revision applied at start whatever is saved
  // later.
  s.settings.activeRevision = parts.activeRevision;
  s.settings.applyTournaments = [tournaments](const config::Config& next) {
    return tournaments->applyConfiguration(next);
  };
  // The raw document goes in together with the running Payments settings; applyCashDecoded below
  // takes a Config that is already decoded and passes it on alone.
  s.settings.applyCash = [tables, settings](const nlohmann::json& document) {
    return tables->applyCashConfigurationFromDocument(document, settings->Payments);
  };
  s.settings.applyCashDecoded = [tables](const config::Config& next) { return tables->applyCashConfiguration(next); };
  return s;
}

}  // namespace cardora::server
