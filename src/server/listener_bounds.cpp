/*
 * Turns the process's descriptor limit and two environment variables into the bounds a listener
 * enforces, then hands them over as web::HttpServerOptions. Deadlines and limits are each parsed
 * over defaults, checked as a whole and logged when set. ListenerLimitsAtStart settles the numbers
 * before it builds the shared body budgets and the socket ledger from them, so its result is what
 * the option builders need. The public options also carry callbacks that run on a request's header
 * to decide who is asking, whether the body is worth reading and how a refusal looks.
 */
#include "server/listener_bounds.h"

#include <sys/resource.h>

#include <algorithm>
#include <charconv>
#include <limits>

#include <fmt/format.h>

#include "admin/admin_settings.h"
#include "admin/router.h"
#include "admin/wallet_sign_in.h"
#include "base/text.h"
#include "location/checker.h"
#include "server/auth.h"
#include "server/env_settings.h"
#include "server/lobby_route.h"
#include "server/player_routes.h"
#include "server/preference_routes.h"
#include "server/real_money_routes.h"
#include "server/reserve_routes.h"
#include "server/seating_routes.h"
#include "server/startup.h"
#include "server/table_control_routes.h"
#include "server/tournament_routes.h"
#include "web/json_io.h"
#include "web/middleware.h"

namespace cardora::server {

// Entries overwrite the defaults in `out` one by one. On an error the half-filled struct is
// dropped and only the message is returned.
base::Result<ListenerDeadlines> ParseListenerDeadlines(std::string_view text) {
  ListenerDeadlines out;
  const auto take = [&out](std::string_view key, std::string_view value) -> base::Result<void> {
    int64_t n = 0;
    auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), n);
    // Whatever from_chars did not consume is the unit, so "1.5s" reads as 1 with the unit ".5s"
    // and is refused, as is a bare "30".
    std::string_view unit(end, value.data() + value.size() - end);
    // The bound is on the number before its unit is applied. Even 86,400,000 s comes to 8.64e16
    // ns, which fits the 64-bit count, so the conversion below cannot overflow.
    if (ec != std::errc() || n <= 0 || n > 86'400'000 || (unit != "ms" && unit != "s")) {
      return base::Fail(fmt::format("{}: {} is not a duration such as 500ms or 30s", kDeadlinesVariable, base::Quote(value)));
    }
    const std::chrono::nanoseconds d =
        unit == "s" ? std::chrono::nanoseconds(std::chrono::seconds(n)) : std::chrono::milliseconds(n);
    if (key == "header") {
      out.header = d;
    } else if (key == "body") {
      out.body = d;
    } else if (key == "write") {
      out.write = d;
    } else if (key == "stall") {
      out.stall = d;
    } else if (key == "ping") {
      out.ping = d;
    } else if (key == "pong") {
      out.pong = d;
    } else {
      // A misspelt key is an error; otherwise its default would stay in force unnoticed.
      return base::Fail(fmt::format("{}: unknown deadline {}", kDeadlinesVariable, base::Quote(key)));
    }
    return {};
  };
  if (auto read = ForEachKeyValue(kDeadlinesVariable, text, "duration", take); !read) return base::Fail(read.error());
  // Checked after the whole text is read, since the keys come in any order and either may keep its
  // default: "ping=60s" alone fails against the default pong of 60 s.
  if (out.pong <= out.ping) return base::Fail(fmt::format("{}: pong must be longer than ping", kDeadlinesVariable));
  return out;
}

// A limit of 1,024 leaves 256 aside and gives 768; 65,536 leaves the most, 1,024, and gives
// 64,512. A limit of 100 is under 64 + 64, so it gives 50. The result is at least 1 even for a
// limit of 0, because a cap of 0 would mean no cap at all.
size_t ConnectionCap(uint64_t descriptorLimit) {
  const uint64_t others = std::clamp<uint64_t>(descriptorLimit / 4, 64, 1024);
  // A limit too low for that shares itself out in halves.
  if (descriptorLimit <= others + 64) return static_cast<size_t>(std::max<uint64_t>(descriptorLimit / 2, 1));
  return static_cast<size_t>(std::min<uint64_t>(descriptorLimit - others, std::numeric_limits<size_t>::max()));
}

