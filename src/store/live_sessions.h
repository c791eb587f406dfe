// The live login sessions in memory: what the sessions table holds, keyed by
// the token's SHA-256, so that a session is checked without a statement (on
// an I/O thread, for every table frame) and the end of one is told to whoever
// opened something with it.
//
// The store fills the index from the table when it opens and changes it only
// once a change to the table is in the file (Store's session operations), with
// the connection still held, so the index follows the file's order. Its mutex
// is a leaf, held for one lookup or one change.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/time.h"

namespace cardora::store {

// A session's key: the SHA-256 digest of its token (tokenHash is its base64).
using SessionKey = std::array<uint8_t, 32>;
SessionKey SessionKeyOf(std::string_view token);
// The key a stored token hash stands for; nullopt for a text that is not the
// base64 of a digest.
std::optional<SessionKey> SessionKeyOfHash(std::string_view hash);
// For hash maps keyed by sessions: a digest's bytes are uniform already.
struct SessionKeyHash {
  size_t operator()(const SessionKey& k) const;
};

// A session whose row has left the table.
struct EndedSession {
  SessionKey Key{};
  std::string AccountID;  // empty for one the file had lost before the store saw it go
};

class LiveSessions {
 public:
  // Everything, as read from the table.
  void Reset(std::vector<std::pair<SessionKey, base::Time>> rows);
  // A new row; `expiry` as stored (whole seconds).
  void Add(const SessionKey& key, base::Time expiry);
  // The number of them it held.
  size_t Forget(std::span<const SessionKey> keys);
  // Forgets every session that expired before `cutoff` and returns their
  // keys: after a sweep at `cutoff` the table holds none of them.
  std::vector<SessionKey> ForgetExpiredBefore(base::Time cutoff);

  // Present, and `now` is not after its expiry (a session is live through
  // its stored second).
  bool Live(const SessionKey& key, base::Time now) const;
  // Whether the index holds the session at all, live or expired.
  bool Holds(const SessionKey& key) const;
  // Whether a session held has expired by `now`.
  bool AnyExpired(base::Time now) const;
  size_t Size() const;

  // The one function told of every session that ends, set or replaced at
  // any time (nullptr: none); Tell calls it once per session, with no lock
  // of the index held.
  void SetListener(std::function<void(const EndedSession&)> fn);
  void Tell(std::span<const EndedSession> ended) const;

 private:
  mutable std::mutex mu_;
  std::unordered_map<SessionKey, base::Time, SessionKeyHash> expiries_;
  // No later than the earliest expiry held (the exact one after a sweep);
  // a sweep is due once it has passed.
  base::Time earliest_;
  std::shared_ptr<const std::function<void(const EndedSession&)>> listener_;
};

}  // namespace cardora::store
