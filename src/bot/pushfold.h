// The push-or-fold table for short stacks at no-ante sit-and-go tables paying
// 60/40: for 2..6 players, every combination of stacks projected onto a grid
// of six sizes and every open-shove, call or overcall branch, the number of
// starting-hand classes (strongest first) that take the all-in action.
#pragma once

#include <array>
#include <optional>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "bot/records.h"

namespace cardora::bot {

inline constexpr std::array<double, 6> kPushFoldGrid = {2, 5, 8, 12, 15, 20};

struct PushFoldTable {
  int64_t SchemaVersion = 0;
  std::string SourceSHA256;
  std::vector<std::string> HandOrder;
  std::vector<uint8_t> Policies;
  struct Meta {
    std::string Game;
    std::vector<double> Payouts;
    std::vector<double> StackGridBB;
    int64_t ConfigurationCount = 0;
    int64_t MaxCallers = 0;
  } Metadata;
  std::array<int16_t, 169> order{};     // class index -> place in HandOrder
  std::array<int64_t, 7> offsets{};     // by player count
  std::array<int64_t, 7> widths{};      // branches by player count

  // The range width of a branch: shover and caller -1 when absent.
  // A branch outside the layout aborts ("invalid ICM action branch").
  int rangeWidth(std::span<const int> grid, int actor, int shover, int caller) const;
};

// Branches per player count and the first entry of each block.
int64_t pushFoldWidth(int n);
int64_t pushFoldOffset(int n);

// Gunzips, parses and checks a table; the error text is the loader's message.
base::Result<PushFoldTable> parsePushFoldTable(std::string_view gzipped);
// Parses and checks a table from its JSON text.
base::Result<PushFoldTable> parsePushFoldJSON(std::string_view json);
// The built-in table (loaded on first use; bad data aborts); nullptr when the
// program ships none.
const PushFoldTable* pushFoldTable();
std::string_view builtInPushFoldGzip();

// Grid indexes of stacks (in acting order) for a big blind.
std::vector<int> projectPushFoldStacks(std::span<const double> stacks, double bigBlind);

// PushFold6040 against a given table.
std::optional<hand::Action> pushFoldWith(const PushFoldTable& table, const PushFoldSituation& s);

}  // namespace cardora::bot
