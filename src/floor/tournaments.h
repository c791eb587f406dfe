// The tournament manager as the table manager reaches it. The table manager
// knows no tournament code: start-up sets the manager it holds, and until then
// it holds NoTournaments, which has none.
//
// Lock order: the tournament manager's mutex comes before every lock of the
// table manager, so the table manager calls these only while it holds none of
// its own locks.
#pragma once

#include <utility>

namespace cardora::floor {

class Tournaments {
 public:
  virtual ~Tournaments() = default;

  // The tournament manager's share of the once-a-second pass; run after the
  // table manager's pass has released arrivalMu.
  virtual void Pass() {}
  // Running real-money tournaments, and registering ones a stop would refund.
  virtual std::pair<int, int> PendingRealTournaments() { return {0, 0}; }
};

// No tournament manager: every call does nothing.
class NoTournaments final : public Tournaments {};

}  // namespace cardora::floor
