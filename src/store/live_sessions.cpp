/*
 * Answers whether a session is live from a map of token digests to expiries, guarded by one mutex.
 * A token and its stored hash lead to the same key. Adding and reloading keep earliest_ at or
 * below the earliest expiry, forgetting leaves it alone, and a sweep recomputes it from what
 * remains; the check for expired sessions can therefore skip the scan, but may ask for a sweep
 * that finds nothing.
 */
#include "store/live_sessions.h"

#include <algorithm>
#include <cstring>

#include <openssl/sha.h>

#include "account/base64.h"

namespace cardora::store {

SessionKey SessionKeyOf(std::string_view token) {
  SessionKey key;
  SHA256(reinterpret_cast<const uint8_t*>(token.data()), token.size(), key.data());
  return key;
}

std::optional<SessionKey> SessionKeyOfHash(std::string_view hash) {
  auto bytes = account::DecodeBase64(hash);
  // The copy below fills a fixed 32-byte array, so another length must not reach it.
  if (!bytes || bytes->size() != SessionKey{}.size()) return std::nullopt;
  SessionKey key;
  std::copy(bytes->begin(), bytes->end(), key.begin());
  return key;
}

size_t SessionKeyHash::operator()(const SessionKey& k) const {
  size_t h;
  std::memcpy(&h, k.data(), sizeof h);
  return h;
}

void LiveSessions::Reset(std::vector<std::pair<SessionKey, base::Time>> rows) {
  std::lock_guard lock(mu_);
  expiries_.clear();
  expiries_.reserve(rows.size());
  earliest_ = base::Time();
  for (const auto& [key, expiry] : rows) {
    // Must precede the insert: an empty map marks the first row, whose expiry is taken as it is.
    if (expiries_.empty() || expiry < earliest_) earliest_ = expiry;
    expiries_[key] = expiry;
  }
}

void LiveSessions::Add(const SessionKey& key, base::Time expiry) {
  std::lock_guard lock(mu_);
  if (expiries_.empty() || expiry < earliest_) earliest_ = expiry;
  expiries_[key] = expiry;
}

size_t LiveSessions::Forget(std::span<const SessionKey> keys) {
  std::lock_guard lock(mu_);
  size_t held = 0;
  // erase returns 0 or 1, so absent and repeated keys are not counted.
  for (const SessionKey& key : keys) held += expiries_.erase(key);
  return held;
}

std::vector<SessionKey> LiveSessions::ForgetExpiredBefore(base::Time cutoff) {
  std::vector<SessionKey> gone;
  std::lock_guard lock(mu_);
  bool first = true;
  for (auto it = expiries_.begin(); it != expiries_.end();) {
    // A session expiring exactly at the cutoff stays, as Live still accepts it then.
    if (it->second < cutoff) {
      gone.push_back(it->first);
      it = expiries_.erase(it);
      continue;
    }
    if (first || it->second < earliest_) earliest_ = it->second;
    first = false;
    ++it;
  }
  return gone;
}

bool LiveSessions::Live(const SessionKey& key, base::Time now) const {
  std::lock_guard lock(mu_);
  auto it = expiries_.find(key);
  return it != expiries_.end() && !(now > it->second);
}

bool LiveSessions::Holds(const SessionKey& key) const {
  std::lock_guard lock(mu_);
  return expiries_.contains(key);
}

bool LiveSessions::AnyExpired(base::Time now) const {
  std::lock_guard lock(mu_);
  return !expiries_.empty() && now > earliest_;
}

size_t LiveSessions::Size() const {
  std::lock_guard lock(mu_);
  return expiries_.size();
}

void LiveSessions::SetListener(std::function<void(const EndedSession&)> fn) {
  auto held = fn ? std::make_shared<const std::function<void(const EndedSession&)>>(std::move(fn)) : nullptr;
  std::lock_guard lock(mu_);
  listener_ = std::move(held);
}

void LiveSessions::Tell(std::span<const EndedSession> ended) const {
  if (ended.empty()) return;
  std::shared_ptr<const std::function<void(const EndedSession&)>> listener;
  {
    std::lock_guard lock(mu_);
    // The copy keeps the function alive if SetListener replaces it during the calls.
    listener = listener_;
  }
  if (!listener) return;
  for (const EndedSession& e : ended) (*listener)(e);
}

}  // namespace cardora::store
