// The records and fixed errors of the player's table controls: the
// all-table sit-out, the close of one table's window, Get Chips, the blind
// default at every seat and the check of a noted player (table_controls.cpp,
// declared with the table manager).
#pragma once

#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

#include "base/error.h"
#include "harness/view.h"

namespace cardora::floor {

inline const base::Error kSitOutNeedsSeat = base::Error::Fixed("take a seat before changing all-table sit-out");
inline const base::Error kTableClosePrepare = base::Error::Fixed("could not prepare the seat to close");
inline const base::Error kTableCloseRelease = base::Error::Fixed("could not release the seat");
inline const base::Error kChipsNoTable = base::Error::Fixed("no such table");
inline const base::Error kChipsNotSeated = base::Error::Fixed("you are not seated at this table");
inline const base::Error kChipsCashSeatOnly = base::Error::Fixed("chips can only be added to your cash-game seat");
inline const base::Error kChipsStopping = base::Error::Fixed("the server is stopping; chips cannot be added");
inline const base::Error kChipsBalance = base::Error::Fixed("could not read your balance");
inline const base::Error kChipsRequestRead = base::Error::Fixed("could not read your chip request");

// A Get Chips request: the client's request id (a lower-case UUID, checked
// by the caller) and the chips or cents to add.
struct ChipRequest {
  std::string id;
  int64_t amount = 0;
};

// The Get Chips dialog's state after a read or a request. JSON: realMoney,
// table, tableName, balance, topUp {stack, minimum, maximum, pending},
// queued.
struct TableChips {
  bool realMoney = false;
  std::string table;
  std::string tableName;
  int64_t balance = 0;  // USDC cents available, or play chips
  harness::TopUpInfo topUp;
  bool queued = false;  // the chips wait for the hand in play to end
};
nlohmann::ordered_json ToJSON(const TableChips& chips);

// The ledger reference of a Get Chips charge.
std::string ManualTopUpRef(std::string_view tableID, std::string_view accountID, std::string_view requestID);

}  // namespace cardora::floor
