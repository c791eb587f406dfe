/*
 * Takes the server from running to stopped, either at once or at a scheduled time, letting the
 * tables go idle first. A schedule is a time, a notice and a timer, kept together under stopMu_;
 * when the timer fires it takes the same path as an immediate stop. That path sets stopping_,
 * drops the schedule, tells the tables, and leaves a waiter thread to set stopped_ once they are
 * idle. AwaitStop sits on top, blocking until that flag is set, whether a signal or another caller
 * began the stop.
 */
#include "server/stop.h"

#include <chrono>

#include <fmt/format.h>

namespace cardora::server {

namespace {

class RealTimer final : public StopTimer {
 public:
  RealTimer(base::Duration delay, std::function<void()> fire) : state_(std::make_shared<State>()) {
    // The thread holds its own copy of the state and the callback, and not this, so the callback
    // may destroy the timer that runs it.
    thread_ = std::thread([state = state_, delay, fire = std::move(fire)] {
      const auto deadline = TimerDeadline(std::chrono::steady_clock::now(), delay);
      std::unique_lock lock(state->mu);
      // True means cancelled. The predicate is tested before the first wait, so a Cancel that
      // comes before the thread gets here still counts.
      if (state->cv.wait_until(lock, deadline, [&] { return state->cancelled; })) return;
      state->fired = true;
      // Released before the callback, which may cancel or destroy this timer and so lock the same
      // mutex.
      lock.unlock();
      fire();
    });
  }
  ~RealTimer() override {
    Cancel();
    if (thread_.get_id() == std::this_thread::get_id()) {
      thread_.detach();  // destroyed from its own callback: the state outlives us
    } else if (thread_.joinable()) {
      thread_.join();
    }
  }
  void Cancel() override {
    std::lock_guard lock(state_->mu);
    state_->cancelled = true;
    state_->cv.notify_all();
  }

