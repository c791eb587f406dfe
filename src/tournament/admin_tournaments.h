// The administrator's tournament work that runs under the manager's mutex:
// the second half of creating a one-off multi-table tournament (the replay
// of a request key, the start window, the cap on registering custom
// tournaments, the club-funds cover of a real-money guarantee, the settings
// and the save), one tournament's detail, and the operations pause, unpause,
// deal and cancel. The admin routes check the request first and write the
// reply these functions build, after the mutex is released.
//
// Each function takes the manager's mutex itself for the whole call.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/time.h"
#include "config/config.h"
#include "tournament/manager.h"

namespace cardora::tournament {

// A reply: status and JSON body ({"error": ...} for refusals).
struct AdminTournamentReply {
  int status = 200;
  nlohmann::ordered_json body;
};

// A creation request whose fields have passed the route's checks: the
// trimmed name, amounts in the tournament's currency units, and the live
// [sng] settings for the game with the request's seats, late registration
// and validated purchases applied.
struct AdminTournamentDraft {
  std::string Actor;       // the administrator's lower-case address
  std::string RequestKey;  // 64 hexadecimal characters
  std::string Name;
  std::string Game;
  std::string Speed;  // "normal", "turbo" or "hyper"
  int64_t Buyin = 0;
  int64_t Guarantee = 0;  // 0: none
  bool RealMoney = false;
  bool ConfirmUnderfunded = false;
  int64_t SeatsPerTable = 6;
  std::optional<int64_t> LateRegMinutes;  // when the request gave one
  int64_t StartingBB = 0;
  int64_t MinPlayers = 0;
  base::Time StartsAt;
  std::string Treasury;  // the configured treasury address, lower case
  config::SNGSettings Settings;
};

// "manual-" + the first 16 bytes of SHA-256(actor + ":" + key) in
// lower-case hex.
std::string AdminTournamentID(std::string_view actor, std::string_view requestKey);

// Creation from the manager's mutex on: "server is stopping" when the
// manager or the server (stopping) is stopping; the replay of an existing id
// (200 {id, number} or 409); the start window; at most 256 registering
// custom tournaments; the club funds' cover; the level duration and starting
// stack; the save. 201 {id, number} on success.
AdminTournamentReply createAdminTournament(TournamentManager& manager, const AdminTournamentDraft& draft,
                                           const std::function<bool()>& stopping);

// The detail of one tournament: the one in memory, else the stored one.
// {tournament, paused, settled, equity, quote[, remainingPool]}.
AdminTournamentReply adminTournamentDetail(TournamentManager& manager, std::string_view id);

// An operation ("pause", "unpause", "deal" or "cancel") under key by actor:
// a repeat of a recorded one is 200 at once; other refusals 404/409 with
// their sentence; 200 {"ok": true}.
AdminTournamentReply adminTournamentOperation(TournamentManager& manager, std::string_view actor,
                                              std::string_view id, std::string_view action,
                                              std::string_view requestKey, std::string_view quote);

}  // namespace cardora::tournament
