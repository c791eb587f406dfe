// The lobby's row of one cash table, built fresh from the table's session on
// every request.
//
// JSON (LobbyTable), in this key order: "retiring" (left out when false),
// "realMoney", "id", "name", "game", "games", "rotation" (left out when
// empty), "stakes", "limit", "seats", "players", "open", "bots", "humans",
// "seated", "waiting", "wait", "avgPot", "hands", "handsPerHour",
// "stakesBand". A seated player: "seat", "name", "stack", "sittingOut",
// "isBot"; a waiting one: "position", "name". Lists are never null.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/json_writer.h"
#include "floor/room_counts.h"
#include "floor/table_entry.h"

namespace cardora::floor {

struct LobbyPlayer {
  int64_t seat = 0;
  std::string name;
  int64_t stack = 0;  // the live stack during a hand
  bool sittingOut = false;
  bool isBot = false;
  bool operator==(const LobbyPlayer&) const = default;
};

struct LobbyWaiter {
  int64_t position = 0;  // from 1
  std::string name;
  bool operator==(const LobbyWaiter&) const = default;
};

struct LobbyTable {
  bool retiring = false;
  bool realMoney = false;
  std::string id;
  std::string name;
  std::string game;                // as configured: a game code, a rotation name or a comma list
  std::vector<std::string> games;  // display names, in the table's order
  std::string rotation;            // the rotation's display name
  std::string stakes;
  std::string limit;  // "No Limit", "Pot Limit", "Limit" or "Mixed"
  int64_t seats = 0;
  int64_t players = 0;
  bool open = false;  // a newcomer can sit now
  int64_t bots = 0;
  int64_t humans = 0;
  std::vector<LobbyPlayer> seated;
  std::vector<LobbyWaiter> waiting;
  int64_t wait = 0;
  int64_t avgPot = 0;
  int64_t hands = 0;
  int64_t handsPerHour = 0;
  int stakesBand = 1;  // 1 (micro) to 4 (high)
  bool operator==(const LobbyTable&) const = default;
};
nlohmann::ordered_json ToJSON(const LobbyTable& t);
// The same JSON, byte for byte, written straight into w (the lobby's rows on
// every request, without a value tree).
void WriteJSON(base::JSONWriter& w, const LobbyTable& t);

// The row of a cash table from one lobby read of its session, with the three
// [cash_filters] band texts (empty: the default).
LobbyTable describeTableWithFilters(TableEntry& entry, std::string_view microBelow, std::string_view lowBelow,
                                    std::string_view midBelow);

// What one lobby request reads of the tables, each table's session read once:
// the listed rows (TableManager::lobbyRows), the tournament tables' unlisted
// rows (bands "0.25", "1.00", "4.00") and the room counts of the same rows
// (TableManager::currencyRoomCounts).
struct LobbyRead {
  std::vector<LobbyTable> rows;
  std::vector<LobbyTable> tournamentRows;
  RoomCounts roomCounts;
};

}  // namespace cardora::floor
