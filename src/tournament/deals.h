// Deals: a running tournament ended early by splitting the prize pool still
// open among the players who hold chips. What every kind of deal shares
// lives here: the settled state (the record brought up to date from its
// tables at a hand boundary), the chip-equity split and the quote an
// administrator echoes to confirm it. Paying a deal, closing its tables and
// the administrator's pause are the manager's (deals.cpp, declared in
// manager.h).
//
// All of it runs under the tournament manager's mutex; none of it changes
// the record it is given.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/error.h"
#include "tournament/record.h"

namespace cardora::tournament {

// Refusals, worded for the administrator or the players who asked.
inline const base::Error kTournamentTablesUnavailable = base::Error::Fixed("tournament tables unavailable");
inline const base::Error kWaitingForCurrentHands = base::Error::Fixed("waiting for current hands to finish");
inline const base::Error kInvalidTournamentAssignment = base::Error::Fixed("invalid tournament assignment");
inline const base::Error kChipConservationFailed = base::Error::Fixed("tournament chip conservation failed");
inline const base::Error kNoSettledPrizePool =
    base::Error::Fixed("no settled prize pool is available for a deal");
inline const base::Error kDealReducesPaidAward = base::Error::Fixed("a deal cannot reduce an already paid award");
inline const base::Error kPlayerDealNegotiating =
    base::Error::Fixed("a player deal is being negotiated; wait for its two-minute window to end");
inline const base::Error kOnlyRunningCanPause = base::Error::Fixed("only running tournaments can be paused");
inline const base::Error kPauseBeforeDeal = base::Error::Fixed("pause the tournament before confirming a deal");
inline const base::Error kEquityChanged = base::Error::Fixed("equity changed; refresh and confirm the new split");

// One player's share of a deal. JSON keys in order: "name", "stack",
// "amount"; Player and the remainder are not written.
struct TournamentEquity {
  std::string Name;
  int64_t Stack = 0;
  int64_t Amount = 0;  // play chips, or USDC units for real money
  size_t Player = 0;   // index into the tournament's Players
  // (pool x stack) mod chips: decides who takes the units left over.
  uint64_t Remainder = 0;
};
nlohmann::ordered_json ToJSON(const TournamentEquity& row);

// A chip-equity split: the rows (chip leader first) and the pool they share.
struct EquitySplit {
  std::vector<TournamentEquity> Rows;
  int64_t Pool = 0;
};

// A deep copy of t brought up to date from the checkpoints of its live
// tables (TournamentEntries), every one of which must be between hands:
// stacks and time banks of the unplaced players from their seats (a player
// who accepted the open purchase round keeps the recorded stack), chip
// conservation checked, the players who busted in the last hands placed
// below the survivors (by their table's completed order, then by their
// stack at the start of the last hand, highest first; equal keys share a
// place) and awarded over the prize slots of the whole field.
//
// Without purchases, a player placed before keeps its stored place and
// prize: only the new busts are awarded, so a tie's odd unit stays with the
// player the table gave it to. With rebuys or an add-on every place is
// awarded again from the pool the purchases made. The award's money rows
// are not kept: payTournamentDeal books the differences.
base::Result<SNGTournament> SettledDealState(const SNGTournament& t);

// The split of what the pool still holds (the larger of the guarantee and
// the entries plus purchases, less the prizes of the placed players) among
// the unplaced players with chips, in proportion to their stacks, exact in
// 128 bits: each takes floor(pool x stack / chips), the units left over go
// one each by largest remainder, then entrant id; the rows come by stack,
// largest first, then entrant id. kNoSettledPrizePool when the pool is
// negative or no chips are left.
base::Result<EquitySplit> ChipEquity(const SNGTournament& t);

// The lower-case hex SHA-256 of {"ID","Revision","Rows":[{"name","stack",
// "amount"}...]} (base::DumpJSON): any change of revision, stacks, names or
// amounts gives another quote.
std::string EquityQuote(const SNGTournament& t, std::span<const TournamentEquity> rows);

}  // namespace cardora::tournament
