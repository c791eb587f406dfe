#include "server/listener_bounds.h"

#include <algorithm>
#include <charconv>

#include <fmt/format.h>

#include "admin/admin_settings.h"
#include "base/text.h"
#include "server/auth.h"
#include "server/lobby_route.h"
#include "server/player_routes.h"
#include "server/preference_routes.h"
#include "server/real_money_routes.h"
#include "server/reserve_routes.h"
#include "server/seating_routes.h"
#include "server/table_control_routes.h"
#include "server/tournament_routes.h"
#include "web/json_io.h"
#include "web/middleware.h"

namespace cardora::server {

base::Result<ListenerDeadlines> ParseListenerDeadlines(std::string_view text) {
  ListenerDeadlines out;
  while (!text.empty()) {
    size_t comma = text.find(',');
    std::string_view item = text.substr(0, comma);
    text = comma == std::string_view::npos ? std::string_view{} : text.substr(comma + 1);
    size_t eq = item.find('=');
    if (eq == std::string_view::npos) return base::Fail(fmt::format("{}: {} is not key=duration", kDeadlinesVariable, base::Quote(item)));
    std::string_view key = item.substr(0, eq);
    std::string_view value = item.substr(eq + 1);
    int64_t n = 0;
    auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), n);
    std::string_view unit(end, value.data() + value.size() - end);
    if (ec != std::errc() || n <= 0 || n > 86'400'000 || (unit != "ms" && unit != "s")) {
      return base::Fail(fmt::format("{}: {} is not a duration such as 500ms or 30s", kDeadlinesVariable, base::Quote(value)));
    }
    const std::chrono::nanoseconds d =
        unit == "s" ? std::chrono::nanoseconds(std::chrono::seconds(n)) : std::chrono::milliseconds(n);
    if (key == "header") {
      out.header = d;
    } else if (key == "body") {
      out.body = d;
    } else if (key == "write") {
      out.write = d;
    } else if (key == "ping") {
      out.ping = d;
    } else if (key == "pong") {
      out.pong = d;
    } else {
      return base::Fail(fmt::format("{}: unknown deadline {}", kDeadlinesVariable, base::Quote(key)));
    }
  }
  if (out.pong <= out.ping) return base::Fail(fmt::format("{}: pong must be longer than ping", kDeadlinesVariable));
  return out;
}

const std::vector<std::string_view>& SessionFirstPaths() {
  // Each of these handlers looks the account up before it reads the body
  // (the table-close, sign-up, sign-in and deposit-session handlers read the
  // body first and are not here).
  static const std::vector<std::string_view> paths = [] {
    std::vector<std::string_view> p = {
        kSitPath, kWaitPath, kUnwaitPath, kLeavePath, kReservePath, kSeatOfferPath, kTableTopUpPath,
        kBettingOptionsPath, kBuyInOptionsPath, kPlayerNotesPath, kPlayChipGrantPath, kTransferPreviewPath,
        kTransferPath, kWithdrawalPath, kDepositLinkPath, kTournamentRegisterPath, kTournamentAckPath,
        kTournamentsPath, kTournamentPurchasePath, kTournamentDealPath, kClubChatPath, kLobbyPath,
        "/api/location-declaration", "/api/change-password"};
    std::sort(p.begin(), p.end());
    return p;
  }();
  return paths;
}

bool AnswerBeforeBody(const web::Request& head) {
  const auto& paths = SessionFirstPaths();
  if (!std::binary_search(paths.begin(), paths.end(), std::string_view(head.path))) return false;
  return head.Cookies(kSessionCookie).empty();
}

void RefuseAsPublic(const web::Request& head, web::Response& res, int status, std::string_view message) {
  const bool api = head.path.starts_with("/api/");
  web::WithSecurityHeaders([api, status, message](const web::Request&, web::Response& r) {
    if (api) return web::WriteError(r, status, message);
    r.Error(status, message);
  })(head, res);
}

web::HttpServerOptions PublicListenerOptions(const ListenerDeadlines& deadlines, std::vector<std::string> inlinePaths) {
  web::HttpServerOptions o;
  o.headerTimeout = deadlines.header;
  o.bodyTimeout = deadlines.body;
  o.writeTimeout = deadlines.write;
  // The player routes read JSON bodies of at most this size; the site and
  // the admin routes other than the settings document take no larger.
  o.bodyLimit = web::kMaxJSONBody;
  o.name = "http";
  o.inlinePaths = std::move(inlinePaths);
  o.bodyReadTimeouts = {{std::string(kClubChatPath), kClubChatDeadline}};
  o.pathBodyLimits = {{std::string(admin::kAdminSettingsPath), admin::kSettingsBodyLimit}};
  o.answerBeforeBody = AnswerBeforeBody;
  o.refusal = RefuseAsPublic;
  return o;
}

}  // namespace cardora::server
