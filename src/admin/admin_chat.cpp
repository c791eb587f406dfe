/*
 * Serves the administrator's side of the club chat: reads return a page of messages with the
 * people present, and posts add a message under the administrator's name. The room holds all the
 * state; these functions check the input and turn the room's refusals into HTTP statuses.
 * AdminProof is taken as already established.
 */
#include "admin/admin_chat.h"

#include <nlohmann/json.hpp>

#include "chat/chat.h"
#include "web/json_io.h"
#include "web/query.h"

namespace cardora::admin {

namespace {

constexpr size_t kAdminChatMaxEpoch = 64;

void ServeAdminChatPage(floor::ClubChatRoom& room, const base::Clock& clock, const web::Request& req,
                        web::Response& res, const AdminProof& admin) {
  const std::string epoch = web::QueryValue(req.rawQuery, "epoch");
  const auto after = web::QueryCursor(web::QueryValue(req.rawQuery, "after"));
  if (epoch.size() > kAdminChatMaxEpoch || !after) return web::WriteError(res, 400, floor::kClubChatBadCursor);
  auto page = room.Page(epoch, *after);
  if (!page) return web::WriteError(res, 400, page.error().message());
  // One time serves both calls below. The visit is recorded before the participants are listed, so
  // the administrator appears in this very answer, and after Page has succeeded, so a refused
  // cursor leaves no presence.
  const base::Time now = clock.Now();
  room.Visit(AdminChatKey(admin.Address), now, std::string(kAdminChatName));
  page->Users = room.Participants(now);
  web::WriteJSONText(res, 200, floor::AdminPageJSON(*page));
}

void PostAdminChat(floor::ClubChatRoom& room, const base::Clock& clock, const web::Request& req,
                   web::Response& res, const AdminProof& admin) {
  // The administrator's body is {"text"} alone: the players' token has no
  // place in it.
  auto body = floor::ReadChatJSON(req.body);
  // A body that carries a non-empty token is refused rather than having the token ignored.
  if (!body || !body->CSRFToken.empty()) return web::WriteError(res, 400, floor::kClubChatBadMessage);
  auto text = chat::Text(body->Text);
  if (!text) return web::WriteError(res, 400, text.error().message());
  // Sends the text returned by chat::Text, not the raw body. The final true sets the
  // administrator's flag.
  if (auto sent = room.SendAs(AdminChatKey(admin.Address), kAdminChatName, *text, clock.Now(), true); !sent) {
    return web::WriteError(res, 429, sent.error().message());
  }
  web::WriteJSON(res, 200, nlohmann::ordered_json{{"ok", true}});
}

}  // namespace

// Visits and messages both use this key, so the room sees one participant.
std::string AdminChatKey(std::string_view address) {
  std::string key = "admin:";
  key += address;
  return key;
}

void HandleAdminChat(floor::ClubChatRoom& room, const base::Clock& clock, const web::Request& req,
                     web::Response& res, const AdminProof& admin) {
  if (req.method == "GET") return ServeAdminChatPage(room, clock, req, res, admin);
  if (req.method == "POST") return PostAdminChat(room, clock, req, res, admin);
  web::WriteError(res, 405, "use GET or POST");
}

}  // namespace cardora::admin
