// The bound a caller puts on a store call: a deadline on a clock and a
// cancellation shared by every copy. A call past its context ends with the
// context's error, whether it is still waiting for the store's connection or
// already inside a statement (sql::Conn::WithContext).
#pragma once

#include <atomic>
#include <memory>
#include <optional>

#include "base/error.h"
#include "base/time.h"

namespace cardora::store {

// Recognised by identity.
inline const base::Error kContextCanceled = base::Error::Fixed("context canceled");
inline const base::Error kDeadlineExceeded = base::Error::Fixed("context deadline exceeded");

class Context {
 public:
  // Never ends unless cancelled.
  Context() = default;
  static Context WithDeadline(base::Time deadline, const base::Clock& clock = base::SystemClock::Get()) {
    Context ctx;
    ctx.deadline_ = deadline;
    ctx.clock_ = &clock;
    return ctx;
  }
  static Context WithTimeout(base::Duration timeout, const base::Clock& clock = base::SystemClock::Get()) {
    return WithDeadline(clock.Now() + timeout, clock);
  }

  // A copy that also ends timeout from now on clock: it shares this
  // context's cancellation and keeps the earlier of the two deadlines (the
  // caller's alone when it was set on another clock).
  Context Within(base::Duration timeout, const base::Clock& clock = base::SystemClock::Get()) const {
    Context ctx = *this;
    if (ctx.deadline_ && ctx.clock_ != &clock) return ctx;
    const base::Time deadline = clock.Now() + timeout;
    if (!ctx.deadline_ || deadline < *ctx.deadline_) {
      ctx.deadline_ = deadline;
      ctx.clock_ = &clock;
    }
    return ctx;
  }

  // Ends the context for this and every copy.
  void Cancel() const { canceled_->store(true, std::memory_order_relaxed); }
  // kContextCanceled once cancelled, kDeadlineExceeded from the deadline on,
  // else nothing.
  std::optional<base::Error> Err() const {
    if (canceled_->load(std::memory_order_relaxed)) return kContextCanceled;
    if (deadline_ && clock_->Now() >= *deadline_) return kDeadlineExceeded;
    return std::nullopt;
  }

 private:
  std::shared_ptr<std::atomic<bool>> canceled_ = std::make_shared<std::atomic<bool>>(false);
  std::optional<base::Time> deadline_;
  const base::Clock* clock_ = nullptr;
};

}  // namespace cardora::store
