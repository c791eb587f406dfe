// The one JSON form of a tournament's settings (an SNGSettings record), as a
// stored tournament keeps it and as the catalogue hashes it: the field names
// as keys in field order, durations as duration text ("5m0s").
#pragma once

#include <nlohmann/json.hpp>

#include "base/error.h"
#include "config/config.h"

namespace cardora::config {

nlohmann::ordered_json tournamentSettingsJSON(const SNGSettings& settings);

// Reads the form back. Absent or null keys leave zero values, unknown keys
// are ignored; a value of the wrong type, an integer that is not a JSON
// integer within range or a bad duration text fails.
base::Result<SNGSettings> readTournamentSettingsJSON(const nlohmann::json& value);
base::Result<SNGSettings> readTournamentSettingsJSON(const nlohmann::ordered_json& value);

}  // namespace cardora::config
