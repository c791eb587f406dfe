// One-slot wake-up queues: how a session tells its watchers that the table
// changed.
//
// A queue holds at most one pending wake-up and no data. Post never blocks:
// when a wake-up is already pending the new one is dropped, so a reader that
// never reads costs one pending flag. A reader either polls (TryTake), waits
// (Wait/WaitFor), or installs a notifier that is called on every wake-up that
// was actually queued (for an event loop; it runs under the poster's lock and
// must only schedule work).
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <stop_token>

namespace cardora::harness {

class WakeQueue {
 public:
  WakeQueue() = default;
  explicit WakeQueue(std::function<void()> notify) : notify_(std::move(notify)) {}
  WakeQueue(const WakeQueue&) = delete;
  WakeQueue& operator=(const WakeQueue&) = delete;

  // Queues a wake-up unless one is pending. True when one was queued.
  bool Post();
  // Takes the pending wake-up; false when there was none.
  bool TryTake();
  // True while a wake-up is pending.
  bool Pending() const { return pending_.load(std::memory_order_acquire); }
  // Waits for a wake-up and takes it; false when `stop` was requested first.
  bool Wait(std::stop_token stop);
  // Waits at most d; false on time-out.
  bool WaitFor(std::chrono::nanoseconds d);

 private:
  std::atomic<bool> pending_{false};
  std::atomic<int> waiters_{0};
  std::mutex mu_;
  std::condition_variable_any cv_;
  std::function<void()> notify_;
};

}  // namespace cardora::harness
