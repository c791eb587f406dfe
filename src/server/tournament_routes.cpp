/*
 * Serves signed-in members' tournament requests over HTTP, from the lobby's reads to registration,
 * acknowledgements, purchase answers and final-table deals. A handler resolves the account from
 * the request, checks the method and the size or form of its input, then calls into the tournament
 * code or the store and turns the outcome into JSON or a status with a sentence. The first check
 * that fails writes its reply and returns, so the order of the checks decides which error a client
 * sees. Changes go through the shared tournament manager, while the history is walked straight
 * from the store.
 */
#include "server/tournament_routes.h"

#include <algorithm>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "tournament/history_export.h"
#include "tournament/notices.h"
#include "tournament/player_deals.h"
#include "tournament/purchases.h"
#include "tournament/registration.h"
#include "tournament/views.h"
#include "web/json_io.h"
#include "web/origin.h"
#include "web/query.h"

namespace cardora::server {
namespace {

// Reads the body shared by both routes (unknown keys refused).
bool ReadTournamentRequest(const web::Request& req, web::Response& res, tournament::TournamentRequest& body) {
  return static_cast<bool>(web::ReadJSON(req, res,
                                         {{"id", &body.ID},
                                          {"unregister", &body.Unregister},
                                          {"type", &body.Type},
                                          {"assignment", &body.Assignment}}));
}

void WriteTournamentOK(web::Response& res) { web::WriteJSON(res, 200, nlohmann::ordered_json{{"ok", true}}); }

// Account, method and content type have been checked by HandleTournaments before this runs. One
// body serves both directions: the unregister flag turns an entry into a withdrawal.
void HandleTournamentRegister(TournamentRoutes& routes, const account::Account& account, const web::Request& req,
                              web::Response& res) {
  tournament::TournamentRequest body;
  if (!ReadTournamentRequest(req, res, body)) return web::WriteError(res, 400, "invalid tournament request");
  // Only joining depends on location, so a member can still withdraw from a place where entering
  // is refused. On false the handler returns without writing, because the check is handed res to
  // answer through.
  if (!body.Unregister && !routes.location.CheckTournamentLocation(res, req, account.ID)) return;
  // The callback is optional, and calling an empty std::function would throw, hence the test
  // before the call. The 503 comes before RegisterEntry, so a stopping server changes no entry in
  // either direction.
  if (routes.stopping && routes.stopping()) return web::WriteError(res, 503, "server is stopping");
  auto done = tournament::RegisterEntry(routes.tournaments, {.TournamentID = body.ID,
                                                             .AccountID = account.ID,
                                                             .AccountName = account.Name,
                                                             .Unregister = body.Unregister,
                                                             .ClientAddress = routes.auth.ClientAddress(req)});
  if (!done) return web::WriteError(res, 409, done.error().message());
  WriteTournamentOK(res);
}

// Reached for a POST path other than the registration one, through the fallback in
// HandleTournaments. The body's type says which notice is acknowledged, and its assignment goes
// along so that an acknowledgement of an outdated table can be told apart.
void HandleTournamentAck(TournamentRoutes& routes, const account::Account& account, const web::Request& req,
                         web::Response& res) {
  tournament::TournamentRequest body;
  if (!ReadTournamentRequest(req, res, body)) return web::WriteError(res, 400, "invalid tournament request");
  // The match is exact and case-sensitive: "start" and "result" pass, while "Start" or an empty
  // type gets 400 before the manager is touched.
  if (body.Type != "start" && body.Type != "result") return web::WriteError(res, 400, "invalid acknowledgement");
  auto done = tournament::Acknowledge(routes.tournaments, body.ID, account.ID, body.Type, body.Assignment);
  if (!done) {
    // The two known errors get their own status so the client can react: 404 means there is
    // nothing to acknowledge, 409 means fetch the new assignment and try again. Any other error
    // becomes a fixed 500 sentence that does not carry its text.
    if (base::Is(done.error(), tournament::kTournamentNotFound)) return web::WriteError(res, 404, "tournament not found");
    if (base::Is(done.error(), tournament::kAssignmentChanged)) {
      return web::WriteError(res, 409, "table assignment changed; retry");
    }
    return web::WriteError(res, 500, "could not save acknowledgement");
  }
  WriteTournamentOK(res);
}

}  // namespace

// ---- The lobby's reads ----
namespace {

void HandleTournamentList(TournamentRoutes& routes, const account::Account& account, const web::Request& req,
                          web::Response& res) {
  if (req.method != "GET") return web::WriteError(res, 405, "use GET");
  const std::string id = web::QueryValue(req.rawQuery, "id");
  // With a shared list the reply comes from its prepared bytes. Without one, the views are built
  // below for this request alone, from the same account and id.
  if (routes.list) return web::WriteJSONShared(res, 200, routes.list->Reply(account.ID, id));
  nlohmann::ordered_json reply = nlohmann::ordered_json::object();
  reply.emplace("tournaments", tournament::Views(routes.tournaments, account.ID, id));
  web::WriteJSON(res, 200, reply);
}

void WriteTournamentCSV(TournamentHistoryRoute& route, const account::Account& account, web::Response& res) {
  // The whole file is built before the reply is chosen, so that a walk or
  // a row that fails answers 500 instead of a partial file.
  std::vector<store::TournamentHistoryEntry> entries;
  // A limit of -1 from offset 0 asks for the whole history, unlike the paged walk in
  // HandleTournamentHistory. The callback copies each entry, since formatting starts only after
  // the walk has ended, and its empty result lets the walk go on.
  auto walked = route.store.WalkTournamentHistory(store::Context(), account.ID, -1, 0,
                                                  [&entries](const store::TournamentHistoryEntry& e) {
                                                    entries.push_back(e);
                                                    return base::Result<void>();
                                                  });
  // A failed walk is carried over as the error of the same result type, so the single check below
  // covers both the walk and the formatting.
  base::Result<std::string> body = walked ? tournament::HistoryCSV(entries)
                                          : base::Result<std::string>(std::unexpected(walked.error()));
  if (!body) {
    if (route.log) route.log(fmt::format("tournament CSV export: {} / {}", body.error(), ""));
    return web::WriteError(res, 500, "could not load tournament history");
  }
  res.Set("Content-Type", "text/csv; charset=utf-8");
  res.Set("Content-Disposition", "attachment; filename=\"tournament-history.csv\"");
  // Keeps a browser from guessing another content type for text that holds stored values.
  res.Set("X-Content-Type-Options", "nosniff");
  res.Write(200, std::move(*body));
}

}  // namespace

void HandleTournamentNotices(TournamentRoutes& routes, const web::Request& req, web::Response& res) {
  if (req.method != "GET") return web::WriteError(res, 405, "use GET");
  auto account = routes.auth.Account(req);
  if (!account) return web::WriteError(res, 401, "sign in");
  nlohmann::ordered_json reply = nlohmann::ordered_json::object();
  reply.emplace("notices", tournament::Notices(routes.tournaments, account->ID));
  web::WriteJSON(res, 200, reply);
}

void HandleTournamentResult(TournamentRoutes& routes, const web::Request& req, web::Response& res) {
  if (req.method != "GET") return web::WriteError(res, 405, "use GET");
  auto account = routes.auth.Account(req);
  if (!account) return web::WriteError(res, 401, "sign in");
  // The account ID goes into the lookup along with the id, so the result is sought for this member
  // and a miss is answered with 404.
  auto result = tournament::TournamentResult(routes.tournaments, account->ID, web::QueryValue(req.rawQuery, "id"));
  if (!result) return web::WriteError(res, 404, "tournament result not found");
  web::WriteJSON(res, 200, *result);
}

void HandleTournamentHistory(TournamentHistoryRoute& route, const web::Request& req, web::Response& res) {
  if (req.method != "GET") return web::WriteError(res, 405, "use GET");
  auto account = route.auth.Account(req);
  if (!account) return web::WriteError(res, 401, "sign in");
  // Decided before the offset is parsed, so an export ignores any offset, even a malformed one.
  if (web::QueryValue(req.rawQuery, "export") == "csv") return WriteTournamentCSV(route, *account, res);
  auto offset = web::QueryCursor(web::QueryValue(req.rawQuery, "offset"));
  // The upper bound is inclusive: 10,000,000 is accepted and 10,000,001 gets 400.
  if (!offset || *offset > tournament::kHistoryMaxOffset) return web::WriteError(res, 400, "invalid offset");
  std::vector<store::TournamentHistoryEntry> entries;
  // One entry beyond the page is requested so that HistoryPage can tell whether more follow
  // without a separate count. With pages of 100, the walk may yield 101 entries: 100 to show and
  // one as the sign of a further page.
  auto walked = route.store.WalkTournamentHistory(store::Context(), account->ID, tournament::kHistoryPageSize + 1,
                                                  *offset, [&entries](const store::TournamentHistoryEntry& e) {
                                                    entries.push_back(e);
                                                    return base::Result<void>();
                                                  });
  if (!walked) return web::WriteError(res, 500, "could not load tournament history");
  web::WriteJSON(res, 200, tournament::HistoryPage(entries));
}

// Sign-in is checked before the method here, so an anonymous request gets 401 whatever its method.
// The list path must branch off before the POST check, because it is read with GET.
void HandleTournaments(TournamentRoutes& routes, const web::Request& req, web::Response& res) {
  auto account = routes.auth.Account(req);
  if (!account) return web::WriteError(res, 401, "sign in");
  if (req.path == kTournamentsPath) return HandleTournamentList(routes, *account, req, res);
  if (req.method != "POST" || !web::RequireJSON(req)) return web::WriteError(res, 400, "send a JSON POST");
  if (req.path == kTournamentRegisterPath) return HandleTournamentRegister(routes, *account, req, res);
  HandleTournamentAck(routes, *account, req, res);
}

// ---- Rebuy and add-on decisions (/api/tournament-purchase) ----

namespace {

// Both limits count bytes and are inclusive: an ID of 160 bytes passes and one of 161 gets 400.
constexpr size_t kMaxPurchaseTournamentID = 160;
constexpr size_t kMaxPurchaseOfferID = 80;

// A browser's cross-site POST names its own origin; a request from this
// server's pages (or a client sending "null" or none) passes.
bool PurchaseOriginAllowed(TournamentRoutes& routes, const web::Request& req) {
  const std::string_view origin = req.Header("Origin");
  if (origin.empty() || origin == "null") return true;
  // The comparison is of whole strings, so the scheme matters as much as the host. IsHTTPS settles
  // which scheme this server's own origin has for the request.
  return origin == web::RequestOrigin(req, location::IsHTTPS(routes.auth.location, LocationRequest(req)));
}

}  // namespace

void HandleTournamentPurchase(TournamentRoutes& routes, const web::Request& req, web::Response& res) {
  auto account = routes.auth.Account(req);
  if (!account) return web::WriteError(res, 401, "sign in");
  if (req.method == "GET") {
    // Built under the manager's mutex, written after it.
    auto offer = tournament::PurchaseOfferFor(routes.tournaments, account->ID,
                                              web::QueryValue(req.rawQuery, "table"),
                                              routes.tournaments.clock()->Now());
    // Starts as null so that the key is present even when no offer is waiting.
    nlohmann::ordered_json reply{{"offer", nullptr}};
    if (offer) reply["offer"] = std::move(*offer);
    return web::WriteJSON(res, 200, reply);
  }
  if (req.method != "POST" || !web::RequireJSON(req)) return web::WriteError(res, 400, "send a JSON POST");
  if (!PurchaseOriginAllowed(routes, req)) return web::WriteError(res, 403, "same-origin JSON required");
  std::string id, offerID;
  bool accept = false;
  // The sizes are looked at only after the body has been read, because || stops at the first
  // failure. A missing accept leaves the flag as set above, false, which is a decline.
  if (!web::ReadJSON(req, res, {{"ID", &id}, {"Offer", &offerID}, {"Accept", &accept}}) ||
      id.size() > kMaxPurchaseTournamentID || offerID.size() > kMaxPurchaseOfferID) {
    return web::WriteError(res, 400, "invalid purchase request");
  }
  // Only accepting depends on location; declining goes through from anywhere. The check answers
  // through res when it refuses.
  if (accept && !routes.location.CheckTournamentLocation(res, req, account->ID)) return;
  // The time is taken from the manager's own clock, as for the offer in the GET branch, so that
  // showing and answering an offer are judged by the same clock.
  auto done = routes.tournaments.purchase(id, account->ID, offerID, accept, routes.tournaments.clock()->Now());
  if (!done) return web::WriteError(res, 409, done.error().message());
  web::WriteJSON(res, 200, nlohmann::ordered_json{{"ok", true}});
}

// ---- Player deals at the final table (/api/tournament-deal) ----

namespace {

constexpr size_t kMaxDealTable = 160;
constexpr size_t kMaxDealTournamentID = 160;
constexpr size_t kMaxDealSession = 80;
// An exact length, not a maximum like its neighbours: a key of 63 or 65 characters is refused.
constexpr size_t kDealRequestKeyLength = 64;
constexpr size_t kMaxDealText = 1200;

bool DealOriginAllowed(TournamentDealRoute& route, const web::Request& req) {
  const std::string_view origin = req.Header("Origin");
  if (origin.empty() || origin == "null") return true;
  return origin == web::RequestOrigin(req, location::IsHTTPS(route.auth.location, LocationRequest(req)));
}

// True for an empty key as well, since all_of holds on an empty range. The caller has already
// required the exact length, so call it only after that check.
bool DealKeyIsHex(std::string_view key) {
  return std::all_of(key.begin(), key.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
  });
}

}  // namespace

