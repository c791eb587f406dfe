// The catch-all route: old administrator addresses, wallet pages, downloads,
// the public web site, and the desktop client's built files.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "web/http_server.h"
#include "web/routes.h"

namespace cardora::server {

inline constexpr std::string_view kClientNotBuilt =
    "The client has not been built.\n\n  cd web && npm install && npm run build\n\nthen reload. "
    "The table itself is running: try /api/view for\nthe current state, or /ws for the live feed.\n";

inline constexpr std::string_view kClientCSP =
    "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data:; "
    "connect-src 'self'; frame-ancestors 'none'; base-uri 'none'; form-action 'self'";

struct StaticResolution {
  std::string dir;
  bool found = false;
};

// The first of the configured directory, "../web/dist", "web/dist" and
// "./dist" that holds an index.html (an empty configured value means the
// working directory); else the configured directory, not found. `log`
// receives "serving the client from <dir>".
StaticResolution ResolveStatic(const std::string& configured, const std::function<void(std::string)>& log);

// The handlers the catch-all hands paths to; absent ones answer 404.
struct StaticRoutes {
  std::string dir;          // the client build directory
  web::Handler walletAdmin;      // "/admin..." (base "/admin")
  web::Handler walletDeposit;    // "/deposit..." (base "/deposit")
  web::Handler downloads;        // "/downloads/..."
  web::Handler website;          // the public web site
};

void HandleStatic(const StaticRoutes& routes, const web::Request& req, web::Response& res);

// Mounts HandleStatic on "/": every path no other route takes.
void MountCatchAll(web::Mux& mux, StaticRoutes routes);

}  // namespace cardora::server
