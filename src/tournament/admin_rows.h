// The administrator dashboard's list of active tournaments: every running
// tournament, and every registering one with at least one entrant.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/time.h"
#include "tournament/manager.h"

namespace cardora::tournament {

// One row. JSON keys in this order: "id", "name", "game", "status",
// "realMoney", "registered", "remaining", "maxPlayers", "scheduledAt"
// (RFC 3339; "0001-01-01T00:00:00Z" when unset).
struct AdminTournamentRow {
  std::string ID;
  std::string Name;
  std::string Game;
  std::string Status;
  bool RealMoney = false;
  int64_t Registered = 0;  // entrants, bots included
  int64_t Remaining = 0;   // entrants without a finishing place
  int64_t MaxPlayers = 0;  // Capacity: 0 for "mtt", else 2, 12, 18, 24 or 6
  base::Time ScheduledAt;
};
nlohmann::ordered_json ToJson(const AdminTournamentRow& row);

// The rows, running first, then by id in text order. Copies them under the
// manager's mutex, which it holds for nothing else.
std::vector<AdminTournamentRow> adminActiveTournaments(TournamentManager& manager);

}  // namespace cardora::tournament
