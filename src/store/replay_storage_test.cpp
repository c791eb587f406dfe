/*
 * Tests replay pruning, hand retention, conversion of legacy replays and compaction on real
 * database files. Most rows are written by raw SQL through a second connection, which makes
 * thousands of hands cheap and allows states the store would not write itself. The store then
 * prunes, converts or compacts, and the tests count what is left and compare the running totals
 * with the payloads. The fixture's clock stands at noon on 8 March 2026, so a seven-day limit
 * falls at noon on 1 March, and many end times are chosen around that moment.
 */
#include <sys/stat.h>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "base/json.h"
#include "store/hands_test_util.h"
#include "store/store.h"
#include "store/test_util.h"

namespace cardora::store {
namespace {

using testing::HandSpec;
using testing::MakeHand;
using testing::MakeRecord;
using testing::RawDB;
using testing::SqliteCli;
using testing::TempDir;

// The tables that hold a hand's rows, one row per table for a hand made by addRows with both
// replay forms. The row counts expected from rowsOf depend on this list, so adding a table changes
// them.
const char* kHandTables[] = {"hands",          "hand_players",        "hand_history_records", "play_hand_retention",
                             "hand_history_seats", "hand_rake",      "hand_rake_players",    "hand_replay_records",
                             "hand_showdowns", "hand_observers",      "hand_replays"};

// Rows written straight into the file: `count` hands "<prefix>000000"...,
// each with every child row. endedExpr is an SQL expression of i (the row
// number) giving the nine-digit end time.
struct Rows {
  // The six-digit number after the prefix makes text order equal to number order. Tests that share
  // a database need different prefixes, because rows are counted and ids are kept apart by them.
  std::string prefix = "h";
  int count = 1;
  // Exactly seven days before the fixture's clock, which is at the age limit but not over it.
  std::string endedExpr = "'2026-03-01T12:00:00.000000000Z'";
  // Whether the hand gets its row in play_hand_retention, the mark that lets play-money pruning
  // take it.
  bool retained = true;
  std::string table = "t1";
  std::string recordJson = "{}";
  std::string payloadExpr = "x'0102'";  // empty: no compact replay
  std::string legacyExpr;               // a frames_json expression, or empty
};

// Writes the hands with one INSERT ... SELECT per table over the numbers 0 to count - 1. The
// statement order matters: the history record must exist before the replay record, which looks up
// its sequence there. The expressions are pasted into the SQL as they are, so text values must
// bring their own quotes.
void addRows(RawDB& raw, const Rows& r) {
  const std::string cte =
      fmt::format("WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i + 1 < {}) ", r.count);
  const std::string id = fmt::format("'{}' || printf('%06d', i)", r.prefix);
  raw.Exec("BEGIN");
  raw.Exec(cte + "INSERT INTO hands SELECT " + id + ", '" + r.table +
           "', i, 'nlhe', 0, '[0,1]', 10, '[]', '2026-01-01T00:00:00Z' FROM n");
  raw.Exec(cte + "INSERT INTO hand_players SELECT " + id + ", 0, 'acc_ann' FROM n");
  // The columns are named because sequence is left out, for the database to assign.
  raw.Exec(cte +
           "INSERT INTO hand_history_records(hand_id, table_id, table_name, table_game, file_stakes, started_at, "
           "ended_at, record_json, text) SELECT " +
           id + ", '" + r.table + "', 'T', 'G', '1/2', " + r.endedExpr + ", " + r.endedExpr + ", '" + r.recordJson +
           "', 'text' FROM n");
  if (r.retained) raw.Exec(cte + "INSERT INTO play_hand_retention SELECT " + id + ", " + r.endedExpr + " FROM n");
  raw.Exec(cte + "INSERT INTO hand_history_seats SELECT " + id +
           ", 0, 'account:acc_ann', 'acc_ann', 'ann', 0, 1, 100, 100, 0 FROM n");
  raw.Exec(cte + "INSERT INTO hand_rake SELECT " + id + ", 0, 0, 0 FROM n");
  raw.Exec(cte + "INSERT INTO hand_rake_players SELECT " + id + ", 0, 'account:acc_ann', 'acc_ann', 0, 0 FROM n");
  // With an empty expression the hand has no compact replay, as before a conversion.
  if (!r.payloadExpr.empty()) {
    raw.Exec(cte + "INSERT INTO hand_replay_records SELECT " + id +
             ", (SELECT sequence FROM hand_history_records h WHERE h.hand_id = " + id + "), " + r.endedExpr + ", " +
             r.payloadExpr + " FROM n");
  }
  if (!r.legacyExpr.empty()) raw.Exec(cte + "INSERT INTO hand_replays SELECT " + id + ", " + r.legacyExpr + " FROM n");
  raw.Exec(cte + "INSERT INTO hand_showdowns SELECT " + id + ", '{}' FROM n");
  raw.Exec(cte + "INSERT INTO hand_observers SELECT " + id + ", 'acc_eve' FROM n");
  raw.Exec("COMMIT");
}

// Keeps one store and one raw connection open on the same file. Rows added through the raw
// connection are seen by the store, and the other way round.
class Storage : public ::testing::Test {
 protected:
  void SetUp() override { open(); }
  // Also called in the middle of a test to act as a restart. The old store is released before the
  // file is opened again, and the data stays.
  void open() {
    store.reset();
    auto opened = Store::Open(dir.File("club.db"), clock);
    ASSERT_TRUE(opened) << opened.error();
    store = std::move(*opened);
    raw = std::make_unique<RawDB>(dir.File("club.db"));
    // Accounts are added on the first open and found again on later ones. The ids must include
    // acc_ann and acc_eve, which addRows refers to.
    if (raw->Int("SELECT count(*) FROM accounts") == 0) {
      for (std::string name : {"ann", "bob", "cat", "eve"}) {
        raw->Exec("INSERT INTO accounts VALUES ('acc_" + name + "','" + name + "','" + name +
                  "@example.com','s','h',1,'2026-01-01T00:00:00Z')");
      }
    }
  }
  // Returns "1|1" and a newline when the stored row count and byte count both agree with the
  // replay records.
  std::string totalsMatch() {
    return raw->Query(
        "SELECT t.rows = (SELECT count(*) FROM hand_replay_records), "
        "t.bytes = (SELECT coalesce(sum(length(payload)), 0) FROM hand_replay_records) FROM replay_storage_totals t");
  }
  int64_t rowsOf(const std::string& prefix) {
    int64_t n = 0;
    for (const char* t : kHandTables) {
      // The hands table calls its key id; the others use hand_id.
      std::string key = std::string(t) == "hands" ? "id" : "hand_id";
      n += raw->Int(std::string("SELECT count(*) FROM ") + t + " WHERE " + key + " LIKE '" + prefix + "%'");
    }
    return n;
  }

