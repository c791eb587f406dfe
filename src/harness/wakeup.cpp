#include "harness/wakeup.h"

namespace cardora::harness {

bool WakeQueue::Post() {
  // Sequentially consistent on purpose: the exchange here and the waiter
  // count in Wait must not be reordered, or a sleeping reader could miss it.
  if (pending_.exchange(true)) return false;
  // Only a reader blocked in Wait needs the condition variable; the common
  // case (nobody waiting) stays a single atomic exchange.
  if (waiters_.load() > 0) {
    std::lock_guard lock(mu_);
    cv_.notify_all();
  }
  if (notify_) notify_();
  return true;
}

bool WakeQueue::TryTake() {
  // A cheap read first, so polling an empty queue does not write the line.
  if (!pending_.load(std::memory_order_acquire)) return false;
  return pending_.exchange(false);
}

bool WakeQueue::Wait(std::stop_token stop) {
  if (TryTake()) return true;
  std::unique_lock lock(mu_);
  waiters_.fetch_add(1);
  bool got = cv_.wait(lock, stop, [&] { return TryTake(); });
  waiters_.fetch_sub(1, std::memory_order_acq_rel);
  return got;
}

bool WakeQueue::WaitFor(std::chrono::nanoseconds d) {
  if (TryTake()) return true;
  std::unique_lock lock(mu_);
  waiters_.fetch_add(1);
  bool got = cv_.wait_for(lock, d, [&] { return TryTake(); });
  waiters_.fetch_sub(1, std::memory_order_acq_rel);
  return got;
}

}  // namespace cardora::harness
