/*
 * Adds the steady time elapsed since construction to one wall-clock reading, so Now() does not go
 * backwards.
 */
#include "harness/clock.h"

namespace cardora::harness {

MonotonicWallClock::MonotonicWallClock()
    : start_(base::SystemClock::Get().Now()), steadyStart_(std::chrono::steady_clock::now()) {}

base::Time MonotonicWallClock::Now() const {
  return start_ + std::chrono::duration_cast<base::Duration>(std::chrono::steady_clock::now() - steadyStart_);
}

}  // namespace cardora::harness
