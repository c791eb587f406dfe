// What to do when a login session ends: the table sockets opened with a
// session register here under its key, and the store's report of the end
// (Store::OnSessionEnded, through Authn) calls what they registered.
//
// The mutex is a leaf; the registered functions are called after it is
// released, on the thread that ended the session, so they must only hand
// the work on (a socket's close is posted to its strand).
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <unordered_map>

#include "store/live_sessions.h"

namespace cardora::server {

// Made with std::make_shared: a registration outliving it drops nothing.
class SessionEnds : public std::enable_shared_from_this<SessionEnds> {
 public:
  // Calls `ended` once the session ends, unless the returned registration
  // has gone first (it may be running while the registration goes: it must
  // own what it uses).
  [[nodiscard]] std::shared_ptr<void> Watch(const store::SessionKey& key, std::function<void()> ended);
  // The session ended: calls and forgets every function registered under it.
  void Ended(const store::SessionKey& key);

 private:
  void Drop(const store::SessionKey& key, uint64_t id);

  std::mutex mu_;
  uint64_t next_ = 0;
  std::unordered_map<store::SessionKey, std::map<uint64_t, std::function<void()>>, store::SessionKeyHash> watches_;
};

}  // namespace cardora::server
