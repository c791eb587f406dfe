/*
 * Serves the administrator's tournament requests: listing stored tournaments, showing one,
 * creating one and running an operation on one. The two route handlers sort requests by method and
 * query, and writes pass the administrator's write gate before their body is read. Creation turns
 * the decoded body into a checked draft, with amounts as whole units and settings copied from the
 * live configuration, and hands it to the tournament manager, whose reply is written out
 * unchanged. Details and operations take the same way to the manager, while the list decodes
 * records straight from the store. Checks run in a fixed order and the first failure writes the
 * reply, so moving one changes which error a caller sees.
 */
#include "admin/tournaments.h"

#include <re2/re2.h>

#include <cstdint>
#include <optional>
#include <utility>

#include <fmt/format.h>

#include "base/json.h"
#include "base/text.h"
#include "chain/decimal_units.h"
#include "config/formats.h"
#include "config/purchase_settings.h"
#include "config/tournament_catalogue.h"
#include "config/tournament_levels.h"
#include "store/context.h"
#include "tournament/admin_tournaments.h"
#include "tournament/record_json.h"
#include "web/json_io.h"
#include "web/query.h"

namespace cardora::admin {

namespace admin_tournament_routes {

constexpr size_t kMaxNameCharacters = 120;
constexpr size_t kMaxTournamentIDBytes = 160;
// Applies to both currencies. With six decimals it is 1,000,000 dollars; for play money, counted
// in whole chips, the two smaller limits below decide.
constexpr int64_t kMaxAmountUnits = 1'000'000'000'000;
constexpr int64_t kMaxPlayBuyin = 100'000'000;
constexpr int64_t kMaxPlayGuarantee = 1'000'000'000;
constexpr int64_t kMaxPageOffset = 1'000'000;
// The store may hand back more rows than this; the surplus is not shown but tells the reply that
// another page exists.
constexpr size_t kPageRows = 100;
constexpr base::Duration kListTimeout = std::chrono::seconds(10);

const char* const kInvalidDetails = "invalid tournament details";
const char* const kBadStart = "start time must be between one minute and one year from now";

// True for empty text as well, so callers check the length of 64 first.
bool IsHex(std::string_view text) {
  for (char c : text) {
    const bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    if (!hex) return false;
  }
  return true;
}

// The code points of valid UTF-8 text; nullopt when it is not valid.
std::optional<std::vector<uint32_t>> CodePoints(std::string_view text) {
  // Counting code points lets the name limit apply to characters: a two-byte letter counts once.
  std::vector<uint32_t> out;
  for (size_t i = 0; i < text.size();) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte < 0x80) {
      out.push_back(byte);
      ++i;
      continue;
    }
    const size_t n = base::UTF8SequenceLength(text, i);
    if (n == 0) return std::nullopt;
    // Drops the length marker bits of the lead byte; the loop then appends six bits from each
    // following byte. For C3 A9: C3 & 1F = 03, A9 & 3F = 29, and (03 << 6) | 29 = E9, the letter
    // é.
    uint32_t cp = byte & (n == 2 ? 0x1F : n == 3 ? 0x0F : 0x07);
    for (size_t k = 1; k < n; ++k) cp = (cp << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
    out.push_back(cp);
    i += n;
  }
  return out;
}

// Works on code points because the byte values 80 to 9F also occur inside ordinary letters: À is
// C3 80 in UTF-8, and a test on bytes would refuse it.
bool HasControlCharacter(const std::vector<uint32_t>& points) {
  for (uint32_t cp : points) {
    if (cp <= 0x1F || (cp >= 0x7F && cp <= 0x9F)) return true;
  }
  return false;
}

// The rebuy and add-on settings under their JSON keys; any other key or a
// value that is not a whole number is refused.
bool ReadPurchases(const nlohmann::json& value, config::TournamentPurchaseSettings& out) {
  // Missing or null purchases are accepted and leave the caller's defaults in place.
  if (value.is_null()) return true;
  if (!value.is_object()) return false;
  // Pairs each accepted key with the field it fills, so a new setting needs a row here or it is
  // refused as unknown. A refusal midway leaves earlier fields already written, so the caller must
  // drop the result when this returns false.
  const std::pair<const char*, int64_t*> keys[] = {{"rebuys", &out.Rebuys},
                                                    {"rebuyThroughLevel", &out.RebuyThroughLevel},
                                                    {"addonAfterLevel", &out.AddonAfterLevel},
                                                    {"addonBB", &out.AddonBB},
                                                    {"addonChips", &out.AddonChips},
                                                    {"decisionSeconds", &out.DecisionSeconds}};
  for (const auto& [key, item] : value.items()) {
    int64_t* target = nullptr;
    for (const auto& [name, field] : keys) {
      if (key == name) target = field;
    }
    if (target == nullptr) return false;
    // Null counts as not given: the field keeps its default.
    if (item.is_null()) continue;
    if (!item.is_number_integer()) return false;
    // The library also reports unsigned numbers as integers. Without this test 9223372036854775808
    // would pass and turn negative when read as int64_t.
    if (item.is_number_unsigned() && item.get<uint64_t>() > static_cast<uint64_t>(INT64_MAX)) return false;
    *target = item.get<int64_t>();
  }
  return true;
}

// Purchases and late registration stay raw JSON so that null or missing can be told from a given
// 0. The plain numbers start at 0, which the later checks treat as not given: 0 seats becomes 6,
// while 0 for the big blind or the minimum players is refused.
struct CreationBody {
  nlohmann::json purchases;
  std::string name, game, speed, buyin, guarantee, startsAt, requestKey;
  bool realMoney = false, confirmUnderfunded = false;
  int64_t seatsPerTable = 0;
  nlohmann::json lateRegMinutes;
  int64_t startingBB = 0, minPlayers = 0;
};

void WriteReply(web::Response& res, const tournament::AdminTournamentReply& reply) {
  web::WriteJSON(res, reply.status, reply.body);
}

// Checks a creation request and builds the draft for the manager. Nothing is stored here, so each
// early return leaves the tournaments as they were, though the attempt has already counted on the
// write gate.
void CreateTournament(const AdminTournamentRoutes& routes, const web::Request& req, web::Response& res,
                      const AdminProof& admin) {
  // 2. The write gate.
  if (!routes.gate->AllowAdminWrite(res, admin.Address)) return;
  // 3. The body and its identity fields.
  CreationBody body;
  // The outcome is kept instead of answered at once, so an undecodable body and bad identity
  // fields give the same reply.
  const bool decoded = static_cast<bool>(web::ReadJSON(req, res,
                                                       {{"Purchases", &body.purchases},
                                                        {"Name", &body.name},
                                                        {"Game", &body.game},
                                                        {"Speed", &body.speed},
                                                        {"Buyin", &body.buyin},
                                                        {"Guarantee", &body.guarantee},
                                                        {"StartsAt", &body.startsAt},
                                                        {"RequestKey", &body.requestKey},
                                                        {"RealMoney", &body.realMoney},
                                                        {"ConfirmUnderfunded", &body.confirmUnderfunded},
                                                        {"SeatsPerTable", &body.seatsPerTable},
                                                        {"LateRegMinutes", &body.lateRegMinutes},
                                                        {"StartingBB", &body.startingBB},
                                                        {"MinPlayers", &body.minPlayers}}));
  config::TournamentPurchaseSettings purchases;
  std::optional<int64_t> lateReg;
  bool fieldsRead = decoded && ReadPurchases(body.purchases, purchases);
  // Same range test as for the purchases: a whole number that fits int64_t, while null leaves
  // lateReg empty.
  if (fieldsRead && !body.lateRegMinutes.is_null()) {
    if (!body.lateRegMinutes.is_number_integer() ||
        (body.lateRegMinutes.is_number_unsigned() &&
         body.lateRegMinutes.get<uint64_t>() > static_cast<uint64_t>(INT64_MAX))) {
      fieldsRead = false;
    } else {
      lateReg = body.lateRegMinutes.get<int64_t>();
    }
  }
  const std::string name(base::TrimSpace(body.name));
  // The name is decoded as sent and again after trimming. Control characters are looked for in the
  // full text, so one at either end is refused as well; the length limit counts the trimmed name.
  auto points = CodePoints(body.name);
  auto trimmedPoints = CodePoints(name);
  // The order matters: trimmedPoints is dereferenced only after points has shown that the name is
  // valid UTF-8.
  if (!fieldsRead || body.requestKey.size() != 64 || !config::isTournamentGame(body.game) || !points ||
      trimmedPoints->size() > kMaxNameCharacters || name.empty()) {
    return web::WriteError(res, 400, kInvalidDetails);
  }
  if (!IsHex(body.requestKey)) return web::WriteError(res, 400, "invalid request reference");
  if (HasControlCharacter(*points)) return web::WriteError(res, 400, "invalid tournament name");
  // 4. The structure.
  if ((body.speed != "normal" && body.speed != "turbo" && body.speed != "hyper") || body.startingBB < 5 ||
      body.startingBB > 10000 || body.minPlayers < 2 || body.minPlayers > 1000) {
    return web::WriteError(res, 400, "invalid tournament structure");
  }
  // 5. The start time's form (its window is checked under the mutex).
  auto startsAt = base::ParseRFC3339(body.startsAt);
  if (!startsAt) return web::WriteError(res, 400, kBadStart);
  // 6-9. The treasury and the amounts.
  const std::string treasury = base::ToLowerASCII(base::TrimSpace(routes.treasury));
  if (body.realMoney && treasury.empty()) return web::WriteError(res, 409, "real-money treasury is not configured");
  // Sets the unit of both amounts: "10" becomes 10000000 for real money and 10 for play money.
  const int decimals = body.realMoney ? 6 : 0;
  auto buyin = chain::DecimalUnits(body.buyin, decimals);
  if (!buyin || *buyin > kMaxAmountUnits) return web::WriteError(res, 400, "invalid buy-in");
  int64_t guarantee = 0;
  // An empty or zero guarantee means none and skips the amount parser. For real money "0", "00"
  // and "0.000000" match, but seven zeros after the point do not; play money takes zeros without a
  // point. Being static, the patterns are compiled once.
  static const RE2 kRealZero(R"(^0+(\.0{1,6})?$)");
  static const RE2 kPlayZero(R"(^0+$)");
  const bool noGuarantee = body.guarantee.empty() ||
                           RE2::FullMatch(body.guarantee, body.realMoney ? kRealZero : kPlayZero);
  if (!noGuarantee) {
    auto units = chain::DecimalUnits(body.guarantee, decimals);
    if (!units || *units > kMaxAmountUnits) return web::WriteError(res, 400, "invalid guarantee");
    guarantee = *units;
  }
  if (!body.realMoney && (*buyin > kMaxPlayBuyin || guarantee > kMaxPlayGuarantee)) {
    return web::WriteError(res, 400, "play-money amount exceeds limit");
  }
  // 10. The live [sng] settings for the game.
  auto conf = routes.manager->liveConfig();
  tournament::AdminTournamentDraft draft;
  draft.Settings = config::forGame(conf->SNG, body.game);
  // 11. Seats.
  if (body.seatsPerTable == 0) body.seatsPerTable = 6;
  if (body.seatsPerTable != 2 && body.seatsPerTable != 4 && body.seatsPerTable != 6) {
    return web::WriteError(res, 400, "seats per table must be 2, 4 or 6");
  }
  // 12. Late registration.
  if (lateReg) {
    if (*lateReg < 0 || *lateReg > 1440) {
      return web::WriteError(res, 400, "late registration must be 0\u20131440 minutes");
    }
    draft.Settings.LateRegMinutes = *lateReg;
  }
  // 13. Purchases against the standard profile.
  auto standard = config::offeringProfile(*conf, "standard");
  const std::string payoutMode = standard ? standard->PayoutMode : std::string();
  // Runs after late registration is set because it receives draft.Settings; earlier, it would
  // judge the purchases against the configured minutes instead of the requested ones. Without a
  // standard profile the payout mode passed in is empty.
  if (auto valid = config::validate(purchases, payoutMode, draft.Settings); !valid) {
    return web::WriteError(res, 400, valid.error().message());
  }
  draft.Settings.Purchases = purchases;
  draft.Actor = admin.Address;
  draft.RequestKey = body.requestKey;
  draft.Name = name;
  draft.Game = body.game;
  draft.Speed = body.speed;
  draft.Buyin = *buyin;
  draft.Guarantee = guarantee;
  draft.RealMoney = body.realMoney;
  draft.ConfirmUnderfunded = body.confirmUnderfunded;
  draft.SeatsPerTable = body.seatsPerTable;
  // Kept beside the resolved value in Settings, so the draft still shows whether the request named
  // a number: empty means it did not.
  draft.LateRegMinutes = lateReg;
  draft.StartingBB = body.startingBB;
  draft.MinPlayers = body.minPlayers;
  draft.StartsAt = *startsAt;
  draft.Treasury = treasury;
  // 14-20 under the manager's mutex.
  WriteReply(res, tournament::createAdminTournament(*routes.manager, draft, routes.stopping));
}

// The date a list row shows: the start, else the scheduled start, else the
// creation.
base::Time RowDate(const tournament::SNGTournament& t) {
  if (!t.StartsAt.IsZero()) return t.StartsAt;
  if (!t.ScheduledAt.IsZero()) return t.ScheduledAt;
  return t.CreatedAt;
}

nlohmann::ordered_json SpeedJSON(const config::TournamentSpeed& s) {
  return nlohmann::ordered_json{
      {"MinutesPerLevel", s.MinutesPerLevel}, {"StartingBB", s.StartingBB}, {"StartingChips", s.StartingChips}};
}

// Answers one page of stored tournaments plus the choices for the creation form. It passes no
// write gate, since it changes nothing.
void ListTournaments(const AdminTournamentRoutes& routes, const web::Request& req, web::Response& res) {
  // 1. The page.
  auto offset = web::QueryCursor(web::QueryValue(req.rawQuery, "offset"));
  if (!offset || *offset < 0 || *offset > kMaxPageOffset) return web::WriteError(res, 400, "invalid page");
  // 2. The status.
  std::string status = web::QueryValue(req.rawQuery, "status");
  // Replies call a voided tournament "Cancelled", so the filter takes that word as well as the
  // stored one; the rows translate it back.
  if (status == "Cancelled") status = tournament::kVoided;
  if (!status.empty() && status != tournament::kRegistering && status != tournament::kRunning &&
      status != tournament::kFinished && status != tournament::kVoided) {
    return web::WriteError(res, 400, "invalid status");
  }
  // 3. One page of the store.
  auto ctx = store::Context::WithTimeout(kListTimeout, *routes.manager->clock());
  auto records = routes.store->AdminTournamentRecords(ctx, *offset, status);
  if (!records) {
    if (routes.log) routes.log(fmt::format("admin tournament list: {}", records.error()));
    return web::WriteError(res, 500, "could not load tournaments");
  }
  // 4. The rows.
  nlohmann::ordered_json rows = nlohmann::ordered_json::array();
  // With 101 records, 100 are shown and hasMore is true; with exactly 100, hasMore is false.
  const size_t shown = std::min(records->size(), kPageRows);
  for (size_t i = 0; i < shown; ++i) {
    const store::TournamentRecord& record = (*records)[i];
    auto t = tournament::DecodeTournament(record.Data);
    // One record that cannot be decoded fails the whole page instead of being skipped; the log
    // line names its ID.
    if (!t) {
      if (routes.log) routes.log(fmt::format("admin tournament list {}: {}", record.ID, t.error()));
      return web::WriteError(res, 500, "could not load tournament");
    }
    std::string shownStatus = t->Status == tournament::kVoided ? std::string("Cancelled") : t->Status;
    // The number comes from the store's record, while the other values come from the decoded
    // tournament.
    rows.push_back(nlohmann::ordered_json{{"id", t->ID},
                                          {"number", record.Number},
                                          {"name", t->Name},
                                          {"date", base::FormatRFC3339(RowDate(*t))},
                                          {"entrants", t->Players.size()},
                                          {"status", std::move(shownStatus)}});
  }
  // 5. The reply, with the creation form's games and speeds.
  auto conf = routes.manager->liveConfig();
  // Games and speeds go out with every page, even an empty one, so the form can be filled before a
  // tournament exists.
  nlohmann::ordered_json games = nlohmann::ordered_json::array();
  for (std::string_view game : config::kTournamentGameCodes) games.push_back(game);
  const config::TournamentSpeeds& speeds = conf->TournamentSpeedTable;
  nlohmann::ordered_json reply{{"tournaments", std::move(rows)},
                               {"offset", *offset},
                               {"hasMore", records->size() > kPageRows},
                               {"games", std::move(games)},
                               {"speeds",
                                {{"Normal", SpeedJSON(speeds.Normal)},
                                 {"Turbo", SpeedJSON(speeds.Turbo)},
                                 {"Hyper", SpeedJSON(speeds.Hyper)}}}};
  web::WriteJSON(res, 200, reply);
}

void ShowTournament(const AdminTournamentRoutes& routes, std::string_view id, web::Response& res) {
  if (id.size() > kMaxTournamentIDBytes) return web::WriteError(res, 400, "invalid tournament");
  WriteReply(res, tournament::adminTournamentDetail(*routes.manager, id));
}

}  // namespace admin_tournament_routes

