// The tournament and payment rules the configuration calls.
//
// The tournament sections ([sng], [mtt], [[tournament_profile]],
// [tournament_speeds]) are filled and checked here; the catalogue of the
// current layout is in tournament_catalogue.h; the payment rules are still a
// pass-through stand-in with its final signature.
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
// The legacy tournament sections' rules.
base::Result<void> checkTournamentSettings(const Config& cfg);
// Fills absent tournament keys of a decoded configuration.
void fillTournamentDefaults(Config& cfg, const DefinedKeys& defined);
// 1 to 40 characters of a-z, 0-9 and "-", "-" not first: the rule of profile
// ids, profile override names and weekly entry ids.
bool validTournamentID(std::string_view id);
// The [[tournament_profile]] of that id completed from its speed row (level
// duration, starting stack; "deep-stack" is always deep stack), and whether
// it exists. Not found: a zero profile and false.
std::pair<TournamentProfile, bool> profile(const Config& cfg, std::string_view id);
// The display name of a sit-and-go offer ("18man Turbo SNG").
std::string sngTournamentName(int64_t players, std::string_view payoutMode, std::string_view speed, bool deepStack);

}  // namespace cardora::config
