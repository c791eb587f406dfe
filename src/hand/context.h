// Validation of a hand's Context, in a fixed order; the first failure wins.
// Besides the stakes, seats and rake policy it refuses seeds that are not of
// version 2 ("hand: unsupported shuffle seed version: 1") and supplied decks
// that are not distinct cards 1..52 ("hand: invalid deck: ...").
#pragma once

#include "base/error.h"
#include "hand/hand.h"

namespace cardora::hand {

base::Result<void> ValidateContext(const Context& ctx);

}  // namespace cardora::hand
