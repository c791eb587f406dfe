#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "floor/played_hands_test_util.h"
#include "floor/table_manager.h"
#include "store/store.h"
#include "store/usdc_test_util.h"
#include "variant/registry.h"

namespace cardora::floor {
namespace {

using store::testing::AccountID;
using store::testing::AccountName;
using store::testing::RawDB;
using store::testing::TempDir;
using testing::PlayHands;

class FlushTest : public ::testing::Test {
 protected:
  void SetUp() override {
    path = dir.File("club.db");
    auto opened = store::Store::Open(path);
    ASSERT_TRUE(opened) << opened.error();
    db = std::move(*opened);
    raw = std::make_unique<RawDB>(path);
    store::testing::AddAccounts(*raw, 2);
    TableHooks h;
    h.ticker = &ticker;
    h.log = [this](const std::string& line) {
      std::lock_guard lock(logMu);
      logs.push_back(line);
    };
    config::Config club;  // one idle table; each test adds its own
    club.Provisioning.Games = {"nlhe"};
    club.Provisioning.Stakes = {1};
    club.Pacing.DisableBots = true;
    auto made = newTables(variant::BuiltinRegistry(), *db, club, clock, std::make_unique<SharedRng>(7, 9), h);
    ASSERT_TRUE(made) << made.error();
    manager = std::move(*made);
  }
  void TearDown() override { manager.reset(); }

  TableEntryPtr botTable(const std::string& id, int64_t bots,
                         std::map<std::string, std::string, std::less<>> roster) {
    return testing::AddBotTable(*manager, *db, id, bots, std::move(roster));
  }
  int64_t rows(const std::string& sql) { return raw->Int(sql); }

