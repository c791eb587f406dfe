// Failure counting against guessing: one fixed window per key, opened by its
// first failure and closed `ttl` later whatever happens in between.
//
// Sign-in uses TryReserve: the test and the count are one step under the
// mutex, so parallel guesses cannot all pass before any is counted; a
// success then calls Reset (the count per name) or Unreserve (the count per
// client, which a success must not clear for the client's other names).
// Blocked and Fail keep the two-step form for callers that count after the
// fact.
//
// A key is kept as the SHA-256 of the key text under a salt drawn at
// construction: whatever a client puts in a key (a 64 KiB user name), a
// window holds 32 bytes of it, and no client can aim keys at one bucket.
//
// The table is bounded (windows and bytes) and never refuses a key it does
// not hold: such a key has no failures. Every window lasts `ttl`, so windows
// end in the order they were opened; they are kept in that order, and a call
// frees ended windows from the front only while it needs their room. When
// no ended window is left, a new key takes the place of the window closest
// to its end, and the table says so once in its log. So no call costs work
// that grows with the table: a request looks at its own key and at most a
// few windows at the front.
#pragma once

#include <cstdint>
#include <cstring>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "base/sha256.h"
#include "base/time.h"

namespace cardora::web {

// The windows a table holds at most, and the memory they may take.
inline constexpr size_t kThrottleWindows = 200'000;
inline constexpr size_t kThrottleBytes = size_t{24} << 20;

struct ThrottleOptions {
  size_t maxWindows = kThrottleWindows;
  size_t maxBytes = kThrottleBytes;
  // Names the table in its log line ("sign-up throttle").
  std::string name = "throttle";
  // Told, outside the throttle's lock, when a full table starts dropping
  // open windows for new keys: once per run of such drops, and at most once
  // a minute.
  std::function<void(const std::string&)> log;
};

class LoginThrottle {
 public:
  // At most `maxKeys` windows are kept, in at most `maxBytes` of memory
  // (MemoryBytes).
  LoginThrottle(int64_t limit, base::Duration ttl, const base::Clock& clock, size_t maxKeys = kThrottleWindows,
                size_t maxBytes = kThrottleBytes);
  LoginThrottle(int64_t limit, base::Duration ttl, const base::Clock& clock, ThrottleOptions options);
  LoginThrottle(const LoginThrottle&) = delete;
  LoginThrottle& operator=(const LoginThrottle&) = delete;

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
  // How long until the key's open window ends (a refused client's
  // Retry-After); zero when it has none.
  base::Duration Left(std::string_view key);
  // Drops every ended window; returns how many.
  size_t Sweep();
  size_t Keys() const;
  // What the windows take in memory: each window's node at the allocator's
  // size, and the table's bucket array.
  size_t MemoryBytes() const;
  // The memory one window is counted at.
  static size_t WindowBytes();

  // Windows the calls so far have looked at besides their own key's (the
  // front of the order, for room): what the bound costs the requests.
  uint64_t WindowsVisited() const;
  // Open windows dropped so far to make room for new keys.
  uint64_t WindowsDropped() const;

  int64_t limit() const { return limit_; }

 private:
  using Key = base::Sha256Digest;
  struct KeyHash {
    size_t operator()(const Key& k) const {
      size_t h;
      std::memcpy(&h, k.data(), sizeof h);
      return h;
    }
  };
  struct Window;
  using Node = std::pair<const Key, Window>;
  // A window and its neighbours in the order of ends (the nodes of an
  // unordered_map keep their addresses across rehashes).
  struct Window {
    int64_t count = 0;
    base::Time until;
    Node* prev = nullptr;
    Node* next = nullptr;
  };
  using Table = std::unordered_map<Key, Window, KeyHash>;

  Key keyOf(std::string_view text) const;
  bool roomLocked() const;
  // Frees ended windows from the front while the table has no room for one
  // more, then drops open ones; false when even an empty table has none.
  bool makeRoomLocked(base::Time now);
  void linkLocked(Node& node);
  void unlinkLocked(Node& node);
  void eraseLocked(Table::iterator it);
  // Removes the window that ends first (counted in WindowsVisited).
  void eraseFrontLocked();
  // The same for an open window, to make room: counted and reported.
  void dropFrontLocked(base::Time now);
  bool BlockedLocked(const Key& key, base::Time now);
  void FailLocked(const Key& key, base::Time now);
  size_t SweepLocked(base::Time now);
  // Hands a line composed under the lock to the log, after it.
  void flushLog(std::string line) const;

  const int64_t limit_;
  const base::Duration ttl_;
  const base::Clock& clock_;
  const size_t maxKeys_;
  const size_t maxBytes_;
  const std::string name_;
  const std::function<void(const std::string&)> log_;
  std::string salt_;
  mutable std::mutex mu_;
  Table fails_;
  Node* first_ = nullptr;  // ends first
  Node* last_ = nullptr;   // ends last
  uint64_t visited_ = 0;
  uint64_t dropped_ = 0;
  // The log of drops: whether the current run was reported, and when the
  // last line went out; the line waiting for the lock's release.
  bool runReported_ = false;
  std::optional<base::Time> reportedAt_;
  std::string pendingLog_;
};

}  // namespace cardora::web
