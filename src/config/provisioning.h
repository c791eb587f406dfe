// The cash offerings a configuration describes: [provisioning] (every game at
// every level or stake), the [[table]] rows and the [fast] tables, each split
// into its play-money and real-money copies.
#pragma once

#include <string>
#include <vector>

#include "base/error.h"
#include "config/config.h"

namespace cardora::config {

// Where an offering's settings are written, as key paths (setting_errors.h):
// its game, its seats and its stakes (or blinds).
struct OfferingKeys {
  std::string Game;
  std::string Seats;
  std::string Stakes;
};

// The rows of [provisioning]: game by game, level (or stake) by level, the
// play-money copy before the real-money row. Failures name their setting;
// `keys`, when given, receives each row's keys in step.
base::Result<std::vector<TableSettings>> provision(const Config& cfg, std::vector<OfferingKeys>* keys = nullptr);

// Every cash offering: [provisioning], then [[table]], then [fast].
base::Result<std::vector<TableSettings>> cashOfferings(const Config& cfg, std::vector<OfferingKeys>* keys = nullptr);

}  // namespace cardora::config
