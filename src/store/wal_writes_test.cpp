/*
 * Tests the gathering VFS first by calling its file methods directly, then through whole SQLite
 * connections. The direct tests replay a list of operations and compare the file on disk with a
 * model after each step, which shows when bytes leave memory and not only that they arrive. The
 * connection tests use a second connection on the default VFS as the judge of what was really
 * written, during normal work and after a writer is killed. The last test measures time to show
 * that pacing slows one thread's checkpoint and leaves another's alone.
 */
#include "store/wal_writes.h"

#include <signal.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>
#include <fstream>
#include <iterator>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "store/test_util.h"

namespace cardora::store {
namespace {

// A log frame header; a commit frame carries the database size in pages.
std::string frameHeader(uint32_t commitPages) {
  // Only bytes 4 to 7 are filled, big-endian, since the VFS looks at no others. Salts and
  // checksums stay zero, so these logs are for the direct tests and SQLite could not replay them.
  std::string h(24, '\0');
  h[4] = static_cast<char>(commitPages >> 24);
  h[5] = static_cast<char>(commitPages >> 16);
  h[6] = static_cast<char>(commitPages >> 8);
  h[7] = static_cast<char>(commitPages);
  return h;
}
std::string page(char c) { return std::string(4096, c); }
// The log header takes 32 bytes and each frame 4120, so frame 0 starts at 32, its page at 56 and
// frame 1 at 4152.
int64_t frameAt(int i) { return 32 + i * (24 + 4096); }

// One step of a case. The applied count is a prefix length over the case's writes so far: 2 means
// that the first two are on disk and later ones are still in memory.
struct Op {
  enum Kind { kWrite, kSync, kRead, kSize, kTruncate } kind;
  int64_t offset = 0;
  std::string bytes; // kWrite: the data; kRead: its length is read
  int applied = 0;   // writes that must be in the file after this step
};

Op write(int64_t offset, std::string bytes, int applied) {
  return {Op::kWrite, offset, std::move(bytes), applied};
}
Op sync(int applied) { return {Op::kSync, 0, {}, applied}; }
Op read(int64_t offset, size_t n, int applied) {
  return {Op::kRead, offset, std::string(n, '\0'), applied};
}
Op size(int applied) { return {Op::kSize, 0, {}, applied}; }
Op truncate(int64_t at, int applied) {
  return {Op::kTruncate, at, {}, applied};
}

void apply(std::string &file, int64_t offset, const std::string &bytes) {
  // Grows with zero bytes, as a file does when a write lands past its end, so gaps compare equal.
  if (file.size() < offset + bytes.size())
    file.resize(offset + bytes.size(), '\0');
  file.replace(static_cast<size_t>(offset), bytes.size(), bytes);
}

// Reads by path, around the VFS, so gathered bytes do not show. A file that cannot be opened gives
// an empty string.
std::string onDisk(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in),
                     std::istreambuf_iterator<char>());
}

struct Case {
  const char *name;
  bool log; // opened as a write-ahead log
  std::vector<Op> ops;
};