// `out` comes in holding the caller's starting values, among them the connection cap found from
// the descriptor limit, and a key that is left out keeps its value. Zero is refused for every key,
// so the text cannot ask for the "0" that means a default or no cap.
base::Result<ListenerLimits> ParseListenerLimits(std::string_view text, ListenerLimits out) {
  const auto take = [&out](std::string_view key, std::string_view value) -> base::Result<void> {
    uint64_t n = 0;
    auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), n);
    std::string_view unit(end, value.data() + value.size() - end);
    uint64_t scale = 1;
    // Only the two byte counts take a unit. "connections=2KiB" falls through to the last branch
    // below and is refused.
    const bool bytes = key == "bodies" || key == "client-bodies";
    if (bytes && unit == "KiB") {
      scale = 1024;
    } else if (bytes && unit == "MiB") {
      scale = 1024 * 1024;
    } else if (!unit.empty()) {
      // A leftover suffix is recorded as a parse error so that the one check below reports it.
      ec = std::errc::invalid_argument;
    }
    // Dividing the ceiling by the scale, not multiplying n, keeps the test itself from
    // overflowing. The product may reach 2^40 bytes at most: 1,048,576 MiB passes and 1,048,577
    // MiB does not.
    if (ec != std::errc() || n == 0 || n > (uint64_t{1} << 40) / scale) {
      return base::Fail(fmt::format("{}: {} is not a positive number{}", kLimitsVariable, base::Quote(value),
                                    bytes ? " of bytes (or KiB, MiB)" : ""));
    }
    if (key == "connections") {
      out.connections = static_cast<size_t>(n);
    } else if (key == "per-client") {
      out.perClient = static_cast<size_t>(n);
    } else if (key == "bodies") {
      out.bodies = n * scale;
    } else if (key == "client-bodies") {
      out.clientBodies = n * scale;
    } else if (key == "client-downloads") {
      out.clientDownloads = static_cast<size_t>(n);
    } else if (key == "client-replies") {
      out.clientReplies = static_cast<size_t>(n);
    } else if (key == "io-threads") {
      if (n > web::kMaxIoThreads) {
        return base::Fail(fmt::format("{}: io-threads cannot be more than {}", kLimitsVariable, web::kMaxIoThreads));
      }
      out.ioThreads = static_cast<size_t>(n);
    } else if (key == "sockets") {
      out.sockets = static_cast<size_t>(n);
    } else if (key == "client-sockets") {
      out.clientSockets = static_cast<size_t>(n);
    } else if (key == "client-workers") {
      if (n > kRequestWorkers) {
        return base::Fail(fmt::format("{}: client-workers cannot be more than the {} request workers", kLimitsVariable,
                                      kRequestWorkers));
      }
      out.clientWorkers = static_cast<size_t>(n);
    } else if (key == "client-password-workers") {
      if (n > kPasswordWorkers) {
        return base::Fail(fmt::format("{}: client-password-workers cannot be more than the {} password workers",
                                      kLimitsVariable, kPasswordWorkers));
      }
      out.clientPasswordWorkers = static_cast<size_t>(n);
    } else {
      return base::Fail(fmt::format("{}: unknown limit {}", kLimitsVariable, base::Quote(key)));
    }
    return {};
  };
  if (auto read = ForEachKeyValue(kLimitsVariable, text, "number", take); !read) return base::Fail(read.error());
  // An unset clientBodies is 0 and passes here; PublicBodyBudget later works out a share that fits
  // within `bodies`.
  if (out.clientBodies > out.bodies) {
    return base::Fail(fmt::format("{}: client-bodies cannot be more than bodies", kLimitsVariable));
  }
  // The sockets are counted toward the connection cap: all of it would
  // leave no room for the sign-in that opens one.
  if (out.connections > 0 && out.sockets >= out.connections) {
    return base::Fail(fmt::format("{}: sockets must be fewer than connections", kLimitsVariable));
  }
  return out;
}

