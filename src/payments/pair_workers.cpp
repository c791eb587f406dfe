/*
 * Runs queued tasks on threads that sleep between them; mu_ guards the queue, the idle count and
 * the stop flag.
 */
#include "payments/pair_workers.h"

#include <system_error>

namespace cardora::payments {

PairWorkers::~PairWorkers() {
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
  }
  wake_.notify_all();
  for (auto& t : threads_) t.join();
}

bool PairWorkers::Run(std::function<void()> task) {
  std::unique_lock lock(mu_);
  // A woken worker counts as idle until it retakes the lock, so queued tasks are weighed against
  // idle_: with one idle and one already queued, 1 <= 1 starts another thread.
  if (idle_ <= tasks_.size()) {
    try {
      threads_.emplace_back([this] { Work(); });
    } catch (const std::system_error&) {
      if (threads_.empty()) return false;  // else a busy worker takes it next
    }
  }
  tasks_.push_back(std::move(task));
  lock.unlock();
  wake_.notify_one();
  return true;
}

void PairWorkers::Work() {
  std::unique_lock lock(mu_);
  for (;;) {
    ++idle_;
    wake_.wait(lock, [&] { return stopping_ || !tasks_.empty(); });
    --idle_;
    // Stopping alone does not end a worker; tasks still queued are run first.
    if (tasks_.empty()) return;  // stopping, nothing left to run
    auto task = std::move(tasks_.front());
    tasks_.pop_front();
    lock.unlock();
    task();
    lock.lock();
  }
}

}  // namespace cardora::payments
