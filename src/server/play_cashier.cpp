// The free daily play-chip grant: one store transaction per claim.
#include <algorithm>
#include <chrono>
#include <string>

#include "server/player_routes.h"
#include "store/play_chip_records.h"
#include "web/json_io.h"

namespace cardora::server {

namespace {

// Whole seconds until `next`, plus one, at least 1: a client that waits
// this long is never refused again for the same claim.
int64_t retryAfterSeconds(base::Time now, base::Time next) {
  const int64_t wait = std::chrono::duration_cast<std::chrono::seconds>(next - now).count();
  return std::max<int64_t>(wait + 1, 1);
}

}  // namespace

void HandlePlayChipGrant(Authn& auth, store::Store& store, int64_t amount, const base::Clock& clock,
                         const web::Request& req, web::Response& res) {
  res.Set("Cache-Control", "no-store");
  if (req.method != "POST") {
    res.Set("Allow", "POST");
    return web::WriteError(res, 405, "use POST");
  }
  if (!web::RequireJSON(req)) return web::WriteError(res, 415, "send a JSON body");
  auto account = auth.Account(req);
  if (!account) return web::WriteError(res, 401, "not signed in");
  if (!web::ReadJSON(req, res, {})) return web::WriteError(res, 400, "send an empty JSON object");
  if (amount <= 0) return web::WriteError(res, 409, "Play-chip grants are currently unavailable.");
  const base::Time now = clock.Now();
  store::PlayChipClaim claim = store.RequestPlayChips(account->ID, amount, now);
  if (claim.Error) {
    if (base::Is(*claim.Error, store::kPlayChipsTooSoon)) {
      res.Set("Retry-After", std::to_string(retryAfterSeconds(now, claim.Next)));
      return web::WriteError(res, 429, "Play chips can be requested once every 24 hours.");
    }
    return web::WriteError(res, 500, "Could not grant play chips. Please try again.");
  }
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["amount"] = amount;
  out["availableBalance"] = claim.Balance;
  out["nextAtMs"] = claim.Next.UnixMilli();
  out["nowMs"] = now.UnixMilli();
  web::WriteJSON(res, 200, out);
}

}  // namespace cardora::server
