// One thread (the holder) waits for the earliest due time and runs the due
// steps one by one. A watchdog looks every StallAfter: when the holder is still
// inside the step it began at the last look and other entries are due, the
// holder is retired (it finishes its step, then idles) and another thread
// takes the role. So an idle process costs the holder's wake-ups (at most
// about one per Slack per interval) and the watchdog's few a second.
#include "harness/ticker.h"

#include <algorithm>

#include "harness/clock.h"

namespace cardora::harness {

Ticker::Ticker(Options options)
    : opt_(std::move(options)),
      clock_(opt_.Clock ? opt_.Clock : std::make_shared<MonotonicWallClock>()) {}

Ticker::~Ticker() {
  {
    std::lock_guard lock(mu_);
    stop_ = true;
  }
  timerCv_.notify_all();
  idleCv_.notify_all();
  watchCv_.notify_all();
  if (watchdog_.joinable()) watchdog_.join();
  // The watchdog has stopped, so workers_ no longer grows.
  for (auto& w : workers_) w.join();
}

Ticker& Ticker::Shared() {
  // Never destroyed: a session may still be unregistering while statics go.
  static Ticker* const ticker = new Ticker();
  return *ticker;
}

base::Duration Ticker::slackOf(const Entry& e) const { return std::min(opt_.Slack, e.interval / 8); }

Ticker::Queue::iterator Ticker::dueLocked(base::Time now, bool inPass) {
  // A pass opens only when the earliest entry is due; then entries due within
  // their slack join it. Entries are ordered by due time, and one with a
  // shorter interval (a smaller slack) may have to wait while a later one may
  // already run.
  if (queue_.empty() || (!inPass && queue_.begin()->first > now)) return queue_.end();
  for (auto it = queue_.begin(); it != queue_.end() && it->first <= now + opt_.Slack; ++it) {
    if (it->first <= now + slackOf(entries_.at(it->second))) return it;
  }
  return queue_.end();
}

void Ticker::runLocked(std::unique_lock<std::mutex>& lock, Queue::iterator it) {
  const uint64_t id = it->second;
  queue_.erase(it);
  // Map nodes stay put while others are added or erased, and a running entry
  // is never erased by anyone else, so e is safe to use unlocked.
  Entry& e = entries_.at(id);
  e.running = true;
  e.stepper = std::this_thread::get_id();
  ++stepsBegun_;
  lock.unlock();
  e.step();
  lock.lock();
  e.running = false;
  e.stepper = std::thread::id();
  if (e.removed) {
    entries_.erase(id);
    doneCv_.notify_all();
    return;
  }
  const base::Time now = clock_->Now();
  e.due += e.interval;
  if (e.due <= now) e.due = now + e.interval;  // missed ticks are not made up
  queue_.emplace(e.due, id);
  // A retired holder's entry may now come before the time the holder waits for.
  if (queue_.begin()->second == id) timerCv_.notify_one();
}

uint64_t Ticker::Add(base::Duration interval, std::function<void()> step) {
  if (interval <= base::Duration::zero()) interval = std::chrono::milliseconds(1);
  std::lock_guard lock(mu_);
  const uint64_t id = ++nextID_;
  const base::Time due = clock_->Now() + interval;
  entries_.emplace(id, Entry{.interval = interval, .due = due, .step = std::move(step)});
  queue_.emplace(due, id);
  if (opt_.Threads) {
    if (!started_) startThreadsLocked();
    if (queue_.begin()->second == id) timerCv_.notify_one();
    if (entries_.size() == 1) watchCv_.notify_one();
  }
  return id;
}

void Ticker::Remove(uint64_t id) {
  std::unique_lock lock(mu_);
  auto it = entries_.find(id);
  if (it == entries_.end()) return;
  Entry& e = it->second;
  if (!e.running) {
    queue_.erase({e.due, id});
    entries_.erase(it);
    return;
  }
  e.removed = true;
  if (e.stepper == std::this_thread::get_id()) return;  // from inside its own step
  doneCv_.wait(lock, [&] { return !entries_.contains(id); });
}

int Ticker::RunDue() {
  std::unique_lock lock(mu_);
  int ran = 0;
  for (auto it = dueLocked(clock_->Now(), false); it != queue_.end(); it = dueLocked(clock_->Now(), true)) {
    runLocked(lock, it);
    ++ran;
  }
  return ran;
}

size_t Ticker::Entries() {
  std::lock_guard lock(mu_);
  return entries_.size();
}

int Ticker::Threads() {
  std::lock_guard lock(mu_);
  return static_cast<int>(workers_.size());
}

void Ticker::startThreadsLocked() {
  started_ = true;
  spawnWorkerLocked();
  watchdog_ = std::thread([this] { watchdog(); });
}

void Ticker::spawnWorkerLocked() {
  workers_.emplace_back([this] { worker(); });
}

void Ticker::worker() {
  std::unique_lock lock(mu_);
  for (;;) {
    ++idle_;
    idleCv_.wait(lock, [&] { return stop_ || !held_; });
    --idle_;
    if (stop_) return;
    held_ = true;
    const uint64_t epoch = ++holderEpoch_;
    bool inPass = false;
    while (!stop_ && holderEpoch_ == epoch) {
      const base::Time now = clock_->Now();
      if (auto it = dueLocked(now, inPass); it != queue_.end()) {
        inPass = true;
        holderStepping_ = true;
        runLocked(lock, it);
        if (holderEpoch_ == epoch) holderStepping_ = false;
        continue;
      }
      inPass = false;
      if (queue_.empty()) {
        timerCv_.wait(lock);
      } else {
        timerCv_.wait_for(lock, queue_.begin()->first - now);
      }
    }
  }
}

void Ticker::watchdog() {
  std::unique_lock lock(mu_);
  uint64_t seenSteps = stepsBegun_;
  uint64_t seenEpoch = holderEpoch_;
  while (!stop_) {
    if (entries_.empty()) {
      watchCv_.wait(lock);
      continue;
    }
    watchCv_.wait_for(lock, opt_.StallAfter);
    if (stop_) return;
    // Stuck: still inside the step it was running at the last look.
    const bool stuck = held_ && holderStepping_ && stepsBegun_ == seenSteps && holderEpoch_ == seenEpoch;
    seenSteps = stepsBegun_;
    seenEpoch = holderEpoch_;
    if (!stuck || dueLocked(clock_->Now(), false) == queue_.end()) continue;
    if (idle_ == 0 && static_cast<int>(workers_.size()) >= opt_.MaxThreads) continue;
    ++holderEpoch_;
    seenEpoch = holderEpoch_;
    held_ = false;
    holderStepping_ = false;
    if (idle_ > 0) {
      idleCv_.notify_one();
    } else {
      spawnWorkerLocked();
    }
  }
}

}  // namespace cardora::harness
