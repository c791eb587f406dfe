// The seat draw and table balancing of a coordinated tournament: how many
// tables play, which stay, which are broken and which are added, how many
// players each gets, who moves and where they sit. It works on the record
// only (players' TableID and Seat, the table states and their checkpoints);
// the caller draws on a working copy and stores it only when the draw
// succeeds, since a failed draw leaves the copy half changed.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/time.h"
#include "tournament/draw_source.h"
#include "tournament/record.h"

namespace cardora::tournament {

inline const base::Error kEmptyTournamentDraw = base::Error::Fixed("cannot draw an empty tournament");
inline const base::Error kIncompleteSeatingDraw = base::Error::Fixed("incomplete tournament seating draw");
inline const base::Error kUnassignedEntrants = base::Error::Fixed("unassigned tournament entrants");

// A player in play: no place yet and chips left.
inline bool Alive(const SNGPlayer& p) { return p.Place == 0 && p.Stack > 0; }

// Whether the leaver and the newcomers of a table playing `game` are drawn at
// random ("stud", "razz", "stud_hilo") rather than taken at the next big blind.
bool StudSeating(std::string_view game);

// A uniformly random permutation of 0 .. n-1: Fisher-Yates from the end (for
// a = n down to 2, swap positions a-1 and a uniform j in [0, a)). The source's
// error is returned unchanged.
base::Result<std::vector<int64_t>> RandomOrder(DrawSource& source, int64_t n);

// The seat that posts the next big blind at table `tableID`: the occupied
// seats (its alive players', plus `extraSeat` when it is 0 or more) listed
// from the button seat itself onwards; the second of two, else the third, and
// -1 with fewer than two.
int64_t NextTournamentBB(std::span<const SNGPlayer> players, std::string_view tableID, int64_t button,
                         int64_t seats, int64_t extraSeat);

// Seats the alive players of t: a fresh draw (or the forming of the final
// table) redraws everybody with a random button; otherwise only the players of
// broken tables, late registrants and the leavers of tables above their target
// move. Tables broken get RetiredAt = now; new tables are "<ID>-table-<n>".
// Every checkpoint's Stacks and Banks are rewritten from the players. Errors:
// kEmptyTournamentDraw, kIncompleteSeatingDraw, kUnassignedEntrants, or the
// source's error unchanged.
base::Result<void> PlanTournamentSeating(SNGTournament& t, bool fresh, DrawSource& source, base::Time now);

}  // namespace cardora::tournament
