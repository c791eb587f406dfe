// A signed-in player's preferences and notes: GET or POST
// /api/betting-options (the run-it-twice and entry-blind defaults, the
// latter applied at once at every cash seat), /api/buyin-options (the
// default buy-in and the automatic top-up rule) and /api/player-notes
// (private notes with a colour tag on members and bots). Every reply is
// no-store.
#pragma once

#include <string_view>

#include "server/table_control_routes.h"

namespace cardora::server {

inline constexpr std::string_view kBettingOptionsPath = "/api/betting-options";
inline constexpr std::string_view kBuyInOptionsPath = "/api/buyin-options";
inline constexpr std::string_view kPlayerNotesPath = "/api/player-notes";
// A note's body is read no further than this.
inline constexpr size_t kPlayerNoteBodyLimit = 8192;

// POST {"runItTwiceDefault"?, "autoPostBlindsDefault"?}; both methods:
// 200 {"accountId", "runItTwiceDefault", "autoPostBlindsDefault"}.
void HandleBettingOptions(PlayerControlRoutes& routes, const web::Request& req, web::Response& res);
// POST {"defaultBB", "autoTopUp", "belowBB", "targetBB"}; both methods:
// 200 {"accountId", "settings": {...}}.
void HandleBuyInOptions(PlayerControlRoutes& routes, const web::Request& req, web::Response& res);
// GET: 200 {"notes": [...]} ordered by player id; POST {"playerId", "text",
// "color"}: 200 {"note"} as saved (an empty text and colour delete it).
void HandlePlayerNotes(PlayerControlRoutes& routes, const web::Request& req, web::Response& res);

}  // namespace cardora::server
