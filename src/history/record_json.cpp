/*
 * Turns hand records into JSON and back. Writing goes through the ToJson overloads, where the
 * record's version calls those for stakes and seats. Reading goes from text through ParseRecord to
 * RecordFromJson, which pulls each key through a Reader that skips absent keys and remembers the
 * first error. Reading therefore runs on after a bad key, and the error is checked once at the
 * end, so a partly filled record is not returned. A key added on one side must be added on the
 * other, or it is lost in a round trip.
 */
#include <fmt/format.h>

#include "base/json.h"
#include "base/json_integer.h"
#include "history/record.h"

namespace cardora::history {

using nlohmann::json;
using nlohmann::ordered_json;

// ordered_json keeps keys in the order they are first assigned, so the order of these statements
// is the order in the output.
nlohmann::ordered_json ToJson(const Stakes& s) {
  ordered_json j = ordered_json::object();
  j["smallBlind"] = s.SmallBlind;
  j["bigBlind"] = s.BigBlind;
  j["ante"] = s.Ante;
  j["bringIn"] = s.BringIn;
  j["smallBet"] = s.SmallBet;
  j["bigBet"] = s.BigBet;
  return j;
}

nlohmann::ordered_json ToJson(const Seat& s) {
  ordered_json j = ordered_json::object();
  j["contributed"] = s.Contributed;
  j["rakePaid"] = s.RakePaid;
  j["seat"] = s.Seat;
  j["name"] = s.Name;
  j["playerId"] = s.PlayerID;
  // Reading leaves an absent key at its default, so an empty account ID still survives the round
  // trip.
  if (!s.AccountID.empty()) j["accountId"] = s.AccountID;
  j["bot"] = s.Bot;
  j["played"] = s.Played;
  j["startingStack"] = s.StartingStack;
  j["endingStack"] = s.EndingStack;
  j["net"] = s.Net;
  return j;
}

// Replay is not written here, so a record that has frames does not compare equal after being
// written and read back.
nlohmann::ordered_json ToJson(const Record& r) {
  ordered_json j = ordered_json::object();
  if (!r.TournamentID.empty()) j["tournamentId"] = r.TournamentID;
  if (r.TournamentNumber != 0) j["tournamentNumber"] = r.TournamentNumber;
  if (!r.TournamentName.empty()) j["tournamentName"] = r.TournamentName;
  if (r.Runouts != 0) j["runouts"] = r.Runouts;
  if (!r.Boards.empty()) j["boards"] = r.Boards;
  j["rake"] = r.Rake;
  j["rakeBasisPoints"] = r.RakeBasisPoints;
  j["rakeCap"] = r.RakeCap;
  j["id"] = r.ID;
  j["tableId"] = r.TableID;
  j["tableName"] = r.TableName;
  j["tableGame"] = r.TableGame;
  j["fileStakes"] = r.FileStakes;
  j["number"] = r.Number;
  j["game"] = r.Game;
  j["gameName"] = r.GameName;
  j["currency"] = r.Currency;
  j["layout"] = r.Layout;
  j["button"] = r.Button;
  j["startedAt"] = base::FormatRFC3339Nano(r.StartedAt);
  j["endedAt"] = base::FormatRFC3339Nano(r.EndedAt);
  j["stakes"] = ToJson(r.Stakes);
  ordered_json seats = ordered_json::array();
  for (const Seat& seat : r.Seats) seats.push_back(ToJson(seat));
  j["seats"] = std::move(seats);
  j["lines"] = r.Lines;
  return j;
}

namespace {

// Reads keys of one JSON object: absent or null keys leave the target as it
// is; the first key of the wrong type is remembered as the error.
class Reader {
 public:
  // Keeps a reference to the object, which must outlive the Reader; the prefix `where` is copied
  // in front of error messages.
  Reader(const json& object, std::string where) : object_(object), where_(std::move(where)) {}

  void Int(const char* key, int64_t& out) {
    const json* v = Get(key);
    if (v == nullptr) return;
    // A number that is not an integer, such as 1.5, is recorded as an error and leaves the target
    // as it was.
    if (auto n = base::JSONInteger<int64_t>(*v)) {
      out = *n;
    } else {
      Wrong(key);
    }
  }
  void Bool(const char* key, bool& out) {
    const json* v = Get(key);
    if (v == nullptr) return;
    if (v->is_boolean()) {
      out = v->get<bool>();
    } else {
      Wrong(key);
    }
  }
  void String(const char* key, std::string& out) {
    const json* v = Get(key);
    if (v == nullptr) return;
    if (v->is_string()) {
      out = v->get_ref<const std::string&>();
    } else {
      Wrong(key);
    }
  }
  // Appends to out, so callers pass an empty vector. A null item becomes an empty string to keep
  // the positions of the others; an item of another type ends the reading, with the items before
  // it already added.
  void Strings(const json* v, const char* key, std::vector<std::string>& out) {
    if (v == nullptr || v->is_null()) return;
    if (!v->is_array()) return Wrong(key);
    for (const json& item : *v) {
      if (item.is_null()) {
        out.emplace_back();
      } else if (item.is_string()) {
        out.push_back(item.get<std::string>());
      } else {
        return Wrong(key);
      }
    }
  }
  void Strings(const char* key, std::vector<std::string>& out) { Strings(Get(key), key, out); }
  // Reads through String into a local text, which stays empty when the key is absent, null or of
  // the wrong type; String has then already recorded the last case. An empty string also leaves
  // the time unset, while text that does not parse is reported as a wrong type.
  void Time(const char* key, base::Time& out) {
    std::string text;
    String(key, text);
    if (text.empty()) return;
    auto parsed = base::ParseRFC3339(text);
    if (!parsed) return Wrong(key);
    out = *parsed;
  }

