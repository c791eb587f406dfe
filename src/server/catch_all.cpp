/*
 * Answers the paths that reach the "/" mount by passing each to one of several handlers, in a
 * fixed order of prefix and exact tests. ResolveStatic looks for a directory with a built client,
 * which is what the dir of StaticRoutes names for desktop requests. MountCatchAll moves the routes
 * into shared constant storage, so requests only read them.
 */
#include "server/catch_all.h"

#include <sys/stat.h>

#include <array>
#include <memory>
#include <utility>

#include <fmt/format.h>

#include "web/routes.h"
#include "web/static_files.h"

namespace cardora::server {

namespace {

bool Exists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

bool IsWebsitePath(std::string_view p) {
  if (p.starts_with("/learn/") || p.starts_with("/site/promo/")) return true;
  static constexpr std::array<std::string_view, 18> kPaths = {
      "/site.css", "/site-learn.css", "/site/polygon.svg", "/site/usdc.png", "/prohibited-jurisdictions",
      "/prohibited-jurisdictions/", "/eula", "/eula/", "/about", "/about/", "/rng-audit", "/rng-audit/",
      "/rng-audit.json", "/site-carousel.js", "/site-upcoming.js", "/site-upcoming.json", "", ""};
  for (auto q : kPaths) {
    if (!q.empty() && q == p) return true;
  }
  return false;
}

// Tests the handler first, so a route left unset answers 404 rather than being called empty.
void Call(const web::Handler& h, const web::Request& req, web::Response& res) {
  if (h) return h(req, res);
  web::NotFound(req, res);
}

}  // namespace

StaticResolution ResolveStatic(const std::string& configured, const std::function<void(std::string)>& log) {
  const std::array<std::string, 4> candidates = {configured, "../web/dist", "web/dist", "./dist"};
  for (const auto& dir : candidates) {
    // An empty entry has to become ".", or the test would look for /index.html at the filesystem
    // root.
    std::string index = (dir.empty() ? std::string(".") : dir) + "/index.html";
    if (Exists(index)) {
      if (log) log(fmt::format("serving the client from {}", dir));
      return {dir, true};
    }
  }
  return {configured, false};
}

void HandleStatic(const StaticRoutes& routes, const web::Request& req, web::Response& res) {
  const std::string& p = req.path;
  if (p == "/treasury-admin" || p.starts_with("/treasury-admin/")) {
    // Only the prefix is swapped and the query is kept: /treasury-admin/users?a=1 goes to
    // /admin/users?a=1. A 308 makes the client repeat the same method and body, which a 301 or 302
    // does not ensure.
    std::string location = "/admin" + web::EscapePath(p.substr(std::string_view("/treasury-admin").size()));
    if (!req.rawQuery.empty()) location += "?" + req.rawQuery;
    res.Set("Location", location);
    return res.Write(308, "");
  }
  if (p == "/admin" || p.starts_with("/admin/")) return Call(routes.walletAdmin, req, res);
  if (p == "/deposit" || p.starts_with("/deposit/")) return Call(routes.walletDeposit, req, res);
  if (p.starts_with("/downloads/")) return Call(routes.downloads, req, res);
  if (IsWebsitePath(p)) return Call(routes.website, req, res);
  // Comes after the named website paths, so the desktop client also gets /about from the website
  // handler; only what is left falls to the single-page app.
  if (req.Header("User-Agent").find(" Electron/") != std::string_view::npos) {
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 2> kFallbackHeaders = {{
        {"Cache-Control", "no-store"},
        {"Content-Security-Policy", kClientCSP},
    }};
    return web::ServeSinglePageApp({routes.dir, kClientNotBuilt, kFallbackHeaders}, req, res);
  }
  Call(routes.website, req, res);
}

void MountCatchAll(web::Mux& mux, StaticRoutes routes) {
  mux.Handle("/", [routes = std::make_shared<const StaticRoutes>(std::move(routes))](const web::Request& q,
                                                                                    web::Response& r) {
    HandleStatic(*routes, q, r);
  });
}

}  // namespace cardora::server
