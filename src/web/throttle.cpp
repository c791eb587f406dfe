#include "web/throttle.h"

#include <vector>

namespace cardora::web {

LoginThrottle::LoginThrottle(int64_t limit, base::Duration ttl, const base::Clock& clock, size_t maxKeys)
    : limit_(limit), ttl_(ttl), clock_(clock), maxKeys_(maxKeys) {}

bool LoginThrottle::BlockedLocked(const std::string& key, base::Time now) {
  auto it = fails_.find(key);
  if (it == fails_.end()) {
    if (fails_.size() >= maxKeys_ && SweepLocked(now) == 0) return true;
    return false;
  }
  if (now > it->second.until) {
    fails_.erase(it);
    return false;
  }
  return it->second.count >= limit_;
}

void LoginThrottle::FailLocked(const std::string& key, base::Time now) {
  auto it = fails_.find(key);
  if (it == fails_.end()) {
    if (fails_.size() >= maxKeys_ && SweepLocked(now) == 0) return;  // full: the key is refused anyway
    it = fails_.emplace(key, Failure{}).first;
    it->second.until = now + ttl_;
  } else if (now > it->second.until) {
    it->second = Failure{0, now + ttl_};
  }
  ++it->second.count;
}

size_t LoginThrottle::SweepLocked(base::Time now) {
  return std::erase_if(fails_, [now](const auto& item) { return now > item.second.until; });
}

bool LoginThrottle::Blocked(std::string_view key) {
  std::lock_guard lock(mu_);
  return BlockedLocked(std::string(key), clock_.Now());
}

void LoginThrottle::Fail(std::string_view key) {
  std::lock_guard lock(mu_);
  FailLocked(std::string(key), clock_.Now());
}

void LoginThrottle::Reset(std::string_view key) {
  std::lock_guard lock(mu_);
  fails_.erase(std::string(key));
}

bool LoginThrottle::TryReserve(std::string_view key) {
  std::lock_guard lock(mu_);
  const base::Time now = clock_.Now();
  std::string k(key);
  if (BlockedLocked(k, now)) return false;
  FailLocked(k, now);
  return true;
}

void LoginThrottle::Unreserve(std::string_view key) {
  std::lock_guard lock(mu_);
  auto it = fails_.find(std::string(key));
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

}  // namespace cardora::web
