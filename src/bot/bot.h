// The decision entry points of the computer players.
//
// Each answers one betting Action for the seat of the record, or nullopt
// ("not handled") when its engine does not cover the situation; the session's
// bot driver then falls through to its next policy, ending with
// Style::ActionAtPot. Every bet or raise returned lies within the record's
// Legal bounds. The generator is the caller's (the session's, under its lock);
// nothing keeps a reference to it.
//
// The built-in strategy tables are loaded and checked once, before first use;
// bad built-in data ends the process. Call LoadBuiltInTables() at start so
// that this happens before any table runs. After loading, every entry point is
// safe to call from any number of threads.
#pragma once

#include <optional>

#include "base/pcg.h"
#include "bot/records.h"
#include "bot/style.h"
#include "hand/round.h"

namespace cardora::bot {

// Loads and checks every built-in table (idempotent, thread-safe).
void LoadBuiltInTables();

// The first betting round of "nlhe", "lhe" and "plo".
std::optional<hand::Action> Preflop(base::Pcg& rng, const PreflopSituation& situation);
// Shove or fold at a no-ante sit-and-go table paying 60/40; draws nothing.
std::optional<hand::Action> PushFold6040(const PushFoldSituation& situation);
// The later betting rounds of "nlhe", "lhe" and "plo".
std::optional<hand::Action> Postflop(base::Pcg& rng, const PostflopSituation& situation);
// Every betting round of razz.
std::optional<hand::Action> Razz(base::Pcg& rng, const RazzSituation& situation);

}  // namespace cardora::bot
