// The session's side of tournament play: the plan a tournament manager
// installs, the checkpoint it stores after every hand, the roster it applies
// at coordinated tables, and the per-table runtime the step reads before
// dealing.
//
// The manager drives a tournament table through Session's tournament
// operations (session.h); the session calls nothing of the manager's. Every
// settled hand stops the table until the manager has stored the checkpoint
// and acknowledged it with the checkpoint's hand number.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/error.h"
#include "base/time.h"
#include "hand/hand.h"

namespace cardora::harness {

inline const base::Error ErrInvalidTournamentPlan = base::Error::Fixed("invalid tournament plan");
inline const base::Error ErrNotTournament = base::Error::Fixed("not a tournament");
inline const base::Error ErrRosterBoundary =
    base::Error::Fixed("tournament seating requires a coordinated hand boundary");
inline const base::Error ErrInvalidRoster = base::Error::Fixed("invalid tournament roster");
inline const base::Error ErrDuplicateTournamentSeat = base::Error::Fixed("duplicate tournament seat");
inline const base::Error ErrInvalidRosterCheckpoint = base::Error::Fixed("invalid tournament roster checkpoint");
inline const base::Error ErrRosterHoldings = base::Error::Fixed("tournament roster holdings do not match");
inline const base::Error ErrPurchaseBoundary = base::Error::Fixed("purchase requires a coordinated hand boundary");
inline const base::Error ErrEliminationBoundary =
    base::Error::Fixed("elimination requires a settled tournament hand");
inline const base::Error ErrStillHasChips = base::Error::Fixed("player still has tournament chips");
inline const base::Error ErrPlaceNotRecorded = base::Error::Fixed("finishing place not recorded");
// A stored checkpoint that does not read as one.
inline const base::Error ErrBadTournamentSnapshot = base::Error::Fixed("harness: malformed tournament checkpoint");

// What the manager installs at a table (no JSON form).
struct TournamentPlan {
  bool BotPushFold6040 = false;
  bool SynchronizedBreaks = false;
  int64_t AddonAfterLevel = 0;  // above 0: no hand once the level clock reaches this level's end
  base::Duration LevelPause{};  // taken off the level clock
  int64_t Number = 0;
  std::string ID;
  std::string Name;
  base::Time StartsAt;
  base::Duration LevelTime{};
  std::vector<hand::Stakes> Levels;  // level 1, 2, ...; the last lasts for ever
  bool Coordinated = false;          // several tables: the manager ranks busts
};

// A finishing record. JSON: "seat", "place", "tieCount", "startStack" (left
// out when 0).
struct TournamentFinish {
  int64_t Seat = 0;
  int64_t Place = 0;  // 1 = winner; 0 = not yet placed (coordinated busts)
  int64_t TieCount = 0;
  int64_t StartStack = 0;

  bool operator==(const TournamentFinish&) const = default;
};
nlohmann::ordered_json ToJSON(const TournamentFinish& f);

// The checkpoint the manager stores after every hand. JSON keys in order:
// "nextGame" (left out when empty), "completedOrder" (left out when 0),
// "handNumber", "button", "stacks", "banks", "finishers" (null when empty),
// "level", "finished", "startStacks" (left out when empty). AtBoundary and
// AwaitingSave are never written.
struct TournamentSnapshot {
  std::string NextGame;
  bool AtBoundary = false;
  uint64_t CompletedOrder = 0;
  int64_t HandNumber = 0;
  int64_t Button = 0;
  std::vector<int64_t> Stacks;  // by seat
  std::vector<int64_t> Banks;   // time banks in milliseconds, by seat
  std::vector<TournamentFinish> Finishers;
  int64_t Level = 0;
  bool Finished = false;
  bool AwaitingSave = false;
  std::vector<int64_t> StartStacks;  // by seat, at the start of the last hand dealt

  bool operator==(const TournamentSnapshot&) const = default;
};
nlohmann::ordered_json ToJSON(const TournamentSnapshot& s);
std::string EncodeTournamentSnapshot(const TournamentSnapshot& s);
// Reads a stored checkpoint; ErrBadTournamentSnapshot (detailed) otherwise.
base::Result<TournamentSnapshot> TournamentSnapshotFromJSON(const nlohmann::json& j);
base::Result<TournamentSnapshot> DecodeTournamentSnapshot(std::string_view text);

// One seat of a coordinated table's roster (no JSON form).
struct TournamentSeat {
  int64_t Seat = 0;
  std::string Name;  // the seat's AccountID
  int64_t Stack = 0;
  int64_t Bank = 0;  // time bank in milliseconds
  bool Bot = false;
  bool Away = false;
};

// Where the manager moved a player. JSON keys in order: "tableId",
// "tableName" (left out when empty), "message" (left out when empty),
// "seat", "assignment".
struct TournamentMove {
  std::string TableID;
  std::string TableName;
  std::string Message;
  int64_t Seat = 0;
  int64_t Assignment = 0;

  bool operator==(const TournamentMove&) const = default;
};
nlohmann::ordered_json ToJSON(const TournamentMove& m);

// The number of the next settled tournament hand in this process: one
// counter for every table, so numbers are unique and increasing across
// tables. It restarts at 0 with the process, which is safe only because the
// manager voids tournaments a restart interrupted.
uint64_t NextTournamentHandOrder();

// The level line of the level clock (level from 1).
std::string TournamentLevelLine(int64_t level, const hand::Stakes& stakes, base::Duration levelTime,
                                bool rotation, bool bringInGame);

// Busts at a single table, in place order: seats busted in the last hand
// (start stack by seat, 0 when not dealt), ranked below the survivors by
// runs of equal start stacks, largest first.
std::vector<TournamentFinish> PlaceSingleTableBusts(const std::vector<std::pair<int64_t, int64_t>>& bustedStarts,
                                                    int64_t survivors);

// The per-table runtime kept by a session with a plan installed.
struct TournamentRuntime {
  base::Time breakUntil;
  bool dealRequested = false;
  bool adminPaused = false;
  bool waiting = false;
  TournamentPlan plan;
  TournamentSnapshot state;  // CompletedOrder, Finishers, Level, Finished are kept
  std::map<int64_t, bool> away;
  std::vector<int64_t> starts;
  bool needsSave = false;
  base::Time closeAt;
  bool held = false;
};

}  // namespace cardora::harness
