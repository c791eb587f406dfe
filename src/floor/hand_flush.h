// The stored form of a table's finished hands, as the manager's flush
// (TableManager::flush) builds it.
#pragma once

#include "base/error.h"
#include "base/time.h"
#include "floor/table_entry.h"
#include "history/record.h"
#include "store/hand_records.h"
#include "table/table.h"

namespace cardora::floor {

// The hand at the entry's table without its players: ids, number, game,
// button, the seats dealt in, the pot (the sum of the pots), the event log's
// JSON and the time of the flush. Fails only when the pots overflow.
base::Result<store::HandRecord> handRecordOf(const TableEntry& entry, const table::History& hand,
                                             base::Time settledAt);

// The table's display name, game and history stakes written into a hand's
// history record.
void nameHistoryTable(const TableEntry& entry, history::Record& record);

}  // namespace cardora::floor