std::vector<Case> cases() {
  std::vector<Case> all;
  // The commit page is the fifth write, so all five appear at once: log header, two frame headers
  // and two pages. The frame after it gathers anew and waits for the sync, which makes seven.
  all.push_back(
      {"a commit frame's page writes the gathered frames",
       true,
       {write(0, std::string(32, 'w'), 0), write(frameAt(0), frameHeader(0), 0),
        write(frameAt(0) + 24, page('a'), 0),
        write(frameAt(1), frameHeader(2), 0),
        write(frameAt(1) + 24, page('b'), 5),
        write(frameAt(2), frameHeader(0), 5),
        write(frameAt(2) + 24, page('c'), 5), sync(7)}});
  all.push_back({"a sync writes what gathered",
                 true,
                 {write(frameAt(0), frameHeader(0), 0),
                  write(frameAt(0) + 24, page('a'), 0), sync(2)}});
  // The run ends at 4152, so rewriting the page at 56 does not continue it and pushes out the
  // first two writes. The new run covers 56 to 4152, exactly where frame 1 starts, so the next
  // header joins it.
  all.push_back({"a write elsewhere first writes the run before it, in order",
                 true,
                 {write(frameAt(0), frameHeader(0), 0),
                  write(frameAt(0) + 24, page('a'), 0),
                  write(frameAt(0) + 24, page('b'), 2),
                  write(frameAt(1), frameHeader(0), 2), sync(4)}});
  all.push_back(
      {"a read sees the gathered bytes",
       true,
       {write(frameAt(0), frameHeader(0), 0),
        write(frameAt(0) + 24, page('a'), 0), read(frameAt(0) + 24, 4096, 2)}});
  // The answer must be 56, 32 plus 24, although nothing was on disk before the call.
  all.push_back({"the size counts the gathered bytes",
                 true,
                 {write(0, std::string(32, 'w'), 0),
                  write(frameAt(0), frameHeader(0), 0), size(2)}});
  // Cuts at 56, which removes the page and keeps the frame header. Without the flush first, the
  // page would be written after the cut and come back.
  all.push_back(
      {"a truncation writes first",
       true,
       {write(frameAt(0), frameHeader(0), 0),
        write(frameAt(0) + 24, page('a'), 0), truncate(frameAt(0) + 24, 2)}});
  {
    // 40 frames, more than one write of the default VFS takes.
    Case big{"a long run is written whole at its commit", true, {}};
    // 40 frames are 164800 bytes, so the flush needs two writes. Neighbouring pages have different
    // letters, so a chunk at the wrong offset would show. Only the last header carries a size, and
    // nothing may reach the disk before its page, the 80th write.
    for (int i = 0; i < 40; ++i) {
      big.ops.push_back(write(frameAt(i), frameHeader(i == 39 ? 40 : 0), 0));
      big.ops.push_back(write(frameAt(i) + 24,
                              page(static_cast<char>('a' + i % 26)),
                              i == 39 ? 80 : 0));
    }
    all.push_back(big);
  }
  // The last write has the length and size field of a commit header. In a file not opened as a log
  // it must get no special treatment.
  all.push_back({"a database file is written at once",
                 false,
                 {write(0, page('a'), 1), write(8192, page('b'), 2),
                  write(4096, frameHeader(1), 3)}});
  return all;
}

TEST(GatheredLogWrites, FileHoldsTheWritesInOrderAtEachStep) {
  auto name = GatheringVFS();
  ASSERT_TRUE(name.has_value()) << name.error().message();
  sqlite3_vfs *vfs = sqlite3_vfs_find(*name);
  ASSERT_NE(vfs, nullptr);
  for (const Case &c : cases()) {
    SCOPED_TRACE(c.name);
    testing::TempDir dir;
    const std::string path = dir.File(c.log ? "club.db-wal" : "club.db");
    // The caller of xOpen provides the object's memory, szOsFile bytes of it, as SQLite does. It
    // must outlive the xClose at the end of the loop.
    std::unique_ptr<char[]> mem(new char[static_cast<size_t>(vfs->szOsFile)]());
    auto *file = reinterpret_cast<sqlite3_file *>(mem.get());
    const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE |
                      (c.log ? SQLITE_OPEN_WAL : SQLITE_OPEN_MAIN_DB);
    // The default VFS gives a log the mode of its database's file, and reads
    // parameters after a name's terminating zero.
    std::ofstream(dir.File("club.db")).put('\0');
    const std::string zname = path + std::string(2, '\0');
    ASSERT_EQ(vfs->xOpen(vfs, zname.c_str(), file, flags, nullptr), SQLITE_OK);
    // Pointers into c.ops, valid because the case is const and its vector does not change.
    std::vector<const Op *> writes;
    for (size_t i = 0; i < c.ops.size(); ++i) {
      SCOPED_TRACE(i);
      const Op &op = c.ops[i];
      // Rebuilt from nothing at every step. A truncation therefore affects only its own step, and
      // has to be the last one in a case.
      std::string model;
      switch (op.kind) {
      case Op::kWrite:
        writes.push_back(&op);
        ASSERT_EQ(file->pMethods->xWrite(file, op.bytes.data(),
                                         static_cast<int>(op.bytes.size()),
                                         op.offset),
                  SQLITE_OK);
        break;
      case Op::kSync:
        ASSERT_EQ(file->pMethods->xSync(file, SQLITE_SYNC_NORMAL), SQLITE_OK);
        break;
      // Expects the effect of every write so far, not just the applied prefix, since a caller must
      // not notice the gathering.
      case Op::kRead: {
        std::string got(op.bytes.size(), '\0');
        ASSERT_EQ(file->pMethods->xRead(file, got.data(),
                                        static_cast<int>(got.size()),
                                        op.offset),
                  SQLITE_OK);
        std::string all;
        for (const Op *w : writes)
          apply(all, w->offset, w->bytes);
        EXPECT_EQ(got, all.substr(static_cast<size_t>(op.offset), got.size()));
        break;
      }
      case Op::kSize: {
        sqlite3_int64 n = -1;
        ASSERT_EQ(file->pMethods->xFileSize(file, &n), SQLITE_OK);
        std::string all;
        for (const Op *w : writes)
          apply(all, w->offset, w->bytes);
        EXPECT_EQ(n, static_cast<sqlite3_int64>(all.size()));
        break;
      }
      case Op::kTruncate:
        ASSERT_EQ(file->pMethods->xTruncate(file, op.offset), SQLITE_OK);
        break;
      }
      // Replays a prefix in call order, so a write that reached the file early, late or out of
      // order makes the comparison fail.
      for (int w = 0; w < op.applied; ++w)
        apply(model, writes[static_cast<size_t>(w)]->offset,
              writes[static_cast<size_t>(w)]->bytes);
      if (op.kind == Op::kTruncate)
        model.resize(static_cast<size_t>(op.offset));
      // Compared as a bool so that a failure prints the two sizes, not many kilobytes of page
      // bytes.
      EXPECT_EQ(onDisk(path) == model, true)
          << "file of " << onDisk(path).size() << " bytes, expected "
          << model.size();
    }
    EXPECT_EQ(file->pMethods->xClose(file), SQLITE_OK);
  }
}

