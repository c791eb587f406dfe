// Per-account settings: player notes and the betting preferences.
#include <algorithm>

#include "account/unicode.h"
#include "store/store.h"

namespace cardora::store {

namespace {

// Compared with size(), so this limit is in bytes, while kMaxNoteCharacters is compared with a
// count of code points.
constexpr size_t kMaxNotePlayerID = 128;
constexpr size_t kMaxNoteCharacters = 1000;
// Line feeds are counted, not lines: "a\nb\nc\nd\ne" has four and passes, but one more "\n" at its
// end makes five and is refused, although no text follows it.
constexpr size_t kMaxNoteLineFeeds = 4;  // five lines

// The match is exact, so "Red" is refused. The empty string has to pass: it means no tag, and
// SavePlayerNote needs it to delete a note.
bool NoteColor(std::string_view color) {
  for (std::string_view c : {"", "red", "blue", "green", "orange", "purple", "yellow"}) {
    if (color == c) return true;
  }
  return false;
}

// Turns a one-column read into a flag. Only kNoRows becomes the caller's default; every other
// error is passed on, so a failed read is never mistaken for an unset preference.
base::Result<bool> ReadFlag(base::Result<int64_t> stored, bool missing) {
  if (!stored) {
    if (base::Is(stored.error(), kNoRows)) return missing;
    return std::unexpected(stored.error());
  }
  return *stored != 0;
}

// Drops the number a successful Run returns, so deleting a note that does not exist succeeds as
// well.
base::Result<void> Done(base::Result<int> run) {
  if (!run) return std::unexpected(run.error());
  return {};
}

}  // namespace

nlohmann::ordered_json ToJson(const PlayerNote& note) {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  j["playerId"] = note.PlayerID;
  j["text"] = note.Text;
  j["color"] = note.Color;
  return j;
}

base::Result<PlayerNote> PlayerNoteFromJson(const nlohmann::json& j) {
  static const base::Error kMalformed = base::Error::Fixed("store: malformed player note");
  // Needed before the lookups: find on a JSON value that is not an object finds nothing, so an
  // array would otherwise be read as an empty note.
  if (!j.is_object()) return base::Fail(kMalformed);
  PlayerNote note;
  // Each key is paired with a pointer into note, so one loop checks and fills all three fields.
  // Only types are checked here; SavePlayerNote applies the limits and the colors.
  for (auto [key, field] :
       {std::pair{"playerId", &note.PlayerID}, std::pair{"text", &note.Text}, std::pair{"color", &note.Color}}) {
    auto it = j.find(key);
    if (it == j.end() || it->is_null()) continue;
    if (!it->is_string()) return base::Fail(kMalformed);
    *field = it->get<std::string>();
  }
  return note;
}

// An owner without notes gets an empty list, not kNoRows.
base::Result<std::vector<PlayerNote>> Store::PlayerNotes(std::string_view ownerID) {
  return conn_.With([&](sql::Tx& tx) -> base::Result<std::vector<PlayerNote>> {
    auto st = tx.Query("SELECT player_id, note, color FROM player_notes WHERE owner_id = ?1 ORDER BY player_id",
                       ownerID);
    if (!st) return std::unexpected(st.error());
    std::vector<PlayerNote> notes;
    while (true) {
      auto more = st->Step();
      if (!more) return std::unexpected(more.error());
      if (!*more) break;
      // Filled by position: the SELECT's columns must stay in the order of PlayerNote's fields.
      notes.push_back(PlayerNote{st->Text(0), st->Text(1), st->Text(2)});
    }
    return notes;
  });
}

base::Result<void> Store::SavePlayerNote(std::string_view ownerID, const PlayerNote& note) {
  const std::string_view text = note.Text;
  // ValidUTF8 stands before CountRunes, so only well-formed text is counted. An empty or overlong
  // player id and malformed text are also answered with kPlayerNoteTooLong.
  if (note.PlayerID.empty() || note.PlayerID.size() > kMaxNotePlayerID || !account::ValidUTF8(text) ||
      account::CountRunes(text) > kMaxNoteCharacters ||
      static_cast<size_t>(std::count(text.begin(), text.end(), '\n')) > kMaxNoteLineFeeds) {
    return base::Fail(kPlayerNoteTooLong);
  }
  if (!NoteColor(note.Color)) return base::Fail(kPlayerNoteColor);
  return conn_.With([&](sql::Tx& tx) -> base::Result<void> {
    // A note with neither text nor color is removed instead of stored. Empty text with "red" is
    // still a note and keeps its row.
    if (note.Text.empty() && note.Color.empty()) {
      return Done(tx.Run("DELETE FROM player_notes WHERE owner_id = ?1 AND player_id = ?2", ownerID, note.PlayerID));
    }
    // A second save replaces both text and color, so the caller must pass the whole note, not just
    // the changed part.
    return Done(tx.Run(
        "INSERT INTO player_notes(owner_id, player_id, note, color) VALUES (?1, ?2, ?3, ?4) "
        "ON CONFLICT(owner_id, player_id) DO UPDATE SET note = excluded.note, color = excluded.color",
        ownerID, note.PlayerID, note.Text, note.Color));
  });
}

base::Result<bool> Store::RunItTwiceDefault(std::string_view accountID) {
  return conn_.With([&](sql::Tx& tx) {
    return ReadFlag(
        tx.Int("SELECT run_it_twice_default FROM account_betting_preferences WHERE account_id = ?1", accountID),
        false);
  });
}

base::Result<void> Store::SetRunItTwiceDefault(std::string_view accountID, bool enabled) {
  return conn_.With([&](sql::Tx& tx) {
    return Done(tx.Run(
        "INSERT INTO account_betting_preferences(account_id, run_it_twice_default) VALUES (?1, ?2) "
        "ON CONFLICT(account_id) DO UPDATE SET run_it_twice_default = excluded.run_it_twice_default",
        accountID, enabled));
  });
}

base::Result<bool> Store::RunItTwice(std::string_view accountID, std::string_view tableID) {
  // One read: the table's choice, else the account's default, else off.
  return conn_.With([&](sql::Tx& tx) {
    // COALESCE skips only NULL, which a subquery without a row yields. A stored 0 for the table
    // therefore wins over an account default of 1, and the result is off.
    return ReadFlag(tx.Int("SELECT COALESCE("
                           "(SELECT enabled FROM run_it_twice_preferences WHERE account_id = ?1 AND table_id = ?2), "
                           "(SELECT run_it_twice_default FROM account_betting_preferences WHERE account_id = ?1), 0)",
                           accountID, tableID),
                    false);
  });
}

// Turning it off stores a 0 rather than deleting the row, so this table no longer follows later
// changes of the account's default.
base::Result<void> Store::SetRunItTwice(std::string_view accountID, std::string_view tableID, bool enabled) {
  return conn_.With([&](sql::Tx& tx) {
    return Done(tx.Run(
        "INSERT INTO run_it_twice_preferences(account_id, table_id, enabled) VALUES (?1, ?2, ?3) "
        "ON CONFLICT(account_id, table_id) DO UPDATE SET enabled = excluded.enabled",
        accountID, tableID, enabled));
  });
}

base::Result<bool> Store::AutoPostEntry(std::string_view accountID) {
  // The column defaults to 1, but the store always writes it: no row is false.
  return conn_.With([&](sql::Tx& tx) {
    return ReadFlag(tx.Int("SELECT auto_post FROM account_entry_blind_preferences WHERE account_id = ?1", accountID),
                    false);
  });
}

base::Result<void> Store::SetAutoPostEntry(std::string_view accountID, bool autoPost) {
  return conn_.With([&](sql::Tx& tx) {
    return Done(tx.Run(
        "INSERT INTO account_entry_blind_preferences(account_id, auto_post) VALUES (?1, ?2) "
        "ON CONFLICT(account_id) DO UPDATE SET auto_post = excluded.auto_post",
        accountID, autoPost));
  });
}

// The column holds the opposite, manual posting. Without a row manual is false and the answer is
// true, whereas AutoPostEntry answers false.
base::Result<bool> Store::AutoPostBlinds(std::string_view accountID, std::string_view tableID) {
  return conn_.With([&](sql::Tx& tx) -> base::Result<bool> {
    auto manual = ReadFlag(
        tx.Int("SELECT manual_blinds FROM table_preferences WHERE account_id = ?1 AND table_id = ?2", accountID,
               tableID),
        false);
    // The error has to be returned before the flag is negated, since a failed read holds no value.
    if (!manual) return std::unexpected(manual.error());
    return !*manual;
  });
}

// Stores the negation that AutoPostBlinds undoes, so the two must change together. On an existing
// row only manual_blinds is updated.
base::Result<void> Store::SetAutoPostBlinds(std::string_view accountID, std::string_view tableID, bool autoPost) {
  return conn_.With([&](sql::Tx& tx) {
    return Done(tx.Run(
        "INSERT INTO table_preferences(account_id, table_id, manual_blinds) VALUES (?1, ?2, ?3) "
        "ON CONFLICT(account_id, table_id) DO UPDATE SET manual_blinds = excluded.manual_blinds",
        accountID, tableID, !autoPost));
  });
}

}  // namespace cardora::store
