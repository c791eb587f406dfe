// The tournament and payment rules the configuration calls.
//
// The tournament sections ([sng], [mtt], [[tournament_profile]],
// [tournament_speeds]) are filled and checked here; the catalogue's defaults,
// profiles and buy-ins are in tournament_catalogue.cpp; the catalogue compiler and the
// payment rules are still pass-through stand-ins with their final signatures.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"
#include "config/config.h"
#include "config/defined_keys.h"

namespace cardora::config {

// The built-in [mtt] section.
MTTSettings defaultMTTSettings();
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
// The [[tournament_profile]] of that id completed from its speed row (level
// duration, starting stack; "deep-stack" is always deep stack), and whether
// it exists. Not found: a zero profile and false.
std::pair<TournamentProfile, bool> profile(const Config& cfg, std::string_view id);
// The display name of a sit-and-go offer ("18man Turbo SNG").
std::string sngTournamentName(int64_t players, std::string_view payoutMode, std::string_view speed, bool deepStack);
// The effective profile of an offering's profile id ("normal" reads as "standard").
base::Result<TournamentProfile> offeringProfile(const Config& cfg, std::string_view id);
// The [payments] rules.
base::Result<void> checkPaymentSettings(const PaymentSettings& settings);

}  // namespace cardora::config