// Whatever is left gathered when the file closes is written.
TEST(GatheredLogWrites, CloseWritesWhatGathered) {
  auto name = GatheringVFS();
  ASSERT_TRUE(name.has_value());
  sqlite3_vfs *vfs = sqlite3_vfs_find(*name);
  testing::TempDir dir;
  const std::string path = dir.File("club.db-wal");
  std::ofstream(dir.File("club.db")).put('\0');
  const std::string zname = path + std::string(2, '\0');
  std::unique_ptr<char[]> mem(new char[static_cast<size_t>(vfs->szOsFile)]());
  auto *file = reinterpret_cast<sqlite3_file *>(mem.get());
  ASSERT_EQ(
      vfs->xOpen(vfs, zname.c_str(), file,
                 SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_WAL,
                 nullptr),
      SQLITE_OK);
  const std::string header = frameHeader(0);
  ASSERT_EQ(file->pMethods->xWrite(file, header.data(), 24, 32), SQLITE_OK);
  // Proves that the header is still in memory, so that the check after the close means something.
  EXPECT_EQ(onDisk(path), "");
  ASSERT_EQ(file->pMethods->xClose(file), SQLITE_OK);
  // The write began at offset 32 in an empty file, so 32 zero bytes come before it.
  EXPECT_EQ(onDisk(path), std::string(32, '\0') + header);
}

// A null vfs selects SQLite's default. On failure the test is marked failed and the handle is
// still returned, since SQLite usually provides one that carries the message.
sqlite3 *OpenWith(const std::string &file, const char *vfs) {
  sqlite3 *db = nullptr;
  if (sqlite3_open_v2(file.c_str(), &db,
                      SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE,
                      vfs) != SQLITE_OK) {
    ADD_FAILURE() << sqlite3_errmsg(db);
  }
  // Waits up to 5 seconds for a lock, so that connections sharing a file do not fail at once with
  // SQLITE_BUSY.
  sqlite3_busy_timeout(db, 5000);
  return db;
}

void Exec(sqlite3 *db, const std::string &sql) {
  char *err = nullptr;
  if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &err) != SQLITE_OK) {
    ADD_FAILURE() << sql << ": " << (err ? err : "?");
  }
  // Does nothing for null, so the success path needs no check.
  sqlite3_free(err);
}

// Joins the first column of the rows with newlines. A statement that does not compile comes back
// as text, which then differs from the expected value and fails the caller's check.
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
  // Ends the statement and with it the read transaction. A reader left open would keep its old
  // view and hold up the truncating checkpoint.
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

