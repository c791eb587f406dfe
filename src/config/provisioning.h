// The cash offerings a configuration describes: [provisioning] (every game at
// every level or stake), the [[table]] rows and the [fast] tables, each split
// into its play-money and real-money copies.
#pragma once

#include <vector>

#include "base/error.h"
#include "config/config.h"

namespace cardora::config {

// The rows of [provisioning]: game by game, level (or stake) by level, the
// play-money copy before the real-money row.
base::Result<std::vector<TableSettings>> provision(const Config& cfg);

// Every cash offering: [provisioning], then [[table]], then [fast].
base::Result<std::vector<TableSettings>> cashOfferings(const Config& cfg);

}  // namespace cardora::config
