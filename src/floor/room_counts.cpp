// The lobby's room counts: the tables of real-money tournaments are read from
// the tournament manager under its mutex alone; the tables themselves after
// it is released.
#include "floor/room_counts.h"

#include "floor/lobby_rows.h"
#include "floor/table_manager.h"

namespace cardora::floor {

nlohmann::ordered_json ToJSON(const RoomCounts& counts) {
  auto one = [](const RoomCount& c) {
    nlohmann::ordered_json j = nlohmann::ordered_json::object();
    j["tables"] = c.tables;
    j["players"] = c.players;
    return j;
  };
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  j["play"] = one(counts.play);
  j["real"] = one(counts.real);
  return j;
}

RoomCounts TableManager::currencyRoomCounts() {
  // 1. The real-money tournaments' tables, under the manager's mutex only.
  RoomTally tally(tournaments().RealTournamentTables());
  // 2-3. Every table under its currency, and its seated names once each.
  for (const TableEntryPtr& entry : snapshot()) {
    // The band thresholds do not change what is counted.
    const LobbyTable row = describeTableWithFilters(*entry, "0.25", "1.00", "4.00");
    tally.add(entry->id, entry->settings.RealMoney, row.seated);
  }
  return tally.counts();
}

}  // namespace cardora::floor