// What a connection through the VFS commits is what another connection
// reads at once, whether or not the commit syncs the log.
TEST(GatheredLogWrites, CommitsAreWhatAnotherConnectionReads) {
  // FULL syncs the log at each commit, which would flush anyway. OFF has no such sync, so there
  // the flush after the commit page must do the work alone.
  for (const char *synchronous : {"FULL", "OFF"}) {
    SCOPED_TRACE(synchronous);
    auto layer = GatheringVFS();
    ASSERT_TRUE(layer) << layer.error().message();
    testing::TempDir dir;
    const std::string file = dir.File("log.db");
    sqlite3 *writer = OpenWith(file, *layer);
    Exec(writer, fmt::format("PRAGMA synchronous={}; PRAGMA journal_mode=WAL; "
                             "PRAGMA cache_size=50; "
                             "CREATE TABLE t(id INTEGER PRIMARY KEY, v TEXT); "
                             "CREATE INDEX t_v ON t(v, id)",
                             synchronous));
    // Uses the default VFS, so it can see only what has reached the file, never the writer's
    // buffer.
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
      // Count and total length together also catch an update that leaves the number of rows alone.
      // The expected text comes from the writer, so a step needs no precomputed length.
      const std::string want =
          Text(writer, "SELECT count(*) || ':' || total(length(v)) FROM t");
      if (!step.count.empty()) {
        // The colon keeps a count of 3 from matching 3003.
        EXPECT_TRUE(want.starts_with(step.count + ":")) << want;
      }
      EXPECT_EQ(
          Text(reader, "SELECT count(*) || ':' || total(length(v)) FROM t"),
          want);
      // Walks the tables and the index, so it finds a stale or torn page that the sums would miss.
      EXPECT_EQ(Text(reader, "PRAGMA integrity_check"), "ok");
    }
    sqlite3_close(reader);
    sqlite3_close(writer);
    // The last close normally copies the log into the database file and removes it, so this checks
    // what is left for a later start.
    sqlite3 *again = OpenWith(file, nullptr);
    EXPECT_EQ(Text(again, "PRAGMA integrity_check"), "ok");
    sqlite3_close(again);
  }
}

// A writer killed at any moment keeps every commit it reported, and at
// most the one in flight, whole.
TEST(GatheredLogWrites, AKilledWriterKeepsEveryCommitItReported) {
  auto layer = GatheringVFS();
  ASSERT_TRUE(layer) << layer.error().message();
  // The fixed seed repeats the same stopping points and delays on each run, though the moment of
  // the kill still depends on the machine.
  std::mt19937 rng(7);
  for (int round = 0; round < 4; ++round) {
    SCOPED_TRACE(fmt::format("round {}", round));
    testing::TempDir dir;
    const std::string file = dir.File("log.db");
    {
      // Opened and closed before the fork, because a SQLite connection must not be carried into a
      // child. WAL mode is stored in the file, so the child gets it without asking.
      sqlite3 *db = OpenWith(file, nullptr);
      Exec(db, "PRAGMA journal_mode=WAL; CREATE TABLE t(id INTEGER PRIMARY "
               "KEY, v TEXT)");
      sqlite3_close(db);
    }
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      close(fds[0]);
      sqlite3 *db = nullptr;
      // The child ends through _exit with its own code for each failure, which skips the exit
      // handlers and test reporting inherited from the parent.
      if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE, *layer) !=
          SQLITE_OK)
        _exit(2);
      sqlite3_exec(db, "PRAGMA synchronous=FULL; PRAGMA cache_size=50", nullptr,
                   nullptr, nullptr);
      // Small and large commits in turn; each one reported once it returned.
      for (int n = 0;; ++n) {
        // Commits 4, 9, 14 and so on have 2000 rows, about 1 MB of text against a cache of 50
        // pages, so they spill into the log before they commit. Commit n uses ids from n * 10000,
        // which lets the parent tell commits apart by division.
        const int rows = n % 5 == 4 ? 2000 : 3;
        if (sqlite3_exec(db, Batch(n * 10000, rows, 500).c_str(), nullptr,
                         nullptr, nullptr) != SQLITE_OK)
          _exit(3);
        // The leading colons pick the system call over the helper named write above. A pipe takes
        // a write this small whole, so the parent never reads half a number.
        if (::write(fds[1], &n, sizeof n) != sizeof n)
          _exit(4);
      }
    }
    // While the parent held this end, the draining read after the kill would never see the end of
    // the pipe.
    close(fds[1]);
    int last = -1, n = 0;
    // Between 3 and 14, so at least four commits are reported before the kill.
    const int stopAfter = 3 + static_cast<int>(rng() % 12);
    while (last < stopAfter && ::read(fds[0], &n, sizeof n) == sizeof n)
      last = n;
    // Up to 20 ms more, so that the kill falls at different points of a later commit.
    usleep(rng() % 20000);
    kill(child, SIGKILL);
    int status = 0;
    waitpid(child, &status, 0);
    // The pipe keeps what the child wrote before it died. Reports sent during the sleep count as
    // promises too, so last has to include them.
    while (::read(fds[0], &n, sizeof n) == sizeof n)
      last = n;
    close(fds[0]);
    // An exit by itself would mean that one of the child's calls failed, and the round would prove
    // nothing about a kill.
    ASSERT_TRUE(WIFSIGNALED(status)) << "child ended by itself: " << status;

    // The default VFS recovers the log here, so the result rests only on the bytes the child got
    // into the file.
    sqlite3 *db = OpenWith(file, nullptr);
    EXPECT_EQ(Text(db, "PRAGMA integrity_check"), "ok");
    // Every reported commit is there whole; at most the one in flight
    // follows it, also whole.
    const int whole =
        std::stoi(Text(db, "SELECT count(DISTINCT id / 10000) FROM t"));
    // Commits count from 0, so last = 7 promises 8 of them. A ninth may exist if the child died
    // after its commit and before its report.
    EXPECT_GE(whole, last + 1);
    EXPECT_LE(whole, last + 2);
    // Counts the rows of each commit, since a torn one would still count as one distinct number
    // above.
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

