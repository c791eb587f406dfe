// What the listeners allow a client to hold: each route's body limit, the
// read and write deadlines, which signed-in routes are answered from the
// header alone when the request carries no session, and how the listener's
// own refusals look on the public side.
#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "web/http_server.h"

namespace cardora::server {

// The deadlines of the public listener. CARDORA_NET_DEADLINES may shorten
// or lengthen them for a deployment (and for the tests that wait them out):
// "header=10s,body=30s,write=60s,ping=30s,pong=60s" (units ms or s; keys may
// be left out). A table WebSocket the client has sent nothing on for `ping`
// is pinged; one silent for `pong` (no answer to its pings) is closed, so
// `pong` must be the longer.
struct ListenerDeadlines {
  std::chrono::nanoseconds header = std::chrono::seconds(10);
  std::chrono::nanoseconds body = std::chrono::seconds(30);
  std::chrono::nanoseconds write = std::chrono::seconds(60);
  std::chrono::nanoseconds ping = std::chrono::seconds(30);
  std::chrono::nanoseconds pong = std::chrono::seconds(60);
};
inline constexpr std::string_view kDeadlinesVariable = "CARDORA_NET_DEADLINES";
base::Result<ListenerDeadlines> ParseListenerDeadlines(std::string_view text);

// The signed-in routes whose handler refuses a request without a session
// before it reads the body: such a request is answered (401 and the like)
// without the server reading, or waiting for, its body.
const std::vector<std::string_view>& SessionFirstPaths();

// True when the request names a session-first path and carries no session
// cookie at all (a stale cookie is checked by the handler, after the body).
bool AnswerBeforeBody(const web::Request& head);

// The public listener's own refusals: the security headers every public
// reply carries, and under "/api/" the JSON error body of the API.
void RefuseAsPublic(const web::Request& head, web::Response& res, int status, std::string_view message);

// The public listener's options: player routes take at most a JSON body
// (65,536 bytes), the settings document its own limit; `inlinePaths` as
// given.
web::HttpServerOptions PublicListenerOptions(const ListenerDeadlines& deadlines, std::vector<std::string> inlinePaths);

}  // namespace cardora::server