// The manager must not be null: both branches dereference it without a test of their own.
// HandleAdminTournaments checks it first, and a direct caller has to do the same.
void HandleAdminTournamentList(const AdminTournamentRoutes& routes, const web::Request& req, web::Response& res) {
  namespace r = admin_tournament_routes;
  const std::string id = web::QueryValue(req.rawQuery, "id");
  // An empty id counts as none, so "?id=" shows the list.
  if (!id.empty()) return r::ShowTournament(routes, id, res);
  r::ListTournaments(routes, req, res);
}

void HandleAdminTournaments(const AdminTournamentRoutes& routes, const web::Request& req, web::Response& res,
                            const AdminProof& admin) {
  // Comes before the method test, so without a manager even an unsupported method gets 503 and not
  // 405.
  if (routes.manager == nullptr) return web::WriteError(res, 503, "tournaments unavailable");
  if (req.method == "GET") return HandleAdminTournamentList(routes, req, res);
  if (req.method != "POST") return web::WriteError(res, 405, "use POST");
  admin_tournament_routes::CreateTournament(routes, req, res, admin);
}

// Runs one operation on a tournament. Unlike the route above, it looks for the manager last, so
// without one a malformed request still gets its 400, and the attempt has already counted on the
// gate.
void HandleAdminTournamentOperation(const AdminTournamentRoutes& routes, const web::Request& req,
                                    web::Response& res, const AdminProof& admin) {
  namespace r = admin_tournament_routes;
  // 1-2. The method and the write gate.
  if (req.method != "POST") return web::WriteError(res, 405, "use POST");
  if (!routes.gate->AllowAdminWrite(res, admin.Address)) return;
  // 3. The body.
  std::string id, action, requestKey, quote;
  const bool decoded = static_cast<bool>(web::ReadJSON(
      req, res, {{"ID", &id}, {"Action", &action}, {"RequestKey", &requestKey}, {"Quote", &quote}}));
  if (!decoded || id.size() > r::kMaxTournamentIDBytes || requestKey.size() != 64) {
    return web::WriteError(res, 400, "invalid tournament operation");
  }
  if (!r::IsHex(requestKey)) return web::WriteError(res, 400, "invalid request reference");
  // Names are matched exactly in lower case, so "Pause" is refused here and does not reach the
  // manager.
  if (action != "pause" && action != "unpause" && action != "deal" && action != "cancel") {
    return web::WriteError(res, 400, "invalid tournament operation");
  }
  // 4. The manager.
  if (routes.manager == nullptr) return web::WriteError(res, 503, "tournaments unavailable");
  // 5-9 under the manager's mutex.
  r::WriteReply(res, tournament::adminTournamentOperation(*routes.manager, admin.Address, id, action, requestKey,
                                                          quote));
}

// The handlers capture routes by reference, so the object must outlive the router. Both paths
// accept any method here because the handlers answer a wrong one themselves, with their own 405
// text.
void AddAdminTournamentRoutes(Router& router, const AdminTournamentRoutes& routes) {
  router.Add(std::string(kAdminTournamentsPath), AdminMethods::kAny,
             [&routes](const web::Request& q, web::Response& r, const AdminProof& a) {
               HandleAdminTournaments(routes, q, r, a);
             });
  router.Add(std::string(kAdminTournamentOperationPath), AdminMethods::kAny,
             [&routes](const web::Request& q, web::Response& r, const AdminProof& a) {
               HandleAdminTournamentOperation(routes, q, r, a);
             });
}

}  // namespace cardora::admin
