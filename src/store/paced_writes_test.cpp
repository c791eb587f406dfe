#include "store/paced_writes.h"

#include <signal.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "base/test_waits.h"
#include "store/test_util.h"

namespace cardora::store {
namespace {

sqlite3 *OpenWith(const std::string &file, const char *vfs) {
  sqlite3 *db = nullptr;
  if (sqlite3_open_v2(file.c_str(), &db,
                      SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE,
                      vfs) != SQLITE_OK) {
    ADD_FAILURE() << sqlite3_errmsg(db);
  }
  sqlite3_busy_timeout(db, 5000);
  return db;
}

void Exec(sqlite3 *db, const std::string &sql) {
  char *err = nullptr;
  if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &err) != SQLITE_OK) {
    ADD_FAILURE() << sql << ": " << (err ? err : "?");
  }
  sqlite3_free(err);
}

std::string Text(sqlite3 *db, const std::string &sql) {
  sqlite3_stmt *st = nullptr;
  std::string out;
  if (sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr) != SQLITE_OK)
    return "error: " + std::string(sqlite3_errmsg(db));
  while (sqlite3_step(st) == SQLITE_ROW) {
    if (!out.empty())
      out += "\n";
    const auto *t = sqlite3_column_text(st, 0);
    out += t ? reinterpret_cast<const char *>(t) : "NULL";
  }
  sqlite3_finalize(st);
  return out;
}

// A transaction of `rows` rows of `bytes` bytes each, rows numbered from
// `first`, ended by `end`.
std::string Batch(int first, int rows, int bytes,
                  std::string_view end = "COMMIT") {
  return fmt::format("BEGIN; WITH RECURSIVE n(i) AS (SELECT {0} UNION ALL "
                     "SELECT i + 1 FROM n WHERE i < {0} + {1} - 1) "
                     "INSERT INTO t(id, v) SELECT i, printf('%.{2}c', 'a' + i "
                     "% 26) FROM n; {3};",
                     first, rows, bytes, end);
}

// A write-ahead-logged file in dir with the table t(id, v), and sql run
// on it.
std::string NewLog(testing::TempDir &dir, const std::string &sql) {
  const std::string file = dir.File("log.db");
  sqlite3 *db = OpenWith(file, nullptr);
  Exec(db, "PRAGMA journal_mode=WAL; CREATE TABLE t(id INTEGER PRIMARY KEY, "
           "v TEXT);" + sql);
  sqlite3_close(db);
  return file;
}

// In a forked child: the file opened through vfs, with pragmas run; the
// child exits when either fails.
sqlite3 *ChildOpen(const std::string &file, const char *vfs,
                   const std::string &pragmas) {
  sqlite3 *db = nullptr;
  if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE, vfs) !=
          SQLITE_OK ||
      sqlite3_exec(db, pragmas.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK)
    _exit(2);
  return db;
}

// The VFSes the store opens a file with: SQLite's own for the store's
// connection, the pacing one for the checkpointer's.
struct VFS {
  const char *name;
  const char *vfs;
};
std::vector<VFS> storeVFSes() {
  auto pacing = PacingVFS();
  if (!pacing) ADD_FAILURE() << pacing.error().message();
  return {{"SQLite's own", nullptr}, {"pacing", pacing ? *pacing : nullptr}};
}

// What a connection through the pacing VFS commits is what another
// connection reads at once, whether or not the commit syncs the log.
TEST(PacingVFS, CommitsAreWhatAnotherConnectionReads) {
  for (const char *synchronous : {"FULL", "OFF"}) {
    SCOPED_TRACE(synchronous);
    auto layer = PacingVFS();
    ASSERT_TRUE(layer) << layer.error().message();
    testing::TempDir dir;
    const std::string file = dir.File("log.db");
    sqlite3 *writer = OpenWith(file, *layer);
    Exec(writer, fmt::format("PRAGMA synchronous={}; PRAGMA journal_mode=WAL; "
                             "PRAGMA cache_size=50; "
                             "CREATE TABLE t(id INTEGER PRIMARY KEY, v TEXT); "
                             "CREATE INDEX t_v ON t(v, id)",
                             synchronous));
    sqlite3 *reader = OpenWith(file, nullptr);
    struct Step {
      std::string name;
      std::string sql;
      std::string count; // what the reader counts after it
    };
    // A page cache of 50 pages spills a large transaction into the log before
    // its commit, and the writer reads spilled pages back; a rolled-back
    // transaction's spilled frames are overwritten by the next commit.
    const std::vector<Step> steps = {
        {"one small commit", Batch(1, 3, 10), "3"},
        {"a commit larger than the buffer", Batch(100, 3000, 900), "3003"},
        {"a rolled-back spill", Batch(10000, 3000, 900, "ROLLBACK"), "3003"},
        {"updates in place", "UPDATE t SET v = v || 'x' WHERE id % 7 = 0",
         "3003"},
        {"a checkpoint that starts the log over",
         "PRAGMA wal_checkpoint(TRUNCATE)", "3003"},
        {"commits after the restart",
         Batch(20000, 500, 200) + Batch(30000, 5, 5), "3508"},
        {"deletes", "DELETE FROM t WHERE id % 3 = 0", ""},
    };
    for (const auto &step : steps) {
      SCOPED_TRACE(step.name);
      Exec(writer, step.sql);
      const std::string want =
          Text(writer, "SELECT count(*) || ':' || total(length(v)) FROM t");
      if (!step.count.empty()) {
        EXPECT_TRUE(want.starts_with(step.count + ":")) << want;
      }
      EXPECT_EQ(
          Text(reader, "SELECT count(*) || ':' || total(length(v)) FROM t"),
          want);
      EXPECT_EQ(Text(reader, "PRAGMA integrity_check"), "ok");
    }
    sqlite3_close(reader);
    sqlite3_close(writer);
    sqlite3 *again = OpenWith(file, nullptr);
    EXPECT_EQ(Text(again, "PRAGMA integrity_check"), "ok");
    sqlite3_close(again);
  }
}

