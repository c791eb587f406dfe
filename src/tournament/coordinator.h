// The running step of a coordinated tournament, apart from the sessions it
// drives: the step works on a working copy of the record and reaches the
// tables, the store and the neighbouring operations (plan application,
// purchase rounds, the end of play) only through a CoordinatorPort. The
// manager's port (coordinator.cpp) talks to the live table entries; a test
// double can play thousands of steps without a session or a file.
//
// A step either stores its copy and then tells the tables, or fails and
// leaves the stored record and the holds of the tables as they were; the next
// step a second later tries again.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/time.h"
#include "harness/tournament.h"
#include "store/tournament_records.h"
#include "tournament/draw_source.h"
#include "tournament/record.h"

namespace cardora::tournament {

inline const base::Error kActiveTableMissing = base::Error::Fixed("active tournament table missing");
inline const base::Error kMissingEntrantAssignment = base::Error::Fixed("missing entrant assignment");
inline const base::Error kInvalidTournamentSeat = base::Error::Fixed("invalid tournament seat");
// The synchronized stop keeps every table held; the plain save one table each.
inline const base::Error kChipConservationTables =
    base::Error::Fixed("tournament chip conservation failed; tables remain paused");
inline const base::Error kChipConservationTable =
    base::Error::Fixed("tournament chip conservation failed; table remains paused");

// How long a broken table, and every table after the finish, stays open.
inline constexpr base::Duration kCoordinatedTableLinger = std::chrono::seconds(120);

// What the step needs outside the record. Table operations name a table
// state of the working copy; Live tells whether it has a session.
class CoordinatorPort {
 public:
  virtual ~CoordinatorPort() = default;

  virtual bool Live(const TableState& table) = 0;
  virtual harness::TournamentSnapshot Snapshot(const TableState& table) = 0;
  virtual void Hold(const TableState& table) = 0;
  virtual void SetWaiting(const TableState& table, bool waiting) = 0;
  virtual bool Away(const TableState& table, int64_t seat) = 0;
  virtual void Acknowledge(const TableState& table, int64_t handNumber) = 0;
  // After a save that placed players: every live table (broken ones still
  // open included) flushes its hands and announces each placed player; the
  // player's own table shows a busted player the elimination popup.
  virtual void AnnouncePlaced(const SNGTournament& saved, std::span<const size_t> placed) = 0;

  // The manager's save; Saved reads the record it made current.
  virtual base::Result<void> Save(SNGTournament copy, std::vector<store::TournamentMoney> money) = 0;
  virtual const SNGTournament* Saved(std::string_view id) = 0;
  virtual base::Result<void> ApplyPlan(const SNGTournament& t) = 0;
  virtual base::Result<void> FinishSessions(const SNGTournament& t) = 0;
  virtual base::Result<void> OpenPurchaseRound(SNGTournament& copy, std::string_view kind,
                                               std::span<const size_t> players) = 0;
  virtual base::Result<void> TickPurchaseRound(const SNGTournament& t) = 0;
  virtual bool AddonDue(const SNGTournament& t) = 0;
  virtual std::string TableName(const SNGTournament& t, std::string_view tableID) = 0;
  virtual DrawSource& Draw() = 0;
};

// The steps of a "Running" tournament (not administratively paused): a
// pending plan is applied, an open purchase round ticked; otherwise an ended
// hand, a due add-on or a late entrant leads to the synchronized stop of all
// tables or to the plain save of the tables that owe one.
base::Result<void> RunCoordinatedStep(const SNGTournament& t, base::Time now, CoordinatorPort& port);

// ---- The decisions of a step, on plain data ----

// The start on the working copy c, before its fresh draw: every entrant
// without an EntrantID gets one, every bank is bankMs, Assignment 1 and
// StartAck false; "Running" from now + StartDelay, the club's overlay
// max(0, Guarantee - players x Entry), and a plan pending.
void PrepareCoordinatedStart(SNGTournament& c, base::Time now, int64_t bankMs);

// StartingChips x players + every player's AddedChips: what the stacks of
// all players add up to at every step.
__int128 ConservedChips(const SNGTournament& t);

// One busted player of a synchronized stop.
struct Bust {
  size_t index = 0;         // into Players
  uint64_t order = 0;       // CompletedOrder of its table's last hand (0 hand-for-hand)
  int64_t startStack = 0;   // its stack when that hand was dealt
};

// The busted players ordered latest hand first, then largest start stack
// first, cut into runs equal in both keys; a run beginning at position i of
// the order takes place alive + i + 1. Returns (first place, group) pairs.
std::vector<std::pair<int64_t, std::vector<size_t>>> PlaceBusts(std::vector<Bust> busts, int64_t alive);

// The notice of a player the rebalance moved ("... moved to %s, seat %d ...")
// or seated after a late registration (no table before). seat is 0-based.
std::string RebalanceMessage(bool hadTable, std::string_view tableName, int64_t seat);

// "%s finished in %s place and won %s."
std::string PlacementLine(const SNGTournament& t, const SNGPlayer& p);

}  // namespace cardora::tournament
