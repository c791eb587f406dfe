// GET "/api/admin/users": the administrator's overview of the club.
//
// Query "offset": absent or empty is 0, else 0 to 1000000 in digits only,
// otherwise 400 "invalid page". The reads run in this order and the first
// failure answers 500 with its text: the balances page ("could not load
// balances"), the treasury's movements ("could not load treasury
// movements"), the download counter ("could not load download count"), the
// account count ("could not load account count"), the site's hit counter
// ("could not load website count"), the names present, the page metrics
// ("could not load website page counts"); then the active tournaments.
//
// The reply's keys, in this order: "users", "offset", "hasMore" (the page
// holds exactly 100 members), "movements", "onlineUsers", "onlinePlayers",
// "accountsTotal", "websiteHits5m" (a number), "websiteHitsTotal",
// "websitePages", "websitePageTrackingSince", "clientDownloads",
// "tournaments"; the stored counters as decimal text.
//
// What the admin package does not own (the names present, the page-view
// ring, the tournament manager) comes in through the callbacks the server
// wires.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "admin/wallet_sign_in.h"
#include "base/error.h"
#include "base/time.h"
#include "store/context.h"
#include "store/store.h"
#include "tournament/admin_rows.h"
#include "web/http_server.h"

namespace cardora::admin {

inline constexpr std::string_view kDashboardPath = "/api/admin/users";
inline constexpr int64_t kDashboardMaxOffset = 1'000'000;
inline constexpr size_t kDashboardPage = 100;
// The bound on the dashboard's store reads together.
inline constexpr base::Duration kDashboardDeadline = std::chrono::seconds(10);

// One tracked page of the public site.
struct DashboardPage {
  std::string path;
  uint64_t views5m = 0;
  std::string viewsTotal;  // decimal text of the total, stored and waiting
};

// The site's page views: every tracked page, and since when they count
// (RFC 3339; empty before the first stored view).
struct DashboardPageMetrics {
  std::vector<DashboardPage> pages;
  std::string since;
  // Views of all tracked pages, stored and not yet written, as decimal text;
  // empty leaves the store's count alone.
  std::string hitsTotal;
};

struct DashboardSources {
  store::Store* store = nullptr;
  const base::Clock* clock = nullptr;
  std::string treasury;  // the configured treasury address
  // The names of the players present now.
  std::function<std::vector<std::string>()> onlineNames;
  // Views of the tracked pages in the last five minutes.
  std::function<uint64_t()> websiteHits5m;
  // Each tracked page's views; a failed store read is an error.
  std::function<base::Result<DashboardPageMetrics>(const store::Context&)> pageMetrics;
  // The active tournaments (tournament::adminActiveTournaments).
  std::function<std::vector<tournament::AdminTournamentRow>()> tournaments;
};

// The offset query value, or nullopt for "invalid page".
std::optional<int64_t> DashboardOffset(std::string_view text);

void HandleDashboard(const DashboardSources& sources, const web::Request& req, web::Response& res);

}  // namespace cardora::admin