// A writer killed at any moment keeps every commit it reported, and at
// most the one in flight, whole.
TEST(StoreVFS, AKilledWriterKeepsEveryCommitItReported) {
  std::mt19937 rng(7);
  for (int round = 0; round < 4; ++round) {
    const VFS layer = storeVFSes()[round % 2];
    SCOPED_TRACE(fmt::format("round {} through {}", round, layer.name));
    testing::TempDir dir;
    const std::string file = NewLog(dir, "");
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      close(fds[0]);
      sqlite3 *db =
          ChildOpen(file, layer.vfs, "PRAGMA synchronous=FULL; PRAGMA cache_size=50");
      // Small and large commits in turn; each one reported once it returned.
      for (int n = 0;; ++n) {
        const int rows = n % 5 == 4 ? 2000 : 3;
        if (sqlite3_exec(db, Batch(n * 10000, rows, 500).c_str(), nullptr,
                         nullptr, nullptr) != SQLITE_OK)
          _exit(3);
        if (::write(fds[1], &n, sizeof n) != sizeof n)
          _exit(4);
      }
    }
    close(fds[1]);
    int last = -1, n = 0;
    const int stopAfter = 3 + static_cast<int>(rng() % 12);
    while (last < stopAfter) {
      ASSERT_TRUE(base::testing::ReadFromChild(child, fds[0], &n, sizeof n,
                                               "a reported commit"));
      last = n;
    }
    usleep(rng() % 20000);
    kill(child, SIGKILL);
    int status = 0;
    waitpid(child, &status, 0);
    while (::read(fds[0], &n, sizeof n) == sizeof n)
      last = n;
    close(fds[0]);
    ASSERT_TRUE(WIFSIGNALED(status)) << "child ended by itself: " << status;

    sqlite3 *db = OpenWith(file, nullptr);
    EXPECT_EQ(Text(db, "PRAGMA integrity_check"), "ok");
    // Every reported commit is there whole; at most the one in flight
    // follows it, also whole.
    const int whole =
        std::stoi(Text(db, "SELECT count(DISTINCT id / 10000) FROM t"));
    EXPECT_GE(whole, last + 1);
    EXPECT_LE(whole, last + 2);
    for (int k = 0; k < whole; ++k) {
      const int rows = k % 5 == 4 ? 2000 : 3;
      EXPECT_EQ(
          Text(db,
               fmt::format("SELECT count(*) FROM t WHERE id / 10000 = {}", k)),
          std::to_string(rows))
          << "commit " << k;
    }
    sqlite3_close(db);
  }
}

// A transaction that spills pages into the log and then changes one of
// them again rewrites that frame in place, and the commit rewrites the
// headers (checksums) of the frames from there to its end: the commit's
// last write is its own frame's header alone. Under synchronous=NORMAL or
// OFF nothing syncs the log after it. A writer killed once the commit
// returned keeps it.
TEST(StoreVFS, ACommitThatRewritesSpilledFramesSurvivesAKill) {
  for (const auto &[layer, synchronous] : [] {
         std::vector<std::pair<VFS, const char *>> all;
         for (const VFS &vfs : storeVFSes()) {
           for (const char *synchronous : {"NORMAL", "OFF"}) all.emplace_back(vfs, synchronous);
         }
         return all;
       }()) {
    SCOPED_TRACE(fmt::format("{} through {}", synchronous, layer.name));
    testing::TempDir dir;
    const std::string file = NewLog(dir, Batch(0, 10, 500));
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      close(fds[0]);
      sqlite3 *db = ChildOpen(
          file, layer.vfs,
          fmt::format("PRAGMA synchronous={}; PRAGMA cache_size=20", synchronous));
      // 2,000 rows spill; the update then changes the page of the first of
      // them again.
      const std::string rewrite = Batch(100, 2000, 500, "UPDATE t SET v = "
                                        "'changed' WHERE id = 100; COMMIT");
      if (sqlite3_exec(db, rewrite.c_str(), nullptr, nullptr, nullptr) !=
          SQLITE_OK)
        _exit(4);
      const char done = 1;
      if (::write(fds[1], &done, 1) != 1)
        _exit(5);
      pause();
      _exit(6);
    }
    close(fds[1]);
    char done = 0;
    ASSERT_EQ(::read(fds[0], &done, 1), 1);
    kill(child, SIGKILL);
    int status = 0;
    waitpid(child, &status, 0);
    close(fds[0]);
    ASSERT_TRUE(WIFSIGNALED(status)) << "child ended by itself: " << status;
    sqlite3 *db = OpenWith(file, nullptr);
    EXPECT_EQ(Text(db, "PRAGMA integrity_check"), "ok");
    EXPECT_EQ(Text(db, "SELECT count(*) || ' ' || (SELECT v FROM t WHERE "
                       "id = 100) FROM t"),
              "2010 changed");
    sqlite3_close(db);
  }
}