// A checkpoint under a pace pauses after every page it copies into the
// database file, copies every page all the same, and stops pausing once
// hurried; the pace belongs to the thread that set it.
TEST(PacedDatabaseWrites, PausesACheckpointsCopiesUntilHurried) {
  auto layer = GatheringVFS();
  ASSERT_TRUE(layer) << layer.error().message();
  using Clock = std::chrono::steady_clock;
  constexpr auto kPause = std::chrono::milliseconds(20);
  for (int hurry : {0, 1}) {
    SCOPED_TRACE(hurry ? "hurried" : "paced");
    testing::TempDir dir;
    const std::string file = dir.File("paced.db");
    sqlite3 *writer = OpenWith(file, *layer);
    // Automatic checkpoints are off, so pages reach the database file only through the checkpoints
    // this test starts itself.
    Exec(writer, "PRAGMA journal_mode=WAL; PRAGMA wal_autocheckpoint=0; "
                 "CREATE TABLE t(id INTEGER PRIMARY KEY, v TEXT);" +
                     Batch(1, 40, 1000));
    sqlite3 *checkpointer = OpenWith(file, *layer);
    // A connection finds the log once it has read the database.
    EXPECT_EQ(Text(checkpointer, "SELECT count(*) FROM t"), "40");
    // Declared outside the pacer's scope because the pacer keeps a reference to it.
    std::atomic<int> hurried{hurry};
    int logged = 0, copied = 0;
    const auto start = Clock::now();
    {
      // 4096 bytes is SQLite's default page size, so each page copied earns a pause of its own.
      PacedDatabaseWrites paced(4096, kPause, hurried);
      // Another thread's copies are not paced.
      std::thread other([&] {
        sqlite3 *own = OpenWith(file, *layer);
        const auto at = Clock::now();
        Exec(own, "PRAGMA wal_checkpoint(PASSIVE)");
        // At most four of the 1000-byte rows fit on a page, so 40 rows need ten pages or more.
        // Paced, that copy would sleep for at least 200 ms, which is the bound here.
        EXPECT_LT(Clock::now() - at, 10 * kPause);
        sqlite3_close(own);
      });
      // Joined before the next commit, so that the second checkpoint has only that commit's pages
      // to copy.
      other.join();
      // Runs on the paced thread too, but its writes go to the log, which is not paced.
      Exec(writer, Batch(1000, 10, 100));
      ASSERT_EQ(sqlite3_wal_checkpoint_v2(checkpointer, nullptr,
                                          SQLITE_CHECKPOINT_PASSIVE, &logged,
                                          &copied),
                SQLITE_OK);
    }
    EXPECT_GT(copied, 0);
    // Equal counts mean that every frame in the log was copied and no lock or reader stopped the
    // checkpoint early.
    EXPECT_EQ(copied, logged);
    // The second checkpoint copies the pages of the last commit: at least
    // the table's leaf and its parent.
    if (hurry == 0) {
      // Two pages at 20 ms each give at least 40 ms. The hurried round sets no time limit, since a
      // slow machine could break one.
      EXPECT_GE(Clock::now() - start, 2 * kPause);
    }
    sqlite3_close(checkpointer);
    sqlite3_close(writer);
    sqlite3 *again = OpenWith(file, nullptr);
    // 40 rows from the first batch and 10 from the second, read through the default VFS: pacing
    // changed the timing and not the data.
    EXPECT_EQ(Text(again, "SELECT count(*) FROM t"), "50");
    EXPECT_EQ(Text(again, "PRAGMA integrity_check"), "ok");
    sqlite3_close(again);
  }
}

} // namespace
} // namespace cardora::store
