// Rules of a single-table sit-and-go's life that the pass and the views
// share: whether a tournament still shows, the live tables of one, place
// words and the prizes a checkpoint's finishers win.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/time.h"
#include "floor/table_entry.h"
#include "harness/tournament.h"
#include "tournament/record.h"

namespace cardora::tournament {

// How long a finished table stays open after the finish.
inline constexpr base::Duration kFinishedTableLinger = std::chrono::seconds(120);
// How long a placed player's elimination notice shows.
inline constexpr base::Duration kEliminationNoticeFor = std::chrono::seconds(6);

inline const base::Error kBotsOnlyEligibleSNGs = base::Error::Fixed("bots may only play eligible Sit & Gos");

// Whether t still shows in the lists at now: "Voided" for an hour after
// finishedAt, "Finished" for 24 hours, any other status always.
bool TournamentListed(const SNGTournament& t, base::Time now);

// 1st, 2nd, 3rd, 4th, 11th, 12th, 13th, 21st, 101st, 111th ...
std::string Ordinal(int64_t n);

// The live tables of t: a coordinated tournament's tables that have an entry
// and are not retired, in table order; else its single table, if open.
std::vector<floor::TableEntryPtr> TournamentEntries(const SNGTournament& t);

// The prize of each paid place of a single-table sit-and-go: the pool is
// capacity x entry; place j gets pool x payout_j / 100 rounded down, and the
// first place also what the rounding left.
std::vector<int64_t> SNGPrizeList(const SNGTournament& t);

// What the finisher f of the checkpoint wins: the places from f's place on,
// as many as its tie count (those the list has), shared equally, with the
// units left over going one each to the group's lowest seats (the group is
// every finisher of the checkpoint with f's place).
int64_t FinisherPrize(const std::vector<int64_t>& prizes, const std::vector<harness::TournamentFinish>& finishers,
                      const harness::TournamentFinish& f);

}  // namespace cardora::tournament
