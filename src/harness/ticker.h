// The ticker: one scheduler that steps every running table session at its own
// interval, so an idle table costs a few hundred nanoseconds per tick instead
// of a thread that wakes twenty times a second.
//
// Contract:
// - Add(interval, step) registers a step. Its due times are the multiples of
//   its interval on the clock (counted from the zero time) plus the entry's
//   offset, the first one at least one interval after Add (so at most two
//   intervals after it); each later one is the next. Ticks missed while a step
//   ran long are not made up: the next is the first due time after the late
//   step.
// - The offsets: an interval is cut into Options::Phases equal parts, and
//   entries take the parts' starts in turn as they are added (the first one
//   offset zero). Entries with one offset share their due times and run in one
//   pass, so the wake-ups per second grow with the phases, not with the number
//   of tables; and the tables' timed work (a deal, a decision clock, each with
//   the pushes of its view to every watcher) is spread over the interval
//   instead of landing in one instant every tick.
// - One step runs at a time per entry. When Remove(id) returns, the step is
//   not running and never runs again. Remove must not be called while holding
//   anything a step may wait for (the session mutex); a step that removes
//   itself returns at once and is not called again.
// - Steps are meant to be short, but a step may block (an owner's callback
//   waiting on the database). A step running longer than Options::StallAfter
//   keeps its thread; another thread (up to Options::MaxThreads) takes over the
//   other due entries, so a stuck step stalls only its own entry.
// - Without threads (Options::Threads false) nothing runs on its own: RunDue
//   runs the due steps at the clock's time, for tests on a manual clock.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <thread>
#include <utility>
#include <vector>

#include "base/time.h"

namespace cardora::harness {

class Ticker {
 public:
  struct Options {
    std::shared_ptr<const base::Clock> Clock;  // nullptr: wall time advanced monotonically
    base::Duration StallAfter = std::chrono::milliseconds(200);
    int MaxThreads = 8;  // threads that run steps (a watchdog thread comes on top)
    bool Threads = true;
    // The offsets an interval is cut into; <= 0: kDefaultPhases with threads,
    // 1 without (a manual clock in tests then steps every entry at once).
    int Phases = 0;
    // Called after every step on the thread that ran it, outside the
    // ticker's lock: how long after its due time the step began and how long
    // it ran, on the ticker's clock. For measurements; nullptr costs nothing.
    std::function<void(base::Duration late, base::Duration ran)> StepObserver;
  };

  static constexpr int kDefaultPhases = 10;

  Ticker() : Ticker(Options{}) {}
  explicit Ticker(Options options);
  Ticker(const Ticker&) = delete;
  Ticker& operator=(const Ticker&) = delete;
  // Stops and joins the threads. Every entry must have been removed.
  ~Ticker();

  // The process's ticker (threads start with the first entry; never destroyed).
  static Ticker& Shared();

  // interval <= 0 is taken as one millisecond.
  uint64_t Add(base::Duration interval, std::function<void()> step);
  void Remove(uint64_t id);
  // Runs every due step once, in due order; returns how many ran. For tickers
  // without threads.
  int RunDue();

  size_t Entries();
  // Threads started to run steps (not counting the watchdog).
  int Threads();
  // Runs `start` first on every thread the ticker starts from now on to run
  // steps (the owner marks them as its tables' threads). Set it before the
  // first entry: threads already running are not touched.
  void SetThreadStart(std::function<void()> start);

 private:
  struct Entry {
    base::Duration interval{};
    base::Duration phase{};  // the offset of its due times
    base::Time due;
    std::function<void()> step;
    bool running = false;
    bool removed = false;
    std::thread::id stepper;
  };
  // The queue's key carries the entry, so a pass needs no lookup by id.
  struct Due {
    base::Time at;
    uint64_t id = 0;
    Entry* entry = nullptr;
    bool operator<(const Due& o) const { return at < o.at || (at == o.at && id < o.id); }
  };
  using Queue = std::set<Due>;

  // The first queued entry due at now, else queue_.end().
  Queue::iterator dueLocked(base::Time now);
  // Runs the entry found by dueLocked with the lock released around the step.
  void runLocked(std::unique_lock<std::mutex>& lock, Queue::iterator it);
  void startThreadsLocked();
  void spawnWorkerLocked();
  void worker();
  void watchdog();

  const Options opt_;
  std::shared_ptr<const base::Clock> clock_;
  const int phases_;

  std::mutex mu_;
  std::map<uint64_t, Entry> entries_;
  Queue queue_;  // entries not running, by due time
  uint64_t nextID_ = 0;
  std::function<void()> threadStart_;
  std::condition_variable timerCv_;  // the holder waits here for the next due time
  std::condition_variable idleCv_;   // threads without the holder's role
  std::condition_variable doneCv_;   // Remove waits here for a running step
  std::condition_variable watchCv_;  // the watchdog
  bool stop_ = false;
  bool started_ = false;
  // The holder is the one thread that waits for due times and runs due steps.
  bool held_ = false;
  uint64_t holderEpoch_ = 0;  // changes when the watchdog retires a stuck holder
  bool holderStepping_ = false;
  uint64_t stepsBegun_ = 0;
  int idle_ = 0;
  std::vector<std::thread> workers_;
  std::thread watchdog_;
};

}  // namespace cardora::harness
