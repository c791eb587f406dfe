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
#include <string>
#include <string_view>
#include <vector>

#include "base/time.h"
#include "config/config.h"
#include "floor/cash_money.h"
#include "harness/session.h"
#include "harness/ticker.h"
#include "harness/tournament.h"
#include "table/table.h"
#include "variant/rotation.h"

namespace cardora::floor {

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
  std::map<std::string, std::string, std::less<>> botPlayerIDs;  // bot name -> player id
  std::map<std::string, harness::TournamentMove, std::less<>> tournamentMoves;  // account id -> notice
  bool tournamentSeating = false;
  // The table's money (its cash-out references and failed cash-outs are
  // under mu); set at build, absent at tournament tables.
  std::unique_ptr<CashDesk> desk;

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
