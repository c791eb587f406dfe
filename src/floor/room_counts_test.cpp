/*
 * Checks how open tables and distinct seated names are split between play and real money, against
 * a real table manager on a store in a temporary directory. A test opens tables with the fixture,
 * seats players directly through a table's reserve, then compares the counts with the bots seated
 * beforehand plus the players it added. A table becomes real either by its own settings or because
 * the stub tournament manager lists its id, and the tests change that list between reads. The last
 * cases compare the combined lobby read with the separate rows and counts, and print counts that
 * hold no tables.
 */
#include "floor/room_counts.h"

#include <memory>
#include <set>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "base/json.h"
#include "floor/table_manager.h"
#include "store/store.h"
#include "store/usdc_test_util.h"
#include "variant/registry.h"

namespace cardora::floor {
namespace {

// A tournament manager that lists the given tables as real-money ones.
class ListedTournaments final : public Tournaments {
 public:
  std::vector<std::string> ids;
  // Counts the queries, so a test can tell one lookup per count from one per table.
  int calls = 0;
  std::vector<std::string> RealTournamentTables() override {
    ++calls;
    return ids;
  }
};

class RoomCountsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string path = dir.File("club.db");
    auto opened = store::Store::Open(path);
    ASSERT_TRUE(opened) << opened.error();
    db = std::move(*opened);
  }
  // The stub tournament manager is a local of the test body and is already destroyed here, so the
  // pointer to it is cleared before the manager goes.
  void TearDown() override {
    if (manager) manager->setTournaments(nullptr);
    manager.reset();
  }
  void open(std::vector<int64_t> stakes, bool real) {
    config::Config c;
    c.Provisioning.Games = {"nlhe"};
    c.Provisioning.Stakes = std::move(stakes);
    c.Provisioning.RealMoney = real;
    TableHooks hooks;
    hooks.ticker = &ticker;
    hooks.log = [](const std::string&) {};
    auto built = newTables(variant::BuiltinRegistry(), *db, c, clock, std::make_unique<SharedRng>(3, 5), hooks);
    ASSERT_TRUE(built) << built.error();
    manager = std::move(*built);
  }
  void seat(const std::string& tableID, const std::string& name) {
    TableEntryPtr entry = manager->get(tableID);
    // A failed ASSERT returns from this helper only; the calling test runs on, marked as failed.
    ASSERT_NE(entry, nullptr) << tableID;
    auto seated = entry->reserve("acc-" + name, name, 280, {});  // within both tables' buy-in ranges
    ASSERT_TRUE(seated) << seated.error();
  }
  // Distinct names seated at the manager's tables already (bots), by
  // currency of the table's settings.
  std::set<std::string> seatedAlready(bool real) {
    // A set, as in the tally: a name at two tables of one currency counts once.
    std::set<std::string> names;
    for (const TableEntryPtr& e : manager->snapshot()) {
      if (e->settings.RealMoney != real) continue;
      for (const auto& s : e->sess->Lobby().Seats) names.insert(s.Name);
    }
    return names;
  }