  const json* Get(const char* key) const {
    auto it = object_.find(key);
    if (it == object_.end() || it->is_null()) return nullptr;
    return &*it;
  }
  // Later errors are dropped, so the message names the first bad key in reading order, for
  // example: stakes: "ante" has the wrong type.
  void Wrong(const char* key) {
    if (error_.empty()) error_ = fmt::format("{}\"{}\" has the wrong type", where_, key);
  }
  const std::string& error() const { return error_; }
  // Takes over the error of a nested Reader. Passing an empty string changes nothing, so callers
  // need not test for success first.
  void SetError(const std::string& e) {
    if (error_.empty()) error_ = e;
  }

 private:
  const json& object_;
  std::string where_;
  std::string error_;
};

}  // namespace

// A JSON null gives a default record, just as an empty object does; any other non-object fails at
// once.
base::Result<Record> RecordFromJson(const nlohmann::json& j) {
  Record r;
  if (j.is_null()) return r;
  if (!j.is_object()) return base::Fail(base::Detail(kBadRecord, "not an object"));
  Reader in(j, "");
  in.String("tournamentId", r.TournamentID);
  in.Int("tournamentNumber", r.TournamentNumber);
  in.String("tournamentName", r.TournamentName);
  in.Int("runouts", r.Runouts);
  if (const json* boards = in.Get("boards")) {
    if (!boards->is_array()) {
      in.Wrong("boards");
    } else {
      for (const json& board : *boards) {
        // The board is added before its items are read, so a null entry becomes an empty board and
        // the runouts after it keep their index.
        r.Boards.emplace_back();
        in.Strings(&board, "boards", r.Boards.back());
      }
    }
  }
  in.Int("rake", r.Rake);
  in.Int("rakeBasisPoints", r.RakeBasisPoints);
  in.Int("rakeCap", r.RakeCap);
  in.String("id", r.ID);
  in.String("tableId", r.TableID);
  in.String("tableName", r.TableName);
  in.String("tableGame", r.TableGame);
  in.String("fileStakes", r.FileStakes);
  in.Int("number", r.Number);
  in.String("game", r.Game);
  in.String("gameName", r.GameName);
  in.String("currency", r.Currency);
  in.Int("layout", r.Layout);
  in.Int("button", r.Button);
  in.Time("startedAt", r.StartedAt);
  in.Time("endedAt", r.EndedAt);
  if (const json* stakes = in.Get("stakes")) {
    if (!stakes->is_object()) {
      in.Wrong("stakes");
    } else {
      Reader s(*stakes, "stakes: ");
      s.Int("smallBlind", r.Stakes.SmallBlind);
      s.Int("bigBlind", r.Stakes.BigBlind);
      s.Int("ante", r.Stakes.Ante);
      s.Int("bringIn", r.Stakes.BringIn);
      s.Int("smallBet", r.Stakes.SmallBet);
      s.Int("bigBet", r.Stakes.BigBet);
      in.SetError(s.error());
    }
  }
  if (const json* seats = in.Get("seats")) {
    if (!seats->is_array()) {
      in.Wrong("seats");
    } else {
      for (const json& item : *seats) {
        // Added before the null check, so a null entry still yields a default seat.
        Seat& seat = r.Seats.emplace_back();
        if (item.is_null()) continue;
        if (!item.is_object()) {
          in.Wrong("seats");
          break;
        }
        Reader s(item, "seat: ");
        s.Int("contributed", seat.Contributed);
        s.Int("rakePaid", seat.RakePaid);
        s.Int("seat", seat.Seat);
        s.String("name", seat.Name);
        s.String("playerId", seat.PlayerID);
        s.String("accountId", seat.AccountID);
        s.Bool("bot", seat.Bot);
        s.Bool("played", seat.Played);
        s.Int("startingStack", seat.StartingStack);
        s.Int("endingStack", seat.EndingStack);
        s.Int("net", seat.Net);
        // Must run for each seat, because the nested Reader and its error end with this iteration.
        in.SetError(s.error());
      }
    }
  }
  in.Strings("lines", r.Lines);
  if (!in.error().empty()) return base::Fail(base::Detail(kBadRecord, in.error()));
  return r;
}

// Syntax errors and wrong types both come back as kBadRecord, so callers can test for one error
// and read the detail for the cause.
base::Result<Record> ParseRecord(std::string_view text) {
  auto parsed = base::ParseJSON(text);
  if (!parsed) return base::Fail(base::Detail(kBadRecord, parsed.error().message()));
  return RecordFromJson(*parsed);
}

}  // namespace cardora::history
