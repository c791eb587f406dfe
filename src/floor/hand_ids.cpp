/*
 * Serves hand ids from a queue in memory and sizes each bulk draw by the calls to next counted
 * since the last successful one.
 */
#include "floor/hand_ids.h"

#include <utility>

#include "store/store.h"

namespace cardora::floor {

base::Result<std::string> HandIDPool::next() {
  {
    std::lock_guard lock(mu_);
    ++taken_;
    if (!ids_.empty()) {
      std::string id = std::move(ids_.front());
      ids_.pop_front();
      return id;
    }
  }
  return store_.AllocateHandID();
}

base::Result<void> HandIDPool::refill() {
  int64_t taken = 0;
  int64_t want = 0;
  {
    std::lock_guard lock(mu_);
    taken = taken_;
    // With one id taken and an empty pool this is 2 * 1 + 16 - 0 = 18.
    want = 2 * taken + kMinimum - int64_t(ids_.size());
  }
  if (want > 0) {
    auto drawn = store_.AllocateHandIDs(want);
    if (!drawn) return std::unexpected(drawn.error());
    std::lock_guard lock(mu_);
    for (std::string& id : *drawn) ids_.push_back(std::move(id));
  }
  std::lock_guard lock(mu_);
  // Subtracts the snapshot instead of zeroing, so calls made during the draw count toward the next
  // refill.
  taken_ -= taken;
  return {};
}

size_t HandIDPool::size() {
  std::lock_guard lock(mu_);
  return ids_.size();
}

}  // namespace cardora::floor
