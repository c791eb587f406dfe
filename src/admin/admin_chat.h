// "/api/admin/chat": the administrator reads and writes the club chat room
// as "admin:" + the admin's address, shown as "Administrator", with the
// room's administrator flag on every message.
//
// GET, query "epoch" (at most 64 bytes) and "after" (empty or absent is 0,
// else 1 to 20 digits within 64 bits; otherwise 400 "Invalid chat
// cursor."): the room's page (its refusal is 400 with its text), the
// administrator marked present, then 200 {"epoch", "messages", "next",
// "hasMore", "users"}.
// POST {"text"}: the room's body reader (400 "Invalid chat message."), the
// chat text check (400 with its text), the room's rate limit (429 with its
// text), then 200 {"ok": true}.
//
// No chat token and no admin write gate: the admin router's same-origin and
// session rules protect the route; the room's own rate limit applies.
#pragma once

#include <string>
#include <string_view>

#include "admin/wallet_sign_in.h"
#include "base/time.h"
#include "floor/club_chat.h"
#include "web/http_server.h"

namespace cardora::admin {

inline constexpr std::string_view kAdminChatPath = "/api/admin/chat";
inline constexpr std::string_view kAdminChatName = "Administrator";

// The room's sender and viewer key of the administrator.
std::string AdminChatKey(std::string_view address);

void HandleAdminChat(floor::ClubChatRoom& room, const base::Clock& clock, const web::Request& req,
                     web::Response& res, const AdminProof& admin);

}  // namespace cardora::admin
