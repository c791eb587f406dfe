// The table manager as the server core reaches it: the start-up log, the
// once-a-second pass, the orderly stop and the control socket.
//
// TableManager (table_manager.h) is the one implementation; the defaults here
// answer as a server without tables does, so the server's tests can stand in
// for the manager with a few overrides.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/time.h"

namespace cardora::floor {

// The notice every table shows once the stop has begun.
inline constexpr std::string_view kStoppingNotice =
    "The server is stopping. Running real-money tournaments will finish before shutdown. Other tables will "
    "finish current hands involving players. Bot-only hands will not delay shutdown. Unstarted real-money "
    "tournaments will be refunded.";

// What the lobby and the tables show while a stop is scheduled or running.
struct ShutdownView {
  int64_t atMs = 0;
  std::string notice;
};

// One row of the start-up listing.
struct TableRow {
  std::string id;
  std::string stakes;
  int seats = 0;
  int players = 0;
};

class Tables {
 public:
  virtual ~Tables() = default;

  virtual std::vector<TableRow> All() { return {}; }
  // Tables held, and the humans and bots seated over all of them.
  virtual int TableCount() { return 0; }
  virtual int Humans() { return 0; }
  virtual int Bots() { return 0; }
  // Tables with a hand that a person takes part in (`humanOnly`), or with any
  // hand running.
  virtual int BusyTables(bool /*humanOnly*/) { return 0; }
  // Running real-money tournaments, and registering ones a stop would refund.
  virtual std::pair<int, int> PendingRealTournaments() { return {0, 0}; }
  // The play-chip credits owed to members and not booked yet: their count
  // and their chips.
  virtual std::pair<int64_t, int64_t> PendingCredits() { return {0, 0}; }
  // The /seats listing: one object per table.
  virtual nlohmann::ordered_json Seats() { return nlohmann::ordered_json::array(); }

  // The once-a-second pass.
  virtual void Drain() {}
  // One step of the stop: drain cash tables, pause tournaments.
  virtual void ShutdownStep() {}
  // Every session shows the stop notice.
  virtual void AnnounceDraining(const ShutdownView&) {}
  // Every table shows a scheduled stop and posts its notice.
  virtual void AnnounceStop(base::Time /*at*/, const std::string& /*notice*/) {}
  // Repeats ShutdownStep until nothing holds the stop; `progress` gets each
  // changed progress line.
  virtual void WaitIdle(const std::function<void(const std::string&)>& /*progress*/) {}
  // Cancels every table session.
  virtual void Stop() {}
  // The last pass: pending histories written, seats saved.
  virtual void Shutdown() {}
  // A new login session clears the account's client-exit mark.
  virtual void ClearClientExit(const std::string& /*accountID*/) {}

  std::atomic<bool> forceBotDeals{false};
  int64_t unseatAfterSeconds = 0;
  int64_t ratholeOrbits = 0;
  bool debugView = false;
};

}  // namespace cardora::floor
