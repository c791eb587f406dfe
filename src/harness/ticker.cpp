// One thread (the holder) waits for the earliest due time and runs the due
// steps one by one. A watchdog looks every StallAfter: when the holder is still
// inside the step it began at the last look and other entries are due, the
// holder is retired (it finishes its step, then idles) and another thread
// takes the role. So an idle process costs the holder's wake-ups (one per
// interval in use) and the watchdog's few a second.
#include "harness/ticker.h"

#include <algorithm>

#include "harness/clock.h"

namespace cardora::harness {

Ticker::Ticker(Options options)
    : opt_(std::move(options)),
      clock_(opt_.Clock ? opt_.Clock : std::make_shared<MonotonicWallClock>()),
      phases_(opt_.Phases > 0 ? opt_.Phases : (opt_.Threads ? kDefaultPhases : 1)) {}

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

Ticker::Queue::iterator Ticker::dueLocked(base::Time now) {
  if (queue_.empty() || queue_.begin()->at > now) return queue_.end();
  return queue_.begin();
}

void Ticker::runLocked(std::unique_lock<std::mutex>& lock, Queue::iterator it) {
  // The queue's node is kept and put back: no allocation per step.
  Queue::node_type node = queue_.extract(it);
  // Map nodes stay put while others are added or erased, and a running entry
  // is never erased by anyone else, so e is safe to use unlocked.
  Entry& e = *node.value().entry;
  e.running = true;
  e.stepper = std::this_thread::get_id();
  ++stepsBegun_;
  const base::Time due = e.due;
  lock.unlock();
  if (opt_.StepObserver) {
    const base::Time began = clock_->Now();
    e.step();
    opt_.StepObserver(began - due, clock_->Now() - began);
  } else {
    e.step();
  }
  lock.lock();
  e.running = false;
  e.stepper = std::thread::id();
  if (e.removed) {
    entries_.erase(node.value().id);
    doneCv_.notify_all();
    return;
  }
  const base::Time now = clock_->Now();
  e.due += e.interval;
  // Missed ticks are not made up; the entry keeps its offset.
  if (e.due <= now) e.due = (now - e.phase).Truncate(e.interval) + e.interval + e.phase;
  node.value().at = e.due;
  auto back = queue_.insert(std::move(node)).position;
  // A retired holder's entry may now come before the time the holder waits for.
  if (back == queue_.begin()) timerCv_.notify_one();
}

uint64_t Ticker::Add(base::Duration interval, std::function<void()> step) {
  if (interval <= base::Duration::zero()) interval = std::chrono::milliseconds(1);
  std::lock_guard lock(mu_);
  const uint64_t id = ++nextID_;
  // Entries take the offsets in turn, so the tables of one interval spread
  // evenly over it.
  const base::Duration phase = interval * static_cast<int64_t>((id - 1) % static_cast<uint64_t>(phases_)) / phases_;
  const base::Time earliest = clock_->Now() + interval;
  base::Time due = (earliest - phase).Truncate(interval) + phase;
  if (due < earliest) due += interval;
  Entry& e = entries_.emplace(id, Entry{.interval = interval, .phase = phase, .due = due, .step = std::move(step)}).first->second;
  auto at = queue_.insert(Due{.at = due, .id = id, .entry = &e}).first;
  if (opt_.Threads) {
    if (!started_) startThreadsLocked();
    if (at == queue_.begin()) timerCv_.notify_one();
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
    queue_.erase(Due{.at = e.due, .id = id});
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
  for (auto it = dueLocked(clock_->Now()); it != queue_.end(); it = dueLocked(clock_->Now())) {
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

void Ticker::SetThreadStart(std::function<void()> start) {
  std::lock_guard lock(mu_);
  threadStart_ = std::move(start);
}

void Ticker::spawnWorkerLocked() {
  workers_.emplace_back([this, start = threadStart_] {
    if (start) start();
    worker();
  });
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
    while (!stop_ && holderEpoch_ == epoch) {
      const base::Time now = clock_->Now();
      if (auto it = dueLocked(now); it != queue_.end()) {
        holderStepping_ = true;
        runLocked(lock, it);
        if (holderEpoch_ == epoch) holderStepping_ = false;
        continue;
      }
      if (queue_.empty()) {
        timerCv_.wait(lock);
      } else {
        timerCv_.wait_for(lock, queue_.begin()->at - now);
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
    if (!stuck || dueLocked(clock_->Now()) == queue_.end()) continue;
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
