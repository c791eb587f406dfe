// What the spare-table rules know of the tables over one maintenance pass:
// the cash tables grouped by format, and each table's emptiness, decided at
// most once per pass. Used on the maintenance thread only (a call outside the
// pass makes one of its own); its groups are read and rebuilt under the
// manager's mu.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <unordered_map>
#include <vector>

#include "floor/table_manager.h"

namespace cardora::floor {

struct TableManager::SparePass {
  // The manager's generation the groups were built at.
  uint64_t generation = std::numeric_limits<uint64_t>::max();
  // Cash tables of one format each, in table order.
  std::vector<std::vector<TableEntryPtr>> groups;
  std::unordered_map<const TableEntry*, size_t> groupOf;
  std::unordered_multimap<size_t, size_t> groupsByHash;  // format hash -> group
  // emptySpare as decided in this pass.
  std::unordered_map<TableEntryPtr, bool> empty;
};

}  // namespace cardora::floor