 private:
  struct State {
    std::mutex mu;
    std::condition_variable cv;
    bool cancelled = false;
    bool fired = false;
  };
  std::shared_ptr<State> state_;
  std::thread thread_;
};

}  // namespace

std::chrono::steady_clock::time_point TimerDeadline(std::chrono::steady_clock::time_point now, base::Duration delay) {
  using Clock = std::chrono::steady_clock;
  if (delay <= base::Duration::zero()) return now;
  const auto step = std::chrono::duration_cast<Clock::duration>(delay);
  // Compares with the room left instead of adding first, which could overflow: with a maximum of
  // 100 and now at 90, a step of 20 exceeds 10 and gives 100.
  if (step > Clock::time_point::max() - now) return Clock::time_point::max();
  return now + step;
}

std::unique_ptr<StopTimer> StartRealTimer(base::Duration delay, std::function<void()> fire) {
  return std::make_unique<RealTimer>(delay, std::move(fire));
}

StopControl::StopControl(floor::Tables& tables, const base::Clock& clock, TimerFactory timers,
                         std::function<void(const std::string&)> log)
    : tables_(tables), clock_(clock), timers_(std::move(timers)), log_(std::move(log)) {
  if (!timers_) timers_ = StartRealTimer;
}

StopControl::~StopControl() { Join(); }

base::Result<void> StopControl::BeginShutdown() { return beginShutdown(false); }

base::Result<void> StopControl::beginShutdown(bool scheduled) {
  bool expected = false;
  // One caller gets past this exchange; a later one, the timer's included, fails with
  // kStopInProgress and leaves the schedule alone.
  if (!stopping_.compare_exchange_strong(expected, true)) return base::Fail(kStopInProgress);
  std::unique_ptr<StopTimer> timer;
  base::Time was;
  {
    std::lock_guard lock(stopMu_);
    was = stopAt_;
    stopAt_ = base::Time{};
    stopNotice_.clear();
    timer = std::move(stopTimer_);
  }
  if (!was.IsZero()) {
    say(scheduled ? fmt::format("scheduled stop for {}: the stop begins", base::FormatRFC3339(was))
                  : fmt::format("scheduled stop for {} cancelled: a stop has begun", base::FormatRFC3339(was)));
  }
  if (timer) timer->Cancel();
  // The timer may be the caller: it is destroyed outside stopMu and, when it
  // is its own caller, detached by its destructor.
  timer.reset();
  tables_.ShutdownStep();
  tables_.AnnounceDraining(floor::ShutdownView{0, std::string(floor::kStoppingNotice)});
  // The wait has its own thread so that the caller returns at once. It uses this, so Join must
  // finish before the object goes.
  waiter_ = std::thread([this] {
    tables_.WaitIdle([this](const std::string& line) {
      if (log_) log_(line);
    });
    CloseStopped();
  });
  return {};
}

void StopControl::CloseStopped() {
  std::lock_guard lock(stoppedMu_);
  stopped_ = true;
  stoppedCv_.notify_all();
}

void StopControl::ScheduleStop(base::Time at, base::Duration delay, std::string notice) {
  std::unique_ptr<StopTimer> old;
  base::Time was;
  {
    std::lock_guard lock(stopMu_);
    old = std::move(stopTimer_);
    if (old) old->Cancel();
    was = stopAt_;
    stopAt_ = at;
    stopNotice_ = std::move(notice);
    // The factory must not call back before it returns: beginShutdown takes stopMu_, which is held
    // here.
    stopTimer_ = timers_(delay, [this] {
      if (auto r = beginShutdown(true); !r && log_) log_(fmt::format("scheduled stop: {}", r.error()));
    });
    // Said under stopMu, so that the line of a timer firing at once, which
    // reads the schedule under it, comes after this one.
    const int64_t seconds = std::chrono::ceil<std::chrono::seconds>(delay).count();
    // The seconds are rounded up, so a delay of 1.5 s is logged as 2 s.
    if (was.IsZero()) {
      say(fmt::format("stop scheduled for {}, in {} s", base::FormatRFC3339(at), seconds));
    } else {
      say(fmt::format("scheduled stop for {} replaced: stop scheduled for {}, in {} s", base::FormatRFC3339(was),
                      base::FormatRFC3339(at), seconds));
    }
  }
}

void StopControl::CancelScheduled() {
  std::unique_ptr<StopTimer> old;
  base::Time was;
  {
    // The old timer is cancelled under the lock but destroyed after it, since its destructor may
    // join a callback that is waiting for stopMu_.
    std::lock_guard lock(stopMu_);
    old = std::move(stopTimer_);
    if (old) old->Cancel();
    was = stopAt_;
    stopAt_ = base::Time{};
    stopNotice_.clear();
    if (!was.IsZero()) say(fmt::format("scheduled stop for {} cancelled", base::FormatRFC3339(was)));
  }
}

void StopControl::say(const std::string& line) const {
  if (log_) log_(line);
}

std::pair<base::Time, std::string> StopControl::ScheduledStop() {
  std::lock_guard lock(stopMu_);
  return {stopAt_, stopNotice_};
}

std::optional<floor::ShutdownView> StopControl::ShutdownInfo() {
  auto [at, notice] = ScheduledStop();
  // A pending schedule comes first; the zero time means there is none.
  if (!at.IsZero()) return floor::ShutdownView{at.UnixMilli(), notice};
  if (stopping_) return floor::ShutdownView{0, std::string(floor::kStoppingNotice)};
  return std::nullopt;
}

int StopControl::BusyHands() { return tables_.BusyTables(stopping_.load()); }

bool StopControl::IsStopped() {
  std::lock_guard lock(stoppedMu_);
  return stopped_;
}

// True once stopped, false when until asks to give up; stopped wins if both hold. Nothing notifies
// for until, hence the 50 ms polling. It runs under stoppedMu_, so it must not call IsStopped.
bool StopControl::WaitStopped(const std::function<bool()>& until) {
  std::unique_lock lock(stoppedMu_);
  while (!stopped_) {
    if (until && until()) return false;
    stoppedCv_.wait_for(lock, std::chrono::milliseconds(50));
  }
  return true;
}

void StopControl::Join() {
  std::unique_ptr<StopTimer> timer;
  {
    std::lock_guard lock(stopMu_);
    timer = std::move(stopTimer_);
  }
  if (timer) timer->Cancel();
  timer.reset();
  if (waiter_.joinable()) waiter_.join();
}

void AwaitStop(StopControl& stop, const std::function<bool()>& signalled,
               const std::function<void(const std::string&)>& log) {
  if (stop.WaitStopped(signalled)) {
    log("real-money tournaments and active hands have settled; stopping at the control program's request");
    return;
  }
  log("stopping on signal; waiting for real-money tournaments and active hands to finish");
  // If a stop is already under way, the refusal is just logged and the wait below covers that
  // stop. That wait takes no predicate, so a further signal does not cut it short.
  if (auto r = stop.BeginShutdown(); !r) log(r.error().message());
  stop.WaitStopped();
}

}  // namespace cardora::server
