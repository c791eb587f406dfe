// The texts and refusal of a coordinated tournament's table sessions
// (TournamentManager::createTournamentTable, applyTournamentPlan and
// finishTournamentSessions, tournament_tables.cpp).
#pragma once

#include <string_view>

#include "base/error.h"
#include "base/time.h"

namespace cardora::tournament {

// A bot assigned to a table of a tournament whose format admits none.
inline const base::Error kTournamentBotsRefused = base::Error::Fixed("bots are not enabled for this tournament format");

// How long a broken table stays open after it was retired.
inline constexpr base::Duration kRetiredTableLinger = std::chrono::seconds(120);

// The dealer line of a table the seat draw broke.
inline constexpr std::string_view kTableBrokenLine =
    "This table has been broken. Players are moving to their new tables.";
// The dealer lines of the tables of a finished tournament.
inline constexpr std::string_view kDoubleOrNothingEndedLine =
    "Double or Nothing has ended: the paid places have been reached and prizes have been credited. This table "
    "will close in 2 minutes.";
inline constexpr std::string_view kTournamentEndedLine =
    "The tournament has finished. This table will close in 2 minutes.";

}  // namespace cardora::tournament
