#include "web/throttle.h"

#include <array>
#include <utility>

#include <fmt/format.h>

#include "base/random.h"

namespace cardora::web {

namespace {

// The least time between two log lines of one table.
constexpr base::Duration kReportSpacing = std::chrono::minutes(1);

}  // namespace

LoginThrottle::LoginThrottle(int64_t limit, base::Duration ttl, const base::Clock& clock, size_t maxKeys,
                             size_t maxBytes)
    : LoginThrottle(limit, ttl, clock, ThrottleOptions{.maxWindows = maxKeys, .maxBytes = maxBytes}) {}

LoginThrottle::LoginThrottle(int64_t limit, base::Duration ttl, const base::Clock& clock, ThrottleOptions options)
    : limit_(limit),
      ttl_(ttl),
      clock_(clock),
      maxKeys_(options.maxWindows),
      maxBytes_(options.maxBytes),
      name_(std::move(options.name)),
      log_(std::move(options.log)) {
  std::array<uint8_t, 16> salt{};
  base::RandomBytes(salt);
  salt_.assign(reinterpret_cast<const char*>(salt.data()), salt.size());
}

LoginThrottle::Key LoginThrottle::keyOf(std::string_view text) const { return base::Sha256(salt_, text); }

size_t LoginThrottle::WindowBytes() {
  // A node holds the next pointer, the cached hash and the key with its
  // window; glibc adds its 8-byte header and rounds to 16.
  constexpr size_t node = sizeof(void*) + sizeof(size_t) + sizeof(Node);
  return (node + 8 + 15) / 16 * 16;
}

bool LoginThrottle::roomLocked() const {
  // One more window, and the bucket array it may make the table grow to
  // (libstdc++ doubles it, to the next prime of its list).
  if (fails_.size() >= maxKeys_) return false;
  size_t buckets = fails_.bucket_count();
  if (static_cast<float>(fails_.size() + 1) > static_cast<float>(buckets) * fails_.max_load_factor()) {
    buckets = 2 * buckets + buckets / 4 + 8;
  }
  return (fails_.size() + 1) * WindowBytes() + buckets * sizeof(void*) <= maxBytes_;
}

void LoginThrottle::linkLocked(Node& node) {
  node.second.prev = last_;
  node.second.next = nullptr;
  if (last_ != nullptr) {
    last_->second.next = &node;
  } else {
    first_ = &node;
  }
  last_ = &node;
}

void LoginThrottle::unlinkLocked(Node& node) {
  Window& w = node.second;
  (w.prev != nullptr ? w.prev->second.next : first_) = w.next;
  (w.next != nullptr ? w.next->second.prev : last_) = w.prev;
  w.prev = w.next = nullptr;
}

void LoginThrottle::eraseLocked(Table::iterator it) {
  unlinkLocked(*it);
  fails_.erase(it);
}

void LoginThrottle::eraseFrontLocked() {
  ++visited_;
  const Key key = first_->first;
  unlinkLocked(*first_);
  fails_.erase(key);
}

void LoginThrottle::dropFrontLocked(base::Time now) {
  eraseFrontLocked();
  ++dropped_;
  if (runReported_ || (reportedAt_ && now - *reportedAt_ < kReportSpacing)) return;
  runReported_ = true;
  reportedAt_ = now;
  pendingLog_ = fmt::format(
      "{}: full at {} windows; new keys take the place of the windows closest to their end ({} dropped so far)",
      name_, fails_.size() + 1, dropped_);
}

bool LoginThrottle::makeRoomLocked(base::Time now) {
  bool dropped = false;
  while (!roomLocked() && first_ != nullptr) {
    if (now > first_->second.until) {
      eraseFrontLocked();
    } else {
      dropFrontLocked(now);
      dropped = true;
    }
  }
  // A new key let in without dropping one ends the run of drops: the next
  // drop is a new run, reported again (not within a minute of the last).
  if (!dropped) runReported_ = false;
  return roomLocked();
}

bool LoginThrottle::BlockedLocked(const Key& key, base::Time now) {
  auto it = fails_.find(key);
  if (it == fails_.end()) return false;  // no failures: never refused
  if (now > it->second.until) {
    eraseLocked(it);
    return false;
  }
  return it->second.count >= limit_;
}

void LoginThrottle::FailLocked(const Key& key, base::Time now) {
  auto it = fails_.find(key);
  if (it == fails_.end()) {
    if (!makeRoomLocked(now)) return;  // not even one window fits
    it = fails_.emplace(key, Window{}).first;
    it->second.until = now + ttl_;
    linkLocked(*it);
  } else if (now > it->second.until) {
    // A window renewed after its end ends last of all.
    it->second.count = 0;
    it->second.until = now + ttl_;
    unlinkLocked(*it);
    linkLocked(*it);
  }
  ++it->second.count;
}

size_t LoginThrottle::SweepLocked(base::Time now) {
  size_t swept = 0;
  while (first_ != nullptr && now > first_->second.until) {
    eraseFrontLocked();
    ++swept;
  }
  // The bucket array stays at its largest size unless asked to shrink: after
  // a burst of keys has lapsed, give its memory back too (the cost is that of
  // the windows left, fewer than half of those the burst freed).
  if (swept > 0 && fails_.bucket_count() > 2 * fails_.size() + 16) fails_.rehash(0);
  return swept;
}

void LoginThrottle::flushLog(std::string line) const {
  if (!line.empty() && log_) log_(line);
}

bool LoginThrottle::Blocked(std::string_view key) {
  const Key k = keyOf(key);
  std::lock_guard lock(mu_);
  return BlockedLocked(k, clock_.Now());
}

void LoginThrottle::Fail(std::string_view key) {
  const Key k = keyOf(key);
  std::string line;
  {
    std::lock_guard lock(mu_);
    FailLocked(k, clock_.Now());
    line.swap(pendingLog_);
  }
  flushLog(std::move(line));
}

void LoginThrottle::Reset(std::string_view key) {
  const Key k = keyOf(key);
  std::lock_guard lock(mu_);
  if (auto it = fails_.find(k); it != fails_.end()) eraseLocked(it);
}

bool LoginThrottle::TryReserve(std::string_view key) {
  const Key k = keyOf(key);
  std::string line;
  {
    std::lock_guard lock(mu_);
    const base::Time now = clock_.Now();
    if (BlockedLocked(k, now)) return false;
    FailLocked(k, now);
    line.swap(pendingLog_);
  }
  flushLog(std::move(line));
  return true;
}

void LoginThrottle::Unreserve(std::string_view key) {
  const Key k = keyOf(key);
  std::lock_guard lock(mu_);
  auto it = fails_.find(k);
  if (it == fails_.end()) return;
  if (--it->second.count <= 0) eraseLocked(it);
}

base::Duration LoginThrottle::Left(std::string_view key) {
  const Key k = keyOf(key);
  std::lock_guard lock(mu_);
  const base::Time now = clock_.Now();
  auto it = fails_.find(k);
  if (it == fails_.end() || now > it->second.until) return base::Duration::zero();
  return it->second.until - now;
}

size_t LoginThrottle::Sweep() {
  std::lock_guard lock(mu_);
  return SweepLocked(clock_.Now());
}

size_t LoginThrottle::Keys() const {
  std::lock_guard lock(mu_);
  return fails_.size();
}

size_t LoginThrottle::MemoryBytes() const {
  std::lock_guard lock(mu_);
  return fails_.size() * WindowBytes() + fails_.bucket_count() * sizeof(void*);
}

uint64_t LoginThrottle::WindowsVisited() const {
  std::lock_guard lock(mu_);
  return visited_;
}

uint64_t LoginThrottle::WindowsDropped() const {
  std::lock_guard lock(mu_);
  return dropped_;
}

}  // namespace cardora::web
