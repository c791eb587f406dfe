// The time rules of a tournament record: play time, which leaves out the
// synchronized breaks of tournaments that have them (SynchronizedBreaks), the
// moment a level ends, the level clock, and late registration for a running
// multi-table tournament.
#pragma once

#include "base/time.h"
#include "tournament/record.h"

namespace cardora::tournament {

// Play time from `from` to `to` (0 when `to` is not after `from`), without the
// synchronized breaks when the tournament has them.
base::Duration PauseDuration(const SNGTournament& t, base::Time from, base::Time to);

// The instant at which `play` of play time has passed since StartsAt,
// skipping synchronized breaks when the tournament has them.
base::Time LevelDeadline(const SNGTournament& t, base::Duration play);

// The play time that drives a table's level and the add-on break:
// PauseDuration(StartsAt, now) minus the accumulated pauses (LevelPauseMs).
base::Duration LevelClock(const SNGTournament& t, base::Time now);

// The end of late registration: StartsAt + LateRegMinutes of wall time
// (breaks are not skipped) for an "mtt" with a start and a positive window;
// else the zero time.
base::Time LateRegistrationEnds(const SNGTournament& t);

// Whether a latecomer may register now: a "Running" "mtt" whose late
// registration has not been closed for good, with no pending seating plan,
// open deal negotiation or open purchase round, before LateRegistrationEnds,
// and with more players without a place than prize slots for the whole field.
bool LateRegistrationOpen(const SNGTournament& t, base::Time now);

}  // namespace cardora::tournament
