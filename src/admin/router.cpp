/*
 * Guards the admin API and hands each accepted request to the handler registered for its exact
 * path. Serve runs the checks in a fixed order and stops at the first refusal; WalletAdmin
 * supplies the transport, sign-in and session decisions. The route table has no lock, so routes
 * must be added before requests are served concurrently.
 */
#include "admin/router.h"

#include <nlohmann/json.hpp>

#include "base/time.h"
#include "web/json_io.h"

namespace cardora::admin {

namespace {

bool MethodAllowed(AdminMethods methods, std::string_view method) {
  switch (methods) {
    case AdminMethods::kGet:
      return method == "GET";
    case AdminMethods::kPost:
      return method == "POST";
    case AdminMethods::kGetOrPost:
      return method == "GET" || method == "POST";
    case AdminMethods::kAny:
      return true;
  }
  // Reached only by a value outside the enumerators, which is then refused.
  return false;
}

std::string_view MethodRefusal(AdminMethods methods) {
  switch (methods) {
    case AdminMethods::kGet:
      return "use GET";
    case AdminMethods::kPost:
      return "use POST";
    case AdminMethods::kGetOrPost:
    // kAny shares this text only to complete the switch: MethodAllowed accepts every method for
    // it, so Serve never asks for its refusal.
    case AdminMethods::kAny:
      break;
  }
  return "use GET or POST";
}

}  // namespace

Router::Router(WalletAdmin& admin) : admin_(admin) {
  // Serve has already verified the session when this runs, so the handler only reports the proof
  // it was given.
  Add("/api/admin/session", AdminMethods::kGet, [](const web::Request&, web::Response& res, const AdminProof& admin) {
    web::WriteJSON(res, 200,
                   nlohmann::ordered_json{{"address", admin.Address},
                                          {"expiresAt", base::FormatRFC3339Nano(admin.Expires)}});
  });
}

// A route added under the logout, challenge or login path would never run, because Serve answers
// those before it looks in the table.
void Router::Add(std::string path, AdminMethods methods, AdminHandler handler) {
  routes_.insert_or_assign(std::move(path), Route{methods, std::move(handler)});
}

std::vector<std::pair<std::string, std::string>> Router::Paths() const {
  // These three are handled inside Serve and are absent from the table, so they are listed by
  // hand. The map does the sorting.
  std::map<std::string, std::string, std::less<>> paths{
      {std::string(kChallengePath), "POST"}, {std::string(kLoginPath), "POST"}, {"/api/admin/logout", "POST"}};
  for (const auto& [path, route] : routes_) {
    switch (route.methods) {
      case AdminMethods::kGet:
        paths[path] = "GET";
        break;
      case AdminMethods::kPost:
        paths[path] = "POST";
        break;
      case AdminMethods::kGetOrPost:
        paths[path] = "GET, POST";
        break;
      case AdminMethods::kAny:
        paths[path] = "any";
        break;
    }
  }
  return {paths.begin(), paths.end()};
}

void Router::Serve(const web::Request& req, web::Response& res) const {
  // Set before the first possible return, so refusals carry it too.
  res.Set("Cache-Control", "no-store");
  const std::string origin = admin_.Origin(req);
  if (!admin_.TransportAllowed(req, origin)) return web::WriteError(res, 403, "HTTPS required");
  if (req.method == "POST" && (req.Header("Origin") != origin || !web::RequireJSON(req))) {
    return web::WriteError(res, 403, "same-origin JSON required");
  }
  // Logout comes before the session check, so the router does not demand a valid session for it.
  if (req.path == "/api/admin/logout") {
    if (req.method != "POST") return web::WriteError(res, 405, "use POST");
    return admin_.HandleLogout(req, res);
  }
  const bool challenge = req.path == kChallengePath;
  if (challenge || req.path == kLoginPath) {
    if (req.method != "POST") return web::WriteError(res, 405, "use POST");
    // The reservation comes after the method check, so a GET takes no sign-in slot, and before the
    // handler, so a throttled request does no sign-in work.
    if (!admin_.ReserveSignIn(req)) return web::WriteError(res, 429, "try again later");
    return challenge ? admin_.HandleChallenge(req, res) : admin_.HandleLogin(req, res);
  }
  auto identity = admin_.AdminIdentity(req);
  // A failed treasury check is kept apart from 401, so an administrator is not told to sign in
  // again when that would not help.
  if (identity.status == 503) return web::WriteError(res, 503, "treasury verification unavailable");
  if (identity.status != 200) return web::WriteError(res, 401, "sign in with the administrator wallet");
  // The lookup follows the session check: without a session, unknown and known paths both give
  // 401.
  auto route = routes_.find(req.path);
  if (route == routes_.end()) return web::WriteError(res, 404, "not found");
  if (!MethodAllowed(route->second.methods, req.method)) {
    return web::WriteError(res, 405, MethodRefusal(route->second.methods));
  }
  route->second.handler(req, res, identity.proof);
}

}  // namespace cardora::admin
