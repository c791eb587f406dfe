/*
 * Turns the labelled tournament rows into a JSON feed and answers requests for it; the handler
 * lets web::ReadOnly settle the method first, then sets the headers, and builds the list only when
 * a body is wanted.
 */
#include "site/upcoming_feed.h"

#include "web/json_io.h"
#include "web/static_files.h"

namespace cardora::site {

nlohmann::ordered_json UpcomingFeedJSON(int64_t nowMs, const std::vector<WebsiteTournament>& tournaments) {
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (const auto& t : tournaments) {
    list.push_back({{"buyinLabel", t.buyinLabel},
                    {"guaranteeLabel", t.guaranteeLabel},
                    {"name", t.name},
                    {"game", t.game},
                    {"startsAt", base::FormatRFC3339(t.startsAt)},
                    {"startLabel", t.startLabel},
                    {"dateLabel", t.dateLabel}});
  }
  return {{"nowMs", nowMs}, {"tournaments", std::move(list)}};
}

void HandleWebsiteUpcoming(const web::Request& req, web::Response& res, int64_t nowMs,
                           const std::vector<WebsiteTournament>& tournaments) {
  if (!web::ReadOnly(req, res)) return;
  res.Set("Cache-Control", "no-store");
  res.Set("Content-Type", "application/json; charset=utf-8");
  res.Set("X-Content-Type-Options", "nosniff");
  // The headers are set before this return, so a HEAD carries the same three as a GET, with an
  // empty body.
  if (req.method == "HEAD") return res.Write(200, std::string());
  web::WriteJSON(res, 200, UpcomingFeedJSON(nowMs, tournaments));
}

}  // namespace cardora::site
