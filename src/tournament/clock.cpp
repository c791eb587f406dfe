/*
 * Derives play time, level deadlines and late registration from a tournament record and the
 * instants passed in, without changing the record or reading a clock. Play time and deadlines go
 * through tournamentclock with the record's SynchronizedBreaks, while the late window is plain
 * wall time. Minute and millisecond counts from the record are saturated before use, so extreme
 * values clamp rather than wrap.
 */
#include "tournament/clock.h"

#include <algorithm>
#include <chrono>
#include <limits>

#include "tournament/prizes.h"
#include "tournamentclock/tournamentclock.h"

namespace cardora::tournament {
namespace {

// `count` units of `unit` as a Duration, saturating instead of overflowing.
base::Duration saturatingDuration(int64_t count, base::Duration unit) {
  // Two 64-bit factors always fit in 128 bits, so the clamp sees the exact product.
  const __int128 ns = static_cast<__int128>(count) * unit.count();
  constexpr __int128 kMax = std::numeric_limits<int64_t>::max();
  constexpr __int128 kMin = std::numeric_limits<int64_t>::min();
  return base::Duration(static_cast<int64_t>(std::clamp(ns, kMin, kMax)));
}

}  // namespace

base::Duration PauseDuration(const SNGTournament& t, base::Time from, base::Time to) {
  return tournamentclock::Elapsed(from, to, SynchronizedBreaks(t));
}

base::Time LevelDeadline(const SNGTournament& t, base::Duration play) {
  return tournamentclock::Deadline(t.StartsAt, play, SynchronizedBreaks(t));
}

base::Duration LevelClock(const SNGTournament& t, base::Time now) {
  const base::Duration played = PauseDuration(t, t.StartsAt, now);
  const base::Duration paused = saturatingDuration(t.LevelPauseMs, std::chrono::milliseconds(1));
  // played >= 0 and paused is saturated, so only a negative pause can overflow.
  if (paused.count() < 0 && played.count() > std::numeric_limits<int64_t>::max() + paused.count()) {
    return base::Duration::max();
  }
  // Negative when the pauses exceed the play: 5 minutes played less 10 paused gives -5.
  return played - paused;
}

base::Time LateRegistrationEnds(const SNGTournament& t) {
  if (t.Kind != "mtt" || t.Config.LateRegMinutes <= 0 || t.StartsAt.IsZero()) return {};
  return t.StartsAt + saturatingDuration(t.Config.LateRegMinutes, std::chrono::minutes(1));
}

bool LateRegistrationOpen(const SNGTournament& t, base::Time now) {
  if (t.Kind != "mtt" || t.Status != kRunning || t.LateRegClosed) return false;
  if (t.SeatingPending || t.Negotiation.has_value() || t.PurchaseRound.has_value()) return false;
  const base::Time ends = LateRegistrationEnds(t);
  if (ends.IsZero() || !(now < ends)) return false;
  // Counts by Place, not Stack, so a player who is out of chips but not placed yet still counts.
  const auto unplaced = std::ranges::count_if(t.Players, [](const SNGPlayer& p) { return p.Place == 0; });
  auto slots = PrizeSlotsForField(t, static_cast<int64_t>(t.Players.size()));
  // A record whose pool cannot be computed takes no more entries.
  if (!slots) return false;
  // Strictly more: with 6 slots, 7 unplaced players keep registration open and 6 close it.
  return unplaced > static_cast<std::ptrdiff_t>(slots->size());
}

}  // namespace cardora::tournament
