// How a table's stakes read in the lobby: the label and the stakes band.
//
// These take the table's settings, stakes and whether its game is dealt with
// blinds (a rotation counts as one), so they need no running table.
#pragma once

#include <string>
#include <string_view>

#include "config/cash_stakes.h"
#include "config/config.h"
#include "hand/hand.h"

namespace cardora::config {

// "%d/%d" of the blinds when the big blind is above 0, else of the bets, else "—".
std::string stakesLabel(const hand::Stakes& stakes);

// stakesLabel at play money; "$0.02/$0.05" at real money.
std::string cashStakesLabel(const TableSettings& settings, const hand::Stakes& stakes);

// The band thresholds from the three [cash_filters] texts: empty texts take
// the defaults, and an invalid set is replaced by the defaults. Remembers the
// last texts it saw, so a lobby request parses them once.
CashThresholds lobbyThresholds(std::string_view micro, std::string_view low, std::string_view mid);

// The stakes band 1 (micro) to 4 (high).
int cashStakesBand(const TableSettings& settings, const hand::Stakes& stakes, bool blindsGame,
                   const CashThresholds& thresholds);
int cashStakesBandWithFilters(const TableSettings& settings, const hand::Stakes& stakes, bool blindsGame,
                              std::string_view micro, std::string_view low, std::string_view mid);

}  // namespace cardora::config
