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
  auto rest = it->second.restUntil.find(tableID);
  if (rest == it->second.restUntil.end() || !(now < rest->second)) return base::Duration::zero();
  return rest->second - now;
}

void ReservationBook::open(std::string_view accountID, HeldSeat seat) {
  Account& a = accounts_[std::string(accountID)];
  if (a.held && a.held->table == seat.table && a.held->seat == seat.seat) seat.since = a.held->since;
  a.held = std::move(seat);
}

void ReservationBook::close(Account& a, base::Time at, bool seated) {
  const HeldSeat& h = *a.held;
  // A seat held from `since` until it ended rests as long again; it ended at
  // its deadline at the latest.
  const base::Time ended = std::min(at, h.deadline);
  if (!seated && h.since < ended) {
    base::Time& rest = a.restUntil[h.table];
    rest = std::max(rest, ended + (ended - h.since));
  }
  a.held.reset();
}

void ReservationBook::end(std::string_view accountID, base::Time at, bool seated) {
  auto it = accounts_.find(accountID);
  if (it == accounts_.end() || !it->second.held) return;
  close(it->second, at, seated);
  if (it->second.restUntil.empty()) accounts_.erase(it);
}

void ReservationBook::prune(base::Time now) {
  for (auto it = accounts_.begin(); it != accounts_.end();) {
    Account& a = it->second;
    if (a.held && !(now < a.held->deadline)) close(a, now, false);
    std::erase_if(a.restUntil, [&](const auto& kv) { return !(now < kv.second); });
    if (!a.held && a.restUntil.empty()) {
      it = accounts_.erase(it);
    } else {
      ++it;
    }
  }
}

}  // namespace cardora::floor