// A checkpoint under a pace pauses after every page it copies into the
// database file, copies every page all the same, and stops pausing once
// hurried; the pace belongs to the thread that set it.
TEST(PacedDatabaseWrites, PausesACheckpointsCopiesUntilHurried) {
  auto layer = PacingVFS();
  ASSERT_TRUE(layer) << layer.error().message();
  constexpr auto kPause = std::chrono::milliseconds(20);
  for (int hurry : {0, 1}) {
    SCOPED_TRACE(hurry ? "hurried" : "paced");
    testing::TempDir dir;
    const std::string file = dir.File("paced.db");
    sqlite3 *writer = OpenWith(file, *layer);
    Exec(writer, "PRAGMA journal_mode=WAL; PRAGMA wal_autocheckpoint=0; "
                 "CREATE TABLE t(id INTEGER PRIMARY KEY, v TEXT);" +
                     Batch(1, 40, 1000));
    sqlite3 *checkpointer = OpenWith(file, *layer);
    // A connection finds the log once it has read the database.
    EXPECT_EQ(Text(checkpointer, "SELECT count(*) FROM t"), "40");
    std::atomic<int> hurried{hurry};
    // Every pause the pace makes: the thread it was made on, and how long.
    struct Pause {
      std::thread::id thread;
      std::chrono::microseconds length;
    };
    std::mutex mu;
    std::vector<Pause> pauses;
    auto pausesSoFar = [&] {
      std::lock_guard lock(mu);
      return pauses.size();
    };
    int logged = 0, copied = 0;
    {
      PacedDatabaseWrites paced(4096, kPause, hurried,
                                [&](std::chrono::microseconds length) {
                                  std::lock_guard lock(mu);
                                  pauses.push_back({std::this_thread::get_id(), length});
                                });
      // Another thread's copies are not paced.
      std::thread other([&] {
        sqlite3 *own = OpenWith(file, *layer);
        EXPECT_EQ(Text(own, "SELECT count(*) FROM t"), "40");
        int otherLogged = 0, otherCopied = 0;
        EXPECT_EQ(sqlite3_wal_checkpoint_v2(own, nullptr,
                                            SQLITE_CHECKPOINT_PASSIVE,
                                            &otherLogged, &otherCopied),
                  SQLITE_OK);
        EXPECT_GT(otherCopied, 0);
        sqlite3_close(own);
      });
      other.join();
      EXPECT_EQ(pausesSoFar(), 0u) << "another thread's copies were paced";
      Exec(writer, Batch(1000, 10, 100));
      ASSERT_EQ(sqlite3_wal_checkpoint_v2(checkpointer, nullptr,
                                          SQLITE_CHECKPOINT_PASSIVE, &logged,
                                          &copied),
                SQLITE_OK);
    }
    EXPECT_GT(copied, 0);
    EXPECT_EQ(copied, logged);
    // The second checkpoint copies the pages of the last commit: at least
    // the table's leaf and its parent, a pause after each. Hurried, it
    // pauses not at all.
    const size_t made = pausesSoFar();
    if (hurry == 0) {
      EXPECT_GE(made, 2u);
      EXPECT_LE(made, static_cast<size_t>(copied));
    } else {
      EXPECT_EQ(made, 0u);
    }
    for (const Pause &pause : pauses) {
      EXPECT_EQ(pause.thread, std::this_thread::get_id());
      EXPECT_EQ(pause.length, kPause);
    }
    sqlite3_close(checkpointer);
    sqlite3_close(writer);
    sqlite3 *again = OpenWith(file, nullptr);
    EXPECT_EQ(Text(again, "SELECT count(*) FROM t"), "50");
    EXPECT_EQ(Text(again, "PRAGMA integrity_check"), "ok");
    sqlite3_close(again);
  }
}

} // namespace
} // namespace cardora::store
