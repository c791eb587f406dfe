// The finished-hand record the club keeps for every hand, its JSON form and
// its plain-text hand history.
//
// The table session fills a Record while the hand runs; the cash-table manager
// adds TableName, TableGame and FileStakes and stores the record (ToJson), its
// text (Text) and its replay record (EncodeReplay of Replay, which is never
// part of the record's JSON). Amounts are chips, or US cents when Currency is
// "USDC"; only "USDC" changes how amounts are written.
//
// JSON keys in order: "tournamentId", "tournamentNumber", "tournamentName",
// "runouts", "boards" (these five left out when empty), "rake",
// "rakeBasisPoints", "rakeCap", "id", "tableId", "tableName", "tableGame",
// "fileStakes", "number", "game", "gameName", "currency", "layout", "button",
// "startedAt", "endedAt" (RFC 3339 UTC, up to nine fraction digits; the unset
// time is "0001-01-01T00:00:00Z"), "stakes", "seats", "lines". Write the JSON
// with base::DumpJSON, which never throws on invalid UTF-8 in names.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/error.h"
#include "base/time.h"
#include "history/replay.h"

namespace cardora::history {

inline constexpr std::string_view kCurrencyUSDC = "USDC";
inline constexpr std::string_view kCurrencyPlay = "PLAY";
inline constexpr std::string_view kCurrencyTournament = "TOURNAMENT";

inline const base::Error kBadRecord = base::Error::Fixed("history: malformed record");

// The forced bets and bet sizes of the hand; 0 where the game has none.
// JSON: "smallBlind", "bigBlind", "ante", "bringIn", "smallBet", "bigBet".
struct Stakes {
  int64_t SmallBlind = 0;
  int64_t BigBlind = 0;
  int64_t Ante = 0;
  int64_t BringIn = 0;
  int64_t SmallBet = 0;
  int64_t BigBet = 0;

  bool operator==(const Stakes&) const = default;
};

// One seat occupied at the start of the hand. JSON: "contributed", "rakePaid",
// "seat", "name", "playerId", "accountId" (left out when empty), "bot",
// "played", "startingStack", "endingStack", "net".
struct Seat {
  int64_t Contributed = 0;  // chips put into the pot
  int64_t RakePaid = 0;
  int64_t Seat = 0;  // 0-based
  std::string Name;
  std::string PlayerID;
  std::string AccountID;
  bool Bot = false;
  bool Played = false;  // dealt into the hand
  int64_t StartingStack = 0;
  int64_t EndingStack = 0;
  int64_t Net = 0;  // EndingStack - StartingStack

  bool operator==(const history::Seat&) const = default;
};

struct Record {
  std::string TournamentID;
  int64_t TournamentNumber = 0;
  std::string TournamentName;
  int64_t Runouts = 0;                           // 2 when the hand was run twice
  std::vector<std::vector<std::string>> Boards;  // each runout's board when run twice
  int64_t Rake = 0;
  int64_t RakeBasisPoints = 0;  // hundredths of a percent
  int64_t RakeCap = 0;
  std::vector<ReplayFrame> Replay;  // stored apart, as the replay record
  std::string ID;
  std::string TableID;
  std::string TableName;
  std::string TableGame;
  std::string FileStakes;
  int64_t Number = 0;  // the hand's number at its table
  std::string Game;
  std::string GameName;
  std::string Currency;  // "USDC", "PLAY" (or empty) or "TOURNAMENT"
  int64_t Layout = 0;
  int64_t Button = 0;  // 0-based seat
  base::Time StartedAt;
  base::Time EndedAt;
  history::Stakes Stakes;
  std::vector<history::Seat> Seats;
  std::vector<std::string> Lines;  // narrated dealer lines in order

  bool operator==(const Record&) const = default;

  // The plain-text hand history players download; see record_text.cpp.
  std::string Text() const;
};

nlohmann::ordered_json ToJson(const Stakes& stakes);
nlohmann::ordered_json ToJson(const Seat& seat);
nlohmann::ordered_json ToJson(const Record& record);

// Reads a record back from its JSON (absent keys stay zero; "replay" is not
// read). Fails with kBadRecord, detailed, on malformed text or a key of the
// wrong type.
base::Result<Record> ParseRecord(std::string_view json);
base::Result<Record> RecordFromJson(const nlohmann::json& json);

}  // namespace cardora::history
