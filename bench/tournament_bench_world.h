// Shared piece of the tournament benchmarks: the table manager and the
// tournament manager built on an open store, quiet, with a fixed seed and a
// ticker the benchmark steps itself, and their release in the right order.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include <fmt/format.h>

#include "base/time.h"
#include "config/config.h"
#include "floor/table_manager.h"
#include "harness/ticker.h"
#include "store/store.h"
#include "store_fixture.h"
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

// A fresh data folder: in /dev/shm with tmpfs (where no commit waits for a
// disk), else a temporary folder.
inline std::string benchDataDir(bool tmpfs) {
  if (!tmpfs) return tempDir();
  std::string dir = "/dev/shm/cardora-bench-XXXXXX";
  if (mkdtemp(dir.data()) == nullptr) std::abort();
  return dir;
}

// The row of member acc_<i>, named Player<i>, for a raw fill of accounts.
inline std::string memberInsertSql(int i) {
  return fmt::format(
      "INSERT INTO accounts(id, name, email, salt, hash, iterations, created_at) VALUES "
      "('acc_{0}', 'Player{0}', 'p{0}@example.com', 's', 'h', 1, '2026-01-01T00:00:00Z');",
      i);
}

// Opens the store on dir/club.db (which lays down the schema), fills in the
// members acc_0..acc_{accounts-1} (named Player<i>) raw, and opens it again
// into db. "" when it stands, else what failed.
inline std::string openStoreWithMembers(const std::string& dir, int accounts, std::unique_ptr<store::Store>& db) {
  std::string sql;
  for (int i = 0; i < accounts; ++i) {
    sql += memberInsertSql(i);
  }
  auto opened = store::Store::Open(dir + "/club.db");
  if (!opened) return opened.error().message();
  opened->reset();
  if (accounts > 0) Fill(dir + "/club.db", sql);
  opened = store::Store::Open(dir + "/club.db");
  if (!opened) return opened.error().message();
  db = std::move(*opened);
  return "";
}

// Grants each member acc_0..acc_{accounts-1} a million play chips; false if
// any grant failed (the rest are still made).
inline bool grantMembers(store::Store& db, int accounts) {
  bool all = true;
  for (int i = 0; i < accounts; ++i) {
    if (!db.Adjust(fmt::format("acc_{}", i), 1'000'000, "grant", fmt::format("bench{}", i))) all = false;
  }
  return all;
}

// The settings of a quiet floor: no-limit hold'em at stake 1, no bots.
inline config::Config quietTournamentConfig() {
  config::Config c;
  c.Provisioning.Games = {"nlhe"};
  c.Provisioning.Stakes = {1};
  c.Pacing.DisableBots = true;
  return c;
}

// What a tournament benchmark rig holds: its data folder, the store, a
// manual clock, a ticker the benchmark steps itself, the tables and the
// manager, and the first failure ("" while all stands). Releases the floor,
// then the store, then the folder.
struct TournamentBenchWorld {
  std::string dir;
  std::unique_ptr<store::Store> db;
  std::shared_ptr<base::ManualClock> clock = std::make_shared<base::ManualClock>(base::Time::Unix(1'800'000'000));
  std::unique_ptr<harness::Ticker> ticker =
      std::make_unique<harness::Ticker>(harness::Ticker::Options{.Clock = clock, .Threads = false});
  std::unique_ptr<floor::TableManager> tables;
  std::unique_ptr<tournament::TournamentManager> manager;
  std::string error;

  TournamentBenchWorld() = default;
  explicit TournamentBenchWorld(std::string folder) : dir(std::move(folder)) {}
  TournamentBenchWorld(const TournamentBenchWorld&) = delete;
  TournamentBenchWorld& operator=(const TournamentBenchWorld&) = delete;
  ~TournamentBenchWorld() {
    closeTournamentFloor(tables, manager);
    db.reset();
    if (!dir.empty()) std::filesystem::remove_all(dir);
  }
};

}  // namespace cardora::benchfixture