// With the default 64 MiB, a client's share starts from 4 MiB and the reserve is 8 MiB.
web::BodyBudgetLimits PublicBodyBudget(const ListenerLimits& limits) {
  web::BodyBudgetLimits b;
  b.total = limits.bodies;
  // A client's share lets an administrator send the settings document.
  const uint64_t sixteenth = std::max<uint64_t>(limits.bodies / 16, admin::kSettingsBodyLimit);
  // The settings document's size may exceed a small budget, so the default share is cut back to
  // `bodies`; no client is promised more than the whole.
  b.perClient = limits.clientBodies > 0 ? limits.clientBodies : std::min<uint64_t>(sixteenth, limits.bodies);
  b.reserve = limits.bodies / 8;
  b.smallBody = web::kMaxJSONBody;
  return b;
}

size_t PublicIoThreads(const ListenerLimits& limits) {
  return limits.ioThreads > 0 ? limits.ioThreads : web::IoThreadCount(web::CoresAvailable());
}

web::SocketSlotLimits TableSocketBounds(const ListenerLimits& limits) {
  web::SocketSlotLimits b;
  b.total = limits.sockets > 0 ? limits.sockets : limits.connections / 2;
  b.perClient = limits.clientSockets;
  return b;
}

// An empty or unset variable gives the defaults and logs nothing; a bad one gives the error and no
// deadlines.
base::Result<ListenerDeadlines> ListenerDeadlinesAtStart(const std::function<void(const std::string&)>& log) {
  const std::string_view text = EnvironmentText(kDeadlinesVariable);
  if (text.empty()) return ListenerDeadlines{};
  auto parsed = ParseListenerDeadlines(text);
  if (!parsed) return std::unexpected(parsed.error());
  const auto ms = [](std::chrono::nanoseconds d) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
  };
  log(fmt::format("client deadlines: header {} ms, body {} ms, write {} ms, stalled reply {} ms, websocket ping {} ms, "
                  "pong {} ms",
                  ms(parsed->header), ms(parsed->body), ms(parsed->write), ms(parsed->stall), ms(parsed->ping),
                  ms(parsed->pong)));
  return parsed;
}

// The extra thread is the control listener's. A cap of 768 with 8 public threads loses 3 * 9 = 27
// and becomes 741. Taking at most half keeps the unsigned subtraction from wrapping and a nonzero
// cap from reaching 0.
size_t CapLessIoThreads(size_t cap, size_t ioThreads) {
  return cap - std::min(cap / 2, kIoThreadDescriptors * (ioThreads + 1));
}

