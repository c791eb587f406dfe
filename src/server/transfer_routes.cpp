// Member transfers: a preview that moves nothing and the confirmed transfer,
// one handler; the store checks and moves the money.
#include <string>

#include <fmt/format.h>

#include "account/errors.h"
#include "base/text.h"
#include "server/player_routes.h"
#include "server/startup.h"
#include "store/play_chip_records.h"
#include "store/sql.h"
#include "web/json_io.h"

namespace cardora::server {

void HandleTransfer(Authn& auth, store::Store& store, std::string_view treasury, const web::Request& req,
                    web::Response& res) {
  res.Set("Cache-Control", "no-store");
  if (req.method != "POST") {
    res.Set("Allow", "POST");
    return web::WriteError(res, 405, "use POST");
  }
  auto account = auth.Account(req);
  if (!account) return web::WriteError(res, 401, "sign in to transfer chips");
  if (!web::RequireJSON(req)) return web::WriteError(res, 415, "send JSON");
  store::Transfer t;
  bool confirmed = false;
  if (!web::ReadJSON(req, res,
                     {{"recipient", &t.Recipient},
                      {"amount", &t.Amount},
                      {"amountUnits", &t.AmountUnits},
                      {"currency", &t.Currency},
                      {"requestId", &t.RequestID},
                      {"confirmed", &confirmed}})) {
    return web::WriteError(res, 400, "invalid transfer");
  }
  t.Recipient = std::string(base::TrimSpace(t.Recipient));
  t.ClubTreasury = base::ToLowerASCII(treasury);
  base::Result<store::TransferPreview> done;
  if (req.path == kTransferPreviewPath) {
    done = store.PreviewTransfer(account->ID, t);
  } else {
    if (!confirmed) return web::WriteError(res, 400, "confirm the transfer first");
    done = store.TransferChips(account->ID, t);
  }
  if (!done) {
    if (base::Is(done.error(), account::kNoAccount)) return web::WriteError(res, 404, "Username not found.");
    if (base::Is(done.error(), account::kInsufficientChips)) {
      return web::WriteError(res, 409, "Not enough available chips in the selected balance.");
    }
    // A refusal the member can act on is shown as it stands; the database
    // failing is no fault of the request, and its text is for the log.
    if (store::DatabaseFailure(done.error())) {
      LogLine(fmt::format("transfer {} from {}: {}", req.path, account->ID, done.error()));
      return web::WriteError(res, 500, "Could not transfer chips. Please try again.");
    }
    return web::WriteError(res, 400, done.error().message());
  }
  web::WriteJSON(res, 200, store::ToJson(*done));
}

}  // namespace cardora::server
