// The server's own books beside its connections: the handler's run, the
// pool and the limits a request's path picks, and the per-client counts of
// unfinished requests and file replies.
#include "web/http_server.h"

#include <algorithm>
#include <limits>

#include "web/http_framing.h"

namespace cardora::web {

namespace asio = boost::asio;
namespace beast = boost::beast;
using tcp = asio::ip::tcp;

// The steady clock does not jump when the system time is set, so the pause ends and stall times
// measured with it stay comparable.
int64_t HttpServer::SteadyNanos() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// A capacity of 0 leaves that FairTurns pointer null, and the methods below must allow for it.
HttpServer::HttpServer(asio::io_context& io, asio::thread_pool& workers, Handler handler,
                       HttpServerOptions options)
    : io_(io), workers_(workers), handler_(std::move(handler)), options_(std::move(options)) {
  if (options_.workerTurns.capacity > 0) workerTurns_ = std::make_unique<FairTurns>(options_.workerTurns);
  if (options_.ownPool != nullptr && options_.ownPoolTurns.capacity > 0) {
    ownPoolTurns_ = std::make_unique<FairTurns>(options_.ownPoolTurns);
  }
  if (options_.bulkTurns.capacity > 0) bulkTurns_ = std::make_unique<FairTurns>(options_.bulkTurns);
  fileReplies_.cap = options_.maxFileRepliesPerClient;
  if (options_.maxLargeRepliesPerClient > 0) {
    // No bound in all: the bound is each group's places.
    largeTurns_ = std::make_unique<FairTurns>(FairTurnsLimits{.capacity = std::numeric_limits<size_t>::max(),
                                                              .groupRunning = options_.maxLargeRepliesPerClient});
  }
}

// Close runs while the members still exist, since the connections it closes use the server's
// books.
HttpServer::~HttpServer() { Close(); }

// Pools are told apart by address: one that is not workers_ gets ownPoolTurns_. The result is null
// when that pool has no turns configured.
FairTurns* HttpServer::TurnsFor(const asio::thread_pool& pool) const {
  return &pool == &workers_ ? workerTurns_.get() : ownPoolTurns_.get();
}

size_t HttpServer::WorkersHeldBy(std::string_view group) const {
  return workerTurns_ ? workerTurns_->HeldBy(group) : 0;
}

size_t HttpServer::WorkersWaitingOf(std::string_view group) const {
  return workerTurns_ ? workerTurns_->WaitingOf(group) : 0;
}

Response HttpServer::Run(const Request& req) const {
  Response res;
  try {
    handler_(req, res);
  } catch (const std::exception&) {
    // A fresh Response discards whatever the handler had built before it threw, such as headers, a
    // file or a takeover.
    res = Response{};
    res.Error(500, "Internal Server Error");
    res.closeAfter = true;
  }
  return res;
}

// A request with a body never runs inline, even on a listed path. Paths are compared whole, in
// decoded form.
bool HttpServer::RunsInline(const Request& req) const {
  if (!req.body.empty()) return false;
  for (const auto& p : options_.inlinePaths) {
    if (p == req.path) return true;
  }
  return false;
}

asio::thread_pool& HttpServer::PoolFor(const Request& req) const {
  if (options_.ownPool != nullptr) {
    for (const auto& p : options_.ownPoolPaths) {
      if (p == req.path) return *options_.ownPool;
    }
  }
  return workers_;
}

std::optional<std::chrono::nanoseconds> HttpServer::BodyReadTimeout(std::string_view target) const {
  if (options_.bodyReadTimeouts.empty()) return std::nullopt;
  std::string path;
  // The query is cut off before decoding, so an escaped question mark stays part of the path.
  // Decoding lets "/up%6Coad" match an entry for "/upload"; a malformed escape gets no special
  // timeout.
  if (!DecodePath(target.substr(0, target.find('?')), path)) return std::nullopt;
  for (const auto& [p, timeout] : options_.bodyReadTimeouts) {
    if (p == path) return timeout;
  }
  return std::nullopt;
}

// Matches paths as BodyReadTimeout does, but falls back to the general limit, also when the target
// cannot be decoded. The first matching entry wins.
size_t HttpServer::BodyLimit(std::string_view target) const {
  if (options_.pathBodyLimits.empty()) return options_.bodyLimit;
  std::string path;
  if (!DecodePath(target.substr(0, target.find('?')), path)) return options_.bodyLimit;
  for (const auto& [p, limit] : options_.pathBodyLimits) {
    if (p == path) return limit;
  }
  return options_.bodyLimit;
}

// Each true result takes a place that UncountUnfinished must give back. With a limit of 2, a
// client's third unfinished request is refused and the count stays at 2.
bool HttpServer::CountUnfinished(const std::string& key) {
  std::lock_guard lock(clientsMu_);
  auto [it, added] = unfinished_.try_emplace(key, 0);
  if (it->second >= options_.maxUnfinishedPerClient) return false;
  ++it->second;
  return true;
}

void HttpServer::UncountUnfinished(const std::string& key) {
  std::lock_guard lock(clientsMu_);
  auto it = unfinished_.find(key);
  if (it == unfinished_.end()) return;
  // Dropping the entry at zero keeps the map down to clients with requests open, which is what
  // Stats reports as its size.
  if (--it->second == 0) unfinished_.erase(it);
}

// Expired pauses are removed when they are looked up; one whose end equals now is already over.
// The callers hold clientsMu_, as this may change the map.
bool HttpServer::ReplyPauses::Active(const std::string& key, int64_t now) {
  auto p = until.find(key);
  if (p == until.end()) return false;
  if (now < p->second) return true;
  until.erase(p);
  return false;
}

void HttpServer::ReplyPauses::Add(const std::string& key, int64_t now, int64_t pauseUntil) {
  // A client that leaves its replies unread and asks for them again as
  // they are closed would otherwise keep every one young. The pauses are
  // few (one per reply closed for room) and are dropped once over, or when
  // too many are kept.
  if (until.size() >= kMost) {
    std::erase_if(until, [now](const auto& p) { return p.second <= now; });
  }
  // If no pause has run out, all are dropped, running ones included: the bound on memory comes
  // before the pauses.
  if (until.size() >= kMost) until.clear();
  until[key] = pauseUntil;
}

// With stalledAfter at 10 seconds, the pause ends 60 seconds from now.
int64_t HttpServer::PauseEnd(int64_t now) const {
  return now + std::chrono::duration_cast<std::chrono::nanoseconds>(options_.stalledAfter * 6).count();
}

bool HttpServer::ReplyCounts::Count(const std::string& key, int64_t now) {
  if (cap == 0) return true;
  // Tested before the entry is made, so a paused client leaves no zero count behind. A cap of 0
  // skips pauses as well as counts.
  if (paused.Active(key, now)) return false;
  auto [it, added] = held.try_emplace(key, 0);
  if (it->second >= cap) return false;
  ++it->second;
  return true;
}

void HttpServer::ReplyCounts::Uncount(const std::string& key, bool stalledOut, int64_t now, int64_t pauseUntil) {
  if (cap == 0) return;
  auto it = held.find(key);
  // The count goes down whether or not the reply stalled; a stall then adds a pause, which blocks
  // new replies even when places are free.
  if (it != held.end() && --it->second == 0) held.erase(it);
  if (stalledOut) paused.Add(key, now, pauseUntil);
}

bool HttpServer::CountFileReply(const std::string& key) {
  {
    std::lock_guard lock(clientsMu_);
    if (!fileReplies_.Count(key, SteadyNanos())) return false;
  }
  // Raised only after the client's count has succeeded, so a refused reply does not use up room
  // under the connection cap, which adds files_ to the open connections.
  files_.fetch_add(1, std::memory_order_relaxed);
  return true;
}

// Call it once for each CountFileReply that returned true: files_ is lowered without a check.
void HttpServer::UncountFileReply(const std::string& key, bool stalledOut) {
  files_.fetch_sub(1, std::memory_order_relaxed);
  const int64_t now = SteadyNanos();
  std::lock_guard lock(clientsMu_);
  fileReplies_.Uncount(key, stalledOut, now, PauseEnd(now));
}

// These pauses are kept apart from those in fileReplies_, so a pause for large replies does not
// stop file replies.
bool HttpServer::LargeRepliesPaused(const std::string& key) {
  const int64_t now = SteadyNanos();
  std::lock_guard lock(clientsMu_);
  return largePauses_.Active(key, now);
}

void HttpServer::PauseLargeReplies(const std::string& key) {
  const int64_t now = SteadyNanos();
  std::lock_guard lock(clientsMu_);
  largePauses_.Add(key, now, PauseEnd(now));
}

void HttpServer::NoteReadBuffer(size_t capacity) {
  size_t seen = largestReadBuffer_.load(std::memory_order_relaxed);
  // A failed exchange reloads seen, so a smaller value never replaces a larger one: if 8192 loses
  // to another thread's 16384, the loop ends.
  while (capacity > seen && !largestReadBuffer_.compare_exchange_weak(seen, capacity, std::memory_order_relaxed)) {
  }
}

}  // namespace cardora::web
