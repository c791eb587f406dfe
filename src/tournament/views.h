// What the tournament lobby shows of each tournament: one view object per
// tournament, key by key in a fixed order, built from the record in memory
// with live stacks and levels read from its open tables. Nothing here
// changes a record.
//
// Every function that takes a record expects the manager's mutex to be held
// by the caller (it calls the open tables' sessions, which take their own
// locks after it); Views takes it itself and returns the reply built under
// it, to be written after it is released.
#pragma once

#include <cstdint>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/time.h"
#include "tournament/manager.h"
#include "tournament/record.h"

namespace cardora::tournament {

// "Mixed Limit" for "8-game"; "Fixed Limit" for razz, stud, stud_hilo,
// horse, lhe and lowball_triple; "No Limit" for nlhe; else "Pot Limit".
std::string_view LimitText(std::string_view game);

// One object per level of the game's stakes: "smallBlind", "bigBlind",
// "smallBet", "bigBet", "ante", "bringIn", "blindAnte"; "ante" is the
// level's ante for the stud-type rotations (razz, stud, stud_hilo, horse,
// 8-game) and its blind ante for every other game.
nlohmann::ordered_json BettingLevels(const SNGTournament& t);

// When the current level ends, in Unix milliseconds, for a "Running"
// tournament whose level is below the number of its settings' Levels: the
// deadline of level time x max(level, 1) + LevelPauseMs + the administrator's
// pause so far, in play time. 0 otherwise.
int64_t NextLevelMs(const SNGTournament& t, int64_t level, base::Time now);

// The view of a single-table sit-and-go for the viewer's account.
nlohmann::ordered_json SingleTableView(const SNGTournament& t, std::string_view viewer, base::Time now);
// The view of a coordinated tournament; paused is the manager's flag.
nlohmann::ordered_json CoordinatedView(const SNGTournament& t, std::string_view viewer, bool paused,
                                       base::Time now);
// The coordinated view when t is coordinated, else the single-table view.
nlohmann::ordered_json TournamentView(const SNGTournament& t, std::string_view viewer, bool paused,
                                      base::Time now);

// The lobby's list under the manager's mutex (taken here), at the manager's
// clock. With an id: exactly that tournament, whatever its status (an empty
// list when unknown). Without: every tournament in memory but voided ones of
// a kind other than "mtt" and those no longer listed; "Registering" first,
// then newer CreatedAt first.
nlohmann::ordered_json Views(TournamentManager& manager, std::string_view viewer, std::string_view id);
// The same for a caller that holds the manager's mutex.
nlohmann::ordered_json ViewsLocked(const TournamentManager& manager, std::string_view viewer, std::string_view id,
                                   base::Time now);

}  // namespace cardora::tournament
