/*
 * Lets a signed-in player read and change betting defaults, buy-in settings and notes on other
 * players. In the two settings handlers a POST saves and then runs on into the read that also
 * answers GET, so the reply shows what the store now holds. Notes part ways instead: GET returns
 * the list, and POST answers with the one note it saved. Each handler settles the account before
 * it looks at a body.
 */
#include "server/preference_routes.h"

#include <string>

#include "base/json_integer.h"
#include "web/json_io.h"

namespace cardora::server {
namespace {

// On false the 405 has already been written, so the caller must return without touching the
// response again.
bool preferenceMethod(const web::Request& req, web::Response& res) {
  if (req.method == "GET" || req.method == "POST") return true;
  res.Set("Allow", "GET, POST");
  web::WriteError(res, 405, "use GET or POST");
  return false;
}

// CR LF, then every remaining CR, becomes LF.
std::string noteLineFeeds(std::string_view text) {
  // "a", CR, LF, "b", CR, "c" becomes "a", LF, "b", LF, "c". The result is never longer than the
  // input, so one reserve is enough.
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\r') {
      out += text[i];
      continue;
    }
    out += '\n';
    // Steps over the LF of a pair, which would otherwise come out as a second line feed. The
    // bounds test goes first because a CR may be the last character.
    if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
  }
  return out;
}

}  // namespace

void HandleBettingOptions(PlayerControlRoutes& routes, const web::Request& req, web::Response& res) {
  // 1.
  if (!preferenceMethod(req, res)) return;
  auto account = routes.auth.Account(req);
  if (!account) return web::WriteError(res, 401, "sign in to change betting options");
  // 2.
  if (req.method == "POST") {
    if (!web::RequireJSON(req)) return web::WriteError(res, 415, "send a JSON body");
    nlohmann::json twice;
    nlohmann::json autoPost;
    // Either default may be left out, but not both. A value that is still null means "leave as it
    // is"; anything else has to be a boolean.
    if (!web::ReadJSON(req, res, {{"runItTwiceDefault", &twice}, {"autoPostBlindsDefault", &autoPost}}) ||
        (twice.is_null() && autoPost.is_null()) || !(twice.is_null() || twice.is_boolean()) ||
        !(autoPost.is_null() || autoPost.is_boolean())) {
      return web::WriteError(res, 400, "choose a betting default");
    }
    if (twice.is_boolean()) {
      if (!routes.store.SetRunItTwiceDefault(account->ID, twice.get<bool>())) {
        return web::WriteError(res, 500, "could not save betting options");
      }
    }
    if (autoPost.is_boolean()) {
      if (!routes.store.SetAutoPostEntry(account->ID, autoPost.get<bool>())) {
        return web::WriteError(res, 500, "could not save betting options");
      }
      // Runs after the save succeeded, so the tables are not told of a default the store refused.
      routes.tables.applyEntryPostingDefault(account->ID, autoPost.get<bool>());
    }
  }
  // 3.
  auto twice = routes.store.RunItTwiceDefault(account->ID);
  // Both defaults are read even when the POST named just one, so the reply carries the full pair.
  auto autoPost = routes.store.AutoPostEntry(account->ID);
  if (!twice || !autoPost) return web::WriteError(res, 500, "could not read betting options");
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["accountId"] = account->ID;
  out["runItTwiceDefault"] = *twice;
  out["autoPostBlindsDefault"] = *autoPost;
  web::WriteJSON(res, 200, out);
}

