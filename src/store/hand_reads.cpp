// What players read of their hands: the hand list, one hand's engine log,
// text-history downloads, and replays of the hands they sat in or watched.
//
// An account is entitled to a hand's engine log (HandFor, HandsFor) by a
// hand_players row, to its text and replay by a hand_history_seats row (dealt
// in or not) or a hand_observers row. The viewer's seat for the showdown
// rule is its seat only when it was dealt in.
//
// Rows are read while the connection is held; decompression, decoding and
// text preparation run after it is released.
#include <fmt/format.h>

#include "base/json.h"
#include "history/amount.h"
#include "store/encoding.h"
#include "store/store.h"

namespace cardora::store {

// ordered_json keeps insertion order, so the order of these assignments is the order of the keys
// written out.
nlohmann::ordered_json ToJson(const HandHistoryExport& row) {
  nlohmann::ordered_json out;
  out["sequence"] = row.Sequence;
  out["id"] = row.ID;
  out["tableId"] = row.TableID;
  out["tableName"] = row.TableName;
  out["game"] = row.Game;
  out["stakes"] = row.Stakes;
  out["username"] = row.Username;
  out["startedAt"] = row.StartedAt;
  out["text"] = row.Text;
  return out;
}

// Carries neither text nor frames. A client passes the id back to ReplayFor to get those.
nlohmann::ordered_json ToJson(const ReplaySummary& row) {
  nlohmann::ordered_json out;
  out["sequence"] = row.Sequence;
  out["id"] = row.ID;
  out["tableName"] = row.TableName;
  out["game"] = row.Game;
  out["startedAt"] = row.StartedAt;
  out["playable"] = row.Playable;
  return out;
}

namespace {

// Gives the length of a JSON list, so [0,1,2,3] counts 4. Text that does not parse, or is not a
// list, counts 0, so one bad row does not fail a whole hand list.
int64_t countSeats(std::string_view text) {
  auto parsed = base::ParseJSON(text);
  if (!parsed || !parsed->is_array()) return 0;
  return static_cast<int64_t>(parsed->size());
}

// Unreadable text becomes a default Time instead of an error, so the hand is still returned.
base::Time parseTime(std::string_view text) {
  auto t = base::ParseRFC3339(text);
  return t ? *t : base::Time();
}

// The stored text as a viewer sees it: the older table line form without
// the table id, mucked cards opened for a seat that reached the showdown,
// the tournament line.
std::string viewerText(std::string_view text, std::string_view tableName, std::string_view tableID,
                       const history::ShowdownDetails* details, int64_t seat, std::string_view tournament,
                       int64_t number) {
  std::string out = history::DisplayText(text, tableName, tableID);
  // A null details means the showdown could not be decoded; the step is then skipped and mucked
  // cards stay closed. A seat of -1 stands for a viewer who was not dealt in.
  if (details != nullptr) out = details->ViewerText(out, seat);
  return history::AddTournamentText(out, tournament, number);
}

}  // namespace

// Answers from the club's newest hands when they fill the page, else from the account's whole
// history. Both queries sort by settled_at and then id, newest first, so hands settled at the same
// moment keep a fixed order.
base::Result<std::vector<HandSummary>> Store::HandsFor(std::string_view accountID, int limit) {
  // A limit outside the range becomes the default, not the nearest bound: 500 is kept but 501
  // gives 50.
  if (limit < 1 || limit > 500) limit = 50;
  // The seat list and the time wait here as raw text, to be parsed once the connection is free.
  struct Row {
    HandSummary summary;
    std::string seats, settledAt;
  };
  std::vector<Row> rows;
  // Serves both queries below, which must therefore select the same seven columns in the same
  // order.
  auto collect = [&](sql::Stmt& st) -> base::Result<void> {
    // Drops what a short first query found; without it the second query would add those hands
    // again.
    rows.clear();
    for (;;) {
      auto more = st.Step();
      if (!more) return std::unexpected(more.error());
      if (!*more) return {};
      Row r;
      r.summary.ID = st.Text(0);
      r.summary.TableID = st.Text(1);
      r.summary.Number = st.Int(2);
      r.summary.VariantID = st.Text(3);
      r.summary.Pot = st.Int(4);
      r.seats = st.Text(5);
      r.settledAt = st.Text(6);
      rows.push_back(std::move(r));
    }
  };
  auto read = conn_.With([&](sql::Tx& tx) -> base::Result<void> {
    // An active player's newest hands are among the club's newest: look
    // at the club's newest 4096 hands first (an index scan in order, no sort
    // of the player's whole history). They are a prefix of the order, so
    // finding `limit` of the player's hands there is the exact answer.
    {
      // The inner SELECT yields the settled_at of the 4096th newest hand. In a club with fewer
      // hands it yields NULL, which becomes '', lower than any other text, so no hand is cut off.
      // The >= also lets in hands that tie with the 4096th, which keeps the set a prefix of the
      // order. INDEXED BY makes SQLite refuse the statement if that index cannot serve it, instead
      // of choosing another plan.
      auto st = tx.Query(
          "SELECT h.id, h.table_id, h.number, h.variant_id, h.pot, h.seats, h.settled_at "
          "FROM hands h INDEXED BY hands_settled "
          "WHERE h.settled_at >= coalesce((SELECT settled_at FROM hands ORDER BY settled_at DESC, id DESC "
          "LIMIT 1 OFFSET 4095), '') "
          "AND EXISTS (SELECT 1 FROM hand_players p WHERE p.hand_id = h.id AND p.account_id = ?1) "
          "ORDER BY h.settled_at DESC, h.id DESC LIMIT ?2",
          accountID, limit);
      if (!st) return std::unexpected(st.error());
      if (auto done = collect(*st); !done) return done;
      // Only a full page settles the matter. With a limit of 50 and 49 hands found, the 50th may
      // lie further back, so the query below starts over.
      if (rows.size() == static_cast<size_t>(limit)) return {};
    }
    // Starts from the account's own hand_players rows, so it reaches hands of any age at the price
    // of sorting them.
    auto st = tx.Query(
        "SELECT h.id, h.table_id, h.number, h.variant_id, h.pot, h.seats, h.settled_at "
        "FROM hand_players p JOIN hands h ON h.id = p.hand_id WHERE p.account_id = ?1 "
        "ORDER BY h.settled_at DESC, h.id DESC LIMIT ?2",
        accountID, limit);
    if (!st) return std::unexpected(st.error());
    return collect(*st);
  });
  if (!read) return std::unexpected(base::Wrap(read.error(), "store: hands for"));
  std::vector<HandSummary> out;
  out.reserve(rows.size());
  for (auto& r : rows) {
    // Seats is a count in a summary, whereas HandFor returns the list of seat numbers.
    r.summary.Seats = countSeats(r.seats);
    r.summary.SettledAt = parseTime(r.settledAt);
    out.push_back(std::move(r.summary));
  }
  return out;
}

// Returns the engine log with the seats and the accounts that hold them. A hand that does not
// exist and a hand the account has no hand_players row for both end in kNoSuchHand, so the answer
// does not tell an outsider which it was. The text history is left unset.
base::Result<HandRecord> Store::HandFor(std::string_view accountID, std::string_view handID) {
  HandRecord hand;
  std::string seats, settledAt;
  auto read = conn_.With([&](sql::Tx& tx) -> base::Result<void> {
    {
      // The parameters are numbered, so the account is bound first although ?2 stands first in the
      // text.
      auto st = tx.Row(
          "SELECT h.id, h.table_id, h.number, h.variant_id, h.button, h.seats, h.pot, h.events, h.settled_at "
          "FROM hands h WHERE h.id = ?2 "
          "AND EXISTS (SELECT 1 FROM hand_players p WHERE p.hand_id = h.id AND p.account_id = ?1)",
          accountID, handID);
      if (!st) {
        if (base::Is(st.error(), kNoRows)) return std::unexpected(kNoSuchHand);
        return std::unexpected(base::Wrap(st.error(), "store: hand"));
      }
      hand.ID = st->Text(0);
      hand.TableID = st->Text(1);
      hand.Number = st->Int(2);
      hand.VariantID = st->Text(3);
      hand.Button = st->Int(4);
      seats = st->Text(5);
      hand.Pot = st->Int(6);
      hand.Events = st->Text(7);
      settledAt = st->Text(8);
    }
    // Filters by hand alone and returns every player's account, so it must come after the query
    // above has found the hand for this account.
    auto players = tx.Query("SELECT seat, account_id FROM hand_players WHERE hand_id = ?1", handID);
    if (!players) return std::unexpected(base::Wrap(players.error(), "store: hand players"));
    for (;;) {
      auto more = players->Step();
      if (!more) return std::unexpected(base::Wrap(more.error(), "store: hand players"));
      if (!*more) return {};
      hand.Players[players->Int(0)] = players->Text(1);
    }
  });
  if (!read) return std::unexpected(read.error());
  hand.Seats = DecodeSeatList(seats);
  hand.SettledAt = parseTime(settledAt);
  return hand;
}

// Pages upward through the hands: the caller passes the last sequence it received as after, and 0
// to begin. With 121 hands, the first page ends at sequence 100 and the next holds 21. The
// username is not looked up; it is only copied into each row.
base::Result<std::vector<HandHistoryExport>> Store::ExportHandHistories(std::string_view accountID,
                                                                        std::string_view username, int64_t after,
                                                                        base::Time since, int limit) {
  // Here 0 and 101 both become 100, the largest page.
  if (limit < 1 || limit > 100) limit = 100;
  struct Row {
    HandHistoryExport out;
    std::string source;
    // Seat 0 is a real seat, so -1 has to mean that the account was not dealt in.
    int64_t seat = -1;
    std::string tournament;
    int64_t number = 0;
  };
  std::vector<Row> rows;
  // The query compares ended_at with this as text, which follows time only if both have the same
  // width: 12:00:00Z would sort after 12:00:00.5Z, because Z is above the full stop.
  const std::string sinceText = base::FormatRFC3339Fixed(since);
  auto read = conn_.With([&](sql::Tx& tx) -> base::Result<void> {
    // The showdown source is the first present of the stored details, the replay payload and the
    // older frames, else an empty list. The EXISTS test ignores played, so a player who sat out
    // still gets the text, but the seat column asks for played = 1 and gives -1. The LEFT JOINs
    // keep hands outside tournaments, with an empty name and number 0.
    auto st = tx.Query(
        "SELECT h.sequence, h.hand_id, h.table_id, h.table_name, h.table_game, h.file_stakes, h.started_at, h.text, "
        "coalesce((SELECT details_json FROM hand_showdowns s WHERE s.hand_id = h.hand_id), "
        "(SELECT payload FROM hand_replay_records r WHERE r.hand_id = h.hand_id), "
        "(SELECT frames_json FROM hand_replays l WHERE l.hand_id = h.hand_id), '[]'), "
        "coalesce((SELECT v.seat FROM hand_history_seats v WHERE v.hand_id = h.hand_id AND v.account_id = ?1 "
        "AND v.played = 1), -1), "
        "coalesce(t.name, ''), coalesce(n.number, 0) "
        "FROM hand_history_records h "
        "LEFT JOIN tournament_hand_tables t ON t.table_id = h.table_id "
        "LEFT JOIN tournament_numbers n ON n.tournament_id = t.tournament_id "
        "WHERE h.sequence > ?2 AND h.ended_at >= ?3 "
        "AND EXISTS (SELECT 1 FROM hand_history_seats s WHERE s.hand_id = h.hand_id AND s.account_id = ?1) "
        "ORDER BY h.sequence LIMIT ?4",
        accountID, after, sinceText, limit);
    if (!st) return std::unexpected(st.error());
    for (;;) {
      auto more = st->Step();
      if (!more) return std::unexpected(more.error());
      if (!*more) return {};
      Row r;
      r.out.Sequence = st->Int(0);
      r.out.ID = st->Text(1);
      r.out.TableID = st->Text(2);
      r.out.TableName = st->Text(3);
      r.out.Game = st->Text(4);
      r.out.Stakes = st->Text(5);
      r.out.StartedAt = st->Text(6);
      r.out.Text = st->Text(7);
      // Read as bytes, since this column can hold the replay payload as well as JSON text.
      r.source = st->Blob(8);
      r.seat = st->Int(9);
      r.tournament = st->Text(10);
      r.number = st->Int(11);
      rows.push_back(std::move(r));
    }
  });
  if (!read) return std::unexpected(read.error());

  std::vector<HandHistoryExport> out;
  out.reserve(rows.size());
  for (auto& r : rows) {
    auto details = decodeShowdown(r.source);
    // One showdown that cannot be decoded fails the whole page; ReplayFor reports the same trouble
    // beside its result.
    if (!details) return std::unexpected(details.error());
    // viewerText returns a new string, so it has finished with its view of the old text before the
    // assignment replaces it.
    r.out.Text = viewerText(r.out.Text, r.out.TableName, r.out.TableID, &*details, r.seat, r.tournament, r.number);
    r.out.Username = std::string(username);
    out.push_back(std::move(r.out));
  }
  return out;
}

// A batch of one. The span points at the local, which lives until the call returns.
base::Result<void> Store::ObserveHand(std::string_view accountID, std::string_view handID) {
  const HandObservation one{std::string(accountID), std::string(handID)};
  return ObserveHands(std::span<const HandObservation>(&one, 1));
}

base::Result<void> Store::ObserveHands(std::span<const HandObservation> observations) {
  // Nothing to store, so no transaction is opened.
  if (observations.empty()) return {};
  return conn_.Transaction([&](sql::Tx& tx) -> base::Result<void> {
    for (const HandObservation& o : observations) {
      // A pair already stored, or repeated within the batch, is skipped without an error.
      auto done = tx.Run("INSERT OR IGNORE INTO hand_observers(hand_id, account_id) VALUES (?1, ?2)", o.HandID,
                         o.AccountID);
      // Returning the error makes the transaction undo the rows inserted before this one.
      if (!done) return std::unexpected(done.error());
    }
    return {};
  });
}

// Lists up to 100 hands of one table, newest first, to accounts that had a seat or watched. A
// before of 0 starts at the newest; otherwise only lower sequences are listed, so passing the last
// sequence shown gives the next page.
base::Result<std::vector<ReplaySummary>> Store::ReplaysFor(std::string_view accountID, std::string_view tableID,
                                                           int64_t before) {
  // Two texts rather than "?3 = 0 OR ...", so the table index bounds the scan.
  static constexpr const char* kSelect =
      "SELECT h.sequence, h.hand_id, h.table_name, d.variant_id, h.started_at, "
      "EXISTS (SELECT 1 FROM hand_replay_records r WHERE r.hand_id = h.hand_id) "
      "OR EXISTS (SELECT 1 FROM hand_replays l WHERE l.hand_id = h.hand_id) "
      "FROM hand_history_records h JOIN hands d ON d.id = h.hand_id WHERE h.table_id = ?2 ";
  // Holds the ORDER BY and LIMIT, so it has to be the last piece, and any further condition goes
  // in front of it.
  static constexpr const char* kEntitled =
      "AND (EXISTS (SELECT 1 FROM hand_history_seats s WHERE s.hand_id = h.hand_id AND s.account_id = ?1) "
      "OR EXISTS (SELECT 1 FROM hand_observers o WHERE o.hand_id = h.hand_id AND o.account_id = ?1)) "
      "ORDER BY h.sequence DESC LIMIT 100";
  static const std::string kAll = std::string(kSelect) + kEntitled;
  static const std::string kBefore = std::string(kSelect) + "AND h.sequence < ?3 " + kEntitled;
  return conn_.With([&](sql::Tx& tx) -> base::Result<std::vector<ReplaySummary>> {
    // kAll has no ?3, so before is bound only for the text that uses it.
    auto st = before == 0 ? tx.Query(kAll, accountID, tableID) : tx.Query(kBefore, accountID, tableID, before);
    if (!st) return std::unexpected(st.error());
    std::vector<ReplaySummary> out;
    for (;;) {
      auto more = st->Step();
      if (!more) return std::unexpected(more.error());
      if (!*more) return out;
      ReplaySummary r;
      r.Sequence = st->Int(0);
      r.ID = st->Text(1);
      r.TableName = st->Text(2);
      // This is the variant id from the hands row, such as nlhe, where the export gives the
      // record's table_game.
      r.Game = st->Text(3);
      r.StartedAt = st->Text(4);
      r.Playable = st->Int(5) != 0;
      out.push_back(std::move(r));
    }
  });
}

// Returns the frames, the viewer's seat, the engine events and the text. Account, table and hand
// must all agree in one query, so a right hand id under another table's id is kNoSuchHand, as is a
// hand the account neither sat in nor watched.
base::Result<ReplayView> Store::ReplayFor(std::string_view accountID, std::string_view tableID,
                                          std::string_view handID) {
  std::string text, source, tableName, details, tournament, events;
  int64_t seat = -1, number = 0;
  auto read = conn_.With([&](sql::Tx& tx) -> base::Result<void> {
    // Unlike the export, the replay and the showdown details come back in separate columns,
    // because the frames are needed even when details exist. With no stored replay the source is
    // an empty list.
    auto st = tx.Row(
        "SELECT h.text, "
        "coalesce((SELECT payload FROM hand_replay_records r WHERE r.hand_id = h.hand_id), "
        "(SELECT frames_json FROM hand_replays l WHERE l.hand_id = h.hand_id), '[]'), "
        "h.table_name, coalesce((SELECT details_json FROM hand_showdowns s WHERE s.hand_id = h.hand_id), ''), "
        "coalesce((SELECT v.seat FROM hand_history_seats v WHERE v.hand_id = h.hand_id AND v.account_id = ?1 "
        "AND v.played = 1), -1), "
        "coalesce(t.name, ''), coalesce(n.number, 0), "
        "coalesce((SELECT e.events FROM hands e WHERE e.id = h.hand_id), '') "
        "FROM hand_history_records h "
        "LEFT JOIN tournament_hand_tables t ON t.table_id = h.table_id "
        "LEFT JOIN tournament_numbers n ON n.tournament_id = t.tournament_id "
        "WHERE h.table_id = ?2 AND h.hand_id = ?3 "
        "AND (EXISTS (SELECT 1 FROM hand_history_seats s WHERE s.hand_id = h.hand_id AND s.account_id = ?1) "
        "OR EXISTS (SELECT 1 FROM hand_observers o WHERE o.hand_id = h.hand_id AND o.account_id = ?1))",
        accountID, tableID, handID);
    if (!st) {
      if (base::Is(st.error(), kNoRows)) return std::unexpected(kNoSuchHand);
      return std::unexpected(st.error());
    }
    text = st->Text(0);
    source = st->Blob(1);
    tableName = st->Text(2);
    details = st->Text(3);
    seat = st->Int(4);
    tournament = st->Text(5);
    number = st->Int(6);
    events = st->Text(7);
    return {};
  });
  if (!read) return std::unexpected(read.error());

  // Frames that cannot be decoded fail the call, whereas a bad showdown further down does not.
  auto frames = history::DecodeReplay(source);
  if (!frames) return std::unexpected(frames.error());
  ReplayView view;
  view.Frames = std::move(*frames);
  view.Seat = seat;
  view.Events = std::move(events);
  // With no details row, the showdown is read from the replay source instead.
  auto showdown = decodeShowdown(details.empty() ? std::string_view(source) : std::string_view(details));
  // The error is handed to the caller inside the view, so the frames and the text still arrive.
  if (!showdown) view.ShowdownError = showdown.error();
  view.Text = viewerText(text, tableName, tableID, showdown ? &*showdown : nullptr, seat, tournament, number);
  return view;
}

}  // namespace cardora::store
