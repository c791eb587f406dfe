// The orderly stop: the `stopping` flag, a scheduled stop with its notice,
// and the waiter that lets the closing sequence go once no hand with a
// person in it and no real-money tournament holds the stop.
//
//   serving --ScheduleStop--> scheduled --timer/BeginShutdown--> draining --waiter--> stopped
//
// A stop cannot be cancelled once begun; every later BeginShutdown fails with
// "a stop is already in progress". The timer runs on an injectable factory so
// tests fire it by hand.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>

#include "base/error.h"
#include "base/time.h"
#include "floor/tables.h"

namespace cardora::server {

inline const base::Error kStopInProgress = base::Error::Fixed("a stop is already in progress");

// A one-shot timer; destroying or cancelling it keeps the callback from running.
class StopTimer {
 public:
  virtual ~StopTimer() = default;
  virtual void Cancel() = 0;
};
using TimerFactory = std::function<std::unique_ptr<StopTimer>(base::Duration, std::function<void()>)>;

// A timer on the system's steady clock, on its own thread.
std::unique_ptr<StopTimer> StartRealTimer(base::Duration delay, std::function<void()> fire);

// `now` + `delay` on the steady clock, held at the clock's last instant when
// the sum would pass it: a grace of nearly 292 years is accepted, and a
// wrapped sum would lie in the past and fire the stop at once.
std::chrono::steady_clock::time_point TimerDeadline(std::chrono::steady_clock::time_point now, base::Duration delay);

class StopControl {
 public:
  StopControl(floor::Tables& tables, const base::Clock& clock, TimerFactory timers,
              std::function<void(const std::string&)> log);
  ~StopControl();

  // A schedule that was pending is dropped and logged: "scheduled stop for
  // <RFC 3339>: the stop begins" when its own timer began the stop,
  // "... cancelled: a stop has begun" otherwise.
  base::Result<void> BeginShutdown();
  // Logs "stop scheduled for <RFC 3339>, in <n> s", or, over a pending one,
  // "scheduled stop for <old> replaced: stop scheduled for <new>, in <n> s"
  // (started seconds counted).
  void ScheduleStop(base::Time at, base::Duration delay, std::string notice);
  // Logs "scheduled stop for <RFC 3339> cancelled" when one was pending.
  void CancelScheduled();
  // The scheduled time and notice; the zero time and "" when none.
  std::pair<base::Time, std::string> ScheduledStop();
  std::optional<floor::ShutdownView> ShutdownInfo();
  int BusyHands();
  bool Stopping() const { return stopping_.load(); }

  // Blocks until the waiter lets the stop proceed, or `until` says stop
  // waiting (polled every 50 ms); true when stopped.
  bool WaitStopped(const std::function<bool()>& until = {});
  bool IsStopped();
  // Stops the timer and joins the waiter (before anything they use goes).
  void Join();

  floor::Tables& tables() { return tables_; }
  const base::Clock& clock() const { return clock_; }

 private:
  void CloseStopped();
  base::Result<void> beginShutdown(bool scheduled);
  void say(const std::string& line) const;

  floor::Tables& tables_;
  const base::Clock& clock_;
  TimerFactory timers_;
  std::function<void(const std::string&)> log_;

  std::atomic<bool> stopping_{false};
  std::mutex stopMu_;
  base::Time stopAt_;
  std::string stopNotice_;
  std::unique_ptr<StopTimer> stopTimer_;

  std::mutex stoppedMu_;
  std::condition_variable stoppedCv_;
  bool stopped_ = false;
  std::thread waiter_;
};

// The main worker's wait: until the stop may go on to the closing sequence.
// A stop begun elsewhere (the control socket, a scheduled stop) is waited
// for; a signal (`signalled` turning true) begins one, or, when one is
// already running, logs why not and waits for it. Later signals change
// nothing.
void AwaitStop(StopControl& stop, const std::function<bool()>& signalled,
               const std::function<void(const std::string&)>& log);

}  // namespace cardora::server