  // The directory and the clock are declared before the store so that they outlive it.
  TempDir dir;
  base::ManualClock clock{base::Time::Date(2026, 3, 8, 12, 0, 0)};
  std::unique_ptr<Store> store;
  std::unique_ptr<RawDB> raw;
};

// ---------------------------------------------------------------------------
// Replay pruning.

TEST_F(Storage, PruneByRowsBytesAndAge) {
  // The values are the number of replays, their age and their total payload bytes. These limits
  // are far above what the cases reach, and are set after each case to replace its tight policy.
  const ReplayRetention wide{1000000, std::chrono::hours(24 * 365), int64_t{1} << 40};
  // Each case crosses or just meets one limit while the other two leave room. With 10,001 replays
  // of equal end time and 10,000 allowed, the first hand goes. Ten payloads of 2 bytes make 20
  // against 19, so one goes, and it is b000009 because it ended first, although it was inserted
  // last. Ten of 4 bytes make exactly 40 and stay. In the age case, hand 1 ended a nanosecond
  // before the limit and the others right on it.
  struct Case {
    std::string name;
    Rows rows;
    ReplayRetention policy;
    int64_t pruned;
    std::string gone;  // the hand ids pruned, in order
  } cases[] = {
      {"one row over",
       Rows{.prefix = "r", .count = 10001, .retained = false},
       ReplayRetention{10000, std::chrono::hours(24 * 7), int64_t{1} << 40}, 1, "r000000\n"},
      // The oldest ends last: i counts down in time.
      {"one byte over",
       Rows{.prefix = "b", .count = 10, .endedExpr = "printf('2026-03-08T11:00:%02d.000000000Z', 59 - i)",
            .retained = false},
       ReplayRetention{1000000, std::chrono::hours(24 * 7), 19}, 1, "b000009\n"},
      {"bytes at the limit",
       Rows{.prefix = "l", .count = 10, .retained = false, .payloadExpr = "x'01020304'"},
       ReplayRetention{1000000, std::chrono::hours(24 * 7), 40}, 0, ""},
      {"just over the age",
       Rows{.prefix = "a", .count = 3,
            .endedExpr = "CASE i WHEN 1 THEN '2026-03-01T11:59:59.999999999Z' ELSE '2026-03-01T12:00:00.000000000Z' END",
            .retained = false},
       ReplayRetention{1000000, std::chrono::hours(24 * 7), int64_t{1} << 40}, 1, "a000001\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Clears the replays of the previous case, which would count towards the limits. Their history
    // rows stay, hence a separate prefix for each case.
    raw->Exec("DELETE FROM hand_replay_records");
    addRows(*raw, c.rows);
    const std::string before = raw->Query("SELECT hand_id FROM hand_replay_records ORDER BY hand_id");
    auto report = store->PrepareReplayStorage(c.policy);
    ASSERT_TRUE(report) << report.error();
    EXPECT_EQ(report->Pruned, c.pruned);
    const std::string after = raw->Query("SELECT hand_id FROM hand_replay_records ORDER BY hand_id");
    // Collects the ids present before and absent after. The newline is part of the compared text,
    // and the ids come out sorted, whatever order they were pruned in.
    std::string gone;
    for (size_t at = 0; at < before.size();) {
      size_t end = before.find('\n', at);
      std::string line = before.substr(at, end - at + 1);
      if (after.find(line) == std::string::npos) gone += line;
      at = end + 1;
    }
    EXPECT_EQ(gone, c.gone);
    EXPECT_EQ(totalsMatch(), "1|1\n");
    EXPECT_EQ(report->AfterBytes, raw->Int("SELECT coalesce(sum(length(payload)), 0) FROM hand_replay_records"));
    // The history, seats and showdown stay.
    EXPECT_EQ(raw->Int("SELECT count(*) FROM hand_history_records WHERE hand_id LIKE '" + c.rows.prefix + "%'"),
              c.rows.count);
    ASSERT_TRUE(store->PrepareReplayStorage(wide));
  }
}

TEST_F(Storage, PolicyMustBePositive) {
  ReplayRetention bad{10000, std::chrono::hours(24 * 7), 0};
  auto report = store->PrepareReplayStorage(bad);
  ASSERT_FALSE(report);
  EXPECT_EQ(report.error().message(), "replay retention limits must be positive");
  // The refused policy must not replace the limit in force, here 256 MiB.
  EXPECT_EQ(store->ReplayPolicy().MaxBytes, 268435456);
}

TEST_F(Storage, SaveHandPrunesAtTheLimit) {
  // Allows three replays, so the fourth and fifth save each have to push out the oldest.
  ASSERT_TRUE(store->PrepareReplayStorage({3, std::chrono::hours(24 * 7), int64_t{1} << 40}));
  for (int i = 0; i < 5; ++i) {
    HandSpec spec;
    spec.id = std::to_string(10000000000 + i);
    // One second apart, so that it is clear which replay is the oldest.
    spec.ended = base::Time::Date(2026, 3, 8, 11, 0, i);
    ASSERT_TRUE(store->SaveHand(MakeHand(spec)));
  }
  EXPECT_EQ(raw->Query("SELECT group_concat(hand_id, ' ') FROM (SELECT hand_id FROM hand_replay_records ORDER BY 1)"),
            "10000000002 10000000003 10000000004\n");
  // Pruning takes the replay but not the showdown, which remains for all five hands.
  EXPECT_EQ(raw->Int("SELECT count(*) FROM hand_showdowns"), 5);
  EXPECT_EQ(totalsMatch(), "1|1\n");
}

// ---------------------------------------------------------------------------
// Play-money retention.

TEST_F(Storage, RetentionAgeBoundary) {
  // One second past the seven-day limit, while the other hand is an hour inside it.
  addRows(*raw, {.prefix = "old", .endedExpr = "'2026-03-01T11:59:59.000000000Z'"});
  addRows(*raw, {.prefix = "new", .endedExpr = "'2026-03-01T13:00:00.000000000Z'"});
  auto pruned = store->PrunePlayMoneyHands(clock.Now());
  ASSERT_TRUE(pruned) << pruned.error();
  EXPECT_EQ(*pruned, 1);
  // Retention removes the whole hand from every listed table, unlike replay pruning, which leaves
  // the history.
  EXPECT_EQ(rowsOf("old"), 0);
  EXPECT_EQ(rowsOf("new"), 10);  // every table but hand_replays
  EXPECT_EQ(totalsMatch(), "1|1\n");
}

TEST_F(Storage, RetentionBatchesAndWhatStays) {
  // The seconds and minutes follow i, up to 00:20:33, so each hand has its own end time. A legacy
  // row is added too, which means all the listed tables must be emptied.
  addRows(*raw, {.prefix = "x", .count = 1234,
                 .endedExpr = "printf('2026-02-01T00:%02d:%02d.000000000Z', i / 60, i % 60)",
                 .legacyExpr = "'[]'"});
  // Marked, but settled as a real-money cash hand: stays.
  addRows(*raw, {.prefix = "cash", .endedExpr = "'2026-02-01T00:00:00.000000000Z'"});
  // This row is what protects the hand; its retention mark and its age alone would have it pruned.
  raw->Exec("INSERT INTO cash_usdc_hands VALUES ('cash000000', 't1', '', '2026-02-01T00:00:00Z')");
  // A real-money tournament's hand, saved a month ago: never marked.
  raw->Exec(
      "INSERT INTO sng_records VALUES ('real','nlhe','Running',1,'{\"realMoney\":true}','2026-01-01T00:00:00Z');"
      "INSERT INTO tournament_numbers(tournament_id) VALUES ('real');");
  HandSpec spec;
  spec.currency = "TOURNAMENT";
  spec.tournament = "real";
  spec.ended = base::Time::Date(2026, 2, 1);
  // Saved through the store and not by raw SQL, because it is the save that decides whether a hand
  // is marked. The save also prunes replays by age, which matters for the count of the cash hand
  // below.
  ASSERT_TRUE(store->SaveHand(MakeHand(spec)));

  std::vector<int64_t> batches;
  for (;;) {
    // Ends the test if pruning reports full batches without making progress, instead of looping
    // for ever.
    ASSERT_LT(batches.size(), 10u) << "pruning still takes whole batches after " << batches.size();
    auto n = store->prunePlayMoneyHandBatch(clock.Now());
    ASSERT_TRUE(n) << n.error();
    batches.push_back(*n);
    // A batch takes at most 500 hands, so a smaller number means nothing is left: 1,234 is 500,
    // 500 and 234.
    if (*n < 500) break;
  }
  EXPECT_EQ(batches, (std::vector<int64_t>{500, 500, 234}));
  EXPECT_EQ(rowsOf("x"), 0);
  // Every table but hand_replays and its replay record, which the hand save's
  // pruning took by age.
  EXPECT_EQ(rowsOf("cash"), 9);
  EXPECT_EQ(raw->Int("SELECT count(*) FROM hand_history_records WHERE hand_id = '10000000000'"), 1);
  EXPECT_EQ(*store->PrunePlayMoneyHands(clock.Now()), 0);
  EXPECT_EQ(totalsMatch(), "1|1\n");
  // The check prints a line for each child row whose parent is missing, so empty output means no
  // orphans.
  EXPECT_EQ(SqliteCli(dir.File("club.db"), "PRAGMA foreign_key_check;").out, "");
}

TEST_F(Storage, RetentionMigrationRunsOnce) {
  // Removing the counter makes the next open treat the file as one whose hands have not been
  // marked yet.
  raw->Exec(
      "DELETE FROM service_counters WHERE name = 'hand_retention_v1';"
      "INSERT INTO sng_records VALUES ('real','nlhe','Running',1,'{\"realMoney\":true}','2026-01-01T00:00:00Z');"
      "INSERT INTO sng_records VALUES ('play','nlhe','Running',1,'{\"realMoney\":false}','2026-01-01T00:00:00Z');"
      "INSERT INTO sng_records VALUES ('bare','nlhe','Running',1,'{}','2026-01-01T00:00:00Z');"
      "INSERT INTO tournament_numbers(tournament_id) VALUES ('real'),('play'),('bare');"
      "INSERT INTO tournament_hand_tables VALUES ('real-t','real','R'),('play-t','play','P');");
  // The table's tournament, where there is one, outweighs the currency in the record: m8 says PLAY
  // but sits at a real-money table and stays unmarked, while m7 is marked through its table alone.
  // A tournament without the realMoney setting counts as play money. Where the kind cannot be
  // told, as with an unknown tournament, no currency or broken JSON, the hand is left unmarked and
  // so is kept.
  struct Case {
    std::string prefix, table, json;
    bool marked;
  } cases[] = {
      {"m1", "t1", R"({"currency":"PLAY"})", true},
      {"m2", "t1", R"({"currency":"USDC"})", false},
      {"m3", "t1", R"({"currency":"TOURNAMENT","tournamentId":"play"})", true},
      {"m4", "t1", R"({"currency":"TOURNAMENT","tournamentId":"bare"})", true},
      {"m5", "t1", R"({"currency":"TOURNAMENT","tournamentId":"real"})", false},
      {"m6", "t1", R"({"currency":"TOURNAMENT","tournamentId":"gone"})", false},
      {"m7", "play-t", R"({"currency":"TOURNAMENT"})", true},
      {"m8", "real-t", R"({"currency":"PLAY"})", false},
      {"m9", "t1", R"({"currency":"TOURNAMENT"})", false},
      {"ma", "t1", R"({})", false},
      {"mb", "t1", R"(not json)", false},
  };
  // Added without marks, so that a mark found later can have come from the reopening alone.
  for (const auto& c : cases) addRows(*raw, {.prefix = c.prefix, .retained = false, .table = c.table, .recordJson = c.json});
  open();
  for (const auto& c : cases) {
    EXPECT_EQ(raw->Int("SELECT count(*) FROM play_hand_retention WHERE hand_id LIKE '" + c.prefix + "%'"),
              c.marked ? 1 : 0)
        << c.prefix << " " << c.json;
  }
  EXPECT_EQ(raw->Query("SELECT value FROM service_counters WHERE name = 'hand_retention_v1'"), "1\n");
  // Once marked, the database is not scanned again.
  addRows(*raw, {.prefix = "later", .retained = false, .recordJson = R"({"currency":"PLAY"})"});
  const std::string before = raw->Query("SELECT * FROM play_hand_retention ORDER BY hand_id");
  open();
  EXPECT_EQ(raw->Query("SELECT * FROM play_hand_retention ORDER BY hand_id"), before);
}

// ---------------------------------------------------------------------------
// Legacy conversion and compaction.

std::string legacyFrames(int i) {
  // Builds the legacy form, a JSON array of frames, with 3 to 7 frames depending on i. The same i
  // must give the same replay every time, since the conversion test builds the original again to
  // compare with it.
  HandSpec spec;
  spec.frames = 3 + i % 5;
  auto record = MakeRecord(spec);
  std::string list = "[";
  for (size_t f = 0; f < record.Replay.size(); ++f) {
    if (f > 0) list += ",";
    list += *history::ReplayFrameJson(record.Replay[f]);
  }
  return list + "]";
}

// Adds hands that have a legacy replay and no compact one. The replays differ from row to row, so
// they are bound one by one instead of going through addRows. The default corruptAt of -1 matches
// no row.
void addLegacy(RawDB& raw, const std::string& prefix, int count, int corruptAt = -1) {
  addRows(raw, {.prefix = prefix, .count = count, .retained = false, .payloadExpr = ""});
  raw.Exec("BEGIN");
  for (int i = 0; i < count; ++i) {
    // The corrupt row holds JSON that breaks off after a key, so decoding it fails.
    std::string frames = i == corruptAt ? "[{\"label\":" : legacyFrames(i);
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(raw.handle(), "INSERT INTO hand_replays VALUES (?1, ?2)", -1, &st, nullptr);
    std::string id = fmt::format("{}{:06d}", prefix, i);
    // SQLITE_TRANSIENT makes SQLite take its own copy of the text.
    sqlite3_bind_text(st, 1, id.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(st, 2, frames.c_str(), -1, SQLITE_TRANSIENT);
    EXPECT_EQ(sqlite3_step(st), SQLITE_DONE);
    sqlite3_finalize(st);
  }
  raw.Exec("COMMIT");
}

TEST_F(Storage, LegacyConversion) {
  // 85 hands need two full batches of 40 and one of 5, which the progress values below show as
  // running totals.
  addLegacy(*raw, "g", 85);
  const int64_t legacyBytes = raw->Int("SELECT sum(length(frames_json)) FROM hand_replays");
  std::vector<int64_t> progress;
  auto report = store->PrepareReplayStorage(ReplayRetention{}, [&](int64_t n) { progress.push_back(n); });
  ASSERT_TRUE(report) << report.error();
  EXPECT_EQ(progress, (std::vector<int64_t>{40, 80, 85}));
  EXPECT_EQ(report->Converted, 85);
  EXPECT_EQ(report->Pruned, 0);
  // There are no compact records before the run, so the legacy text accounts for all the bytes.
  EXPECT_EQ(report->BeforeBytes, legacyBytes);
  EXPECT_EQ(report->AfterBytes, raw->Int("SELECT sum(length(payload)) FROM hand_replay_records"));
  // Compares the exact text, which also fixes the order of the keys. The doubled braces are
  // literal braces for fmt.
  EXPECT_EQ(base::DumpJSON(ToJson(*report)),
            fmt::format(R"({{"converted":85,"pruned":0,"beforeBytes":{},"afterBytes":{}}})", report->BeforeBytes,
                        report->AfterBytes));
  EXPECT_EQ(raw->Int("SELECT count(*) FROM hand_replays"), 0);
  EXPECT_EQ(raw->Int("SELECT count(*) FROM hand_replay_records r JOIN hand_history_records h USING (hand_id) "
                     "WHERE r.sequence = h.sequence AND r.ended_at = h.ended_at"),
            85);
  // Every compact record decodes to the original frames.
  for (int i = 0; i < 85; i += 7) {
    std::string id = fmt::format("g{:06d}", i);
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(raw->handle(), "SELECT payload FROM hand_replay_records WHERE hand_id = ?1", -1, &st, nullptr);
    sqlite3_bind_text(st, 1, id.c_str(), -1, SQLITE_TRANSIENT);
    ASSERT_EQ(sqlite3_step(st), SQLITE_ROW);
    // Built with an explicit length, because a binary payload may contain zero bytes.
    std::string payload(static_cast<const char*>(sqlite3_column_blob(st, 0)), sqlite3_column_bytes(st, 0));
    sqlite3_finalize(st);
    auto frames = history::DecodeReplay(payload);
    ASSERT_TRUE(frames);
    EXPECT_EQ(*replayDigest(*frames), *replayDigest(*history::DecodeReplay(legacyFrames(i))));
  }
  // A second start has nothing to do and, the file being incremental, no
  // compaction either.
  open();
  auto again = store->PrepareReplayStorage(ReplayRetention{});
  ASSERT_TRUE(again);
  EXPECT_EQ(again->Converted, 0);
  EXPECT_FALSE(*store->ReplayCompactionPending());
}

TEST_F(Storage, CorruptLegacyRowStopsItsOwnBatchOnly) {
  // Hand 49 falls in the second batch, hands 40 to 79. The first batch stays converted, nothing of
  // the second is written, not even the good hands 40 to 48, and the third is not reached: 40
  // compact and 45 legacy rows.
  addLegacy(*raw, "c", 85, 49);
  std::vector<int64_t> progress;
  auto report = store->PrepareReplayStorage(ReplayRetention{}, [&](int64_t n) { progress.push_back(n); });
  ASSERT_FALSE(report);
  // rfind with position 0 tests whether the message starts with the failing hand's id.
  EXPECT_EQ(report.error().message().rfind("replay c000049: ", 0), 0u) << report.error();
  EXPECT_EQ(progress, (std::vector<int64_t>{40}));
  EXPECT_EQ(raw->Int("SELECT count(*) FROM hand_replay_records"), 40);
  EXPECT_EQ(raw->Int("SELECT count(*) FROM hand_replays"), 45);
}

TEST_F(Storage, DigestIsCanonical) {
  // The first two frames differ in key order alone and must agree. The third writes 1.5 where the
  // others have 1.50, and must differ because numbers are hashed as written.
  history::ReplayFrame a{"x", R"({"b":1.50,"a":[1,2]})", {}};
  history::ReplayFrame b{"x", R"({"a":[1,2],"b":1.50})", {}};
  history::ReplayFrame c{"x", R"({"a":[1,2],"b":1.5})", {}};
  EXPECT_EQ(*replayDigest(std::vector{a}), *replayDigest(std::vector{b}));
  EXPECT_NE(*replayDigest(std::vector{a}), *replayDigest(std::vector{c}));
  // The empty list digests as "[]".
  auto empty = replayDigest({});
  ASSERT_TRUE(empty);
  EXPECT_EQ(fmt::format("{:02x}", fmt::join(*empty, "")),
            "4f53cda18c2baa0c0354bb5f9a3ecbe5ed12ab4d8e11ba873c2f11161202b945");
}

TEST(StorageCompaction, ModeZeroFileBecomesIncremental) {
  TempDir dir;
  const std::string path = dir.File("club.db");
  // Creating a table before the store opens the file fixes its auto-vacuum mode at 0, which SQLite
  // then changes only with a VACUUM. A file created by the store itself would not show the change.
  ASSERT_EQ(SqliteCli(path, "CREATE TABLE legacy(x);").status, 0);
  base::ManualClock clock(base::Time::Date(2026, 3, 1, 12, 30));
  auto opened = Store::Open(path, clock);
  ASSERT_TRUE(opened) << opened.error();
  Store& store = **opened;
  {
    RawDB raw(path);
    raw.Exec("INSERT INTO accounts VALUES ('acc_ann','ann','a@x','s','h',1,'2026-01-01T00:00:00Z'),"
             "('acc_bob','bob','b@x','s','h',1,'2026-01-01T00:00:00Z'),"
             "('acc_cat','cat','c@x','s','h',1,'2026-01-01T00:00:00Z')");
    // Random payloads of 8,000 bytes, about 3.2 MB in all, so that pruning later frees many pages.
    // The block ends here to let go of the raw connection before the compaction.
    addRows(raw, {.prefix = "big", .count = 400, .retained = false, .payloadExpr = "randomblob(8000)"});
  }
  // Pending because the mode is still 0 and there are replay rows.
  EXPECT_TRUE(*store.ReplayCompactionPending());
  ASSERT_TRUE(store.ReclaimReplaySpace());
  EXPECT_FALSE(*store.ReplayCompactionPending());
  EXPECT_EQ(SqliteCli(path, "PRAGMA auto_vacuum;").out, "2\n");
  struct stat st {};
  ASSERT_EQ(stat((path + "-wal").c_str(), &st), 0);
  // The log file still exists while the store is open, but the last checkpoint must have cut it to
  // zero bytes.
  EXPECT_EQ(st.st_size, 0);

  // Pruning frees pages; maintenance returns them to the file system.
  ASSERT_TRUE(store.PrepareReplayStorage({10, std::chrono::hours(24 * 7), int64_t{1} << 40}));
  // Measured after the pruning, so the drop checked below comes from the maintenance run.
  const int64_t before = store.DatabaseSize();
  ASSERT_TRUE(store.MaintainReplayStorage(clock.Now()));
  const int64_t after = store.DatabaseSize();
  EXPECT_LT(after, before);
  // One run returns at most 2048 pages, which at 4,096 bytes a page is 8 MiB.
  EXPECT_LE(before - after, 2048 * 4096);
}

TEST(StorageCompaction, MemoryStoreHasNothingToReclaim) {
  // An empty path gives a store without a file. Reclaiming must succeed there without doing
  // anything, and with no replay rows nothing is pending.
  auto store = Store::Open("");
  ASSERT_TRUE(store);
  EXPECT_TRUE((*store)->ReclaimReplaySpace());
  EXPECT_FALSE(*(*store)->ReplayCompactionPending());
}

}  // namespace
}  // namespace cardora::store
