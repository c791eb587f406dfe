// The client-version check on the player API: which client build may use
// which path, read from the client's build directory.
//
// The public handler is web::WithSecurityHeaders(WithClientVersion(gate, mux)).
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "web/http_server.h"

namespace cardora::server {

// Where the client build identifier comes from and whether the development
// client may pass.
struct ClientVersionGate {
  std::string staticDir;             // holds client-version.json
  std::function<bool()> debugView;   // the debug_view setting; absent = false
};

// The buildId of <staticDir>/client-version.json, read on every call; empty
// when the file is missing, unreadable or has no text buildId.
std::string ClientBuildID(const std::string& staticDir);

// The 15 paths an outdated client may not use.
bool RequiresCurrentLobby(std::string_view path);

bool ClientMatches(const ClientVersionGate& gate, const web::Request& req, std::string_view client,
                   std::string_view server);

// Under "/api/": no-store, X-Cardora-Client, and the 426 on the gated paths.
web::Handler WithClientVersion(const ClientVersionGate* gate, web::Handler next);

// The public paths whose handler never waits, under the middleware above
// (which only reads the small build file): the client-version answer.
// Served on the I/O threads (HttpServerOptions::inlinePaths).
std::vector<std::string> NonBlockingPublicPaths();

// GET /api/client-version. Behind WithClientVersion it answers the id that
// check read for this request (the file is read once per request).
void HandleClientVersion(const ClientVersionGate& gate, const web::Request& req, web::Response& res);

}  // namespace cardora::server
