// What wraps the public route table: security headers on every reply, and
// the client-version check on the player API.
//
// The public handler is WithSecurityHeaders(WithClientVersion(gate, mux)).
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "server/http_server.h"

namespace cardora::server {

// True when the connection's own peer (never a forwarding header) is a
// loopback address: 127.0.0.0/8, ::1, or IPv4 loopback written in IPv6 form.
// An address with a zone, without a port, or that does not parse is not.
bool Loopback(const Request& req);
bool LoopbackAddr(std::string_view remoteAddr);
// The same test for a bare IP text (no port).
bool IsLoopbackIP(std::string_view host);

// X-Content-Type-Options, X-Frame-Options and Referrer-Policy on every reply.
Handler WithSecurityHeaders(Handler next);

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

bool ClientMatches(const ClientVersionGate& gate, const Request& req, std::string_view client,
                   std::string_view server);

// Under "/api/": no-store, X-Cardora-Client, and the 426 on the gated paths.
Handler WithClientVersion(const ClientVersionGate* gate, Handler next);

// The public paths whose handler never waits, under the middleware above
// (which only reads the small build file): the client-version answer.
// Served on the I/O threads (HttpServerOptions::inlinePaths).
std::vector<std::string> NonBlockingPublicPaths();

// GET /api/client-version. Behind WithClientVersion it answers the id that
// check read for this request (the file is read once per request).
void HandleClientVersion(const ClientVersionGate& gate, const Request& req, Response& res);

}  // namespace cardora::server
