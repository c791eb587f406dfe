// Rebuy and add-on settings of a tournament: whether it sells chips, the
// add-on stack, and the validation that completes the settings.
#pragma once

#include <cstdint>
#include <string_view>

#include "base/error.h"
#include "config/config.h"

namespace cardora::config {

// True when the settings offer rebuys or an add-on.
bool enabled(const TournamentPurchaseSettings& purchases);

// The add-on stack: AddonChips when positive, else AddonBB times the second
// number of level AddonAfterLevel (0-based) of the game's level list.
base::Result<int64_t> addonStack(const TournamentPurchaseSettings& purchases, const SNGSettings& settings,
                                 std::string_view game);

// Checks the purchase settings against the payout mode and the tournament's
// settings (whose blinds list is the game's) and fills their defaults in place.
base::Result<void> validate(TournamentPurchaseSettings& purchases, std::string_view payoutMode,
                            const SNGSettings& settings);

}  // namespace cardora::config
