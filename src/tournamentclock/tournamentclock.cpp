#include "tournamentclock/tournamentclock.h"

#include <algorithm>

namespace cardora::tournamentclock {

namespace {

// The start of t's UTC hour. Time counts from year 1, and the hours from
// year 1 to 1970 are whole hours, so this is also a whole hour of Unix time.
base::Time hourOf(base::Time t) { return t.Truncate(kHour); }

// The break time inside t's own hour up to t.
base::Duration breakIntoHour(base::Time t) {
  return std::max(base::Duration::zero(), (t - hourOf(t)) - kBreakStart);
}

}  // namespace

base::Time BreakUntil(base::Time t) {
  const base::Time hour = hourOf(t);
  if (t < hour + kBreakStart) return base::Time();
  return hour + kHour;
}

base::Duration Elapsed(base::Time start, base::Time now, bool synchronized) {
  if (!(now > start)) return base::Duration::zero();
  const base::Duration total = now - start;
  if (!synchronized) return total;
  // B(now) - B(start): five minutes for every hour boundary crossed, plus the
  // difference of the break parts of both moments' own hours.
  const int64_t hours = (hourOf(now) - hourOf(start)) / kHour;
  const base::Duration breaks = hours * kBreakLength + breakIntoHour(now) - breakIntoHour(start);
  return total - breaks;
}

base::Time Deadline(base::Time start, base::Duration play, bool synchronized) {
  if (!synchronized) return start + play;
  base::Time t = start;
  base::Duration remaining = play;
  while (remaining > base::Duration::zero()) {
    if (const base::Time end = BreakUntil(t); !end.IsZero()) {
      t = end;
      continue;
    }
    const base::Time breakStart = hourOf(t) + kBreakStart;
    const base::Duration gap = breakStart - t;
    if (gap >= remaining) return t + remaining;
    t = breakStart + kBreakLength;
    remaining -= gap;
  }
  return t;
}

}  // namespace cardora::tournamentclock
