// The tournament and payment rules the configuration calls.
//
// These belong to the tournament and real-money services; until those land
// they are pass-through stand-ins: the checks pass and the fills change
// nothing. Their signatures are the ones the configuration code relies on.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"
#include "config/config.h"
#include "config/defined_keys.h"

namespace cardora::config {

// The buy-in list of kind "sng" or "mtt" in USDC units, ascending.
base::Result<std::vector<int64_t>> buyins(const RealTournamentSettings& settings, std::string_view kind);
// The legacy tournament sections' rules.
base::Result<void> checkTournamentSettings(const Config& cfg);
// Fills absent tournament keys of a decoded configuration.
void fillTournamentDefaults(Config& cfg, const DefinedKeys& defined);
// Lays [tournament_defaults] over [sng] and [mtt].
void applyTournamentDefaults(Config& cfg);
// Expands [[tournaments]] into compiledTournaments.
base::Result<void> compileTournamentOfferings(Config& cfg);
// The completed [[tournament_profile]] of that id, and whether it exists.
std::pair<TournamentProfile, bool> profile(const Config& cfg, std::string_view id);
// The effective profile of an offering's profile id ("normal" reads as "standard").
base::Result<TournamentProfile> offeringProfile(const Config& cfg, std::string_view id);
// The [payments] rules.
base::Result<void> checkPaymentSettings(const PaymentSettings& settings);

}  // namespace cardora::config
