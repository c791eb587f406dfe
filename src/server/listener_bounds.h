// What the listeners allow a client to hold: each route's body limit, the
// read and write deadlines, which signed-in routes are answered from the
// header alone when the request carries no session, the caps on open
// connections, on one client's unfinished requests and on the body bytes in
// flight, and how the listener's own refusals look on the public side.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "web/http_server.h"

namespace cardora::server {

class Authn;

// The deadlines of the public listener. CARDORA_NET_DEADLINES may shorten
// or lengthen them for a deployment (and for the tests that wait them out):
// "header=10s,body=30s,write=60s,stall=5s,ping=30s,pong=60s" (units ms or s;
// keys may be left out). A reply the client has taken nothing of for
// `stall` may be closed to make room at the connection cap. A table
// WebSocket the client has sent nothing on for `ping` is pinged; one silent
// for `pong` (no answer to its pings) is closed, so `pong` must be the
// longer.
struct ListenerDeadlines {
  std::chrono::nanoseconds header = std::chrono::seconds(10);
  std::chrono::nanoseconds body = std::chrono::seconds(30);
  std::chrono::nanoseconds write = std::chrono::seconds(60);
  std::chrono::nanoseconds stall = std::chrono::seconds(5);
  std::chrono::nanoseconds ping = std::chrono::seconds(30);
  std::chrono::nanoseconds pong = std::chrono::seconds(60);
};
inline constexpr std::string_view kDeadlinesVariable = "CARDORA_NET_DEADLINES";
base::Result<ListenerDeadlines> ParseListenerDeadlines(std::string_view text);
// The deadlines for this process: the defaults, then CARDORA_NET_DEADLINES
// when set (logged through `log`).
base::Result<ListenerDeadlines> ListenerDeadlinesAtStart(const std::function<void(const std::string&)>& log);

// The caps of the listeners. By default the public listener keeps its open
// descriptors below the process's descriptor limit (found at start, once
// raised), leaving room for the database, the chain requests, the I/O
// threads and the control listener (the table WebSockets count toward it); a client (an
// address as the throttles count it, an IPv6 /64) may have 32 requests whose
// body is still arriving, 4 MiB of request bodies (a sixteenth of the
// budget, and at least the settings document) and 16 file replies
// (downloads) being sent;
// the public listener holds at most 64 MiB of request bodies in flight, an
// eighth of it kept for small bodies (a sign-in), one per client, once the
// rest is spent. Table WebSockets stay counted toward the connection cap
// once upgraded: together they hold at most half of it (the other half is
// left to sign-ins and plain requests), a client at most 128 (five players
// behind one address, each at a dozen tables with a replacement connection
// for each, hold 120). Of each pool of request workers a client group holds
// at most a quarter at once (16 of the 64 general workers, 8 of the 32 that
// derive passwords), its other requests waiting on their connections for
// their turn (web/fair_turns.h). A client may have 16 large replies (a
// body over 64 KiB from memory, the tournament list) being written or
// waiting unread at once. The public listener runs on one I/O thread per
// core (web::IoThreadCount); the control listener on one of its own, with
// 64 connections and a budget of its own. CARDORA_NET_LIMITS may set them
// for a deployment or a test: "connections=2000,per-client=32,bodies=64MiB,
// client-bodies=4MiB,client-downloads=16,client-replies=16,sockets=1000,
// client-sockets=128,client-workers=16,client-password-workers=8,
// io-threads=8" (bodies in bytes, KiB or MiB; keys may be left out).
struct ListenerLimits {
  size_t connections = 0;          // the public listener's open descriptors; 0: no cap
  size_t controlConnections = 64;  // the control listener's
  size_t perClient = 32;           // unfinished requests per client
  uint64_t bodies = uint64_t{64} << 20;
  uint64_t clientBodies = 0;       // of `bodies`, per client; 0: a sixteenth, at least the settings document
  size_t clientDownloads = 16;     // file replies being sent per client
  size_t clientReplies = 16;       // large replies written or unread per client (web::kLargeReply)
  size_t ioThreads = 0;            // the public listener's I/O threads; 0: web::IoThreadCount of the cores
  size_t sockets = 0;              // table WebSockets of all clients; 0: half of `connections`
  size_t clientSockets = 128;      // table WebSockets per client
  size_t clientWorkers = 16;       // of the general request workers (kRequestWorkers), per client
  size_t clientPasswordWorkers = 8;  // of the password routes' workers (kPasswordWorkers), per client
  std::shared_ptr<web::SocketSlots> socketSlots;   // their ledger, made by ListenerLimitsAtStart
  std::shared_ptr<web::BodyBudget> budget;         // the public listener's, made by ListenerLimitsAtStart
  std::shared_ptr<web::BodyBudget> controlBudget;  // the control listener's, made by ListenerLimitsAtStart
};
inline constexpr std::string_view kLimitsVariable = "CARDORA_NET_LIMITS";
// The connection cap for a descriptor limit: a quarter of it, at least 64
// and at most 1,024 descriptors, is left to everything else (half of a limit
// too low for that).
size_t ConnectionCap(uint64_t descriptorLimit);
// Each I/O thread's io_context holds descriptors of its own (its epoll, its
// timer and its wake-up).
inline constexpr size_t kIoThreadDescriptors = 3;
// A cap found from the descriptor limit less the descriptors of `ioThreads`
// public I/O threads and the control listener's one (at most half of it).
size_t CapLessIoThreads(size_t cap, size_t ioThreads);
base::Result<ListenerLimits> ParseListenerLimits(std::string_view text, ListenerLimits base);
// The body budget of a public listener with these limits: `clientBodies`
// (or its default) per client, an eighth of `bodies` kept for bodies of at
// most a JSON body's size.
web::BodyBudgetLimits PublicBodyBudget(const ListenerLimits& limits);
// The public listener's I/O threads with these limits: `ioThreads`, else one
// per core this process may run on (web::CoresAvailable) within
// web::IoThreadCount's floor and cap.
size_t PublicIoThreads(const ListenerLimits& limits);
// The bounds of the table WebSockets with these limits: `sockets`, or half
// of the connection cap (no bound without a cap), and `clientSockets`.
web::SocketSlotLimits TableSocketBounds(const ListenerLimits& limits);
// The limits for this process: the defaults for its descriptor limit, then
// CARDORA_NET_LIMITS when set (logged through `log`), and the body budgets.
base::Result<ListenerLimits> ListenerLimitsAtStart(const std::function<void(const std::string&)>& log);

// The signed-in routes whose handler refuses a request without a session
// before it reads the body: such a request is answered (401 and the like)
// without the server reading, or waiting for, its body.
const std::vector<std::string_view>& SessionFirstPaths();

// Whether an administrator session cookie's value names a live session (a
// lookup in memory: quick enough for the I/O thread).
using LiveAdminSession = std::function<bool(std::string_view id)>;

// Whether a request's player session cookie names a live session (the
// store's index in memory: quick enough for the I/O thread).
using LivePlayerSession = std::function<bool(const web::Request& head)>;

// True when the request names a session-first path and its session cookie
// names no live session (none, a forged one, an ended one: the handler
// refuses it before it looks at the body); for the admin routes (but the
// wallet sign-in's own two, which read their small bodies first) unless its
// administrator session cookie names a live session.
bool AnswerBeforeBody(const web::Request& head, const LivePlayerSession& livePlayer,
                      const LiveAdminSession& liveAdmin);

// Who sent a request, for the per-client count of unfinished requests: the
// group of the client address the throttles use (through trusted proxies);
// a trusted proxy's own requests are not counted. Signed in: the request's
// player session cookie names a live session, or its administrator session
// cookie names a live one (a forged cookie counts as none).
web::HttpServerOptions::Client ClientOf(Authn& auth, const LiveAdminSession& liveAdmin, const web::Request& head);

// The public listener's own refusals: the security headers every public
// reply carries, and under "/api/" the JSON error body of the API.
void RefuseAsPublic(const web::Request& head, web::Response& res, int status, std::string_view message);

// The public listener's options: player routes take at most a JSON body
// (65,536 bytes), the settings document its own limit; `inlinePaths` as
// given; clients counted through `auth` and `liveAdmin` (ClientOf's key
// counts a client's unfinished requests, body bytes, downloads and large
// replies; a trusted proxy's own requests count their bytes and downloads
// under its address); the large replies' and downloads' bytes written in
// turns, one per I/O thread at once.
web::HttpServerOptions PublicListenerOptions(const ListenerDeadlines& deadlines, const ListenerLimits& limits,
                                             Authn& auth, LiveAdminSession liveAdmin,
                                             std::vector<std::string> inlinePaths);
// The control listener's: a 5-second header, JSON bodies, its own budget.
web::HttpServerOptions ControlListenerOptions(const ListenerLimits& limits);

}  // namespace cardora::server
