/*
 * Wires the admin pages to the router: the server's sources are copied into records for each group
 * of routes, and lambdas pass the record and the request to a handler. The lambdas own the records
 * through shared pointers, so these outlive the call, while the store, clock and managers inside
 * stay plain pointers owned elsewhere. The balance audit and chat routes exist only when their
 * source is set; the others are mounted in every case.
 */
#include "admin/admin_routes.h"

#include <memory>
#include <utility>

#include "admin/admin_chat.h"
#include "admin/balance_audit_route.h"
#include "admin/club_funds.h"
#include "admin/members.h"
#include "admin/support_withdrawal.h"
#include "admin/tournaments.h"
#include "tournament/admin_rows.h"

namespace cardora::admin {

namespace {

// A route record the handlers share, kept alive by them.
template <class T>
std::shared_ptr<T> Keep(T value) {
  return std::make_shared<T>(std::move(value));
}

}  // namespace

void MountAdminRoutes(Router& router, AdminRouteSources sources) {
  DashboardSources dashboard;
  dashboard.store = sources.store;
  dashboard.clock = sources.clock;
  dashboard.treasury = sources.treasury;
  dashboard.onlineNames = sources.onlineNames;
  dashboard.websiteHits5m = sources.websiteHits5m;
  dashboard.pageMetrics = sources.pageMetrics;
  if (tournament::TournamentManager* manager = sources.tournaments) {
    // Captures the manager itself, as sources ends with this call. Without a manager the callback
    // stays empty.
    dashboard.tournaments = [manager] { return tournament::adminActiveTournaments(*manager); };
  }
  router.Add(std::string(kDashboardPath), AdminMethods::kGet,
             [dashboard = Keep(std::move(dashboard))](const web::Request& q, web::Response& r, const AdminProof&) {
               HandleDashboard(*dashboard, q, r);
             });

  WithdrawalSources money;
  money.store = sources.store;
  money.treasury = sources.treasury;
  money.availability = sources.withdrawalAvailability;
  money.withdrawals = sources.withdrawals;
  money.log = sources.log;

  MemberRoutes members;
  members.store = sources.store;
  members.gate = sources.gate;
  members.clock = sources.clock;
  members.treasury = sources.treasury;
  members.log = sources.log;
  // Keeps a copy of money, because the club funds take the original by move further down.
  members.supportWithdrawal = [money = Keep(money)](const web::Request& q, web::Response& r, const AdminProof& a) {
    HandleSupportWithdrawal(*money, q, r, a);
  };
  auto memberRoutes = Keep(std::move(members));
  // The three paths share one record and one handler, which has only the request to tell them
  // apart.
  for (std::string_view path : {kAdminUserPath, kAdminTransferPath, kAdminWithdrawalPath}) {
    router.Add(std::string(path), AdminMethods::kAny,
               [memberRoutes](const web::Request& q, web::Response& r, const AdminProof& a) {
                 HandleAdminUser(*memberRoutes, q, r, a);
               });
  }

  ClubFundsRoutes clubFunds;
  clubFunds.money = std::move(money);
  clubFunds.gate = sources.gate;
  clubFunds.clock = sources.clock;
  clubFunds.verifyFunding = sources.verifyFunding;
  // Has to come before clubFunds is moved into its lambda, or the callback would miss the record
  // the handler uses.
  if (payments::BalanceAudit* audit = sources.balanceAudit) {
    clubFunds.audit = [audit] { return audit->Audit(); };
    router.Add(std::string(kBalanceAuditPath), AdminMethods::kGet,
               [audit](const web::Request& q, web::Response& r, const AdminProof&) { HandleBalanceAudit(*audit, q, r); });
  }
  router.Add(std::string(kClubFundsPath), AdminMethods::kAny,
             [clubFunds = Keep(std::move(clubFunds))](const web::Request& q, web::Response& r, const AdminProof& a) {
               HandleClubFunds(*clubFunds, q, r, a);
             });

  AdminTournamentRoutes tournaments;
  // May be null: unlike the chat, these routes are mounted regardless.
  tournaments.manager = sources.tournaments;
  tournaments.store = sources.store;
  tournaments.gate = sources.gate;
  tournaments.treasury = sources.treasury;
  tournaments.stopping = sources.stopping;
  tournaments.log = sources.log;
  auto tournamentRoutes = Keep(std::move(tournaments));
  router.Add(std::string(kAdminTournamentsPath), AdminMethods::kAny,
             [tournamentRoutes](const web::Request& q, web::Response& r, const AdminProof& a) {
               HandleAdminTournaments(*tournamentRoutes, q, r, a);
             });
  router.Add(std::string(kAdminTournamentOperationPath), AdminMethods::kAny,
             [tournamentRoutes](const web::Request& q, web::Response& r, const AdminProof& a) {
               HandleAdminTournamentOperation(*tournamentRoutes, q, r, a);
             });

  if (floor::ClubChatRoom* room = sources.clubChat) {
    // The clock pointer is dereferenced at each request, so it must be set whenever the room is.
    router.Add(std::string(kAdminChatPath), AdminMethods::kGetOrPost,
               [room, clock = sources.clock](const web::Request& q, web::Response& r, const AdminProof& a) {
                 HandleAdminChat(*room, *clock, q, r, a);
               });
  }

  // Moved first, then three fields are written over: a store, clock or stopping the caller put in
  // settings is replaced, the rest is kept.
  SettingsSources settings = std::move(sources.settings);
  settings.store = sources.store;
  settings.clock = sources.clock;
  settings.stopping = sources.stopping;
  // Built in place, as the editor holds a mutex and cannot be copied or moved, which Keep needs.
  // One editor serves every settings request, so they all take the same mutex.
  auto editor = std::make_shared<SettingsEditor>(std::move(settings));
  router.Add(std::string(kAdminSettingsPath), AdminMethods::kAny,
             [editor](const web::Request& q, web::Response& r, const AdminProof& a) {
               editor->HandleAdminConfiguration(q, r, a);
             });
}

}  // namespace cardora::admin