void HandleTournamentDeal(TournamentDealRoute& route, const web::Request& req, web::Response& res) {
  // Set before the first check so that the error replies carry it too.
  res.Set("Cache-Control", "no-store");
  auto account = route.auth.Account(req);
  if (!account) return web::WriteError(res, 401, "sign in");
  // Must come before the reference below is formed, as the pointer may be null on a server without
  // tournaments.
  if (route.tournaments == nullptr) return web::WriteError(res, 503, "tournaments unavailable");
  tournament::TournamentManager& manager = *route.tournaments;
  if (req.method == "GET") {
    const std::string table = web::QueryValue(req.rawQuery, "table");
    if (table.size() > kMaxDealTable) return web::WriteError(res, 400, "invalid table");
    std::string view = tournament::ReadPlayerDealView(manager, account->ID, table, manager.clock()->Now());
    return web::WriteJSONText(res, 200, std::move(view));
  }
  if (req.method != "POST" || !web::RequireJSON(req)) return web::WriteError(res, 400, "send a JSON POST");
  if (!DealOriginAllowed(route, req)) return web::WriteError(res, 403, "same-origin JSON required");
  tournament::TournamentDealRequest body;
  if (!web::ReadJSON(req, res,
                     {{"ID", &body.ID},
                      {"Session", &body.Session},
                      {"Action", &body.Action},
                      {"RequestKey", &body.RequestKey},
                      {"Text", &body.Text},
                      {"Epoch", &body.Epoch},
                      {"Proposal", &body.Proposal},
                      {"Delta", &body.Delta},
                      {"Wish", &body.Wish}}) ||
      body.ID.size() > kMaxDealTournamentID || body.RequestKey.size() != kDealRequestKeyLength ||
      body.Session.size() > kMaxDealSession || body.Text.size() > kMaxDealText) {
    return web::WriteError(res, 400, "invalid deal request");
  }
  // Kept apart from the size checks so that a key of the right length with a wrong character gets
  // its own message. Upper and lower case digits both pass.
  if (!DealKeyIsHex(body.RequestKey)) return web::WriteError(res, 400, "invalid request reference");
  // A refusal by the deal code becomes 409 with its own sentence, which sets it apart from the 400
  // of a malformed body.
  auto done = tournament::SubmitPlayerDealRequest(manager, account->ID, manager.clock()->Now(), body);
  if (!done) return web::WriteError(res, 409, done.error().message());
  web::WriteJSON(res, 200, nlohmann::ordered_json{{"ok", true}});
}

}  // namespace cardora::server
