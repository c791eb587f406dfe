// The lobby's per-currency counts of open tables and of the distinct players
// seated at them (the lobby reply's "roomCounts").
#pragma once

#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <vector>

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

// Counts tables one at a time: a table is real when a real-money tournament
// lists it or its settings are real money; its seated names count once per
// currency.
class RoomTally {
 public:
  explicit RoomTally(const std::vector<std::string>& realTournamentTables)
      : realTournamentTables_(realTournamentTables.begin(), realTournamentTables.end()) {}
  // One table: its id, whether its settings are real money, and the names
  // seated at it.
  template <class Players>
  void add(const std::string& tableID, bool realMoney, const Players& seated) {
    const bool real = realTournamentTables_.contains(tableID) || realMoney;
    ++(real ? counts_.real : counts_.play).tables;
    auto& names = real ? realNames_ : playNames_;
    for (const auto& p : seated) names.insert(p.name);
  }
  RoomCounts counts() const {
    RoomCounts out = counts_;
    out.play.players = static_cast<int64_t>(playNames_.size());
    out.real.players = static_cast<int64_t>(realNames_.size());
    return out;
  }

 private:
  std::set<std::string, std::less<>> realTournamentTables_;
  RoomCounts counts_;
  std::set<std::string, std::less<>> playNames_, realNames_;
};

}  // namespace cardora::floor
