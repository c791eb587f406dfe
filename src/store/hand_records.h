// The store's records of hands, hand histories and replays (store.h).
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/error.h"
#include "base/time.h"
#include "history/record.h"
#include "history/replay.h"
#include "history/showdown.h"

namespace cardora::store {

// A finished hand as the hand flush passes it in and HandFor returns it.
struct HandRecord {
  std::optional<history::Record> TextHistory;  // the history layer, when built
  std::string ID;
  std::string TableID;
  int64_t Number = 0;
  std::string VariantID;
  int64_t Button = 0;
  std::vector<int64_t> Seats;
  int64_t Pot = 0;
  std::string Events;  // the engine's event log, JSON, stored unchanged
  base::Time SettledAt;
  std::map<int64_t, std::string> Players;  // seat -> account id of each human dealt in
};

// Replay pruning limits; all three must be positive.
struct ReplayRetention {
  int64_t MaxRows = 10000;
  base::Duration MaxAge = std::chrono::hours(24 * 7);
  int64_t MaxBytes = 268435456;  // 256 MiB

  // "replay retention limits must be positive" unless all three are.
  base::Result<void> check() const;
};

// One of a player's hands (HandsFor).
struct HandSummary {
  std::string ID;
  std::string TableID;
  int64_t Number = 0;
  std::string VariantID;
  int64_t Pot = 0;
  int64_t Seats = 0;  // entries of the stored seat list
  base::Time SettledAt;
};

// One downloaded hand history. JSON: "sequence", "id", "tableId",
// "tableName", "game", "stakes", "username", "startedAt", "text".
struct HandHistoryExport {
  int64_t Sequence = 0;
  std::string ID;
  std::string TableID;
  std::string TableName;
  std::string Game;
  std::string Stakes;
  std::string Username;
  std::string StartedAt;  // nine-digit UTC, as stored
  std::string Text;       // prepared for the viewer
};
nlohmann::ordered_json ToJson(const HandHistoryExport& row);

// An account that watched a hand at its table (ObserveHands).
struct HandObservation {
  std::string AccountID;
  std::string HandID;
};

// One watchable hand of a table (ReplaysFor). JSON: "sequence", "id",
// "tableName", "game", "startedAt", "playable".
struct ReplaySummary {
  int64_t Sequence = 0;
  std::string ID;
  std::string TableName;
  std::string Game;
  std::string StartedAt;
  bool Playable = false;
};
nlohmann::ordered_json ToJson(const ReplaySummary& row);

// One replay as ReplayFor returns it. The frames hold EVERY seat's private
// cards: only a form filtered for the viewer may reach a client. When the
// showdown details could not be decoded, Text and Frames are still filled and
// ShowdownError holds that error.
struct ReplayView {
  std::string Text;
  std::vector<history::ReplayFrame> Frames;
  int64_t Seat = -1;  // the viewer's seat when dealt in, else -1
  std::optional<base::Error> ShowdownError;
  // The hand's engine log (it ends with the revealed seed parts); empty once
  // the hand's record is gone.
  std::string Events;
};

// What PrepareReplayStorage did. JSON: "converted", "pruned", "beforeBytes",
// "afterBytes".
struct ReplayStorageReport {
  int64_t Converted = 0;
  int64_t Pruned = 0;
  int64_t BeforeBytes = 0;
  int64_t AfterBytes = 0;
};
nlohmann::ordered_json ToJson(const ReplayStorageReport& report);

// Showdown details from a stored source: details JSON (first byte "{"), a
// replay record or a legacy frame list.
base::Result<history::ShowdownDetails> decodeShowdown(std::string_view source);
// SHA-256 of the frames' canonical JSON (sorted keys, numbers as written).
base::Result<std::array<uint8_t, 32>> replayDigest(std::span<const history::ReplayFrame> frames);


inline const base::Error kNoSuchHand = base::Error::Fixed("store: no such hand");
inline const base::Error kHandIdentityMismatch =
    base::Error::Fixed("store: hand history identity does not match the engine log");
inline const base::Error kInvalidRakeContribution = base::Error::Fixed("store: invalid rake contribution");
inline const base::Error kUnbalancedRake = base::Error::Fixed("store: unbalanced rake accounting");
inline const base::Error kIncompleteHandHistory = base::Error::Fixed("store: incomplete hand history");
inline const base::Error kBadReplayRetention = base::Error::Fixed("replay retention limits must be positive");

}  // namespace cardora::store
