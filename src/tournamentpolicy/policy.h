// Which real-money sit-and-go set-ups may seat the club's computer players.
//
// A pure rule with no state: the tournament manager asks it before seating
// bots, and the store asks it again when it books the bots' money. It never
// fails; every doubtful input answers false.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace cardora::tournamentpolicy {

// True exactly when: the game is one of the eleven bot games, the kind is
// "sng", a table has at least 3 seats, the entry is 1 to 99 US cents in whole
// cents (10000 to 990000 units in steps of 10000), the payout mode is "",
// "standard" or "double_or_nothing", and the payouts are 1 to `seats`
// percentages of 0 to 100 each summing to exactly 100. The profile id and
// whether rebuys or add-ons are on do not change the answer.
bool RealMoneyBotsAllowed(std::string_view game, std::string_view kind, std::string_view profileID,
                          std::string_view payoutMode, int64_t seats, int64_t entryUnits,
                          std::span<const int64_t> payouts, bool purchases);

}  // namespace cardora::tournamentpolicy
