/*
 * Exercises opening, reopening and closing a store, its hand queries and the instance lock, mostly
 * on a real file in a fresh temporary directory. The usual path is to let Store::Open build or
 * migrate the file, close the store, and then read or change the file with the separate sqlite3
 * program, so that what is checked is what reached the disk and not the state of a connection.
 * Rows an older server might have left are planted the same way, between two opens. The lock test
 * needs a second process and forks one.
 */
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>

#include <gtest/gtest.h>

#include "base/test_waits.h"
#include "store/store.h"
#include "store/test_util.h"

namespace cardora::store {
namespace {

using testing::SqliteCli;
using testing::TempDir;

// A mode-0 database made by the sqlite3 program alone, with one table.
void makeLegacyFile(const std::string& file) {
  auto r = SqliteCli(file, "CREATE TABLE legacy(x); INSERT INTO legacy VALUES (1);");
  ASSERT_EQ(r.status, 0) << r.out;
}

// One way a database can look before Open, with the settings expected afterwards. The journal and
// autoVacuum values are compared only when persistent is true, since a memory database leaves no
// file for the sqlite3 program to read. In autoVacuum, 2 is SQLite's incremental mode and 0 is
// none.
struct OpenCase {
  std::string name;
  enum Kind { kMemory, kNewFile, kExistingMode0, kEmptyFile } kind;
  bool persistent;
  std::string journal;  // as the store's own connection reports it
  int64_t autoVacuum;
};

class OpenTable : public ::testing::TestWithParam<OpenCase> {};

TEST_P(OpenTable, SettingsOfTheConnectionAndFile) {
  const OpenCase& c = GetParam();
  TempDir dir;
  std::string path;
  // An empty path is how Open is asked for a memory database. For kNewFile the path is set but
  // nothing is created there, so Open has to make the file.
  if (c.kind != OpenCase::kMemory) path = dir.File("club.db");
  if (c.kind == OpenCase::kExistingMode0) makeLegacyFile(path);
  // A file of zero bytes has a page count of 0, so Open can still choose incremental auto-vacuum,
  // just as for a new file.
  if (c.kind == OpenCase::kEmptyFile) std::ofstream(path).close();

  auto store = Store::Open(path);
  ASSERT_TRUE(store) << store.error();
  EXPECT_EQ((*store)->Persistent(), c.persistent);
  EXPECT_EQ((*store)->Path(), path);
  if (c.persistent) {
    EXPECT_GT((*store)->DatabaseSize(), 0);
    // DatabaseSize is page count times page size, so it must be a whole number of SQLite's default
    // 4096-byte pages.
    EXPECT_EQ((*store)->DatabaseSize() % 4096, 0);
  } else {
    EXPECT_EQ((*store)->DatabaseSize(), 0);
  }
  ASSERT_TRUE((*store)->Close());
  if (c.persistent) {
    EXPECT_EQ(SqliteCli(path, "PRAGMA journal_mode;").out, c.journal + "\n");
    EXPECT_EQ(SqliteCli(path, "PRAGMA auto_vacuum;").out, std::to_string(c.autoVacuum) + "\n");
  }
}

// The existing file expects auto-vacuum 0 because it already has pages and Open then leaves the
// mode alone. Its journal still becomes "wal", a mode that can be switched later and is recorded
// in the file. The case names become part of the test names, so they may hold only letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(
    Store, OpenTable,
    ::testing::Values(OpenCase{"memory", OpenCase::kMemory, false, "memory", 2},
                      OpenCase{"new_file", OpenCase::kNewFile, true, "wal", 2},
                      OpenCase{"existing_mode0", OpenCase::kExistingMode0, true, "wal", 0},
                      OpenCase{"empty_file", OpenCase::kEmptyFile, true, "wal", 2}),
    [](const auto& info) { return info.param.name; });

TEST(Store, MemoryDatabaseHasTheSchemaAndIsGoneAfterClose) {
  auto store = Store::Open("");
  ASSERT_TRUE(store);
  auto stats = (*store)->Stats();
  EXPECT_EQ(stats.Accounts, 0);
  // Writes a row that would still be found below if two memory stores shared their data.
  ASSERT_TRUE((*store)->InitializeServerConfiguration("{}", "test"));
  ASSERT_TRUE((*store)->Close());
  auto again = Store::Open("");
  ASSERT_TRUE(again);
  EXPECT_TRUE(base::Is((*again)->ServerConfiguration().error(), kNoRows));
}

TEST(Store, NewFileAsTheSqliteProgramSeesIt) {
  TempDir dir;
  std::string path = dir.File("club.db");
  {
    // The inner block ends the store's life, and its destructor closes the connection before the
    // sqlite3 program reads the file.
    auto store = Store::Open(path);
    ASSERT_TRUE(store) << store.error();
  }
  EXPECT_EQ(SqliteCli(path, "PRAGMA journal_mode;").out, "wal\n");
  EXPECT_EQ(SqliteCli(path, "PRAGMA auto_vacuum;").out, "2\n");
  // SQLite's own sqlite_ tables are left out. A table added to the schema changes this count and
  // also the list in the next test.
  EXPECT_EQ(SqliteCli(path, "SELECT count(*) FROM sqlite_master WHERE type='table' AND name NOT LIKE 'sqlite_%';").out,
            "64\n");
  EXPECT_EQ(SqliteCli(path, "SELECT group_concat(name, ',') FROM (SELECT name FROM sqlite_master "
                            "WHERE type='trigger' ORDER BY name);")
                .out,
            "replay_delete,replay_insert,replay_update\n");
  EXPECT_EQ(SqliteCli(path, "SELECT next_id FROM hand_id_counter;").out, "10000000000\n");
  EXPECT_EQ(SqliteCli(path, "SELECT * FROM replay_storage_totals;").out, "1|0|0\n");
  EXPECT_EQ(SqliteCli(path, "PRAGMA integrity_check;").out, "ok\n");
  EXPECT_EQ(SqliteCli(path, "PRAGMA foreign_key_check;").out, "");
}

TEST(Store, TablesComeInTheirFixedOrder) {
  TempDir dir;
  std::string path = dir.File("club.db");
  ASSERT_TRUE(Store::Open(path));
  // Rowids in sqlite_master follow the order of creation, so the list reflects both the order
  // inside the schema script and the order in which Open runs the migrations. Moving either one
  // changes it.
  auto r = SqliteCli(path,
                     "SELECT group_concat(name, ' ') FROM (SELECT name FROM sqlite_master WHERE type='table' "
                     "AND name NOT LIKE 'sqlite_%' ORDER BY rowid);");
  EXPECT_EQ(r.out,
            "service_counters session_jurisdiction_consents account_location_declarations "
            "signup_jurisdiction_policies account_signup_agreements account_location_checks sng_records "
            "weekly_tournament_cancellations tournament_numbers tournament_hand_tables sng_money sng_registrations "
            "real_money_ledger usdc_ledger usdc_withdrawals treasury_club_ledger treasury_club_receipts "
            "bot_transfer_recipients club_transfers usdc_payout_gas_budget usdc_deposit_references "
            "usdc_deposit_links usdc_deposit_scans usdc_deposits chip_transfers admin_actions player_notes accounts "
            "account_personal_names account_birth_dates ledger play_chip_grants ledger_tables hands hand_players "
            "hand_id_counter hand_history_records play_hand_retention hand_history_seats hand_rake "
            "hand_rake_players account_rake_totals hand_observers hand_replays hand_replay_records hand_showdowns "
            "replay_storage_totals sessions table_seats table_preferences run_it_twice_preferences "
            "account_betting_preferences account_entry_blind_preferences account_buyin_preferences "
            "server_configuration server_configuration_history server_configuration_active cash_usdc_positions "
            "cash_usdc_hands cash_usdc_movements cash_usdc_references pending_credits hand_departures "
            "chip_requests\n");
}

TEST(Store, ReopeningChangesNoRowAndNumbersNewTournaments) {
  TempDir dir;
  std::string path = dir.File("club.db");
  ASSERT_TRUE(Store::Open(path));
  // Tournaments written as an older server would have: no number yet. The
  // second was created first; the third has no createdAt and a table entry
  // without an id.
  auto r = SqliteCli(
      path,
      "INSERT INTO sng_records(id, game, status, revision, data, updated_at) VALUES "
      "('t-a', 'nlhe', 'Running', 1, '{\"createdAt\":\"2026-01-02T00:00:00Z\",\"name\":\"A\","
      "\"tables\":[{\"id\":\"t-a-1\"},{\"id\":\"t-a-2\"}]}', '2026-01-05T00:00:00Z'),"
      "('t-b', 'nlhe', 'Running', 1, '{\"createdAt\":\"2026-01-01T00:00:00.5Z\"}', '2026-01-05T00:00:00Z'),"
      "('t-c', 'nlhe', 'Registering', 1, '{\"name\":\"C\",\"tables\":[{\"seats\":6}]}', "
      "'2026-01-03T00:00:00Z');");
  ASSERT_EQ(r.status, 0) << r.out;
  ASSERT_TRUE(Store::Open(path));
  // Numbers follow creation time, not insertion: t-b is from 1 January, t-a from 2 January, and
  // t-c, lacking createdAt, falls back to its updated_at of 3 January.
  EXPECT_EQ(SqliteCli(path, "SELECT tournament_id, number FROM tournament_numbers ORDER BY number;").out,
            "t-b|1\nt-a|2\nt-c|3\n");
  // Each tournament gets a row for its id plus "-table", and one more for each listed table that
  // has an id. The entry of t-c has none and is skipped; t-b has no name, so its name column is
  // empty.
  EXPECT_EQ(SqliteCli(path, "SELECT table_id, tournament_id, name FROM tournament_hand_tables ORDER BY table_id;").out,
            "t-a-1|t-a|A\nt-a-2|t-a|A\nt-a-table|t-a|A\nt-b-table|t-b|\nt-c-table|t-c|C\n");

  // A later tournament gets the next number; the earlier ones keep theirs.
  r = SqliteCli(path,
                "INSERT INTO sng_records(id, game, status, revision, data, updated_at) VALUES "
                "('t-0', 'nlhe', 'Running', 1, '{\"createdAt\":\"2020-01-01T00:00:00Z\"}', '2020-01-01T00:00:00Z');");
  ASSERT_EQ(r.status, 0) << r.out;
  std::string before;
  {
    // This open numbers t-0 and adds its table row, so the dump must be taken after it. The next
    // open then has nothing left to add, and the two dumps must be equal.
    ASSERT_TRUE(Store::Open(path));
    before = SqliteCli(path, ".dump").out;
  }
  // Though created in 2020, t-0 gets 4: only tournaments without a number are sorted, and they are
  // added after those already numbered.
  EXPECT_EQ(SqliteCli(path, "SELECT tournament_id, number FROM tournament_numbers ORDER BY number;").out,
            "t-b|1\nt-a|2\nt-c|3\nt-0|4\n");
  ASSERT_TRUE(Store::Open(path));
  EXPECT_EQ(SqliteCli(path, ".dump").out, before);
}

TEST(Store, OpenFailuresNameThePath) {
  TempDir dir;
  std::string missingDir = dir.File("no/such/dir/club.db");
  auto store = Store::Open(missingDir);
  ASSERT_FALSE(store);
  EXPECT_EQ(store.error().message(), "store: open " + missingDir + ": unable to open database file");

  // SQLite opens a file without reading it, so bad content shows only at the first query. That is
  // why the message says "ping" here and "open" for the missing directory.
  std::string garbage = dir.File("garbage.db");
  std::ofstream(garbage) << std::string(8192, 'x');
  store = Store::Open(garbage);
  ASSERT_FALSE(store);
  EXPECT_EQ(store.error().message(), "store: ping " + garbage + ": file is not a database");
}

TEST(Store, PathIsAPlainFileName) {
  TempDir dir;
  // The names must stay relative, because Open puts "./" only before a path that does not start
  // with a slash. Without that prefix ":memory:" would give a memory database and leave no file to
  // find.
  ASSERT_EQ(chdir(dir.path().c_str()), 0);
  for (std::string name : {":memory:", "file:club.db?mode=memory"}) {
    auto store = Store::Open(name);
    ASSERT_TRUE(store) << name << ": " << store.error();
    EXPECT_TRUE(std::filesystem::exists(dir.File(name))) << name;
  }
  // The working directory belongs to the whole process, so it is moved out of the temporary
  // directory before the test ends.
  ASSERT_EQ(chdir("/"), 0);
}

TEST(Store, StatsAndRecentHands) {
  auto opened = Store::Open("");
  ASSERT_TRUE(opened);
  Store& store = **opened;
  auto db = store.RecentHands(0);
  EXPECT_TRUE(db.empty());
  // Fifteen hands written directly; the newest ten come back.
  TempDir dir;
  std::string path = dir.File("club.db");
  {
    auto s = Store::Open(path);
    ASSERT_TRUE(s);
  }
  std::string sql =
      "INSERT INTO accounts VALUES ('acc_1','ann','ann@example.com','s','h',1,'2026-01-01T00:00:00Z');";
  for (int i = 0; i < 15; ++i) {
    // Hands 3 and 4 carry seat lists that cannot be decoded; the number in hand 4 is 2^64-1, which
    // would turn into -1 if it wrapped. The seconds are padded to two digits because settled_at is
    // sorted as text, where "9Z" would come after "14Z". The values are given by position, so they
    // must match the column order of the table.
    sql += "INSERT INTO hands VALUES ('h" + std::to_string(i) + "','t1'," + std::to_string(i) + ",'nlhe',2,'" +
           (i == 3   ? std::string("not json")
            : i == 4 ? std::string("[0,18446744073709551615]")
                     : std::string("[0,2,5]")) + "',100,'[]','2026-01-01T00:00:" +
           (i < 10 ? "0" : "") + std::to_string(i) + "Z');";
    sql += "INSERT INTO hand_players VALUES ('h" + std::to_string(i) + "',0,'acc_1');";
  }
  ASSERT_EQ(SqliteCli(path, sql).status, 0);
  auto s = Store::Open(path);
  ASSERT_TRUE(s);
  auto stats = (*s)->Stats();
  EXPECT_EQ(stats.Accounts, 1);
  EXPECT_EQ(stats.Hands, 15);
  EXPECT_EQ(stats.HandPlayers, 15);
  // A limit of 0 or less means 10. With the newest first, index k holds hand 14-k, so index 8 is
  // h6.
  auto hands = (*s)->RecentHands(0);
  ASSERT_EQ(hands.size(), 10u);
  EXPECT_EQ(hands[0].ID, "h14");
  EXPECT_EQ(hands[0].Seats, (std::vector<int64_t>{0, 2, 5}));
  EXPECT_EQ(hands[0].Pot, 100);
  EXPECT_EQ(hands[0].Button, 2);
  EXPECT_EQ(hands[8].ID, "h6");
  EXPECT_EQ((*s)->RecentHands(20).size(), 15u);
  auto all = (*s)->RecentHands(20);
  // A seat list that cannot be read gives an empty list, but the hand itself is still returned.
  EXPECT_EQ(all[11].ID, "h3");
  EXPECT_TRUE(all[11].Seats.empty());
  EXPECT_EQ(all[10].ID, "h4");
  EXPECT_TRUE(all[10].Seats.empty());  // an entry past int64 is not wrapped
}

TEST(Store, EncodeInts) {
  EXPECT_EQ(*encodeInts({}), "[]");
  std::vector<int64_t> seats{0, 3, -1, 9000000000};
  EXPECT_EQ(*encodeInts(seats), "[0,3,-1,9000000000]");
}

// A child holds the lock; the parent and the sqlite3 program are refused
// until the child is killed.
TEST(Store, InstanceLockRefusesASecondServer) {
  TempDir dir;
  std::string path = dir.File("club.db");
  // The pipe carries one byte from the child, so the parent tries the lock only after the child
  // has reported its own attempt.
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    close(ready[0]);
    auto lock = LockServerInstance(path);
    char ok = lock ? '1' : '0';
    if (write(ready[1], &ok, 1) != 1) _exit(2);
    // The child keeps the lock until it is killed and must never return into the test runner,
    // which would run the remaining tests a second time.
    for (;;) pause();
  }
  // With the parent's copy of the write end closed, a child that dies early shows up as end of
  // file on the pipe.
  close(ready[1]);
  char ok = 0;
  ASSERT_TRUE(base::testing::ReadFromChild(child, ready[0], &ok, 1, "whether the child took the lock"));
  close(ready[0]);
  ASSERT_EQ(ok, '1');

  auto refused = LockServerInstance(path);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "another server is using this database: database is locked");
  auto cli = SqliteCli(path + ".server-lock.db", "BEGIN EXCLUSIVE;");
  EXPECT_NE(cli.out.find("database is locked"), std::string::npos) << cli.out;

  // SIGKILL lets no destructor run, so the lock is freed by the system when the process ends, as
  // after a crash. The waitpid must come before the next attempt, because LockServerInstance does
  // not wait for a busy lock.
  kill(child, SIGKILL);
  int status = 0;
  waitpid(child, &status, 0);
  auto taken = LockServerInstance(path);
  ASSERT_TRUE(taken) << taken.error();
  EXPECT_TRUE(taken->Held());
  taken->Release();
  EXPECT_FALSE(taken->Held());
  // Taking the lock again shows that Release freed the file itself and did not just clear the
  // object.
  EXPECT_TRUE(LockServerInstance(path));
}

}  // namespace
}  // namespace cardora::store
