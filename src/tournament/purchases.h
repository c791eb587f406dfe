// Rebuys and add-ons of a coordinated tournament.
#pragma once

#include "base/time.h"
#include "tournament/record.h"

namespace cardora::tournament {

// An add-on is configured, not yet done, and the play time since the start
// (synchronized breaks left out) has reached the end of its level.
bool AddonDue(const SNGTournament& t, base::Time now);

}  // namespace cardora::tournament
