/*
 * Keeps callbacks by session key under one mutex; each leaves the table when its registration is
 * released or its session ends, whichever comes first.
 */
#include "server/session_ends.h"

#include <vector>

namespace cardora::server {

std::shared_ptr<void> SessionEnds::Watch(const store::SessionKey& key, std::function<void()> ended) {
  uint64_t id = 0;
  {
    std::lock_guard lock(mu_);
    id = ++next_;
    watches_[key].emplace(id, std::move(ended));
  }
  // The registration's end drops the function.
  return std::shared_ptr<void>(nullptr, [owner = weak_from_this(), key, id](void*) {
    // shared_ptr runs this deleter even though the pointer it holds is null.
    if (auto self = owner.lock()) self->Drop(key, id);
  });
}

void SessionEnds::Drop(const store::SessionKey& key, uint64_t id) {
  std::lock_guard lock(mu_);
  auto it = watches_.find(key);
  // Ended may already have taken the key.
  if (it == watches_.end()) return;
  it->second.erase(id);
  if (it->second.empty()) watches_.erase(it);
}

void SessionEnds::Ended(const store::SessionKey& key) {
  std::vector<std::function<void()>> calls;
  {
    std::lock_guard lock(mu_);
    auto it = watches_.find(key);
    if (it == watches_.end()) return;
    // Moved out under the lock, so a function that calls Watch or releases its registration cannot
    // deadlock on mu_.
    for (auto& [id, fn] : it->second) calls.push_back(std::move(fn));
    watches_.erase(it);
  }
  for (auto& fn : calls) fn();
}

}  // namespace cardora::server