  TempDir dir;
  std::string path;
  std::unique_ptr<store::Store> db;
  std::unique_ptr<RawDB> raw;
  std::shared_ptr<base::ManualClock> clock = std::make_shared<base::ManualClock>(base::Time::Unix(1'800'000'000));
  harness::Ticker ticker{harness::Ticker::Options{.Clock = clock, .Threads = false}};
  std::mutex logMu;
  std::vector<std::string> logs;
  std::unique_ptr<TableManager> manager;  // goes before the ticker
};

// A human whose name matches no account holds the hand back, flush after
// flush, until the account exists; then it is stored with the table's names,
// the players' account ids and only the seats dealt in as its players.
TEST_F(FlushTest, UnknownHumanIsRetriedUntilResolved) {
  TableEntryPtr e = botTable("flush-a", 0, {});
  ASSERT_TRUE(e->sess->SeatHuman(AccountName(0), 150));
  ASSERT_TRUE(e->sess->SeatHuman("Stranger", 150));
  ASSERT_NO_FATAL_FAILURE(PlayHands(ticker, *clock, *e, 1));
  for (int i = 0; i < 2; ++i) {
    manager->flush(*e);
    EXPECT_EQ(rows("SELECT count(*) FROM hands"), 0);
    EXPECT_EQ(e->pendingHistories.size(), 1u);
  }
  {
    std::lock_guard lock(logMu);
    ASSERT_EQ(logs.size(), 2u);
    EXPECT_TRUE(logs[1].starts_with(fmt::format("hand {}: could not resolve player Stranger: ",
                                                e->pendingHistories.front().HandID)))
        << logs[1];
  }
  raw->Exec("INSERT INTO accounts(id, name, email, salt, hash, iterations, created_at) VALUES "
            "('acc_s', 'stranger', 's@example.com', 's', 'h', 1, '2026-01-01T00:00:00Z')");
  manager->flush(*e);
  EXPECT_TRUE(e->pendingHistories.empty());
  EXPECT_EQ(raw->Query("SELECT table_id, table_name, table_game, file_stakes FROM hand_history_records"),
            "flush-a|flush-a name|nlhe|1-2\n");
  EXPECT_EQ(raw->Query("SELECT player_id, account_id, name FROM hand_history_seats ORDER BY seat"),
            "account:acc_0|acc_0|Player0\naccount:acc_s|acc_s|Stranger\n");
  EXPECT_EQ(raw->Query("SELECT seat, account_id FROM hand_players ORDER BY seat"), "0|acc_0\n1|acc_s\n");
  EXPECT_EQ(rows("SELECT count(*) FROM hands WHERE table_id = 'flush-a' AND number = 1 AND pot > 0"), 1);
}

// The store refuses the first of two hands: the second is stored at once, the
// first at the next flush, and neither twice.
TEST_F(FlushTest, FirstOfTwoFailsSecondIsStored) {
  TableEntryPtr e = botTable("flush-b", 0, {});
  ASSERT_TRUE(e->sess->SeatHuman(AccountName(0), 150));
  ASSERT_TRUE(e->sess->SeatHuman(AccountName(1), 150));
  ASSERT_NO_FATAL_FAILURE(PlayHands(ticker, *clock, *e, 2));
  raw->Exec("CREATE TRIGGER refuse_first BEFORE INSERT ON hands WHEN NEW.number = 1 "
            "BEGIN SELECT RAISE(ABORT, 'injected failure'); END");
  manager->flush(*e);
  EXPECT_EQ(raw->Query("SELECT number FROM hands"), "2\n");
  ASSERT_EQ(e->pendingHistories.size(), 1u);
  EXPECT_EQ(e->pendingHistories.front().HandNumber, 1);
  raw->Exec("DROP TRIGGER refuse_first");
  manager->flush(*e);
  manager->flush(*e);
  EXPECT_TRUE(e->pendingHistories.empty());
  EXPECT_EQ(raw->Query("SELECT number FROM hands ORDER BY number"), "1\n2\n");
  EXPECT_EQ(rows("SELECT count(*) FROM hand_history_records"), 2);
}

// Bots are named by the table's roster, or "bot:" + name when the roster
// does not know them; they are never the hand's players.
TEST_F(FlushTest, BotsGetRosterIdsOrTheirNames) {
  struct Case {
    std::string table;
    bool known;
  };
  for (const Case& c : {Case{"flush-known", true}, Case{"flush-unknown", false}}) {
    SCOPED_TRACE(c.table);
    std::map<std::string, std::string, std::less<>> roster;
    if (c.known) {
      for (int i = 0; i < 6; ++i) roster.emplace(fmt::format("Robo{}", i), fmt::format("bot:key{}", i));
    }
    TableEntryPtr e = botTable(c.table, 1, roster);
    ASSERT_EQ(e->sess->BotSeats(), 1);
    ASSERT_TRUE(e->sess->SeatHuman(AccountName(0), 150));
    ASSERT_NO_FATAL_FAILURE(PlayHands(ticker, *clock, *e, 1));
    manager->flush(*e);
    ASSERT_TRUE(e->pendingHistories.empty());
    const std::string bot = raw->Query(fmt::format(
        "SELECT s.name || ' ' || s.player_id || ' ' || s.account_id FROM hand_history_seats s "
        "JOIN hand_history_records r ON r.hand_id = s.hand_id WHERE r.table_id = '{}' AND s.bot = 1",
        c.table));
    const std::string name = bot.substr(0, bot.find(' '));
    ASSERT_TRUE(name.starts_with("Robo")) << bot;
    const std::string want = c.known ? "bot:key" + name.substr(4) : "bot:" + name;
    EXPECT_EQ(bot, name + " " + want + " \n");
    EXPECT_EQ(raw->Query(fmt::format("SELECT p.account_id FROM hand_players p JOIN hands h ON h.id = p.hand_id "
                                     "WHERE h.table_id = '{}'",
                                     c.table)),
              "acc_0\n");
  }
}

// A hand given again (an answer lost after the commit) is stored once; a
// table with nothing finished stores nothing.
TEST_F(FlushTest, SavingIsIdempotentAndIdleFlushesStoreNothing) {
  TableEntryPtr e = botTable("flush-c", 0, {});
  manager->flushAll();
  EXPECT_EQ(rows("SELECT count(*) FROM hands"), 0);
  ASSERT_TRUE(e->sess->SeatHuman(AccountName(0), 150));
  ASSERT_TRUE(e->sess->SeatHuman(AccountName(1), 150));
  ASSERT_NO_FATAL_FAILURE(PlayHands(ticker, *clock, *e, 1));
  std::vector<table::History> taken = e->sess->TakeHistory();
  ASSERT_EQ(taken.size(), 1u);
  {
    std::lock_guard lock(e->flushMu);
    e->pendingHistories = {taken[0], taken[0]};
  }
  manager->flushAll();
  EXPECT_TRUE(e->pendingHistories.empty());
  EXPECT_EQ(rows("SELECT count(*) FROM hands"), 1);
  EXPECT_EQ(rows("SELECT count(*) FROM hand_history_records"), 1);
}

// Tables flushed together share one commit, yet each keeps only its own
// hands that could not be stored, for its next flush.
TEST_F(FlushTest, TablesFlushedTogetherKeepOnlyTheirOwnFailures) {
  TableEntryPtr d = botTable("flush-d", 0, {});
  TableEntryPtr e = botTable("flush-e", 0, {});
  ASSERT_TRUE(d->sess->SeatHuman(AccountName(0), 150));
  ASSERT_TRUE(d->sess->SeatHuman(AccountName(1), 150));
  ASSERT_TRUE(e->sess->SeatHuman(AccountName(1), 150));
  ASSERT_TRUE(e->sess->SeatHuman("Stranger", 150));
  ASSERT_NO_FATAL_FAILURE(PlayHands(ticker, *clock, *d, 2));
  ASSERT_NO_FATAL_FAILURE(PlayHands(ticker, *clock, *e, 1));
  manager->flushTables({d, e});
  // The shared ticker played on at the other table meanwhile.
  const int64_t handsD = d->sess->Table().HandNumber() - (d->sess->Table().Hand() != nullptr ? 1 : 0);
  EXPECT_EQ(rows("SELECT count(*) FROM hands WHERE table_id = 'flush-d'"), handsD);
  EXPECT_EQ(rows("SELECT count(*) FROM hands WHERE table_id = 'flush-e'"), 0);
  EXPECT_TRUE(d->pendingHistories.empty());
  const int64_t keptE = int64_t(e->pendingHistories.size());
  ASSERT_GE(keptE, 1);
  raw->Exec("INSERT INTO accounts(id, name, email, salt, hash, iterations, created_at) VALUES "
            "('acc_s', 'stranger', 's@example.com', 's', 'h', 1, '2026-01-01T00:00:00Z')");
  manager->flushAll();
  EXPECT_TRUE(e->pendingHistories.empty());
  EXPECT_EQ(rows("SELECT count(*) FROM hands WHERE table_id = 'flush-e'"), keptE);
  EXPECT_EQ(rows("SELECT count(*) FROM hand_history_records"), handsD + keptE);
}

// The pass draws hand ids ahead: the manager's next id is the first of the
// block, taken without touching the counter again.
TEST_F(FlushTest, PassDrawsHandIdsAhead) {
  const int64_t before = rows("SELECT next_id FROM hand_id_counter");
  manager->drain();
  EXPECT_GE(rows("SELECT next_id FROM hand_id_counter"), before + HandIDPool::kMinimum);
  const int64_t drawn = rows("SELECT next_id FROM hand_id_counter");
  EXPECT_EQ(*manager->allocateHandID(), std::to_string(before));
  EXPECT_EQ(*manager->allocateHandID(), std::to_string(before + 1));
  EXPECT_EQ(rows("SELECT next_id FROM hand_id_counter"), drawn);
}

}  // namespace
}  // namespace cardora::floor
