// Every route the admin router dispatches to after the sign-in, mounted by
// one call: the dashboard, the member routes with the support withdrawal,
// the club funds, the balance audit, the tournaments, the administrator's
// chat and the settings editor.
//
// What the admin package does not own (the names present, the page views,
// the chain reads, the table and tournament managers) comes in through the
// sources the server wires. The handlers keep their own route records; what
// the sources point to outlives the router.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "admin/admin_settings.h"
#include "admin/dashboard.h"
#include "admin/router.h"
#include "admin/wallet_sign_in.h"
#include "base/error.h"
#include "base/time.h"
#include "floor/club_chat.h"
#include "payments/balance_audit.h"
#include "payments/money_services.h"
#include "payments/treasury_reads.h"
#include "payments/withdrawal_config.h"
#include "store/context.h"
#include "store/store.h"
#include "tournament/manager.h"

namespace cardora::admin {

struct AdminRouteSources {
  store::Store* store = nullptr;
  const base::Clock* clock = nullptr;
  WalletAdmin* gate = nullptr;  // the admin write gate
  std::string treasury;         // the configured treasury address, as written
  std::function<bool()> stopping;  // the server's orderly stop has begun
  std::function<void(const std::string&)> log;

  // The dashboard's reads beside the store (DashboardSources).
  std::function<std::vector<std::string>()> onlineNames;
  std::function<uint64_t()> websiteHits5m;
  std::function<base::Result<DashboardPageMetrics>(const store::Context&)> pageMetrics;

  // Real money on the administrator's authority (WithdrawalSources,
  // ClubFundsRoutes).
  std::function<payments::Availability()> withdrawalAvailability;
  std::function<base::Result<payments::WithdrawalConfig>()> withdrawals;
  std::function<base::Result<payments::ClubFunding>(const store::Context&, std::string_view hash,
                                                    std::string_view sender)>
      verifyFunding;
  payments::BalanceAudit* balanceAudit = nullptr;

  tournament::TournamentManager* tournaments = nullptr;  // nullptr: 503 on the tournament routes
  floor::ClubChatRoom* clubChat = nullptr;
  // The settings editor's (its store, clock and stopping are the ones above).
  SettingsSources settings;
};

// Mounts every admin route on the router.
void MountAdminRoutes(Router& router, AdminRouteSources sources);

}  // namespace cardora::admin
