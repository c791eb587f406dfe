// What each finishing place of a tournament pays: the prize slots for a
// field, the award of one place to a group of players who finished together,
// and the award of every place again from a final pool that rebuys and
// add-ons changed. Pure operations on a record.
//
// Amounts are whole play chips or USDC units. Every division rounds down; the
// rest of the pool split goes to the first slot, the rest of a tie split one
// unit each to the tied players in EntrantID order, so the slots always add up
// to the pool and a group's prizes to the slots it covers.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "base/error.h"
#include "store/tournament_records.h"
#include "tournament/record.h"

namespace cardora::tournament {

// The pool does not fit a signed 64-bit amount, or is negative.
inline const base::Error kPrizePoolOutOfRange = base::Error::Fixed("tournament: prize pool out of range");
// A payout weight is negative, or the weights of a non-empty list add up to 0.
inline const base::Error kBadPayoutWeights = base::Error::Fixed("tournament: bad payout weights");
// A place group names no player, a player twice or out of range, or a place below 1.
inline const base::Error kBadPlaceGroup = base::Error::Fixed("tournament: bad place group");

// max(Guarantee, field x Config.Entry + the sum of every player's ExtraPaid),
// computed in 128 bits; kPrizePoolOutOfRange when the result is outside
// 0..INT64_MAX.
base::Result<int64_t> PrizePool(const SNGTournament& t, int64_t field);

// The payout weights for a field: the record's Payouts; else for "mtt" the
// built-in table (a field of 2 pays one place; else
// PaidPlacesFirstTable + PaidPlacesExtraTable x (ceil(field / 6) - 1) places,
// at least 1 and at most the field); else the settings' Payouts.
std::vector<int64_t> PayoutWeights(const SNGTournament& t, int64_t field);

// One amount per paid place (index 0 = first place), adding up exactly to the
// pool. Empty for a field of 0 or less, an odd double-or-nothing field, or no
// weights. Double or nothing: field / 2 equal slots; otherwise slot i =
// floor(pool x w(i) / sum(w)); the rest goes to the first slot.
base::Result<std::vector<int64_t>> PrizeSlotsForField(const SNGTournament& t, int64_t field);

// Gives the players at `group` (indexes into t.Players) the place `place`
// (1-based) and shares the slots of places place .. place + |group| - 1 that
// exist: ordered by EntrantID (byte-wise), each gets floor(sum / |group|) and
// the first (sum mod |group|) one unit more. Every member gets StartAck true
// and ResultAck false; each positive prize appends a money row ("sng_prize",
// or "sng_bot_prize" for a bot) to `money`. kBadPlaceGroup (nothing changed)
// for an empty group, a repeated or out-of-range index, or a place below 1.
base::Result<void> AwardTournamentGroup(SNGTournament& t, std::span<const size_t> group, int64_t place,
                                        std::span<const int64_t> slots,
                                        std::vector<store::TournamentMoney>& money);

// Empties `money` and awards every place again over the slots for the number
// of players: the players with a place are grouped by place, each group
// awarded at its place. The result does not depend on the order of the
// groups; rows come in place order.
base::Result<void> RefreshPurchasePrizes(SNGTournament& t, std::vector<store::TournamentMoney>& money);

}  // namespace cardora::tournament
