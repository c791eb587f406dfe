// Tournament speeds and level tables: the speed rows a file leaves out, the
// checks of the speeds and the three level tables, and the stakes of every
// level for one game.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "config/config.h"
#include "config/defined_keys.h"
#include "hand/hand.h"

namespace cardora::config {

// Fills each speed row's minutes (5) when its key is not written, and its
// starting_bb (normal 100, turbo 50, hyper 20) when neither stack key is.
void fillTournamentSpeeds(TournamentSpeeds& speeds, const DefinedKeys& defined);

// The speed rows normal, turbo, hyper, then the blinds, fixed-limit and mixed
// level tables of `settings`; the first failure.
base::Result<void> checkTournamentSpeedsAndLevels(const TournamentSpeeds& speeds, const SNGSettings& settings);

// The speed row a profile's speed selects ("hyper", "turbo", else normal).
const TournamentSpeed& speedRow(const TournamentSpeeds& speeds, std::string_view speed);

// "razz", "stud", "stud_hilo", "lhe", "horse", "lowball_triple".
bool isLimitTournamentGame(std::string_view game);

// The level table whose rows' first two numbers are the game's plain levels:
// mixed_levels for "8-game", fixed_limit_levels for a limit game (each when
// present), else blinds. forGame(s, game).Levels[i][1] == this[i][1].
const std::vector<std::vector<int64_t>>& gameLevelTable(const SNGSettings& settings, std::string_view game);

// One Stakes per level of the table that applies to the game.
std::vector<hand::Stakes> stakes(const SNGSettings& settings, std::string_view game);

// A copy of the settings whose blinds list is the game's plain level list.
SNGSettings forGame(const SNGSettings& settings, std::string_view game);

}  // namespace cardora::config
