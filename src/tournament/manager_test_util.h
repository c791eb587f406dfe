// A tournament manager's world for the tests: a store on a real file with a
// manual clock and ten members with play chips and USDC, a table manager
// without tables, and records of every shape the tests need.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "floor/table_manager.h"
#include "harness/ticker.h"
#include "store/store.h"
#include "store/test_util.h"
#include "store/usdc_test_util.h"
#include "tournament/manager.h"
#include "tournament/record_json.h"
#include "variant/registry.h"

namespace cardora::tournament::testing {

using store::testing::AccountID;
using store::testing::AccountName;

inline SNGPlayer Member(int m, int64_t entry) {
  SNGPlayer p;
  p.AccountID = AccountID(m);
  p.Name = AccountName(m);
  p.EntryPaid = entry;
  p.Stack = 1500;
  return p;
}

inline SNGPlayer BotEntrant(const floor::BotIdentity& id, int64_t entry) {
  SNGPlayer p;
  p.Name = id.Name;
  p.PlayerID = id.PlayerID;
  p.Bot = true;
  p.EntryPaid = entry;
  p.Stack = 1500;
  return p;
}

// A play-money six-max hold'em sit-and-go paying 60/40, registering.
inline SNGTournament SixMax(const std::string& id, int64_t entry = 100) {
  SNGTournament t;
  t.ID = id;
  t.Game = "nlhe";
  t.Kind = "sng";
  t.MaxPlayers = 6;
  t.Status = std::string(kRegistering);
  t.Config.Entry = entry;
  t.Config.StartingChips = 1500;
  t.Config.Payouts = {60, 40};
  t.Config.Levels = {{10, 20}, {15, 30}, {25, 50}};
  t.CreatedAt = base::Time::Date(2026, 12, 1, 11, 0, 0);
  return t;
}

class ManagerFixture : public ::testing::Test {
 protected:
  static constexpr int kMembers = 10;

  void SetUp() override {
    path_ = dir_.File("club.db");
    auto opened = store::Store::Open(path_, *clock_);
    ASSERT_TRUE(opened) << opened.error();
    db_ = std::move(*opened);
    raw_ = std::make_unique<store::testing::RawDB>(path_);
    store::testing::AddAccounts(*raw_, kMembers);
    for (int m = 0; m < kMembers; ++m) {
      ASSERT_TRUE(db_->Adjust(AccountID(m), 10000, "grant", fmt::format("seed{}", m)));
      store::testing::Deposit(*raw_, AccountID(m), 100000000, fmt::format("137:seed:{}", m));
    }
    floor::TableHooks hooks;
    hooks.ticker = &ticker_;
    hooks.log = [this](const std::string& line) { logs_.push_back(line); };
    config::Config conf;
    conf.Provisioning.Games = {"nlhe"};
    conf.Provisioning.Stakes = {1};
    Configure(conf);
    auto built = floor::newTables(variant::BuiltinRegistry(), *db_, conf, clock_,
                                  std::make_unique<floor::SharedRng>(3, 5), std::move(hooks));
    ASSERT_TRUE(built) << built.error();
    tables_ = std::move(*built);
  }
  void TearDown() override {
    if (tables_) tables_->setTournaments(nullptr);
    manager_.reset();
    tables_.reset();
  }

  // The start-up configuration of the table manager (and of the tournament
  // manager until a live one is set); no tournaments are offered by default.
  virtual void Configure(config::Config& /*conf*/) {}
  // Builds the manager from what the file holds.
  base::Result<void> Start() {
    if (tables_) tables_->setTournaments(nullptr);
    manager_.reset();
    auto built = TournamentManager::New(*tables_, clock_);
    if (!built) return base::Fail(built.error());
    manager_ = std::move(*built);
    tables_->setTournaments(manager_.get());
    return {};
  }
  // Saves a copy of t under the manager's mutex.
  base::Result<void> Save(const SNGTournament& t, std::vector<store::TournamentMoney> rows = {}) {
    auto lock = manager_->lock();
    return manager_->save(CloneSNG(t), std::move(rows));
  }
  // The record the manager holds (a copy).
  SNGTournament Held(const std::string& id) {
    auto lock = manager_->lock();
    const SNGTournament* t = manager_->find(id);
    EXPECT_NE(t, nullptr) << id;
    return t == nullptr ? SNGTournament{} : CloneSNG(*t);
  }
  floor::BotIdentity IssueBot() {
    return tables_->withBotPool([](floor::BotPool& pool) { return pool.newBotIdentityLocked(); });
  }
  int64_t Escrow(const std::string& id) {
    return -raw_->Int(fmt::format("SELECT COALESCE(SUM(amount), 0) FROM sng_money WHERE tournament_id = '{}'", id));
  }

  store::testing::TempDir dir_;
  std::string path_;
  std::shared_ptr<base::ManualClock> clock_ =
      std::make_shared<base::ManualClock>(base::Time::Date(2026, 12, 1, 12, 0, 0));
  std::unique_ptr<store::Store> db_;
  std::unique_ptr<store::testing::RawDB> raw_;
  harness::Ticker ticker_{harness::Ticker::Options{.Clock = clock_, .Threads = false}};
  std::vector<std::string> logs_;
  std::unique_ptr<floor::TableManager> tables_;
  std::unique_ptr<TournamentManager> manager_;
};

}  // namespace cardora::tournament::testing
