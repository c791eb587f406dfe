#include "server/client_exit_route.h"

#include "web/json_io.h"

namespace cardora::server {

void HandleClientExit(Authn& auth, floor::TableManager& tables, const web::Request& req, web::Response& res) {
  if (req.method != "POST") {
    res.Set("Allow", "POST");
    return web::WriteError(res, 405, "use POST");
  }
  if (!web::RequireJSON(req)) return web::WriteError(res, 415, "send a JSON body");
  std::vector<std::string> pending;
  if (auto account = auth.Account(req)) {
    // arrivalMu is held inside and released before the reply is written:
    // the listener writes it after this handler has returned.
    auto left = tables.clientExit(*account);
    if (!left) return web::WriteError(res, 500, left.error().message());
    pending = std::move(*left);
  }
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["pendingTables"] = pending;
  out["ready"] = pending.empty();
  web::WriteJSON(res, 200, out);
}

}  // namespace cardora::server
