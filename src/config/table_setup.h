// A game text, seats and a stake unit turned into what a table is built
// from: the game (one spec or a rotation), the layout, the stakes and the
// buy-in bounds.
//
// Game texts: a comma list is a Dealer's Choice over its games (the five
// default ones when the list is empty); "horse"/"HORSE", "rose", "8-game"
// ("eightgame", "eight_game") and "dc" ("dealers_choice") are the named
// rotations, matched exactly; anything else is a game code of the registry.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "config/config.h"
#include "hand/hand.h"
#include "variant/registry.h"
#include "variant/rotation.h"

namespace cardora::config {

// A new rotation for a named rotation text, or none.
std::optional<variant::Rotation> namedRotation(std::string_view text);

// Splits at every ",", trims each part and drops empty parts.
std::vector<std::string> splitList(std::string_view text);

// The table clock the settings give.
struct TableClockSettings {
  int64_t ActionSeconds = 0;
  int64_t TimeBankSeconds = 0;
  int64_t TimeBankRegenSeconds = 0;
};

struct TableSetup {
  std::optional<variant::Rotation> Rotation;
  variant::Spec Spec;  // the one game when there is no rotation
  int64_t Layout = 0;
  hand::Stakes Stakes;
  TableClockSettings Clock;
  int64_t MaxSitOutOrbits = 0;
  int64_t DefaultBuyIn = 0;
  int64_t MinBuyIn = 0;
  int64_t MaxBuyIn = 0;
};

// What a table's failure is about, recognisable by base::Is: its seats, or
// its game text (kTableGame for an unknown game, variant::kUnknownGame for a
// rotation that names one); any other failure is about its stakes.
inline const base::Error kTableSeats = base::Error::Fixed("seats must be one of [2 4 6]");
inline const base::Error kTableGame = base::Error::Fixed("unknown game");

// The table for a game text at `seats` seats and stake unit `unit`.
base::Result<TableSetup> tableSetup(const variant::Registry& registry, std::string_view game, int64_t seats,
                                    int64_t unit, TableClockSettings clock, int64_t orbits);

// The buy-in unit of a table: the big blind for a rotation or a blinds game, else the big bet.
int64_t buyInUnit(const TableSetup& setup);
// Sets the buy-in bounds from the stakes.
base::Result<void> applyCashBuyInBounds(TableSetup& setup);

// The table of one cash offering: its dimensions, the game, the effective
// cash stakes and the bounds; the pacing gives the clock.
base::Result<TableSetup> cashTableSetup(const variant::Registry& registry, const TableSettings& offering,
                                        const PacingSettings& pacing);

}  // namespace cardora::config
