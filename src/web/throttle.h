// Failure counting against guessing: one fixed window per key, opened by its
// first failure and closed `ttl` later whatever happens in between.
//
// Sign-in uses TryReserve: the test and the count are one step under the
// mutex, so parallel guesses cannot all pass before any is counted; a
// success then calls Reset. Blocked and Fail keep the two-step form for
// callers that count after the fact.
//
// A key is kept as the SHA-256 of the key text under a salt drawn at
// construction: whatever a client puts in a key (a 64 KiB user name), a
// window holds 32 bytes of it, and no client can aim keys at one bucket.
#pragma once

#include <cstdint>
#include <cstring>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

#include "base/sha256.h"
#include "base/time.h"

namespace cardora::web {

// The windows a table holds at most, and the memory they may take.
inline constexpr size_t kThrottleWindows = 200'000;
inline constexpr size_t kThrottleBytes = size_t{24} << 20;

struct ThrottleOptions {
  size_t maxWindows = kThrottleWindows;
  size_t maxBytes = kThrottleBytes;
};

class LoginThrottle {
 public:
  // At most `maxKeys` open windows are kept, in at most `maxBytes` of memory
  // (MemoryBytes): when full, ended windows are swept first, then a new key
  // counts as blocked (guessing across many keys cannot grow the table
  // without bound).
  LoginThrottle(int64_t limit, base::Duration ttl, const base::Clock& clock, size_t maxKeys = kThrottleWindows,
                size_t maxBytes = kThrottleBytes);
  LoginThrottle(int64_t limit, base::Duration ttl, const base::Clock& clock, const ThrottleOptions& options)
      : LoginThrottle(limit, ttl, clock, options.maxWindows, options.maxBytes) {}

  // True when the key's open window already holds `limit` failures.
  bool Blocked(std::string_view key);
  // Counts one failure (a new window when none is open).
  void Fail(std::string_view key);
  // Forgets the key.
  void Reset(std::string_view key);
  // Blocked, else counts the attempt; true when the attempt may go on.
  bool TryReserve(std::string_view key);
  // Takes back one counted attempt that turned out not to be a failure.
  void Unreserve(std::string_view key);
  // Drops every ended window; returns how many.
  size_t Sweep();
  size_t Keys() const;
  // What the open windows take in memory: each window's node at the
  // allocator's size, and the table's bucket array.
  size_t MemoryBytes() const;
  // The memory one window is counted at.
  static size_t WindowBytes();

  int64_t limit() const { return limit_; }

 private:
  struct Failure {
    int64_t count = 0;
    base::Time until;
  };
  using Key = base::Sha256Digest;
  struct KeyHash {
    size_t operator()(const Key& k) const {
      size_t h;
      std::memcpy(&h, k.data(), sizeof h);
      return h;
    }
  };
  Key keyOf(std::string_view text) const;
  bool fullLocked(base::Time now);
  size_t memoryLocked() const;
  bool BlockedLocked(const Key& key, base::Time now);
  void FailLocked(const Key& key, base::Time now);
  size_t SweepLocked(base::Time now);

  const int64_t limit_;
  const base::Duration ttl_;
  const base::Clock& clock_;
  const size_t maxKeys_;
  const size_t maxBytes_;
  std::string salt_;
  mutable std::mutex mu_;
  std::unordered_map<Key, Failure, KeyHash> fails_;
};

}  // namespace cardora::web
