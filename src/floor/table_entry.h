// One open table of the club, cash or tournament: its fixed settings, the
// running session, the accounts that own its seats and the money still moving
// between the table and the ledgers.
//
// Entries are shared: the manager's lists hold them, and so does every
// snapshot, which keeps an entry alive after the manager dropped it.
//
// Locks (the manager's order, outermost first: arrivalMu; then one of the
// manager's mu, controlMu or this entry's flushMu; then this entry's mu; then
// the session's own mutex):
// - the fields set at build are read without a lock;
// - flushMu: one hand-history flush at a time, and pendingHistories;
// - mu: owners, buyIns, botPlayerIDs, tournamentMoves, tournamentSeating, and
//   the cash desk's kept cash-out references and failed cash-outs;
// - the manager's arrivalMu: the automatic bot tables' starter windows;
// - atomics without a lock: autoBotPermit, retiring.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/time.h"
#include "config/config.h"
#include "base/error.h"
#include "floor/cash_money.h"
#include "harness/session.h"
#include "harness/ticker.h"
#include "harness/tournament.h"
#include "table/table.h"
#include "variant/rotation.h"

namespace cardora::floor {

// A seat's owner moved aside when the seat went to a newcomer before the chips
// the session released from it were paid: the name it sat under and its
// seating, which the seat snapshot keeps with those chips until they are.
struct DepartedOwner {
  int64_t seat = 0;
  std::string accountID;
  int64_t buyIn = 0;
  std::string name;
  std::string seating;
  bool operator==(const DepartedOwner&) const = default;
};

// A seat taken through reserve, and whether it is new.
struct Reservation {
  int64_t seat = 0;
  bool newlySeated = false;
};

struct TableEntry {
  TableEntry() = default;
  TableEntry(const TableEntry&) = delete;
  TableEntry& operator=(const TableEntry&) = delete;
  // A session that never started or was stopped leaves nothing behind; a
  // started one leaves the ticker here at the latest.
  ~TableEntry();

  // ---- Fixed at build ----
  std::string id;
  std::string name;  // the lobby's display name
  std::string game;  // the offering's game text, trimmed
  config::TableSettings settings;
  std::optional<variant::Rotation> rotation;
  table::Config cfg;
  bool autoBotPrimary = true;  // a configured table, not a spare
  std::unique_ptr<harness::Session> sess;

  // ---- Atomics ----
  std::atomic<bool> autoBotPermit{false};
  std::atomic<bool> retiring{false};

  // ---- Guarded by the manager's arrivalMu ----
  base::Time nextBotStarterAt;
  base::Time autoBotStarterUntil;

  // ---- Guarded by flushMu ----
  std::mutex flushMu;
  std::vector<table::History> pendingHistories;

  // ---- Guarded by mu ----
  std::mutex mu;
  std::map<int64_t, std::string> owners;  // seat -> account id
  std::map<int64_t, int64_t> buyIns;      // seat -> buy-in or restored stack
  // seat -> the seating's identity (the buy-in's reference, or the saved
  // seat's at a restore), saved with the seat.
  std::map<int64_t, std::string> seatings;
  // seat -> the name the session seated the owner under, which the seats it
  // releases carry (empty when unknown).
  std::map<int64_t, std::string> names;
  // Hands a member left during with a part still open (store::HandDeparture):
  // the first seat snapshot that holds such a hand's settlement settles the
  // part with it (TableManager::seatRecords).
  std::set<std::string, std::less<>> departureHands;
  std::map<std::string, std::string, std::less<>> botPlayerIDs;  // bot name -> player id
  std::map<std::string, harness::TournamentMove, std::less<>> tournamentMoves;  // account id -> notice
  bool tournamentSeating = false;
  // Owners whose released seats were taken by newcomers, awaiting payment.
  std::vector<DepartedOwner> departed;
  // Seats taken from the session's releases and not paid yet: moved here
  // under mu as they are taken, each dropped under mu (with the seat
  // snapshot's lock held) just before the commit that pays it; one whose
  // player could not be matched to an owner yet (an account read failed)
  // waits here for a later pass. The seat snapshot keeps their chips.
  std::vector<table::ReleasedSeat> unpaidReleases;
  // The table's money (its cash-out references and failed cash-outs are
  // under mu); set at build, absent at tournament tables.
  std::unique_ptr<CashDesk> desk;

  // ---- Seat owners (each takes mu) ----

  // The seat the account owns here.
  std::optional<int64_t> seatOf(std::string_view accountID);
  // The number of owned seats.
  int64_t humans();
  // The account's seat when it owns one (newlySeated false); otherwise the
  // session seats the player (under mu) in the first free seat and the seat
  // becomes the account's with stack as its buy-in. The session's refusal is
  // returned as it is.
  base::Result<Reservation> reserve(std::string_view accountID, std::string_view name, int64_t stack,
                                    const harness::SeatOptions& options, std::string_view seating = {});
  // Forgets the seat's owner and buy-in; the former owner.
  std::optional<std::string> release(int64_t seat);
  std::optional<std::string> ownerOf(int64_t seat);
  // The same two reads for a caller that holds mu.
  std::optional<int64_t> seatOfLocked(std::string_view accountID) const;
  const std::string* ownerOfLocked(int64_t seat) const;
  // Records the account as the seat's owner, seated under name; an owner of
  // another account still recorded there (its seat was released by the
  // session and not yet paid) moves to departed. An empty seating gets a
  // fresh one. mu held.
  void claimSeatLocked(int64_t seat, std::string_view accountID, int64_t buyIn, std::string_view seating = {},
                       std::string_view name = {});

  bool realMoney() const { return desk != nullptr && desk->realMoney(); }
  bool tournament() const { return cfg.Tournament; }

  // The session's run: start registers it with the ticker (at most once);
  // cancel ends it and gives its bot seats back. A table cancelled first never
  // starts. cancel waits out a step in progress, so it is never called holding
  // the session's mutex; no manager lock is one a step waits for.
  void start(harness::Ticker& ticker);
  void cancel();
};

using TableEntryPtr = std::shared_ptr<TableEntry>;

}  // namespace cardora::floor
