// The players' sit-out choices and the desktop client's exit.
//
// Each choice is stored in the table's seat and cancels what would bring the
// player back on its own (a pending resume after an automatic top-up, an open
// rebuy offer). A client exit is re-applied at every step for as long as the
// same player holds the seat, so nothing puts an exiting player back in play.
#include <fmt/format.h>

#include "harness/session.h"

namespace cardora::harness {

base::Result<void> Session::sitOutSeatCheck(int64_t seat) const {
  const table::Seat* s = tbl_.SeatRef(seat);
  if (!s) return base::Fail(table::ErrNoSuchSeat);
  if (!s->Occupied()) return base::Fail(table::ErrSeatEmpty);
  return {};
}

bool Session::clientExiting(int64_t seat) const {
  auto it = clientExits_.find(seat);
  if (it == clientExits_.end()) return false;
  const table::Seat* s = tbl_.SeatRef(seat);
  return s && s->Occupied() && s->AccountID == it->second;
}

base::Result<void> Session::SetSitOutNextBigBlind(int64_t seat, bool on) {
  std::lock_guard lock(mu_);
  if (err_) return base::Fail(*err_);
  if (auto r = sitOutSeatCheck(seat); !r) return r;
  if (auto r = tbl_.SetSitOutNextBigBlind(seat, on); !r) return r;
  if (on) resumeTopUp_.erase(seat);
  publish();
  return {};
}

base::Result<void> Session::SetAllSitOutMode(int64_t seat, bool afterHand, bool nextBigBlind) {
  std::lock_guard lock(mu_);
  if (err_) return base::Fail(*err_);
  if (auto r = sitOutSeatCheck(seat); !r) return r;
  // 1. The flag stays even when queueing below fails.
  if (auto r = tbl_.SetAllSitOutNextBigBlind(seat, nextBigBlind); !r) return r;
  // 2.
  if (auto r = tbl_.QueueAllSitOut(seat, afterHand); !r) return r;
  // 3.
  if (afterHand) {
    resumeTopUp_.erase(seat);
    if (auto it = busts_.find(seat); it != busts_.end()) {
      it->second.closed = true;
      it->second.until = base::Time();
    }
  }
  // 4.
  if (nextBigBlind) resumeTopUp_.erase(seat);
  publish();
  return {};
}

base::Result<void> Session::RequestClientExit(int64_t seat) {
  std::lock_guard lock(mu_);
  if (err_) return base::Fail(*err_);
  const table::Seat* s = tbl_.SeatRef(seat);
  if (!s) return base::Fail(base::Detail(table::ErrNoSuchSeat, fmt::format("{}", seat)));
  if (auto r = tbl_.SitOut(seat); !r) return r;
  clientExits_[seat] = s->AccountID;
  resumeTopUp_.erase(seat);
  busts_.erase(seat);
  publish();
  return {};
}

bool Session::applyClientExits() {
  for (auto it = clientExits_.begin(); it != clientExits_.end();) {
    const table::Seat* s = tbl_.SeatRef(it->first);
    if (!s || !s->Occupied() || s->AccountID != it->second) {
      it = clientExits_.erase(it);
      continue;
    }
    (void)tbl_.SitOut(it->first);
    ++it;
  }
  return false;
}

}  // namespace cardora::harness
