// Shared piece of the tournament benchmarks: the table manager and the
// tournament manager built on an open store, quiet, with a fixed seed and a
// ticker the benchmark steps itself, and their release in the right order.
#pragma once

#include <memory>
#include <string>

#include "base/time.h"
#include "config/config.h"
#include "floor/table_manager.h"
#include "harness/ticker.h"
#include "store/store.h"
#include "tournament/manager.h"
#include "tournament/record_json.h"
#include "variant/registry.h"

namespace cardora::benchfixture {

// Builds tables from conf on db and the tournament manager on them; with
// attach the tables report to that manager. "" when both stand, else what
// failed (tables and manager are then left as far as they got).
inline std::string openTournamentFloor(store::Store& db, const config::Config& conf,
                                       const std::shared_ptr<const base::Clock>& clock, harness::Ticker& ticker,
                                       std::unique_ptr<floor::TableManager>& tables,
                                       std::unique_ptr<tournament::TournamentManager>& manager, bool attach = true) {
  floor::TableHooks hooks;
  hooks.ticker = &ticker;
  hooks.log = [](const std::string&) {};
  auto built = floor::newTables(variant::BuiltinRegistry(), db, conf, clock, std::make_unique<floor::SharedRng>(1, 2),
                                std::move(hooks));
  if (!built) return built.error().message();
  tables = std::move(*built);
  auto made = tournament::TournamentManager::New(*tables, clock);
  if (!made) return made.error().message();
  manager = std::move(*made);
  if (attach) tables->setTournaments(manager.get());
  return "";
}

// Detaches and drops the manager, then the tables.
inline void closeTournamentFloor(std::unique_ptr<floor::TableManager>& tables,
                                 std::unique_ptr<tournament::TournamentManager>& manager) {
  if (tables) tables->setTournaments(nullptr);
  manager.reset();
  tables.reset();
}

// Enters account (named as its id) into the held tournament id with its
// entry; the caller holds the manager's lock.
inline bool enterHeld(tournament::TournamentManager& manager, const std::string& id, const std::string& account) {
  tournament::SNGTournament t = tournament::CloneSNG(*manager.find(id));
  tournament::SNGPlayer p;
  p.AccountID = account;
  p.Name = account;
  p.EntryPaid = t.Config.Entry;
  t.Players.push_back(p);
  return manager.save(std::move(t), {{account, -p.EntryPaid, "sng_entry"}}).has_value();
}

}  // namespace cardora::benchfixture
