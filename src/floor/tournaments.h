// The tournament manager as the table manager reaches it. The table manager
// knows no tournament code: start-up sets the manager it holds, and until then
// it holds NoTournaments, which has none.
//
// Lock order: the tournament manager's mutex comes before every lock of the
// table manager, so the table manager calls these only while it holds none of
// its own locks.
#pragma once

#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace cardora::floor {

// What a stop step learns under the tournament manager's mutex.
struct StopHold {
  int running = 0;    // real-money tournaments still running
  int unstarted = 0;  // unstarted real-money events still to refund
  // Table ids of the running real-money tournaments: they keep dealing.
  std::vector<std::string> keepDealing;
};

class Tournaments {
 public:
  virtual ~Tournaments() = default;

  // The tournament manager's share of the once-a-second pass; run after the
  // table manager's pass has released arrivalMu.
  virtual void Pass() {}
  // Running real-money tournaments, and registering ones a stop would refund.
  virtual std::pair<int, int> PendingRealTournaments() { return {0, 0}; }
  // One step of the stop: under the manager's mutex, sets its stopping flag
  // and runs f with what still holds the stop; the mutex is released after f
  // returns. Without a manager f runs with nothing held.
  virtual void WhileStopping(const std::function<void(const StopHold&)>& f) { f(StopHold{}); }
  // Sets the stopping flag under the manager's mutex and releases it.
  virtual void SetStopping() {}
  // The table ids of the real-money tournaments (each one's single table and
  // every table of its list), read under the manager's mutex and released.
  virtual std::vector<std::string> RealTournamentTables() { return {}; }
};

// No tournament manager: every call does nothing.
class NoTournaments final : public Tournaments {};

}  // namespace cardora::floor
