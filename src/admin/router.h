// Everything under "/api/admin/": the transport and origin rules, the
// sign-in operations, the administrator's session, and the dispatch by
// exact path to the admin routes, each given the administrator's address
// (lower-case "0x" hex) as the actor of what it records.
//
// Order of the checks: no-store on every reply; 403 "HTTPS required" unless
// the request came over HTTPS (directly or by a trusted proxy's word) or
// straight from this machine (a loopback peer forwarding no one's request:
// a proxy on this machine does not make its clients local); 403 "same-origin JSON
// required" for a POST whose Origin is not the request's own or whose body
// is not JSON; logout; the throttled challenge and login; then the session
// (401 "sign in with the administrator wallet", 503 "treasury verification
// unavailable") and the route table; an unknown path is 404 "not found".
#pragma once

#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "admin/wallet_sign_in.h"
#include "web/http_server.h"

namespace cardora::admin {

inline constexpr std::string_view kAdminPrefix = "/api/admin/";
// The wallet sign-in's own routes: served without a session, each reading a
// small JSON body.
inline constexpr std::string_view kChallengePath = "/api/admin/challenge";
inline constexpr std::string_view kLoginPath = "/api/admin/login";

// A route of the admin API, run only for a signed-in administrator: `admin`
// is the session, whose Address is the actor of whatever the route records.
using AdminHandler = std::function<void(const web::Request& req, web::Response& res, const AdminProof& admin)>;

// The methods a route answers; others get 405 "use GET", "use POST" or
// "use GET or POST". kAny hands every method to the route, which answers
// the ones it refuses itself.
enum class AdminMethods { kGet, kPost, kGetOrPost, kAny };

class Router {
 public:
  // Starts with the session route; the sign-in paths are served by `admin`.
  explicit Router(WalletAdmin& admin);

  // Adds the route for one exact path under kAdminPrefix (replacing one of
  // the same path).
  void Add(std::string path, AdminMethods methods, AdminHandler handler);

  void Serve(const web::Request& req, web::Response& res) const;

  // Every path served, the sign-in paths included, with the methods it takes
  // ("GET", "POST", "GET, POST" or "any"), in byte order.
  std::vector<std::pair<std::string, std::string>> Paths() const;

 private:
  struct Route {
    AdminMethods methods;
    AdminHandler handler;
  };
  WalletAdmin& admin_;
  std::map<std::string, Route, std::less<>> routes_;
};

}  // namespace cardora::admin
