// The club chat, hand-history and replay routes of the public listener.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/time.h"
#include "floor/club_chat.h"
#include "server/auth.h"
#include "web/http_server.h"

namespace cardora::server {

// The path of the club chat and the deadline of its body and reply.
inline constexpr std::string_view kClubChatPath = "/api/club-chat";
inline constexpr std::chrono::seconds kClubChatDeadline{5};

// The request's own origin: "https://" + Host when the request came over
// HTTPS (directly or through a trusted proxy), else "http://" + Host.
std::string AdminOrigin(const location::Checker* checker, const web::Request& req);

// A cursor query value: empty is 0; otherwise at most 20 decimal digits
// whose value fits 64 bits. Anything else (a sign, a point) is nullopt.
std::optional<int64_t> ParseQueryCursor(std::string_view text);

// GET pages the room, POST posts into it.
void HandleClubChat(Authn& auth, floor::ClubChatRoom& room, const base::Clock& clock, const web::Request& req,
                    web::Response& res);
// GET: the account's text hand histories, 100 at a time.
void HandleHandHistories(Authn& auth, store::Store& store, const web::Request& req, web::Response& res);
// GET: the hands of a table the account played or watched, or one replay.
void HandleReplays(Authn& auth, store::Store& store, const web::Request& req, web::Response& res);

}  // namespace cardora::server
