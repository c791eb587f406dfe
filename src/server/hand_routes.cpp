/*
 * Answers signed-in players who ask for their hand list, for one hand or for a live table. Each
 * handler resolves the account first and refuses with 401 before any hand or table is read. The
 * two hand routes pass the account id along with each store read, while the debug view reads the
 * running table under its lock. StoredReveal supplies the single-hand answer with the seed parts
 * from the hand's event log.
 */
#include "server/hand_routes.h"

#include <mutex>

#include "base/json.h"
#include "base/time.h"
#include "hand/events.h"
#include "store/hand_records.h"
#include "web/json_io.h"
#include "web/query.h"

namespace cardora::server {

void HandleHands(Authn& auth, store::Store& store, const web::Request& req, web::Response& res) {
  auto account = auth.Account(req);
  if (!account) return web::WriteError(res, 401, "not signed in");
  auto hands = store.HandsFor(account->ID, kHandsListed);
  if (!hands) return web::WriteError(res, 500, "could not read the history");
  // Starts as an array, so an account without hands gets an empty list and not null.
  nlohmann::ordered_json rows = nlohmann::ordered_json::array();
  for (const store::HandSummary& h : *hands) {
    rows.push_back(nlohmann::ordered_json{{"id", h.ID},
                                          {"table", h.TableID},
                                          {"number", h.Number},
                                          {"variant", h.VariantID},
                                          {"pot", h.Pot},
                                          {"seats", h.Seats},
                                          {"settledAt", base::FormatRFC3339(h.SettledAt)}});
  }
  web::WriteJSON(res, 200, nlohmann::ordered_json{{"hands", std::move(rows)}});
}

void HandleHand(Authn& auth, store::Store& store, const web::Request& req, web::Response& res) {
  auto account = auth.Account(req);
  if (!account) return web::WriteError(res, 401, "not signed in");
  std::string_view id = req.path;
  // For /api/hands/10000000000 this leaves 10000000000. The rest must be a single path segment: an
  // empty id or one with a slash is refused before the store is asked.
  if (id.starts_with(kHandPrefix)) id.remove_prefix(kHandPrefix.size());
  if (id.empty() || id.find('/') != std::string_view::npos) return web::WriteError(res, 404, "no such hand");
  auto hand = store.HandFor(account->ID, id);
  if (!hand) return web::WriteError(res, 404, "no such hand");
  // The store's text is already the one this viewer may see (mucked cards
  // shown when the showdown allows it). A pruned history is no error.
  std::string text;
  if (auto replay = store.ReplayFor(account->ID, hand->TableID, hand->ID); replay) {
    text = std::move(replay->Text);
  } else if (!base::Is(replay.error(), store::kNoSuchHand)) {
    // Only kNoSuchHand may leave the text empty; another failure must not pass for a pruned
    // history.
    return web::WriteError(res, 500, "could not read the history");
  }
  nlohmann::ordered_json out = {{"id", hand->ID},
                                {"table", hand->TableID},
                                {"number", hand->Number},
                                {"variant", hand->VariantID},
                                {"button", hand->Button},
                                {"seats", hand->Seats},
                                {"pot", hand->Pot},
                                {"settledAt", base::FormatRFC3339(hand->SettledAt)},
                                {"text", std::move(text)}};
  // Added after the other keys because ordered_json keeps insertion order, which puts the reveal
  // last.
  if (auto reveal = StoredReveal(hand->Events)) out["reveal"] = std::move(*reveal);
  web::WriteJSON(res, 200, out);
}

std::optional<nlohmann::ordered_json> StoredReveal(std::string_view events) {
  if (events.empty()) return std::nullopt;
  auto log = hand::DecodeEvents(events);
  if (!log) return std::nullopt;
  // Searches from the end, so the latest HandEnded counts if the log holds several.
  for (auto it = log->rbegin(); it != log->rend(); ++it) {
    if (const auto* ended = std::get_if<hand::HandEnded>(&*it)) return deck::RevealToJSON(ended->Reveal);
  }
  return std::nullopt;
}

void HandleDebugView(Authn& auth, floor::TableManager& tables, const TableControls& controls, const web::Request& req,
                     web::Response& res) {
  auto account = auth.Account(req);
  if (!account) return web::WriteError(res, 401, "not signed in");
  floor::TableEntryPtr entry = tables.get(web::QueryValue(req.rawQuery, "table"));
  if (!entry) return web::WriteError(res, 404, "no such table");
  harness::View view;
  {
    // One hold of the entry's mutex covers the seat lookup, the view and the player ids, so all
    // three describe the same moment. The JSON is built after the lock is released.
    std::lock_guard lock(entry->mu);
    view = entry->sess->View(SeatOfLocked(*entry, account->ID));
    FillPlayerIDsLocked(*entry, view);
  }
  // These two flags are kept per account in controls, not in the table entry.
  view.SitOutAllTables = controls.isSitOutAll(account->ID);
  view.SitOutAllNextBigBlind = controls.isSitOutAllNextBB(account->ID);
  res.Set("Content-Type", "application/json");
  res.Set("Cache-Control", "no-store");
  res.Write(200, base::DumpJSONIndented(harness::ToJSON(view)) + "\n");
}

}  // namespace cardora::server
