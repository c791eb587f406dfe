/*
 * Keeps, per account, at most one held seat and, per table, the time counted or the rest owed.
 * Opening a seat carries recent counted time into its start. Ending it and pruning both go through
 * close, which turns the time held into a count or a rest. No clock is read here: callers pass the
 * time in.
 */
#include "floor/reservation_book.h"

#include <algorithm>

namespace cardora::floor {

const HeldSeat* ReservationBook::held(std::string_view accountID) const {
  auto it = accounts_.find(accountID);
  if (it == accounts_.end() || !it->second.held) return nullptr;
  return &*it->second.held;
}

base::Duration ReservationBook::resting(std::string_view accountID, std::string_view tableID, base::Time now) const {
  auto it = accounts_.find(accountID);
  if (it == accounts_.end()) return base::Duration::zero();
  auto use = it->second.tables.find(tableID);
  if (use == it->second.tables.end() || !(now < use->second.restUntil)) return base::Duration::zero();
  return use->second.restUntil - now;
}

void ReservationBook::open(std::string_view accountID, HeldSeat seat) {
  Account& a = accounts_[std::string(accountID)];
  if (a.held && a.held->table == seat.table && a.held->seat == seat.seat) {
    seat.since = a.held->since;
  } else {
    // Taken before since is moved back, so the window stays the offer's own length. With 4 s
    // counted, a seat held from 6 to 66 keeps a window of 60 while since becomes 2.
    a.window = seat.deadline - seat.since;
    if (auto use = a.tables.find(seat.table); use != a.tables.end() && seat.since < use->second.forgetAt) {
      seat.since = seat.since - use->second.held;  // the window counts on from what was held there
    }
  }
  a.held = std::move(seat);
}

// Needs a.held set; h refers into it, so the reset comes last.
void ReservationBook::close(Account& a, base::Time at, bool seated) {
  const HeldSeat& h = *a.held;
  // It ended at its deadline at the latest.
  const bool lapsed = !(at < h.deadline);
  const base::Time ended = lapsed ? h.deadline : at;
  TableUse& use = a.tables[h.table];
  if (seated) {
    use.held = base::Duration::zero();
    use.forgetAt = ended;
  } else if (const base::Duration held = ended - h.since; held > base::Duration::zero()) {
    if (lapsed || held >= a.window) {
      // Rests as long as it was held; a longer rest already running stays.
      use.restUntil = std::max(use.restUntil, ended + held);
      use.held = base::Duration::zero();
      use.forgetAt = ended;
    } else {
      // Replaces the old count rather than adding to it, as h.since already includes that time.
      use.held = held;
      use.forgetAt = ended + held;
    }
  }
  a.held.reset();
}

void ReservationBook::end(std::string_view accountID, base::Time at, bool seated) {
  auto it = accounts_.find(accountID);
  if (it == accounts_.end() || !it->second.held) return;
  close(it->second, at, seated);
  std::erase_if(it->second.tables, [&](const auto& kv) { return !(at < kv.second.forgetAt) && !(at < kv.second.restUntil); });
  // close has cleared the reservation, so an account without tables holds nothing more.
  if (it->second.tables.empty()) accounts_.erase(it);
}

void ReservationBook::prune(base::Time now) {
  for (auto it = accounts_.begin(); it != accounts_.end();) {
    Account& a = it->second;
    // Runs before the sweep, which then sees the new rest: held 50 to 110 and pruned at 120, the
    // table rests until 170.
    if (a.held && !(now < a.held->deadline)) close(a, now, false);
    std::erase_if(a.tables, [&](const auto& kv) { return !(now < kv.second.forgetAt) && !(now < kv.second.restUntil); });
    if (!a.held && a.tables.empty()) {
      it = accounts_.erase(it);
    } else {
      ++it;
    }
  }
}

}  // namespace cardora::floor