base::Result<ListenerLimits> ListenerLimitsAtStart(const std::function<void(const std::string&)>& log) {
  ListenerLimits limits;
  rlimit files{};
  // This reads the soft limit as it stands at the call, so any raising must come first. If the
  // call fails or the limit is infinite, `connections` stays 0, which means no cap.
  if (::getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur != RLIM_INFINITY) {
    limits.connections = ConnectionCap(files.rlim_cur);
  }
  // Kept to tell, after the parse, whether the text replaced the found cap. A cap the deployment
  // chose is not reduced.
  const size_t found = limits.connections;
  const std::string_view text = EnvironmentText(kLimitsVariable);
  if (!text.empty()) {
    auto parsed = ParseListenerLimits(text, limits);
    if (!parsed) return std::unexpected(parsed.error());
    limits = *parsed;
  }
  // A cap found from the descriptor limit leaves the I/O threads' own
  // descriptors (the public listener's and the control listener's) to them.
  if (found > 0 && limits.connections == found) {
    const size_t less = CapLessIoThreads(found, PublicIoThreads(limits));
    // The parser checked `sockets` against the larger cap, so the reduction must not break that
    // rule. With 768 found, 741 after the reduction and "sockets=750", the cap stays at 768.
    if (limits.sockets < less) limits.connections = less;
  }
  if (!text.empty()) {
    log(fmt::format("client limits: {} connections, {} unfinished requests per client, {} bytes of request bodies, "
                    "{} per client, {} downloads per client, {} large replies per client, {} websockets, {} per "
                    "client, {} request workers per client, {} password workers per client, {} I/O threads",
                    limits.connections, limits.perClient, limits.bodies, PublicBodyBudget(limits).perClient,
                    limits.clientDownloads, limits.clientReplies, TableSocketBounds(limits).total,
                    limits.clientSockets, limits.clientWorkers, limits.clientPasswordWorkers,
                    PublicIoThreads(limits)));
  }
  // The ledgers are built last because their sizes come from the settled numbers: the default
  // socket total is half of the reduced cap. Copies of the returned struct share the same ledgers
  // through these pointers.
  limits.socketSlots = std::make_shared<web::SocketSlots>(TableSocketBounds(limits));
  limits.budget = std::make_shared<web::BodyBudget>(PublicBodyBudget(limits));
  // The control socket's bodies never wait on the public listener's: a
  // JSON body for each of its connections.
  limits.controlBudget = std::make_shared<web::BodyBudget>(uint64_t{limits.controlConnections} * web::kMaxJSONBody);
  return limits;
}

// A path belongs here only if its handler refuses a request without a session before it touches
// the body, because AnswerBeforeBody lets such a request be answered with the body unread.
const std::vector<std::string_view>& SessionFirstPaths() {
  // Each of these handlers looks the account up before it reads the body
  // (the table-close, sign-up, sign-in and deposit-session handlers read the
  // body first and are not here).
  static const std::vector<std::string_view> paths = [] {
    std::vector<std::string_view> p = {
        kSitPath, kWaitPath, kUnwaitPath, kLeavePath, kReservePath, kSeatOfferPath, kTableTopUpPath,
        kBettingOptionsPath, kBuyInOptionsPath, kPlayerNotesPath, kPlayChipGrantPath, kTransferPreviewPath,
        kTransferPath, kWithdrawalPath, kDepositLinkPath, kTournamentRegisterPath, kTournamentAckPath,
        kTournamentsPath, kTournamentPurchasePath, kTournamentDealPath, kClubChatPath, kLobbyPath,
        "/api/location-declaration", "/api/change-password"};
    // AnswerBeforeBody finds paths by binary search, which needs them in order; sorting here lets
    // the list above be written in any order.
    std::sort(p.begin(), p.end());
    return p;
  }();
  return paths;
}

namespace {

// The session cookie the admin routes read (the first) names a live session.
bool LiveAdminCookie(const web::Request& head, const LiveAdminSession& liveAdmin) {
  // A missing cookie or an empty callback counts as no live session.
  auto id = head.Cookie(admin::kSessionCookie);
  return id && liveAdmin && liveAdmin(*id);
}

}  // namespace

bool AnswerBeforeBody(const web::Request& head, const LivePlayerSession& livePlayer,
                      const LiveAdminSession& liveAdmin) {
  const std::string_view path = head.path;
  if (path.starts_with(admin::kAdminPrefix)) {
    // Every admin route but the sign-in's own checks the administrator's
    // session before it reads a body.
    if (path == admin::kChallengePath || path == admin::kLoginPath) return false;
    return !LiveAdminCookie(head, liveAdmin);
  }
  // The match is on the exact path; any other path has its body read as usual. With no
  // `livePlayer` callback, each listed path is answered early.
  const auto& paths = SessionFirstPaths();
  if (!std::binary_search(paths.begin(), paths.end(), path)) return false;
  return !(livePlayer && livePlayer(head));
}

