#include "web/throttle.h"

#include <array>
#include <utility>

#include "base/random.h"

namespace cardora::web {

LoginThrottle::LoginThrottle(int64_t limit, base::Duration ttl, const base::Clock& clock, size_t maxKeys,
                             size_t maxBytes)
    : limit_(limit), ttl_(ttl), clock_(clock), maxKeys_(maxKeys), maxBytes_(maxBytes) {
  std::array<uint8_t, 16> salt{};
  base::RandomBytes(salt);
  salt_.assign(reinterpret_cast<const char*>(salt.data()), salt.size());
}

LoginThrottle::Key LoginThrottle::keyOf(std::string_view text) const { return base::Sha256(salt_, text); }

size_t LoginThrottle::WindowBytes() {
  // A node holds the next pointer, the cached hash and the key with its
  // window; glibc adds its 8-byte header and rounds to 16.
  constexpr size_t node = sizeof(void*) + sizeof(size_t) + sizeof(std::pair<const Key, Failure>);
  return (node + 8 + 15) / 16 * 16;
}

size_t LoginThrottle::memoryLocked() const {
  return fails_.size() * WindowBytes() + fails_.bucket_count() * sizeof(void*);
}

bool LoginThrottle::fullLocked(base::Time now) {
  // One more window, and the bucket array it may make the table grow to
  // (libstdc++ doubles it, to the next prime of its list).
  const auto full = [&] {
    if (fails_.size() >= maxKeys_) return true;
    size_t buckets = fails_.bucket_count();
    if (static_cast<float>(fails_.size() + 1) > static_cast<float>(buckets) * fails_.max_load_factor()) {
      buckets = 2 * buckets + buckets / 4 + 8;
    }
    return (fails_.size() + 1) * WindowBytes() + buckets * sizeof(void*) > maxBytes_;
  };
  if (!full()) return false;
  SweepLocked(now);
  return full();
}

bool LoginThrottle::BlockedLocked(const Key& key, base::Time now) {
  auto it = fails_.find(key);
  if (it == fails_.end()) return fullLocked(now);
  if (now > it->second.until) {
    fails_.erase(it);
    return false;
  }
  return it->second.count >= limit_;
}

void LoginThrottle::FailLocked(const Key& key, base::Time now) {
  auto it = fails_.find(key);
  if (it == fails_.end()) {
    if (fullLocked(now)) return;  // full: the key is refused anyway
    it = fails_.emplace(key, Failure{}).first;
    it->second.until = now + ttl_;
  } else if (now > it->second.until) {
    it->second = Failure{0, now + ttl_};
  }
  ++it->second.count;
}

size_t LoginThrottle::SweepLocked(base::Time now) {
  const size_t swept = std::erase_if(fails_, [now](const auto& item) { return now > item.second.until; });
  // The bucket array stays at its largest size unless asked to shrink: after
  // a burst of keys has lapsed, give its memory back too.
  if (swept > 0 && fails_.bucket_count() > 2 * fails_.size() + 16) fails_.rehash(0);
  return swept;
}

bool LoginThrottle::Blocked(std::string_view key) {
  const Key k = keyOf(key);
  std::lock_guard lock(mu_);
  return BlockedLocked(k, clock_.Now());
}

void LoginThrottle::Fail(std::string_view key) {
  const Key k = keyOf(key);
  std::lock_guard lock(mu_);
  FailLocked(k, clock_.Now());
}

void LoginThrottle::Reset(std::string_view key) {
  const Key k = keyOf(key);
  std::lock_guard lock(mu_);
  fails_.erase(k);
}

bool LoginThrottle::TryReserve(std::string_view key) {
  const Key k = keyOf(key);
  std::lock_guard lock(mu_);
  const base::Time now = clock_.Now();
  if (BlockedLocked(k, now)) return false;
  FailLocked(k, now);
  return true;
}

void LoginThrottle::Unreserve(std::string_view key) {
  const Key k = keyOf(key);
  std::lock_guard lock(mu_);
  auto it = fails_.find(k);
  if (it == fails_.end()) return;
  if (--it->second.count <= 0) fails_.erase(it);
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
  return memoryLocked();
}

}  // namespace cardora::web
