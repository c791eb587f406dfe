// The records of seating that the manager hands to the HTTP layer, and the
// account reads seating makes of the store.
//
// JSON forms:
// - SeatRef: "table", "seat", "name" (left out when empty), "tournament"
//   (left out when false), "tournamentId" (left out when empty);
// - WaitRef: "table", "position"; OfferRef: "table", "seat", "deadlineMs";
// - BuyInRange: "min", "max", "default", "bb";
// - ReservationState: "realMoney", "table", "tableName", "nowMs", "offer"
//   (or null), "position", "seated" (or null), "buyIn", "buyInError" (left
//   out when empty), "balance", in that order.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "account/account.h"
#include "base/error.h"
#include "harness/session.h"
#include "store/play_chip_records.h"

namespace cardora::store {
class Store;
}

namespace cardora::floor {

// A seat the account holds.
struct SeatRef {
  std::string table;
  int64_t seat = 0;
  std::string name;
  bool tournament = false;
  std::string tournamentID;
  bool operator==(const SeatRef&) const = default;
};
nlohmann::ordered_json ToJSON(const SeatRef& r);

// A place on a table's waiting list, counted from 1.
struct WaitRef {
  std::string table;
  int64_t position = 0;
  bool operator==(const WaitRef&) const = default;
};
nlohmann::ordered_json ToJSON(const WaitRef& r);

// A seat offer held for the account.
struct OfferRef {
  std::string table;
  int64_t seat = 0;
  int64_t deadlineMs = 0;
  bool operator==(const OfferRef&) const = default;
};
nlohmann::ordered_json ToJSON(const OfferRef& r);

// What the account may bring to a cash table: chips at play money, US cents
// at real money.
struct BuyInRange {
  int64_t min = 0;
  int64_t max = 0;
  int64_t def = 0;
  int64_t bb = 0;
  bool operator==(const BuyInRange&) const = default;
};
nlohmann::ordered_json ToJSON(const BuyInRange& r);

// A buy-in range and, when the account cannot buy in now, why; the range then
// holds only the minimum and maximum (or nothing, when the balance could not
// be read).
struct BuyInQuote {
  BuyInRange range;
  std::optional<base::Error> error;
};

// The buy-in dialog's state of one account at one cash table.
struct ReservationState {
  bool realMoney = false;
  std::string table;
  std::string tableName;
  int64_t nowMs = 0;
  std::optional<harness::SeatOfferView> offer;
  int64_t position = 0;
  std::optional<SeatRef> seated;  // table and seat only
  BuyInRange buyIn;
  std::string buyInError;
  int64_t balance = 0;
};
nlohmann::ordered_json ToJSON(const ReservationState& s);

// The store's account reads that seating makes; narrow so that tests and
// benchmarks can replace or fail them.
class AccountReads {
 public:
  virtual ~AccountReads() = default;
  virtual base::Result<account::Account> AccountByID(std::string_view id) = 0;
  virtual base::Result<store::BuyInPreferences> BuyInPreferences(std::string_view accountID) = 0;
  virtual base::Result<bool> AutoPostEntry(std::string_view accountID) = 0;
  virtual base::Result<bool> RunItTwice(std::string_view accountID, std::string_view tableID) = 0;
};

// The reads over the store; store outlives them.
std::unique_ptr<AccountReads> storeAccountReads(store::Store& store);

// The most places an account may hold: seats at any table plus sit-and-go
// reservations.
inline constexpr int64_t kSeatLimit = 32;

// Fixed refusals, recognisable when wrapped.
inline const base::Error kClosingChooseAnother =
    base::Error::Fixed("this table is closing to new seats; choose another table");
inline const base::Error kCouldNotReadBalance = base::Error::Fixed("could not read your balance");
// The cause of "your last seat reservation at this table ended without a
// buy-in; you can hold a seat here again in %d second(s)".
inline const base::Error kReservationResting =
    base::Error::Fixed("your last seat reservation at this table ended without a buy-in");

}  // namespace cardora::floor