web::HttpServerOptions::Client ClientOf(Authn& auth, const LiveAdminSession& liveAdmin, const web::Request& head) {
  web::HttpServerOptions::Client who;
  // Set before the proxy check, so a request returned without a key still says whether it is
  // signed in.
  who.signedIn = auth.SessionLive(head) || LiveAdminCookie(head, liveAdmin);
  if (auth.location) {
    const location::Request view = LocationRequest(head);
    const location::IPAddr peer = location::PeerIP(view);
    // A trusted proxy's own request (no client named behind it) counts
    // for no one: its clients count apart.
    if (peer.IsValid() && auth.location->Trusted(peer) && auth.location->ClientIP(view) == peer) {
      return who;
    }
  }
  who.key = auth.ThrottleClient(head);
  return who;
}

// The wrapped handler is built and called within this one statement, so the captured `message`
// view need only last as long as the call.
void RefuseAsPublic(const web::Request& head, web::Response& res, int status, std::string_view message) {
  const bool api = head.path.starts_with("/api/");
  web::WithSecurityHeaders([api, status, message](const web::Request&, web::Response& r) {
    if (api) return web::WriteError(r, status, message);
    r.Error(status, message);
  })(head, res);
}

// The callbacks hold `auth` by reference, so it must outlive the options and whatever server runs
// with them; each has its own copy of `liveAdmin`. `limits` should come from
// ListenerLimitsAtStart, since the budget and socket ledger are null in a default struct.
web::HttpServerOptions PublicListenerOptions(const ListenerDeadlines& deadlines, const ListenerLimits& limits,
                                             Authn& auth, LiveAdminSession liveAdmin,
                                             std::vector<std::string> inlinePaths) {
  web::HttpServerOptions o;
  o.headerTimeout = deadlines.header;
  o.bodyTimeout = deadlines.body;
  o.writeTimeout = deadlines.write;
  o.stalledAfter = deadlines.stall;
  // The player routes read JSON bodies of at most this size; the site and
  // the admin routes other than the settings document take no larger.
  o.bodyLimit = web::kMaxJSONBody;
  o.name = "http";
  o.inlinePaths = std::move(inlinePaths);
  o.bodyReadTimeouts = {{std::string(kClubChatPath), kClubChatDeadline}};
  o.pathBodyLimits = {{std::string(admin::kAdminSettingsPath), admin::kSettingsBodyLimit}};
  o.answerBeforeBody = [&auth, liveAdmin](const web::Request& head) {
    return AnswerBeforeBody(head, [&auth](const web::Request& h) { return auth.SessionLive(h); }, liveAdmin);
  };
  o.refusal = RefuseAsPublic;
  o.clientOf = [&auth, liveAdmin](const web::Request& head) { return ClientOf(auth, liveAdmin, head); };
  o.maxUnfinishedPerClient = limits.perClient;
  o.maxFileRepliesPerClient = limits.clientDownloads;
  o.maxLargeRepliesPerClient = limits.clientReplies;
  // The bytes of large replies and files: a turn per I/O thread at once,
  // one of them a client group's (web::HttpServerOptions::bulkTurns).
  o.bulkTurns = {.capacity = PublicIoThreads(limits), .groupRunning = 1};
  o.maxConnections = limits.connections;
  o.bodyBudget = limits.budget;
  o.socketSlots = limits.socketSlots;
  return o;
}

// The connection cap and body limit set here are the two factors of controlBudget, 64 * 65,536
// bytes by default. Raising the body limit alone would leave the budget too small for a full body
// on each connection at once.
web::HttpServerOptions ControlListenerOptions(const ListenerLimits& limits) {
  web::HttpServerOptions o;
  o.headerTimeout = std::chrono::seconds(5);
  o.bodyLimit = web::kMaxJSONBody;
  o.name = "control socket";
  o.maxConnections = limits.controlConnections;
  o.bodyBudget = limits.controlBudget;
  return o;
}

}  // namespace cardora::server
