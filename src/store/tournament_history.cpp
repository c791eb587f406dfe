// A member's tournament history, the administrator's tournament list and
// record, and the recognition of a repeated administrative tournament
// control: reads over the tournament records and the admin audit table.
#include <fmt/format.h>

#include "base/json.h"
#include "store/store.h"

namespace cardora::store {
namespace {

// The registration's tournament and the document's members the history
// shows. A date is the document's startsAt unless it is unset (absent or
// the zero time), then its createdAt: tournament_date reads it without
// building the document, SQLite's JSON functions when it cannot tell. The
// page is chosen first (its rows
// need only the date), so that the other members, and the member's own line
// of the players list that gives place and prize (tournament_player, else
// json_each), are read for the page's rows alone.
constexpr std::string_view kHistorySQL = R"sql(
WITH page AS MATERIALIZED (
  SELECT g.tournament_id AS id, g.account_id AS account_id, g.entry AS entry, g.fee AS fee,
    coalesce(tournament_date(r.data),
      CASE WHEN coalesce(json_extract(r.data, '$.startsAt'), '') IN ('', '0001-01-01T00:00:00Z')
           THEN coalesce(json_extract(r.data, '$.createdAt'), '')
           ELSE json_extract(r.data, '$.startsAt') END) AS date
  FROM sng_registrations g JOIN sng_records r ON r.id = g.tournament_id
  WHERE g.account_id = ?1 AND g.active = 1
  ORDER BY date DESC, id DESC LIMIT ?2 OFFSET ?3),
rows AS MATERIALIZED (
  SELECT p.id AS id, p.date AS date, p.entry AS entry, p.fee AS fee, p.account_id AS account_id, r.data AS data,
    r.status AS status, coalesce(n.number, 0) AS number, tournament_player(r.data, p.account_id) AS player
  FROM page p JOIN sng_records r ON r.id = p.id LEFT JOIN tournament_numbers n ON n.tournament_id = p.id)
SELECT id, date, coalesce(json_extract(data, '$.name'), ''), entry, fee,
  coalesce(json_array_length(data, '$.players'), 0),
  coalesce(CASE WHEN player IS NOT NULL THEN json_extract(player, '$.place') ELSE
    (SELECT json_extract(e.value, '$.place') FROM json_each(data, '$.players') e
     WHERE json_extract(e.value, '$.accountId') = account_id LIMIT 1) END, 0),
  coalesce(CASE WHEN player IS NOT NULL THEN json_extract(player, '$.prize') ELSE
    (SELECT json_extract(e.value, '$.prize') FROM json_each(data, '$.players') e
     WHERE json_extract(e.value, '$.accountId') = account_id LIMIT 1) END, 0),
  status, coalesce(json_extract(data, '$.realMoney'), 0), number
FROM rows
ORDER BY date DESC, id DESC
)sql";

// The administrator's columns of a record. The sort time is the document's
// startsAt unless it is unset (absent or the zero time), then scheduledAt,
// then createdAt; it is compared as text without its "Z", so that
// "12:00:00.5Z" comes after "12:00:00Z". A document that is not JSON has
// no time (its decoding is the caller's refusal). The expression is the
// index sng_records_admin_order's, letter for letter, so that a page is read
// in index order instead of computing it for every record.
constexpr std::string_view kAdminTournamentsSQL = R"sql(
SELECT r.id, r.game, r.status, r.revision, r.data, n.number
FROM sng_records r JOIN tournament_numbers n ON n.tournament_id = r.id
WHERE ?1 = '' OR r.status = ?1
ORDER BY rtrim(coalesce(CASE WHEN json_valid(r.data) THEN coalesce(
    nullif(nullif(json_extract(r.data, '$.startsAt'), ''), '0001-01-01T00:00:00Z'),
    nullif(nullif(json_extract(r.data, '$.scheduledAt'), ''), '0001-01-01T00:00:00Z'),
    json_extract(r.data, '$.createdAt')) END, ''), 'Z') DESC, r.id DESC
LIMIT 101 OFFSET ?2
)sql";

constexpr std::string_view kAdminTournamentSQL = R"sql(
SELECT r.id, r.game, r.status, r.revision, r.data, coalesce(n.number, 0)
FROM sng_records r LEFT JOIN tournament_numbers n ON n.tournament_id = r.id
WHERE r.id = ?1
)sql";

TournamentRecord adminTournament(const sql::Stmt& st) {
  TournamentRecord rec;
  rec.ID = st.Text(0);
  rec.Game = st.Text(1);
  rec.Status = st.Text(2);
  rec.Revision = st.Int(3);
  rec.Data = st.Text(4);
  rec.Number = st.Int(5);
  return rec;
}

}  // namespace

