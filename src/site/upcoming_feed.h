// The upcoming weekly tournaments as the site shows them: the home page's
// cards and the "/site-upcoming.json" feed its script polls. The rows come
// from the server through SiteOptions::upcoming, already labelled.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/time.h"
#include "web/http_server.h"

namespace cardora::site {

struct WebsiteTournament {
  std::string buyinLabel;
  std::string guaranteeLabel;  // empty without a guarantee
  std::string name;
  std::string game;  // game code
  base::Time startsAt;
  std::string startLabel;
  std::string dateLabel;
};

// {nowMs, tournaments}, startsAt in RFC 3339.
nlohmann::ordered_json UpcomingFeedJSON(int64_t nowMs, const std::vector<WebsiteTournament>& tournaments);

// "/site-upcoming.json": GET and HEAD only, no-store, JSON, nosniff; a HEAD
// gets the headers alone.
void HandleWebsiteUpcoming(const web::Request& req, web::Response& res, int64_t nowMs,
                           const std::vector<WebsiteTournament>& tournaments);

}  // namespace cardora::site
