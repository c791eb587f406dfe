/*
 * Answers the operator's requests: it reports on the running server, lists seats and stops the
 * server now or after a notice. Register binds paths to the methods, which check the peer, then
 * the HTTP method, then do their work. The figures come from the stop machine, the tables and the
 * StatusSource hooks, while HandleStop acts on the tables and the stop machine. The mounted
 * handlers hold a pointer to this object, so it must outlive their use by the mux.
 */
#include "server/control.h"

#include <chrono>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/json_integer.h"
#include "base/text.h"
#include "web/json_io.h"
#include "web/middleware.h"

namespace cardora::server {

// A leftover fraction counts as a whole unit: 61 seconds is one minute and a bit, so it reads 2
// minutes, while 59.5 seconds stays in the seconds branch and reads 60 seconds. Zero and negative
// durations read as 1 second.
std::string StopNotice(base::Duration d) {
  using namespace std::chrono;
  const int64_t ns = d.count();
  constexpr int64_t kSecond = 1'000'000'000;
  if (ns < 60 * kSecond) {
    int64_t n = ns / kSecond + (ns % kSecond > 0 ? 1 : 0);
    if (n <= 1) return "The server will begin shutting down in 1 second.";
    return fmt::format("The server will begin shutting down in {} seconds.", n);
  }
  constexpr int64_t kMinute = 60 * kSecond;
  int64_t m = ns / kMinute + (ns % kMinute > 0 ? 1 : 0);
  // Durations under a minute have already returned, so m is at least 1, and only exactly 60
  // seconds gives 1.
  if (m == 1) return "The server will begin shutting down in 1 minute.";
  return fmt::format("The server will begin shutting down in {} minutes.", m);
}

// On false the 403 has already been written, so the caller must return without touching the reply.
bool RequireLoopback(const web::Request& req, web::Response& res) {
  if (web::Loopback(req)) return true;
  web::WriteError(res, 403, "the admin socket is for this machine only");
  return false;
}

nlohmann::ordered_json ControlSocket::StatusReport() {
  const int64_t hands = source_.storedHands ? source_.storedHands() : 0;
  const int tables = tables_.TableCount();
  const int humans = tables_.Humans();
  const int bots = tables_.Bots();
  // One reading of the clock serves both the uptime and the stop countdown, so the two agree.
  const base::Time now = clock_.Now();
  nlohmann::ordered_json r;
  r["pid"] = source_.pid;
  r["version"] = BuildVersion();
  r["started"] = base::FormatRFC3339(source_.started);
  r["uptimeSeconds"] = std::chrono::duration_cast<std::chrono::seconds>(now - source_.started).count();
  r["addr"] = source_.addr;
  r["database"] = source_.databasePath ? source_.databasePath() : std::string();
  r["databaseBytes"] = source_.databaseBytes ? source_.databaseBytes() : 0;
  r["tables"] = tables;
  r["humans"] = humans;
  r["bots"] = bots;
  r["hands"] = hands;
  r["stopping"] = stop_.Stopping();
  r["handsPlaying"] = stop_.BusyHands();
  auto [real, refunds] = tables_.PendingRealTournaments();
  r["realMoneyTournaments"] = real;
  r["tournamentRefunds"] = refunds;
  auto [credits, creditChips] = tables_.PendingCredits();
  r["pendingCredits"] = credits;
  r["pendingCreditChips"] = creditChips;
  r["forceBotDealsSupported"] = true;
  r["forceBotDeals"] = tables_.forceBotDeals.load();
  r["unseatAfterSeconds"] = tables_.unseatAfterSeconds;
  r["ratholeOrbits"] = tables_.ratholeOrbits;
  auto [at, notice] = stop_.ScheduledStop();
  int64_t inSeconds = 0;
  // Without a scheduled stop the key stopAt is left out, while stopInSeconds is still sent as 0. A
  // stop time already past also gives 0, and fractions are dropped: 1.9 seconds left reads 1.
  if (!at.IsZero()) {
    r["stopAt"] = base::FormatRFC3339(at);
    inSeconds = std::max<int64_t>(0, std::chrono::duration_cast<std::chrono::seconds>(at - now).count());
  }
  r["stopInSeconds"] = inSeconds;
  if (source_.deposits) {
    if (auto deposits = source_.deposits()) r["deposits"] = std::move(*deposits);
  }
  // The stop check comes before the call, so once the server is stopping this is false without
  // asking the hook.
  r["depositsEnabled"] = source_.depositsEnabled && !stop_.Stopping() ? source_.depositsEnabled() : false;
  if (source_.withdrawals) {
    if (auto withdrawals = source_.withdrawals()) r["withdrawals"] = std::move(*withdrawals);
  }
  return r;
}

void ControlSocket::HandleStatus(const web::Request& req, web::Response& res) {
  if (!RequireLoopback(req, res)) return;
  if (req.method != "GET") return web::WriteError(res, 405, "use GET");
  web::WriteJSON(res, 200, StatusReport());
}

void ControlSocket::HandleSeats(const web::Request& req, web::Response& res) {
  if (!RequireLoopback(req, res)) return;
  if (req.method != "GET") return web::WriteError(res, 405, "use GET");
  nlohmann::ordered_json body;
  body["tables"] = tables_.Seats();
  web::WriteJSON(res, 200, body);
}

void ControlSocket::HandleStop(const web::Request& req, web::Response& res) {
  if (!RequireLoopback(req, res)) return;
  if (req.method != "POST") return web::WriteError(res, 405, "use POST");
  // A prefix test lets a parameter such as "; charset=utf-8" follow the type.
  if (!req.Header("Content-Type").starts_with("application/json")) {
    return web::WriteError(res, 415, "send a JSON body");
  }
  const char* kUnreadable = "send {\"graceSeconds\": n} or an empty body";
  int64_t grace = 0;
  bool force = false;
  // No body, a JSON null and {} all keep the defaults, grace 0 and no force, which means stop at
  // once.
  if (!req.body.empty()) {
    auto value = web::DecodeFirstValue(req.body);
    if (!value && !base::Is(value.error(), web::kEmptyBody)) return web::WriteError(res, 400, kUnreadable);
    if (value && !value->is_null()) {
      if (!value->is_object()) return web::WriteError(res, 400, kUnreadable);
      for (const auto& [key, item] : value->items()) {
        if (base::ToLowerASCII(key) == "graceseconds") {
          if (item.is_null()) continue;
          auto value = base::JSONInteger<int64_t>(item);
          if (!value) return web::WriteError(res, 400, kUnreadable);
          grace = *value;
        } else if (base::ToLowerASCII(key) == "force") {
          if (item.is_null()) continue;
          if (!item.is_boolean()) return web::WriteError(res, 400, kUnreadable);
          force = item.get<bool>();
        } else {
          // A misspelt key must not turn a notice into a stop now.
          return web::WriteError(res, 400, fmt::format("unknown key {}: use graceSeconds or force", base::Quote(key)));
        }
      }
    }
  }
  if (grace < 0) return web::WriteError(res, 400, "graceSeconds cannot be negative");
  int64_t graceNanos = 0;
  // Seconds become nanoseconds in 64 bits: 9223372036 still fits, 9223372037 overflows and is
  // refused instead of wrapping into a wrong delay.
  if (__builtin_mul_overflow(grace, int64_t{1'000'000'000}, &graceNanos)) {
    return web::WriteError(res, 400, "graceSeconds is too large");
  }
  // Done before the Stopping test so that a second request can still turn force on during a
  // shutdown. Leaving force out does not clear it.
  if (force) tables_.forceBotDeals.store(true);
  // A shutdown under way is not started again or rescheduled; the grace value is ignored.
  if (stop_.Stopping()) {
    nlohmann::json body;
    body["forceBotDeals"] = tables_.forceBotDeals.load();
    body["stopping"] = true;
    return web::WriteJSON(res, 202, body);
  }
  if (grace > 0) {
    const base::Duration delay{graceNanos};
    const base::Time at = clock_.Now() + delay;
    // The time beyond year 9999 would not format: refuse it like an overflow.
    if (at.UnixSeconds() > 253402300799) return web::WriteError(res, 400, "graceSeconds is too large");
    const std::string notice = StopNotice(delay);
    // The same time and wording go to the stop machine, the tables and the reply, so the three
    // cannot differ.
    stop_.ScheduleStop(at, delay, notice);
    tables_.AnnounceStop(at, notice);
    nlohmann::json body;
    body["forceBotDeals"] = tables_.forceBotDeals.load();
    body["notice"] = notice;
    body["scheduled"] = true;
    body["stopAt"] = base::FormatRFC3339(at);
    return web::WriteJSON(res, 202, body);
  }
  // A stop now replaces a scheduled one, so the schedule is dropped before shutdown begins.
  stop_.CancelScheduled();
  if (auto r = stop_.BeginShutdown(); !r) return web::WriteError(res, 409, r.error().message());
  auto [real, refunds] = tables_.PendingRealTournaments();
  nlohmann::json body;
  body["forceBotDeals"] = tables_.forceBotDeals.load();
  body["handsPlaying"] = stop_.BusyHands();
  body["realMoneyTournaments"] = real;
  body["stopping"] = true;
  body["tournamentRefunds"] = refunds;
  web::WriteJSON(res, 202, body);
}

void ControlSocket::HandleRoutes(const web::Request& req, web::Response& res) {
  if (!RequireLoopback(req, res)) return;
  if (req.method != "GET") return web::WriteError(res, 405, "use GET");
  web::WriteJSON(res, 200, routes());
}

void ControlSocket::Register(web::Mux& mux, web::Handler locationFlags) {
  mux.Handle("/status", [this](const web::Request& q, web::Response& r) { HandleStatus(q, r); });
  mux.Handle("/seats", [this](const web::Request& q, web::Response& r) { HandleSeats(q, r); });
  mux.Handle("/stop", [this](const web::Request& q, web::Response& r) { HandleStop(q, r); });
  // The optional hooks are tested once, at registration; setting one later does not add its path.
  if (routes) mux.Handle("/routes", [this](const web::Request& q, web::Response& r) { HandleRoutes(q, r); });
  if (locationFlags) mux.Handle("/location-flags", std::move(locationFlags));
  if (storeCounters) {
    mux.Handle("/store", [this](const web::Request& q, web::Response& r) {
      if (!RequireLoopback(q, r)) return;
      if (q.method != "GET") return web::WriteError(r, 405, "use GET");
      r.Set("Cache-Control", "no-store");
      web::WriteJSON(r, 200, storeCounters());
    });
  }
}

}  // namespace cardora::server
