/*
 * Serves club chat with one handler: GET returns a page of messages with the viewer's token and
 * presence figures, POST sends one message. Both need a signed-in account and share the cursor
 * checks. The token handed out by a GET is what a later POST must send back in its body, so a
 * client reads before it writes.
 */
#include "account/password.h"
#include "chat/chat.h"
#include "server/player_routes.h"
#include "web/json_io.h"
#include "web/origin.h"
#include "web/query.h"

namespace cardora::server {

void HandleClubChat(Authn& auth, floor::ClubChatRoom& room, const base::Clock& clock, const web::Request& req,
                    web::Response& res) {
  // The body's deadline is the listener's (set for this path); the reply's is here.
  res.writeTimeout = kClubChatDeadline;
  res.Set("Cache-Control", "no-store");
  const bool post = req.method == "POST";
  if (!post && req.method != "GET") {
    res.Set("Allow", "GET, POST");
    return web::WriteError(res, 405, "use GET or POST");
  }
  auto account = auth.Account(req);
  if (!account) return web::WriteError(res, 401, "Sign in to the main lobby to use club chat.");
  std::string text;
  if (post) {
    // An Origin that names a site must equal the origin this request was made to, whose scheme is
    // worked out with the location settings.
    std::string_view origin = req.Header("Origin");
    if ((!origin.empty() && origin != "null" && origin != web::RequestOrigin(req, location::IsHTTPS(auth.location, LocationRequest(req)))) || !web::RequireJSON(req)) {
      return web::WriteError(res, 403, "same-origin JSON required");
    }
    auto body = floor::ReadChatJSON(req.body);
    if (!body) return web::WriteError(res, 400, floor::kClubChatBadMessage);
    const std::string expected = room.CSRFToken(req.Cookie(kSessionCookie).value_or(""));
    auto bytes = [](const std::string& s) {
      return std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(s.data()), s.size());
    };
    // A constant-time comparison keeps the reply's timing from telling how much of a guessed token
    // matched.
    if (!account::ConstantTimeEqual(bytes(body->CSRFToken), bytes(expected))) {
      return web::WriteError(res, 403, "Refresh club chat and try again.");
    }
    auto checked = chat::Text(body->Text);
    if (!checked) return web::WriteError(res, 400, checked.error().message());
    text = std::move(*checked);
  }
  const std::string epoch = web::QueryValue(req.rawQuery, "epoch");
  auto after = web::QueryCursor(web::QueryValue(req.rawQuery, "after"));
  // Runs for POST too, so a bad cursor is refused before SendAs and a request that answers 400
  // here has not posted its message.
  if (epoch.size() > 64 || !after) return web::WriteError(res, 400, floor::kClubChatBadCursor);
  const base::Time now = clock.Now();
  if (post) {
    if (auto sent = room.SendAs(account->ID, account->Name, text, now, false); !sent) {
      return web::WriteError(res, 429, sent.error().message());
    }
    return web::WriteJSON(res, 200, nlohmann::ordered_json{{"ok", true}});
  }
  auto page = room.Page(epoch, *after);
  if (!page) return web::WriteError(res, 400, page.error().message());
  page->CSRFToken = room.CSRFToken(req.Cookie(kSessionCookie).value_or(""));
  // Visit precedes Participants so that this viewer's visit is noted before the list is taken.
  page->InChat = room.Visit(account->ID, now, account->Name);
  page->Users = room.Participants(now);
  page->OnlineUsers = static_cast<int64_t>(auth.presence().OnlineCount());
  web::WriteJSONText(res, 200, floor::PageJSON(*page));
}

}  // namespace cardora::server