void HandleBuyInOptions(PlayerControlRoutes& routes, const web::Request& req, web::Response& res) {
  // 1.
  if (!preferenceMethod(req, res)) return;
  auto account = routes.auth.Account(req);
  if (!account) return web::WriteError(res, 401, "sign in to change buy-in options");
  // 2.
  if (req.method == "POST") {
    if (!web::RequireJSON(req)) return web::WriteError(res, 415, "send a JSON body");
    nlohmann::json defaultBB;
    nlohmann::json autoTopUp;
    nlohmann::json belowBB;
    nlohmann::json targetBB;
    if (!web::ReadJSON(req, res,
                       {{"defaultBB", &defaultBB}, {"autoTopUp", &autoTopUp}, {"belowBB", &belowBB},
                        {"targetBB", &targetBB}})) {
      return web::WriteError(res, 400, "choose all buy-in settings");
    }
    auto defaultValue = base::JSONInteger<int64_t>(defaultBB);
    auto belowValue = base::JSONInteger<int64_t>(belowBB);
    auto targetValue = base::JSONInteger<int64_t>(targetBB);
    // Unlike the betting defaults, these four settings are stored as one set, so a single one of
    // the wrong type refuses the request.
    if (!defaultValue || !belowValue || !targetValue || !autoTopUp.is_boolean()) {
      return web::WriteError(res, 400, "choose all buy-in settings");
    }
    const store::BuyInPreferences prefs{*defaultValue, autoTopUp.get<bool>(), *belowValue, *targetValue};
    // The types are settled by now; Validate judges the values, and its message goes to the client
    // as the reason.
    if (auto valid = prefs.Validate(); !valid) return web::WriteError(res, 400, valid.error().message());
    if (!routes.store.SetBuyInPreferences(account->ID, prefs)) {
      return web::WriteError(res, 500, "could not save buy-in options");
    }
  }
  // 3.
  auto prefs = routes.store.BuyInPreferences(account->ID);
  if (!prefs) return web::WriteError(res, 500, "could not read buy-in options");
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["accountId"] = account->ID;
  out["settings"] = store::ToJson(*prefs);
  web::WriteJSON(res, 200, out);
}

void HandlePlayerNotes(PlayerControlRoutes& routes, const web::Request& req, web::Response& res) {
  // 1.
  auto account = routes.auth.Account(req);
  // Comes before any look at the method, so an anonymous request gets 401 here where the other two
  // handlers could answer 405.
  if (!account) return web::WriteError(res, 401, "not signed in");
  // 2.
  if (req.method == "GET") {
    auto notes = routes.store.PlayerNotes(account->ID);
    if (!notes) return web::WriteError(res, 500, "could not read your player notes");
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (const store::PlayerNote& n : *notes) list.push_back(store::ToJson(n));
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    out["notes"] = std::move(list);
    return web::WriteJSON(res, 200, out);
  }
  // 3.
  if (!preferenceMethod(req, res)) return;
  // Only a POST gets this far: GET has returned above and other methods ended in 405.
  if (!web::RequireJSON(req)) return web::WriteError(res, 415, "send a JSON body");
  // A long body is cut at the limit rather than refused for its length; an object cut in the
  // middle no longer decodes and ends in 400.
  const std::string_view body = std::string_view(req.body).substr(0, kPlayerNoteBodyLimit);
  auto decoded = web::DecodeFirstValue(body);
  if (!decoded) return web::WriteError(res, 400, "send a player, note and color");
  auto note = store::PlayerNoteFromJson(*decoded);
  if (!note) return web::WriteError(res, 400, "send a player, note and color");
  // 4.
  note->Text = noteLineFeeds(note->Text);
  // 5.
  auto exists = routes.tables.notedPlayerExists(note->PlayerID);
  // The Result and the bool inside it mean different things: a failed lookup is a 500, an unknown
  // player a 404.
  if (!exists) return web::WriteError(res, 500, "could not save your player note");
  if (!*exists) return web::WriteError(res, 404, "that player is not available");
  // 6.
  if (auto saved = routes.store.SavePlayerNote(account->ID, *note); !saved) {
    // These two errors concern what the player typed, so their text is passed on with a 400; other
    // failures get a general 500.
    if (base::Is(saved.error(), store::kPlayerNoteTooLong) || base::Is(saved.error(), store::kPlayerNoteColor)) {
      return web::WriteError(res, 400, saved.error().message());
    }
    return web::WriteError(res, 500, "could not save your player note");
  }
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  // Echoes the note as it was handed to the store, with its line ends already converted.
  out["note"] = store::ToJson(*note);
  web::WriteJSON(res, 200, out);
}

}  // namespace cardora::server
