// The lobby's per-currency counts of open tables and of the distinct players
// seated at them (the lobby reply's "roomCounts").
#pragma once

#include <cstdint>

#include <nlohmann/json.hpp>

namespace cardora::floor {

struct RoomCount {
  int64_t tables = 0;
  int64_t players = 0;  // distinct seated names
  bool operator==(const RoomCount&) const = default;
};

struct RoomCounts {
  RoomCount play;
  RoomCount real;
  bool operator==(const RoomCounts&) const = default;
};

// {"play": {"tables": n, "players": m}, "real": {"tables": n, "players": m}}
nlohmann::ordered_json ToJSON(const RoomCounts& counts);

}  // namespace cardora::floor
