// One buy-in dialog per account: the seat each account holds through a
// reservation, and the rest a table owes an account whose reservation there
// ended without a buy-in.
//
// Rules:
// - A reservation is a seat held for an account that asked for it: by
//   reserving (POST /api/reserve), or by joining a waiting list that offered
//   a free seat at once. An account holds at most one at a time, across
//   every table: opening another, or taking a seat anywhere, ends it. Seats
//   the waiting list offers later, as seats free up, are not counted.
// - A reservation that ends without its account sitting at its table (it
//   lapsed, was given up or was ended by another) makes that table rest for
//   that account for as long as the seat was held: the account holds no seat
//   there again until then. Asking again at once after a lapse thus never
//   renews a seat, and an account holds a table's seat for at most half of
//   any stretch of time.
//
// The book only records; the table manager ends the sessions' offers and
// keeps the book under arrivalMu (not thread-safe itself). It holds at most
// one reservation per account and one rest per account and table, each
// shorter than the longest offer window; prune drops what has run out.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "base/time.h"

namespace cardora::floor {

// A seat an account holds for its buy-in dialog.
struct HeldSeat {
  std::string table;   // the table's id
  std::string name;    // the player's name, under which the session holds the seat
  int64_t seat = 0;
  base::Time since;    // when the account first held it
  base::Time deadline; // the offer's deadline
  bool operator==(const HeldSeat&) const = default;
};

class ReservationBook {
 public:
  // The account's reservation, or nullptr.
  const HeldSeat* held(std::string_view accountID) const;
  // How long the table still rests for the account at `now`; zero when it
  // does not.
  base::Duration resting(std::string_view accountID, std::string_view tableID, base::Time now) const;
  // The account now holds `seat` (the caller ended any other first). The
  // same table and seat again keep the first `since`.
  void open(std::string_view accountID, HeldSeat seat);
  // The account's reservation ended at `at` (not after its deadline): with
  // seated, because the account sat at its table, so no rest follows.
  void end(std::string_view accountID, base::Time at, bool seated);
  // Ends the reservations whose deadline passed and forgets the rests run
  // out by `now`.
  void prune(base::Time now);
  // Accounts the book holds anything for.
  size_t size() const { return accounts_.size(); }

 private:
  struct Account {
    std::optional<HeldSeat> held;
    std::map<std::string, base::Time, std::less<>> restUntil;  // table id -> end of its rest
  };
  // Drops the account's reservation, ended at `at`, and starts its table's
  // rest unless the account sat there.
  static void close(Account& a, base::Time at, bool seated);
  std::map<std::string, Account, std::less<>> accounts_;
};

}  // namespace cardora::floor
