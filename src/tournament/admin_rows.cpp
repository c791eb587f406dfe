/*
 * Collects the running tournaments and the registering ones with entrants into rows, copied under
 * the manager's lock so that the caller can turn each into JSON with ToJson after the lock is
 * gone, without touching live tournaments.
 */
#include "tournament/admin_rows.h"

namespace cardora::tournament {

nlohmann::ordered_json ToJson(const AdminTournamentRow& row) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["id"] = row.ID;
  out["name"] = row.Name;
  out["game"] = row.Game;
  out["status"] = row.Status;
  out["realMoney"] = row.RealMoney;
  out["registered"] = row.Registered;
  out["remaining"] = row.Remaining;
  out["maxPlayers"] = row.MaxPlayers;
  out["scheduledAt"] = base::FormatRFC3339Nano(row.ScheduledAt);
  return out;
}

std::vector<AdminTournamentRow> adminActiveTournaments(TournamentManager& manager) {
  std::vector<AdminTournamentRow> running;
  std::vector<AdminTournamentRow> registering;
  {
    auto lock = manager.lock();
    // items() is ordered by id, so each list comes out in id order.
    for (const auto& [id, t] : manager.items()) {
      const bool isRunning = t.Status == kRunning;
      if (!isRunning && !(t.Status == kRegistering && !t.Players.empty())) continue;
      AdminTournamentRow row{t.ID, t.Name, t.Game, t.Status, t.RealMoney,
                             static_cast<int64_t>(t.Players.size()), 0, Capacity(t), t.ScheduledAt};
      // The comparison adds 1 for each player still in: three entrants of whom one has placed
      // third give 2.
      for (const SNGPlayer& p : t.Players) row.Remaining += p.Place == 0;
      (isRunning ? running : registering).push_back(std::move(row));
    }
  }
  running.reserve(running.size() + registering.size());
  // Appending the second list after the first keeps the id order inside each group.
  std::move(registering.begin(), registering.end(), std::back_inserter(running));
  return running;
}

}  // namespace cardora::tournament
