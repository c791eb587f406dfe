// The weekly schedule: [weekly_schedule] entries checked and compiled into
// catalogue rows, the next start of an entry, the id of one occurrence and
// the preview the settings editor shows.
#pragma once

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/error.h"
#include "base/time.h"
#include "config/config.h"

namespace cardora::config {

// The most entries a schedule holds.
inline constexpr size_t kMaxWeeklyEntries = 128;

// Checks every entry of cfg.WeeklySchedule (disabled ones too) and appends
// one multi-table row per enabled entry to cfg.compiledTournaments (none for
// a real-money entry while [real_tournaments] is off). Each row is the
// entry's one-group catalogue compilation with Weekly, CustomName (the
// trimmed name), Guarantee (chips or USDC units) and Key "weekly-" + the
// SHA-256 of {Entry, Timezone, Row}. The first failure is returned.
base::Result<void> compileWeeklySchedule(Config& cfg);

// The entry's next start strictly after `now` (a start exactly at now is next
// week's); the zero time when the timezone is not "UTC", the day is not 1
// (Monday) to 7 (Sunday) or the time is not "HH:MM".
base::Time nextWeeklyStart(std::string_view timezone, base::Time now, const WeeklyTournamentEntry& entry);

// The row's key, "-", and the start in Unix seconds.
std::string weeklyOccurrenceID(base::Time start, const CompiledTournament& row);

// The next start of every entry of a settings document's weekly_schedule
// (keys matched without regard to case) whose day is 1 to 7 and whose time
// has five characters, disabled entries included: [{"id", "startsAt"}] with
// startsAt in RFC 3339. No section, or no entries, gives [].
nlohmann::ordered_json weeklySchedulePreview(const nlohmann::json& document, base::Time now);

}  // namespace cardora::config
