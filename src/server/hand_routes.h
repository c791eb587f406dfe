// The signed-in player's hands, one hand with its history as this player may
// see it, and the debug view of a table. None checks the method.
#pragma once

#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

#include "floor/table_manager.h"
#include "server/auth.h"
#include "server/table_ws.h"
#include "store/store.h"
#include "web/http_server.h"

namespace cardora::server {

inline constexpr std::string_view kHandsPath = "/api/hands";
inline constexpr std::string_view kHandPrefix = "/api/hands/";
inline constexpr std::string_view kViewPath = "/api/view";
inline constexpr int kHandsListed = 100;

// /api/hands: the last 100 hands the account played, newest first.
void HandleHands(Authn& auth, store::Store& store, const web::Request& req, web::Response& res);
// /api/hands/<id>: one hand the account played, with its history text and,
// last, the hand's "reveal" when its stored log ends with one.
void HandleHand(Authn& auth, store::Store& store, const web::Request& req, web::Response& res);
// /api/view?table=<id>: the account's view of the table as indented JSON;
// registered only with debug_view.
void HandleDebugView(Authn& auth, floor::TableManager& tables, const TableControls& controls, const web::Request& req,
                     web::Response& res);

// The seed parts of a stored engine log (its hand_ended record's Reveal) in
// the log's JSON form; nothing when the log is empty, does not decode or has
// not ended.
std::optional<nlohmann::ordered_json> StoredReveal(std::string_view events);

}  // namespace cardora::server
