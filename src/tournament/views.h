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
#include <map>
#include <string>
#include <string_view>
#include <vector>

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

// What of a view depends on who looks at it: the entrants shown as the
// viewer ("isYou"), "registered", "yourSeat", and for a coordinated
// tournament "registrationPending", "tableId" and its table shown
// "isYours"; a single table's one table is "isYours" while the viewer is
// registered. The views below are built as nobody in particular sees them
// and then given the viewer's part (ShowViewer), so a view shared by every
// viewer who is no entrant is the same bytes each would get.
struct ViewerPart {
  bool coordinated = false;
  std::vector<size_t> you;  // indexes of the viewer's entrants, in order
  bool registered = false;  // single table: an entrant without a place; coordinated: any entrant
  bool registrationPending = false;
  int64_t yourSeat = -1;
  std::string yourTable;  // coordinated, while playing
};
// The part of viewer (an account id; empty: nobody) in t.
ViewerPart ViewerPartOf(const SNGTournament& t, std::string_view viewer);
// The part of every account entered in t, in one pass.
std::map<std::string, ViewerPart, std::less<>> ViewerParts(const SNGTournament& t);
// Gives a view built for nobody the viewer's part; a viewer who is no
// entrant leaves it as it is.
void ShowViewer(nlohmann::ordered_json& view, const ViewerPart& part);

// The view of a single-table sit-and-go for the viewer's account.
nlohmann::ordered_json SingleTableView(const SNGTournament& t, std::string_view viewer, base::Time now);
// The view of a coordinated tournament; paused is the manager's flag.
nlohmann::ordered_json CoordinatedView(const SNGTournament& t, std::string_view viewer, bool paused,
                                       base::Time now);
// The coordinated view when t is coordinated, else the single-table view.
nlohmann::ordered_json TournamentView(const SNGTournament& t, std::string_view viewer, bool paused,
                                      base::Time now);

// The tournaments the list shows, in its order (below); under the manager's
// mutex.
std::vector<const SNGTournament*> ListedLocked(const TournamentManager& manager, base::Time now);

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
