// The session's default source of time: the wall clock read once at creation,
// advanced by the monotonic clock, so a jump of the system clock neither fires
// nor stalls a deadline.
#pragma once

#include <chrono>

#include "base/time.h"

namespace cardora::harness {

class MonotonicWallClock final : public base::Clock {
 public:
  MonotonicWallClock();
  base::Time Now() const override;

 private:
  base::Time start_;
  std::chrono::steady_clock::time_point steadyStart_;
};

}  // namespace cardora::harness
