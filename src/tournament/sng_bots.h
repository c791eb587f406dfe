// Computer players that fill sit-and-gos, so that a sit-and-go starts
// without waiting for a full field of members.
//
// Every pass of the tournament manager tries to register at most one bot
// (TournamentManager::maybeRegisterAutonomousSNGBot, sng_bots.cpp): every
// 8 to 16 seconds into a tournament that already has players, every 45 to
// 90 seconds into an empty one, alternating between real and play money
// when it seeds empty ones. The draws come from the process-wide generator
// (floor::SharedRng), never a table's own or the cards' source.
//
// A real-money bot entry is paid from the club's promotional funds of the
// tournament's treasury. Reading those funds costs the store a scan of every
// registering tournament, so one pass reads them at most once per treasury,
// and only for a tournament that passed every other check.
#pragma once

#include <cstdint>
#include <functional>
#include <string_view>

#include "base/error.h"
#include "base/time.h"
#include "store/usdc_records.h"

namespace cardora::tournament {

// A uniform integer in [0, n) for n > 0: the process-wide generator's
// bounded draw, a seeded one in tests.
using BoundedDraw = std::function<int64_t(int64_t)>;

// How the manager reads the club funds of a treasury: the store's
// ClubFunds unless a test or benchmark puts a double in its place.
using ClubFundsReader = std::function<base::Result<store::ClubFunds>(std::string_view treasury)>;

// The wait before the next bot attempt: 8 + draw(9) seconds while some
// sit-and-go is partly filled, else 45 + draw(46) seconds.
base::Duration SNGBotDelay(bool partlyFilled, const BoundedDraw& draw);

// The chance of an attempt in percent: 98 while some sit-and-go is partly
// filled, else 25. An attempt goes on when draw(100) is below it.
int64_t SNGBotAttemptPercent(bool partlyFilled);

}  // namespace cardora::tournament
