// How tournaments present themselves: the display name every provisioned
// tournament gets, the text of prize and buy-in amounts, and which
// tournaments bots may enter with the play style of each bot entrant.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "bot/style.h"
#include "tournament/record.h"

namespace cardora::tournament {

// The customName when set; else amount, format, profile label and the
// purchase mark: "$5 6-max Turbo 2R1A", "1000 Heads-Up", "$0.50 4-max MTT".
std::string TournamentDisplayName(const SNGTournament& t);
// An amount in the tournament's currency: "%d play chips", or dollars with
// the fraction's six digits less trailing zeros, at least two ("$1.50",
// "$1.234567").
std::string TournamentPrizeLabel(const SNGTournament& t, int64_t amount);

// Whether bots may ever enter the tournament: play money the push/fold
// 60/40 rule, real money the club's real-money bot rule.
bool TournamentBotsAllowed(const SNGTournament* t);
// Each bot entrant's name with the archetype of its player id.
std::map<std::string, bot::Archetype> TournamentBotProfiles(const SNGTournament& t);

}  // namespace cardora::tournament
