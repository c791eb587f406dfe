// The synchronized tournament breaks: play stops for the last five minutes of
// every hour of UTC (minute 55 up to, not including, the full hour) on every
// table at once. Hours are whole UTC hours since the Unix epoch, whatever zone
// an input was written in. Pure functions; moments before 1970 are outside
// the domain the tournament code uses.
#pragma once

#include <chrono>

#include "base/time.h"

namespace cardora::tournamentclock {

inline constexpr base::Duration kHour = std::chrono::hours(1);
inline constexpr base::Duration kBreakStart = std::chrono::minutes(55);  // into the hour
inline constexpr base::Duration kBreakLength = std::chrono::minutes(5);

// The end of the break containing t (the next full hour), or the zero time
// when t is not in a break.
base::Time BreakUntil(base::Time t);

// Playing time from start to now: 0 when now is not after start; with
// synchronized breaks the break time in between is not counted.
base::Duration Elapsed(base::Time start, base::Time now, bool synchronized);

// The moment at which `play` of playing time has passed since start. A
// deadline may fall exactly on a break's start; play of 0 or less gives
// start, also inside a break.
base::Time Deadline(base::Time start, base::Duration play, bool synchronized);

}  // namespace cardora::tournamentclock
