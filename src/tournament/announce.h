// The start announcement of a scheduled tournament, five minutes ahead: one
// dealer line in the club chat, a popup at every open table and a line in
// the lobby of every tournament table.
#pragma once

#include <string>
#include <string_view>

#include "floor/club_chat.h"
#include "floor/table_manager.h"
#include "tournament/record.h"

namespace cardora::tournament {

// How long the start popup shows.
inline constexpr base::Duration kStartingNoticeFor = std::chrono::seconds(5);

// The short game label of the announcement: "lhe" "FLHE", "nlhe" "NLHE",
// "plo8" "PLO H/L", "razz" "Razz", "stud" "Stud", "stud_hilo" "Stud H/L",
// "horse" "H.O.R.S.E.", "8-game" "8-Game", "lowball_triple" "2-7 Draw",
// anything else "PLO".
std::string_view TournamentGameLabel(std::string_view game);

// "'<name>' (<label>) is starting in 5 minutes!" into the room as a
// "dealer" message (under the room's mutex only), then to every table of a
// copy of the table list, taken under the table manager's mu and walked
// without it: a "starting:<id>" popup for 5 seconds, and at tournament
// tables the lobby line too. The manager's onStarting.
void AnnounceTournamentStarting(floor::ClubChatRoom& room, floor::TableManager& tables, const SNGTournament& t);

}  // namespace cardora::tournament