nlohmann::ordered_json ToJson(const TournamentHistoryEntry& e) {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  j["number"] = e.Number;
  j["realMoney"] = e.RealMoney;
  j["id"] = e.ID;
  j["date"] = e.Date;
  j["name"] = e.Name;
  j["entry"] = e.Entry;
  j["fee"] = e.Fee;
  j["entrants"] = e.Entrants;
  j["place"] = e.Place;
  j["prize"] = e.Prize;
  j["status"] = e.Status;
  return j;
}

base::Result<void> Store::WalkTournamentHistory(
    const Context& ctx, std::string_view accountID, int64_t limit, int64_t offset,
    const std::function<base::Result<void>(const TournamentHistoryEntry&)>& fn) {
  auto rows = conn_.WithContext(ctx, [&](sql::Tx& tx) -> base::Result<std::vector<TournamentHistoryEntry>> {
    auto st = tx.Query(kHistorySQL, accountID, limit < 0 ? int64_t{-1} : limit, offset < 0 ? int64_t{0} : offset);
    if (!st) return std::unexpected(st.error());
    std::vector<TournamentHistoryEntry> out;
    while (true) {
      auto more = st->Step();
      if (!more) return std::unexpected(more.error());
      if (!*more) break;
      TournamentHistoryEntry e;
      e.ID = st->Text(0);
      e.Date = st->Text(1);
      e.Name = st->Text(2);
      e.Entry = st->Int(3);
      e.Fee = st->Int(4);
      e.Entrants = st->Int(5);
      e.Place = st->Int(6);
      e.Prize = st->Int(7);
      e.Status = st->Text(8);
      e.RealMoney = st->Int(9) != 0;
      e.Number = st->Int(10);
      out.push_back(std::move(e));
    }
    return out;
  });
  if (!rows) return std::unexpected(rows.error());
  for (auto& e : *rows) {
    if (e.Number > 0) e.Name = fmt::format("{} (#{:09})", e.Name, e.Number);
    if (e.Status == "Voided") e.Status = "Cancelled";
    if (auto done = fn(e); !done) return done;
  }
  return {};
}

base::Result<std::vector<TournamentRecord>> Store::AdminTournamentRecords(const Context& ctx, int64_t offset,
                                                                         std::string_view status) {
  return conn_.WithContext(ctx, [&](sql::Tx& tx) -> base::Result<std::vector<TournamentRecord>> {
    auto st = tx.Query(kAdminTournamentsSQL, status, offset < 0 ? int64_t{0} : offset);
    if (!st) return std::unexpected(st.error());
    std::vector<TournamentRecord> out;
    while (true) {
      auto more = st->Step();
      if (!more) return std::unexpected(more.error());
      if (!*more) break;
      out.push_back(adminTournament(*st));
    }
    return out;
  });
}

base::Result<TournamentRecord> Store::AdminTournamentRecord(const Context& ctx, std::string_view tournamentID) {
  return conn_.WithContext(ctx, [&](sql::Tx& tx) -> base::Result<TournamentRecord> {
    auto st = tx.Row(kAdminTournamentSQL, tournamentID);
    if (!st) return std::unexpected(st.error());
    return adminTournament(*st);
  });
}

base::Result<bool> Store::TournamentAdminRequest(std::string_view actor, std::string_view tournamentID,
                                                 std::string_view key, std::string_view kind,
                                                 std::string_view quote) {
  const std::string requestID = fmt::format("tournament-control:{}:{}", tournamentID, key);
  struct Row {
    std::string actor, action, target, request;
  };
  auto row = conn_.With([&](sql::Tx& tx) -> base::Result<Row> {
    auto st = tx.Row("SELECT actor, action, target, request_json FROM admin_actions WHERE request_id = ?1", requestID);
    if (!st) return std::unexpected(st.error());
    return Row{st->Text(0), st->Text(1), st->Text(2), st->Text(3)};
  });
  if (!row) {
    if (base::Is(row.error(), kNoRows)) return false;
    return std::unexpected(row.error());
  }
  auto stored = base::ParseJSON(row->request);
  if (!stored) return std::unexpected(stored.error());
  if (!stored->is_object()) return base::Fail("store: tournament control request is not an object");
  // The stored texts went through the JSON writer, which keeps control
  // bytes (as escapes) and replaces invalid UTF-8: put the given texts
  // through the same round trip before comparing.
  auto written = base::ParseJSON(base::DumpJSON(nlohmann::json{{"Kind", kind}, {"Quote", quote}}));
  if (!written) return std::unexpected(written.error());
  auto text = [](const nlohmann::json& j, const char* member) -> std::optional<std::string> {
    auto it = j.find(member);
    if (it == j.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
  };
  const bool same = row->actor == actor && row->target == tournamentID &&
                    row->action == "tournament_" + std::string(kind) && text(*stored, "Kind").has_value() &&
                    text(*stored, "Kind") == text(*written, "Kind") && text(*stored, "Quote").has_value() &&
                    text(*stored, "Quote") == text(*written, "Quote");
  if (!same) return std::unexpected(kTournamentRequestChanged);
  return true;
}

}  // namespace cardora::store
