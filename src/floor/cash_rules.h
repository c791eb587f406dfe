// The rules the table manager applies to a cash table: its stakes as hand
// histories write them, whether a table still serves an offering, which
// tables share a format, and the bots it gets. Pure functions over an
// offering, the table's `table::Config` and the configuration; none takes a
// manager entry.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "config/config.h"
#include "hand/hand.h"
#include "table/table.h"

namespace cardora::floor {

// A cash table as these rules see it: the offering it was built from and its
// fixed settings. Both outlive the view.
struct CashTableRef {
  const config::TableSettings& settings;
  const table::Config& cfg;
};

// Whether the table plays for USDC.
bool realMoneyTable(const table::Config& cfg);

// The stakes of the table's hand histories: small and big blind, or small and
// big bet when the table has no rotation and its game has no blinds. "1-2" at
// play money, "0.05-0.10" (dollars) at real money.
std::string historyStakes(const table::Config& cfg);

// Completes a cash table's settings from its offering and the configuration:
// seat offer seconds, the tournament flag, the currency ("USDC" at real money,
// which refuses a tournament offering), the [fast] clock for a fast offering,
// paced streets and no rake.
base::Result<void> applyCashOffering(table::Config& cfg, const config::TableSettings& offering,
                                     const config::Config& conf);

// Whether two configurations describe the same cash tables: [provisioning],
// the [[table]] rows and [fast]. Nothing else counts.
bool cashOfferingsEqual(const config::Config& a, const config::Config& b);

// An offering with its stakes worked out once, for matching it against many
// tables. The offering outlives it.
struct PreparedOffering {
  const config::TableSettings* offering = nullptr;
  std::string_view game;               // trimmed
  std::optional<hand::Stakes> stakes;  // none when the offering's stakes fail
  int64_t layout = 0;                  // seats, 6 when 0
};
PreparedOffering prepareOffering(const config::TableSettings& offering);

// Whether a running table serves the offering: a cash table with the
// offering's tournament, fast and real-money flags, its trimmed game, its
// stakes and seats, and for a fast offering the [fast] clock of conf. The
// buy-in and play_money play no part.
bool cashOfferMatches(CashTableRef table, const PreparedOffering& offering, const config::Config& conf);
bool cashOfferMatches(CashTableRef table, const config::TableSettings& offering, const config::Config& conf);

// Same real money, fast, trimmed game, stakes and layout. Allocates nothing.
bool sameTableFormat(CashTableRef a, CashTableRef b);

// Whether the table gets bots (roster bots, automatic bots, bot top-ups and the
// automatic bot tables): bots are not disabled, it is a play-money cash table
// without a rotation, playing "nlhe", "lhe", "plo" or "razz".
bool botEligible(const table::Config& cfg, const config::PacingSettings& pacing);

// The stack bots sit down with: 100 units (the big blind, or the big bet when
// the big blind is below 1), or the maximum buy-in when that is smaller, never
// below the minimum buy-in.
int64_t botStack(const table::Config& cfg);

struct AutomaticBotRates {
  int64_t JoinPercent = 0;
  int64_t StarterPercent = 0;
  bool operator==(const AutomaticBotRates&) const = default;
};
// The chances of automatic bots joining and of a starter window, by the big
// blind (the big bet when there are no blinds) and the game.
AutomaticBotRates automaticBotRates(const table::Config& cfg);

}  // namespace cardora::floor
