// The table-format sections [fast] and [sng]: their defaults, the filling of
// a decoded file, and their checks.
#pragma once

#include <array>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "config/config.h"
#include "config/defined_keys.h"

namespace cardora::config {

// The games allowed anywhere in tournaments: eight built-in games and the two
// rotations "horse" and "8-game", in this order.
inline constexpr std::array<std::string_view, 10> kTournamentGameCodes{
    "nlhe", "plo", "razz", "stud", "horse", "8-game", "lhe", "plo8", "stud_hilo", "lowball_triple"};
bool isTournamentGame(std::string_view code);
// Every game a tournament game and none twice.
bool uniqueTournamentGames(const std::vector<std::string>& games);

// The 50 built-in levels [small blind, big blind, ante].
std::vector<std::vector<int64_t>> defaultTournamentBlindLevels();
// The 17 built-in sit-and-go offers and the 8 built-in profiles.
std::vector<SNGOffer> defaultSNGOffers();
std::vector<TournamentProfile> defaultTournamentProfiles();
// The built-in [sng] and [fast] sections.
SNGSettings defaultSNGSettings();
FastSettings defaultFastSettings();

// Fills absent or zero [fast] and [sng] keys of a decoded configuration and
// runs the tournament defaults; `defined` tells absent from written.
void fillFormatDefaults(Config& cfg, const DefinedKeys& defined);

// The first failure of the [fast] and [sng] rules, or nothing, naming its
// setting: under [tournament_defaults] when the configuration has
// tournament offerings, whose [sng] is the built-in one beneath it.
base::Result<void> checkFormats(const Config& cfg);

// A payout list of 1 to `places` entries, none negative, summing to 100.
base::Result<void> validateSNGPayouts(std::span<const int64_t> percentages, int64_t places);

// "[a b c]".
std::string formatTextList(std::span<const std::string_view> items);
std::string formatTextList(std::span<const std::string> items);

}  // namespace cardora::config
