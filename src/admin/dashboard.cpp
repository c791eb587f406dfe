/*
 * Checks the request, gathers the figures for one dashboard page and writes them as a single JSON
 * object. The store reads share one context, and the first one to fail ends the request, so a
 * reply is either complete or just an error. Nothing is put into JSON until the last read is done.
 * Callbacks that are not set count as empty or zero, which lets the handler run with a store
 * alone.
 */
#include "admin/dashboard.h"

#include <nlohmann/json.hpp>

#include "web/json_io.h"
#include "web/query.h"

namespace cardora::admin {

std::optional<int64_t> DashboardOffset(std::string_view text) {
  if (text.empty()) return 0;
  // Seven digits hold the largest offset; more are refused before any sum.
  if (text.size() > 7) return std::nullopt;
  // Seven digits give at most 9999999, so the sum cannot overflow. Leading zeros count towards the
  // length: "0001000" is 1000, but "00001000" is refused.
  int64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
  }
  if (value > kDashboardMaxOffset) return std::nullopt;
  return value;
}

void HandleDashboard(const DashboardSources& sources, const web::Request& req, web::Response& res) {
  if (req.method != "GET") return web::WriteError(res, 405, "use GET");
  const auto offset = DashboardOffset(web::QueryValue(req.rawQuery, "offset"));
  if (!offset) return web::WriteError(res, 400, "invalid page");
  store::Store& store = *sources.store;
  // One context for all reads means one deadline of kDashboardDeadline for them together, not one
  // each. Without a clock the default context is used.
  const store::Context ctx =
      sources.clock ? store::Context::WithTimeout(kDashboardDeadline, *sources.clock) : store::Context();

  auto balances = store.AdminBalances(ctx, *offset);
  if (!balances) return web::WriteError(res, 500, "could not load balances");
  auto movements = store.AdminTreasuryMovements(ctx, sources.treasury);
  if (!movements) return web::WriteError(res, 500, "could not load treasury movements");
  auto downloads = store.ClientDownloads(ctx);
  if (!downloads) return web::WriteError(res, 500, "could not load download count");
  auto accounts = store.AccountCount(ctx);
  if (!accounts) return web::WriteError(res, 500, "could not load account count");
  auto hits = store.WebsiteHits(ctx);
  if (!hits) return web::WriteError(res, 500, "could not load website count");
  std::vector<std::string> online = sources.onlineNames ? sources.onlineNames() : std::vector<std::string>{};
  base::Result<DashboardPageMetrics> pages =
      sources.pageMetrics ? sources.pageMetrics(ctx) : base::Result<DashboardPageMetrics>(DashboardPageMetrics{});
  if (!pages) return web::WriteError(res, 500, "could not load website page counts");
  // Comes after the last possible failure, so a request that ends in an error never calls it.
  std::vector<tournament::AdminTournamentRow> tournaments =
      sources.tournaments ? sources.tournaments() : std::vector<tournament::AdminTournamentRow>{};

  nlohmann::ordered_json users = nlohmann::ordered_json::array();
  for (const auto& row : *balances) users.push_back(store::ToJson(row));
  nlohmann::ordered_json moved = nlohmann::ordered_json::array();
  for (const auto& row : *movements) moved.push_back(store::ToJson(row));
  nlohmann::ordered_json pageRows = nlohmann::ordered_json::array();
  for (const auto& page : pages->pages) {
    pageRows.push_back(nlohmann::ordered_json{
        {"path", page.path}, {"views5m", page.views5m}, {"viewsTotal", page.viewsTotal}});
  }
  nlohmann::ordered_json active = nlohmann::ordered_json::array();
  for (const auto& row : tournaments) active.push_back(tournament::ToJson(row));

  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["users"] = std::move(users);
  out["offset"] = *offset;
  // Only a full page suggests more: with exactly 100 members in all this is true, and the next
  // page comes back empty.
  out["hasMore"] = balances->size() == kDashboardPage;
  out["movements"] = std::move(moved);
  out["onlineUsers"] = online;
  // Counted from the same list that is sent, so the number and the names always agree.
  out["onlinePlayers"] = static_cast<int64_t>(online.size());
  out["accountsTotal"] = std::to_string(*accounts);
  out["websiteHits5m"] = sources.websiteHits5m ? sources.websiteHits5m() : 0;
  // The callback's total wins when it has one. The store's count is still read in either case, and
  // its failure fails the page.
  out["websiteHitsTotal"] = pages->hitsTotal.empty() ? std::to_string(*hits) : pages->hitsTotal;
  out["websitePages"] = std::move(pageRows);
  out["websitePageTrackingSince"] = pages->since;
  out["clientDownloads"] = std::to_string(*downloads);
  out["tournaments"] = std::move(active);
  web::WriteJSON(res, 200, out);
}

}  // namespace cardora::admin
