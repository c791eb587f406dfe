// The checkpointer: when it checkpoints (a table of commit lengths), and on a
// real file that its log stays bounded under commits made back to back.
#include "store/checkpointer.h"

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <optional>
#include <random>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "store/test_util.h"

namespace cardora::store {
namespace {

using Action = CheckpointSchedule::Action;

struct ScheduleCase {
  const char* name;
  std::vector<int> pages;  // the log's length after each commit
  std::vector<Action> want;
};

TEST(CheckpointSchedule, WakesOncePerGrowthAndFinishesPastTheLimit) {
  constexpr Action N = Action::kNone, C = Action::kCheckpoint, F = Action::kFinish;
  const ScheduleCase cases[] = {
      {"below the first mark", {1, 5, 9}, {N, N, N}},
      {"once per growth, not per commit", {10, 11, 15, 19, 20, 29, 30}, {C, N, N, N, C, N, C}},
      {"a jump moves the mark from where the log is", {25, 34, 35}, {C, N, C}},
      {"a restarted log starts the marks over", {10, 14, 3, 9, 10, 19}, {C, N, N, N, C, N}},
      {"a restart straight past the mark", {10, 18, 12}, {C, N, C}},
      {"the limit asks for a finish at each mark", {10, 20, 30, 40, 50, 55, 60, 70}, {C, C, C, C, F, N, F, F}},
      {"a finished log that restarts is checkpointed again", {50, 4, 10, 50}, {F, N, C, F}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CheckpointSchedule schedule({.pages = 10, .limit = 50});
    ASSERT_EQ(c.pages.size(), c.want.size());
    for (size_t i = 0; i < c.pages.size(); ++i) {
      EXPECT_EQ(schedule.OnCommit(c.pages[i]), c.want[i]) << "commit " << i << " at " << c.pages[i] << " pages";
    }
  }
}

TEST(CheckpointSchedule, CatchUpWhileTheBacklogShrinks) {
  struct Case {
    const char* name;
    int passes;
    int left;
    std::optional<int> before;
    bool want;
  };
  constexpr int kBacklog = 10;
  const Case cases[] = {
      {"the first repeat, more than the backlog left", 0, 80, std::nullopt, true},
      {"the first repeat, the backlog or less left", 0, 10, std::nullopt, false},
      {"a pass that left less than the one before", 1, 40, 80, true},
      {"commits outran the pass: more left", 1, 120, 80, false},
      {"as much left as before", 2, 80, 80, false},
      {"the last repeat allowed", CheckpointSchedule::kCatchUpPasses - 1, 20, 40, true},
      {"no more repeats", CheckpointSchedule::kCatchUpPasses, 20, 40, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(CheckpointSchedule::CatchUp(c.passes, c.left, c.before, kBacklog), c.want) << c.name;
  }
}

void exec(sqlite3* db, const char* sql) { ASSERT_EQ(sqlite3_exec(db, sql, nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db); }

// Commits of ten pages each (a 36,000-byte row), back to back on one
// connection (FULL synchronous, as the store's), with the checkpointer's
// limits made small. As in the store, the first checkpoint due is already a
// finish, so every log that reaches the limit is finished and started over,
// whether or not a checkpoint between two commits could have kept up. Each
// commit holds the same mutex the checkpointer's finish takes, as the
// store's connection does. Without a restart the log would hold every
// commit's pages, about 3,000; the write-ahead file only grows while the log
// is longer than ever before, so its size shows the longest log of the run.
// How far past the limit the log gets depends on how soon the worker is
// scheduled (on a loaded machine, up to three times the limit), so the bound
// is a third of what the commits wrote. A machine loaded enough to keep the
// worker off a core for longer still passes the bound in most runs, so the
// run is repeated with a fresh file before the log counts as unbounded (a
// log that is never finished holds every page in each run).
namespace checkpointer_back_to_back {

constexpr int kCommits = 300;
constexpr int kRowBytes = 36000;
constexpr int kWritten = kCommits * (kRowBytes / 4096 + 1);  // pages of the rows alone
constexpr CheckpointSchedule::Limits kLimits{.pages = 100, .limit = 100, .backlog = 10};

struct BackToBackRun {
  int64_t frames = 0;          // the longest log of the run
  int finishes = 0;
  int longestAfterFinish = 0;  // frames in the log as a finish leaves it
};

void RunBackToBackCommits(BackToBackRun& run) {
  testing::TempDir dir;
  const std::string file = dir.File("club.db");
  int& finishes = run.finishes;
  int& longestAfterFinish = run.longestAfterFinish;
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
  exec(db, "PRAGMA journal_mode=WAL");
  exec(db, "PRAGMA synchronous=FULL");
  exec(db, "CREATE TABLE t(id INTEGER PRIMARY KEY, b BLOB NOT NULL)");
  std::mutex conn;
  {
    auto started = Checkpointer::Start(
        db, file,
        [&](const std::function<void()>& fn) {
          std::lock_guard held(conn);
          ++finishes;
          fn();
          // The finish starts the log over itself (one small commit), so
          // the next commit does not pay for the new log's header.
          int frames = 0;
          sqlite3_wal_checkpoint_v2(db, nullptr, SQLITE_CHECKPOINT_PASSIVE, &frames, nullptr);
          longestAfterFinish = std::max(longestAfterFinish, frames);
        },
        kLimits);
    ASSERT_TRUE(started) << started.error().message();
    sqlite3_stmt* insert = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db, "INSERT INTO t(b) VALUES (?1)", -1, &insert, nullptr), SQLITE_OK);
    // The rows are made up front: 36 KB of random bytes made in the loop
    // would slow an unoptimised build's commits.
    std::mt19937 random(7);
    std::vector<std::vector<unsigned char>> blobs(8, std::vector<unsigned char>(kRowBytes));
    for (auto& blob : blobs) {
      for (auto& b : blob) b = static_cast<unsigned char>(random());
    }
    for (int i = 0; i < kCommits; ++i) {
      // As the store's callers do, which make the row before they take the
      // connection, leave a moment between commits that lets a waiting
      // finish in. Half a millisecond, as a disk whose sync takes that long
      // would space them, keeps ten pages a commit below the pace of the
      // unheld checkpoints (64 pages a millisecond), as the store's commits
      // are. Faster, on a file system in memory, the commits outrun the
      // paced copying and the log's length is a matter of scheduling alone.
      std::this_thread::sleep_for(std::chrono::microseconds(500));
      const auto& blob = blobs[static_cast<size_t>(i) % blobs.size()];
      std::lock_guard held(conn);
      sqlite3_bind_blob(insert, 1, blob.data(), static_cast<int>(blob.size()), SQLITE_STATIC);
      ASSERT_EQ(sqlite3_step(insert), SQLITE_DONE) << sqlite3_errmsg(db);
      sqlite3_reset(insert);
    }
    sqlite3_finalize(insert);
  }  // the worker is joined here; the log is still there until db closes

  struct stat st {};
  ASSERT_EQ(stat((file + "-wal").c_str(), &st), 0);
  run.frames = (st.st_size - 32) / (4096 + 24);
  EXPECT_GT(finishes, 0);
  EXPECT_EQ(longestAfterFinish, 1);

  sqlite3_stmt* count = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2(db, "SELECT count(*), sum(length(b)) FROM t", -1, &count, nullptr), SQLITE_OK);
  ASSERT_EQ(sqlite3_step(count), SQLITE_ROW);
  EXPECT_EQ(sqlite3_column_int64(count, 0), kCommits);
  EXPECT_EQ(sqlite3_column_int64(count, 1), int64_t{kCommits} * kRowBytes);
  sqlite3_finalize(count);
  ASSERT_EQ(sqlite3_close(db), SQLITE_OK);
  EXPECT_EQ(testing::SqliteCli(file, "PRAGMA integrity_check; SELECT count(*) FROM t;").out,
            "ok\n" + std::to_string(kCommits) + "\n");
}

}  // namespace checkpointer_back_to_back

TEST(Checkpointer, LogStaysBoundedUnderBackToBackCommits) {
  using namespace checkpointer_back_to_back;
  constexpr int kRuns = 4;
  BackToBackRun run;
  for (int attempt = 0; attempt < kRuns; ++attempt) {
    run = BackToBackRun{};
    RunBackToBackCommits(run);
    if (::testing::Test::HasFailure()) return;
    if (run.frames <= kWritten / 3) return;
  }
  ADD_FAILURE() << "the log reached " << run.frames << " frames in each of " << kRuns
                << " runs; finishes with the connection held in the last: " << run.finishes;
}

}  // namespace
}  // namespace cardora::store
