// Table configurations from the settings: the `table::Config` a cash or
// tournament table is built from, with its rotation.
#pragma once

#include <optional>
#include <string_view>
#include <utility>

#include "base/error.h"
#include "config/config.h"
#include "table/table.h"
#include "variant/registry.h"
#include "variant/rotation.h"

namespace cardora::config {

struct TableConfigResult {
  std::optional<variant::Rotation> Rotation;
  table::Config Config;
};

// The configuration for a game text at `seats` seats and stake unit `unit`:
// ID "table-1" and CurrencyID "PLAY" preset for the caller to replace.
base::Result<TableConfigResult> tableConfig(const variant::Registry& registry, std::string_view game, int64_t seats,
                                            int64_t unit, table::Clock clock, int64_t orbits);

// The configuration of one cash offering: its dimensions, the game, the
// effective cash stakes and buy-in bounds of 60, 100 and 150 units.
base::Result<TableConfigResult> cashTableConfig(const variant::Registry& registry, const TableSettings& offering,
                                                const PacingSettings& pacing);

}  // namespace cardora::config