  // Members are destroyed in reverse order, so the directory outlives the store in it, and the
  // store, clock and ticker outlive the manager built on them. The ticker's initializer also reads
  // the clock, which must come first.
  store::testing::TempDir dir;
  std::unique_ptr<store::Store> db;
  std::shared_ptr<base::ManualClock> clock = std::make_shared<base::ManualClock>(base::Time::Unix(1'800'000'000));
  harness::Ticker ticker{harness::Ticker::Options{.Clock = clock, .Threads = false}};
  std::unique_ptr<TableManager> manager;
};

TEST_F(RoomCountsTest, PlayerAtTwoTablesCountsOnceTheTablesTwice) {
  open({1, 2}, false);
  const auto tables = manager->snapshot();
  ASSERT_EQ(tables.size(), 2u);
  // Taken before anyone sits, so the expectation holds however many bots the tables start with.
  const size_t bots = seatedAlready(false).size();
  seat(tables[0]->id, "alice");
  seat(tables[1]->id, "alice");
  seat(tables[1]->id, "bob");
  const RoomCounts counts = manager->currencyRoomCounts();
  // Three seats are taken but only two names are new: with 3 bots the count would be 5, not 6.
  EXPECT_EQ(counts.play, (RoomCount{2, static_cast<int64_t>(bots) + 2}));
  EXPECT_EQ(counts.real, (RoomCount{0, 0}));
  // The text is compared whole, so key order matters too; doubled braces are fmt's escape for
  // literal ones.
  EXPECT_EQ(base::DumpJSON(ToJSON(counts)),
            fmt::format(R"({{"play":{{"tables":2,"players":{}}},"real":{{"tables":0,"players":0}}}})", bots + 2));
}

TEST_F(RoomCountsTest, RealMoneyBySettingsOrByTournament) {
  open({1}, true);
  ListedTournaments listed;
  manager->setTournaments(&listed);
  std::string playID;
  for (const TableEntryPtr& e : manager->snapshot()) {
    if (!e->settings.RealMoney) playID = e->id;
  }
  ASSERT_FALSE(playID.empty());
  RoomCounts counts = manager->currencyRoomCounts();
  EXPECT_EQ(counts.play.tables, 1);
  EXPECT_EQ(counts.real.tables, 1);
  // One query although two tables were counted: the list is read once per count.
  EXPECT_EQ(listed.calls, 1);
  // A table a real-money tournament lists counts as real.
  listed.ids = {playID};
  counts = manager->currencyRoomCounts();
  // The players move with the table, so its bots leave the play count as well.
  EXPECT_EQ(counts.play, (RoomCount{0, 0}));
  EXPECT_EQ(counts.real.tables, 2);
}

// The lobby reads every table once: its rows and counts are those of
// lobbyRows and currencyRoomCounts, and a seat taken shows in the next read.
TEST_F(RoomCountsTest, LobbyReadIsTheRowsAndTheCountsOfOneRead) {
  open({1}, true);
  ListedTournaments listed;
  manager->setTournaments(&listed);
  std::string playID;
  for (const TableEntryPtr& e : manager->snapshot()) {
    if (!e->settings.RealMoney) playID = e->id;
  }
  ASSERT_FALSE(playID.empty());
  // Each case seats another player at the play table, first counted as
  // play money, then as a real-money tournament's table.
  for (const auto& [name, listedIDs] : {std::pair{"alice", std::vector<std::string>{}}, std::pair{"bob", std::vector{playID}}}) {
    SCOPED_TRACE(name);
    // Set before the first read, so both reads put the table under the same currency and differ
    // only by the new seat.
    listed.ids = listedIDs;
    const LobbyRead before = manager->lobbyRead();
    seat(playID, name);
    const LobbyRead read = manager->lobbyRead();
    EXPECT_EQ(read.rows, manager->lobbyRows());
    EXPECT_TRUE(read.tournamentRows.empty());
    EXPECT_EQ(read.roomCounts, manager->currencyRoomCounts());
    EXPECT_NE(read.rows, before.rows);
    const bool real = !listedIDs.empty();
    // In the second case alice is still seated and already in the earlier real count, so bob alone
    // adds one.
    EXPECT_EQ((real ? read.roomCounts.real : read.roomCounts.play).players,
              (real ? before.roomCounts.real : before.roomCounts.play).players + 1);
    EXPECT_EQ(read.roomCounts.real.tables, real ? 2 : 1);
  }
}

TEST(RoomCounts, NoTablesCountNothing) {
  EXPECT_EQ(base::DumpJSON(ToJSON(RoomCounts{})),
            R"({"play":{"tables":0,"players":0},"real":{"tables":0,"players":0}})");
}

}  // namespace
}  // namespace cardora::floor
