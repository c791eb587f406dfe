// The weekly schedule's timing: the next start of an entry and the id of one
// occurrence.
#pragma once

#include <string>
#include <string_view>

#include "base/time.h"
#include "config/config.h"

namespace cardora::config {

// The entry's next start strictly after `now` (a start exactly at now is next
// week's); the zero time when the timezone is not "UTC", the day is not 1
// (Monday) to 7 (Sunday) or the time is not "HH:MM".
base::Time nextWeeklyStart(std::string_view timezone, base::Time now, const WeeklyTournamentEntry& entry);

// The row's key, "-", and the start in Unix seconds.
std::string weeklyOccurrenceID(base::Time start, const CompiledTournament& row);

}  // namespace cardora::config
