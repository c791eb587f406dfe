/*
 * Answers a signed-in account's requests for its hand histories and for replays of the hands it
 * observed at a table. Both handlers go the same way: GET only, then the account, then the query
 * values, and only then the store; the first failure writes its reply and returns. Histories and
 * the list of observed hands are read by cursor, while a single replay is put together as JSON
 * text around frames filtered for the viewer.
 */
#include "base/json.h"
#include "base/json_writer.h"
#include "server/hand_routes.h"
#include "server/player_routes.h"
#include "server/replay_frames.h"
#include "store/hand_records.h"
#include "web/json_io.h"
#include "web/query.h"

namespace cardora::server {

namespace {

// The most records in one reply. A client passes the last sequence it got as `after` and reads on
// until a page is empty: 250 records come as 100, 100, 50 and 0.
constexpr int kHandHistoryPage = 100;

}  // namespace

void HandleHandHistories(Authn& auth, store::Store& store, const web::Request& req, web::Response& res) {
  res.Set("Cache-Control", "no-store");
  if (req.method != "GET") return web::WriteError(res, 405, "use GET");
  auto account = auth.Account(req);
  if (!account) return web::WriteError(res, 401, "sign in to read your hand histories");
  auto after = web::QueryCursor(web::QueryValue(req.rawQuery, "after"));
  if (!after) return web::WriteError(res, 400, "invalid history cursor");
  base::Time since;
  // An absent or empty `since` is no error and leaves the time at its default; only text that does
  // not parse gets the 400.
  if (std::string text = web::QueryValue(req.rawQuery, "since"); !text.empty()) {
    auto parsed = base::ParseRFC3339(text);
    if (!parsed) return web::WriteError(res, 400, "invalid history start time");
    since = *parsed;
  }
  auto rows = store.ExportHandHistories(account->ID, account->Name, *after, since, kHandHistoryPage);
  if (!rows) return web::WriteError(res, 500, "could not read hand histories");
  nlohmann::ordered_json records = nlohmann::ordered_json::array();
  for (const auto& row : *rows) records.push_back(store::ToJson(row));
  web::WriteJSON(res, 200, nlohmann::ordered_json{{"accountId", account->ID}, {"records", std::move(records)}});
}

void HandleReplays(Authn& auth, store::Store& store, const web::Request& req, web::Response& res) {
  res.Set("Cache-Control", "no-store");
  if (req.method != "GET") return web::WriteError(res, 405, "use GET");
  auto account = auth.Account(req);
  if (!account) return web::WriteError(res, 401, "sign in to replay observed hands");
  const std::string table = web::QueryValue(req.rawQuery, "table");
  if (table.empty()) return web::WriteError(res, 400, "table is required");
  // A `hand` value selects one replay; without it the request falls through to the list, the only
  // place where `before` is read.
  if (std::string hand = web::QueryValue(req.rawQuery, "hand"); !hand.empty()) {
    auto replay = store.ReplayFor(account->ID, table, hand);
    if (!replay) {
      // Only an unknown hand is a 404; other store errors are reported as 500.
      if (base::Is(replay.error(), store::kNoSuchHand)) return web::WriteError(res, 404, "hand not found");
      return web::WriteError(res, 500, "could not read replay");
    }
    // The store's text is already the viewer's; the frames hold every seat's
    // cards and go out only through the viewer's filter.
    auto frames = ViewerReplayFramesJSON(replay->Frames, replay->Seat);
    if (!frames) return web::WriteError(res, 500, "could not read replay");
    // The last frame closes the hand with its revealed seed parts: the frames
    // text ends with that frame's closing brace and the array's.
    if (auto reveal = StoredReveal(replay->Events); reveal && frames->size() > 2 && frames->ends_with("}]")) {
      // Two from the end is just before the last frame's closing brace, so [{"a":1}] becomes
      // [{"a":1,"reveal":...}]. The leading comma relies on that frame having a member already.
      frames->insert(frames->size() - 2, ",\"reveal\":" + base::DumpJSON(*reveal));
    }
    std::string body;
    body.reserve(frames->size() + replay->Text.size() + 128);
    {
      // The frames are JSON already and go in raw; as a Member they would be quoted as a string.
      // The inner block ends the writer before the body it writes into is moved away.
      base::JSONWriter out(body);
      out.BeginObject()
          .Member("accountId", account->ID)
          .Member("id", hand)
          .Member("text", replay->Text)
          .Key("frames")
          .Raw(*frames)
          .EndObject();
    }
    return web::WriteJSONText(res, 200, std::move(body));
  }
  auto before = web::QueryCursor(web::QueryValue(req.rawQuery, "before"));
  if (!before) return web::WriteError(res, 400, "invalid replay cursor");
  auto hands = store.ReplaysFor(account->ID, table, *before);
  if (!hands) return web::WriteError(res, 500, "could not read observed hands");
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (const auto& row : *hands) list.push_back(store::ToJson(row));
  web::WriteJSON(res, 200, nlohmann::ordered_json{{"accountId", account->ID}, {"hands", std::move(list)}});
}

}  // namespace cardora::server
