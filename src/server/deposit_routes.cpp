// POST /api/cashier/deposit-link and POST /api/deposit/session: a short-lived
// link for the deposit page, and what the page (on any device, without a
// sign-in) learns from the link's token.
#include <algorithm>
#include <map>
#include <string>

#include <fmt/format.h>

#include "chain/address.h"
#include "location/countries.h"
#include "server/real_money_routes.h"
#include "server/startup.h"
#include "web/json_io.h"

namespace cardora::server {

namespace {

// Where the deposit page's caller is: the country found for the request,
// its English name, and whether it is prohibited (only for a located
// caller; loopback and failed lookups never are). Empty without a checker
// or with GeoIP off.
nlohmann::ordered_json depositPlayLocation(Authn& auth, const web::Request& req) {
  std::string country, name;
  bool prohibited = false;
  if (auth.location != nullptr && auth.location->config().Enabled) {
    const location::Observation obs = auth.Observation(req);
    country = obs.Country;
    if (!country.empty()) {
      name = location::CountryNameOr(country);
    }
    if (obs.Status == location::kStatusLocated && !country.empty()) {
      const std::vector<std::string> banned = auth.EnforcedOrDefaultList();
      // The country is compared as exact text with the list entries, so both must be written the
      // same way.
      prohibited = std::find(banned.begin(), banned.end(), country) != banned.end();
    }
  }
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["country"] = country;
  out["countryName"] = name;
  out["prohibited"] = prohibited;
  return out;
}

}  // namespace

// Issues a link to a signed-in account: the store creates a token from the account ID and the
// current time, and the reply carries it inside a relative URL. HandleDepositSession later takes
// that token back.
void HandleDepositLink(RealMoney& rm, const web::Request& req, web::Response& res) {
  res.Set("Cache-Control", "no-store");
  if (req.method != "POST") {
    res.Set("Allow", "POST");
    return web::WriteError(res, 405, "use POST");
  }
  if (!web::RequireJSON(req)) return web::WriteError(res, 415, "send a JSON body");
  auto account = rm.auth.Account(req);
  if (!account) return web::WriteError(res, 401, "not signed in");
  auto token = rm.store.CreateDepositLink(account->ID, rm.clock.Now());
  if (!token) {
    // The cause goes to the log with the account ID; the client gets only a general text and may
    // retry.
    LogLine(fmt::format("deposit link {}: {}", account->ID, token.error()));
    return web::WriteError(res, 503, "Could not create a deposit link. Please retry.");
  }
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  // The token sits after '#', and browsers do not send that part of a URL to the server, so it
  // stays out of request lines and Referer headers. The page has to read it there and post it.
  out["url"] = "/deposit/#" + *token;
  web::WriteJSON(res, 200, out);
}

// No account is looked up from a session here: the token alone selects whose name and reference
// are returned.
void HandleDepositSession(RealMoney& rm, const web::Request& req, web::Response& res) {
  res.Set("Cache-Control", "no-store");
  if (req.method != "POST") {
    res.Set("Allow", "POST");
    return web::WriteError(res, 405, "use POST");
  }
  if (!web::RequireJSON(req)) return web::WriteError(res, 415, "send a JSON body");
  std::string token;
  if (!web::ReadJSON(req, res, {{"token", &token}})) return web::WriteError(res, 400, "Invalid deposit link.");
  const base::Time now = rm.clock.Now();
  auto link = rm.store.DepositLink(token, now);
  if (!link) {
    // An invalid token is a 401 that asks for a new link; other store failures are logged and
    // answered 503, since the same link may work on a retry.
    if (base::Is(link.error(), store::kDepositLinkInvalid)) {
      return web::WriteError(res, 401, "This deposit link has expired. Open a new one from the cashier.");
    }
    LogLine(fmt::format("deposit session: {}", link.error()));
    return web::WriteError(res, 503, "Deposit details are temporarily unavailable. Please retry.");
  }
  // Computed on the first request that gets this far and kept for later ones, since the contract
  // address is constant.
  static const std::string kToken = chain::ChecksumAddress(chain::kUSDCTokenContract).value();
  const payments::Availability deposits = rm.money.DepositAvailability();
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["accountName"] = link->Name;
  out["reference"] = link->Reference;
  // Both times leave in milliseconds: a stored 1700000000 seconds becomes 1700000000000. With the
  // server's clock beside the expiry, the page can work out the time left without relying on the
  // device's clock.
  out["expiresAtMs"] = link->ExpiresAt * 1000;
  out["serverNowMs"] = now.UnixMilli();
  out["treasuryAddress"] = rm.payments.TreasuryAddress;
  out["tokenAddress"] = kToken;
  out["chainId"] = 137;
  out["decimals"] = 6;
  // Deposits being off is not an error here: the reply is still 200, with the reason beside the
  // flag.
  out["depositsEnabled"] = deposits.Ready;
  out["unavailableReason"] = deposits.Reason;
  out["playLocation"] = depositPlayLocation(rm.auth, req);
  web::WriteJSON(res, 200, out);
}

}  // namespace cardora::server
