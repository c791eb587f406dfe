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
// - The time an account holds a table's seats without buying in is counted
//   per table, up to the offer window. A reservation given up before its
//   deadline (declined, or ended by another) leaves what it held counted
//   and no rest, so a player who closes the dialog and picks another seat
//   there is not held up. A reservation that lapses, or that brings what
//   the account held there to the whole window, makes that table rest for
//   that account for as long as it was held: the account holds no seat
//   there again until then. Asking again after a lapse thus never renews a
//   seat, giving a seat up just before its deadline and asking again does
//   not either, and an account holds a table's seat for at most half of
//   any long stretch of time. What was counted is forgotten once as long
//   again has passed without a hold there.
//
// The book only records; the table manager ends the sessions' offers and
// keeps the book under arrivalMu (not thread-safe itself). It holds at most
// one reservation per account and one rest per account and table, each
// shorter than twice the longest offer window (a lapse counts what was
// given up there before it); prune drops what has run out.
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
  base::Time since;    // when the account first held it, less what it held there before (below)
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
  // The account now holds `seat` from seat.since until seat.deadline (the
  // caller ended any other first). The same table and seat again keep the
  // first `since`; a new seat at a table the account held seats at lately
  // counts on from what it held there.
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
  // What an account held at one table without buying in.
  struct TableUse {
    base::Duration held{};  // counted toward the window, while no rest runs
    base::Time forgetAt;    // when `held` is forgotten
    base::Time restUntil;   // the end of the table's rest; none when not after now
  };
  struct Account {
    std::optional<HeldSeat> held;
    base::Duration window{};  // the held reservation's offer window
    std::map<std::string, TableUse, std::less<>> tables;  // table id -> its use
  };
  // Drops the account's reservation, ended at `at`: counts what it held at
  // its table, and starts the table's rest as the rules above say.
  static void close(Account& a, base::Time at, bool seated);
  std::map<std::string, Account, std::less<>> accounts_;
};

}  // namespace cardora::floor
