// The lobby's tournament list (GET /api/tournaments) built once and served
// to every request: the list every member gets alike is built under the
// manager's mutex on the first request after a change of the manager
// (TournamentManager::changes) and at least once a second while it is asked
// for (the live stacks, levels and clocks, and "nowMs", are at most that
// old), then handed out as the same bytes.
//
// The bytes are exactly what Views gives at the build's time: a member who
// is an entrant of none of the tournaments shown gets the shared list; an
// entrant's list is the shared one with its own tournaments' views given its
// part (ViewerPart), copied for it alone. A change shows at once: a
// registration, say, is saved before its reply goes, and the asking
// member's next list is built after it.
//
// Threads: any. One build at a time (buildMu_, taken before the manager's
// mutex); a request that finds the list current (no change since it was
// built, younger than maxAge) takes it without waiting, one that finds it
// only too old while a build runs takes the old one, and any other waits for
// the build that began after it arrived.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/time.h"
#include "tournament/manager.h"
#include "tournament/views.h"

namespace cardora::tournament {

class LobbyList {
 public:
  struct Options {
    // How long a list is served without a change of the manager.
    base::Duration maxAge = std::chrono::seconds(1);
  };
  explicit LobbyList(TournamentManager& manager) : LobbyList(manager, Options{}) {}
  LobbyList(TournamentManager& manager, Options options);
  LobbyList(const LobbyList&) = delete;
  LobbyList& operator=(const LobbyList&) = delete;

  // The reply's body, {"tournaments": [...]} as web::WriteJSON writes it
  // (escaped, one line, a line feed), as `viewer` (an account id) sees it:
  // Views(manager, viewer, id) at the build's time.
  std::shared_ptr<const std::string> Reply(std::string_view viewer, std::string_view id);

  // Lists built so far.
  uint64_t Builds() const { return builds_.load(); }

 private:
  // One tournament in memory as the build saw it.
  struct Item {
    std::string id;
    std::string text;                          // its view for nobody, as JSON text
    std::shared_ptr<const std::string> alone;  // the reply to ?id= for nobody
    nlohmann::ordered_json view;               // kept while some account is an entrant
    std::map<std::string, ViewerPart, std::less<>> viewers;
  };
  struct Built {
    uint64_t changes = 0;  // the manager's changes() under its mutex
    base::Time at;
    std::vector<Item> items;  // the listed ones first, in the list's order
    size_t listed = 0;
    std::map<std::string, size_t, std::less<>> byID;
    // The listed items each account is an entrant of, in the list's order.
    std::map<std::string, std::vector<size_t>, std::less<>> entrantOf;
    std::shared_ptr<const std::string> whole;  // the list for nobody
  };

  std::shared_ptr<const Built> Current();
  std::shared_ptr<const Built> Build();
  bool Fresh(const Built* b, uint64_t changes, base::Time now) const;
  // The list with `viewer`'s part in the listed items at `mine`.
  static std::shared_ptr<const std::string> ListFor(const Built& b, const std::vector<size_t>& mine,
                                                    std::string_view viewer);

  TournamentManager& manager_;
  const Options options_;
  std::mutex buildMu_;  // one build at a time; before the manager's mutex
  std::mutex mu_;       // a leaf: current_
  std::shared_ptr<const Built> current_;
  std::atomic<uint64_t> builds_{0};
};

}  // namespace cardora::tournament
