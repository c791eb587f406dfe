// Moves committed write-ahead-log pages into the database file on a
// connection of its own (internal to the store).
//
// With SQLite's automatic checkpoint, every thousandth commit or so copies
// the log into the database and syncs both files while the store's one
// connection is held, so that commit takes two extra fsyncs. Instead the
// main connection's commit hook (sqlite3_wal_hook) wakes this worker once
// per Limits::pages pages of log growth; the worker runs a PASSIVE
// checkpoint, which neither waits for nor blocks the writer. The worker is
// started by Open for a file and stopped and joined before the connection
// closes.
//
// SQLite starts the log over only when a write begins after every page was
// copied. Under commits back to back some commit always lands while a
// checkpoint runs, so the log would grow without end: once it has reached
// Limits::limit pages, the worker follows its checkpoint with a second one
// made with the store's connection held. That one copies only the commits
// that landed before it. To keep that wait short, the worker first repeats
// its unheld checkpoint (at most kCatchUpPasses times) while the log, as the
// last commit left it, holds more than Limits::backlog pages not yet
// copied, and fewer than after the pass before: a checkpoint copies the log
// as it was when it began, so each pass copies what landed during the one
// before, a shorter run each time, unless the commits outrun the paced
// copying (then the finish takes the rest at once). A
// checkpoint that commits overtook does not sync the database file (the
// next one does), so before the finish the worker syncs it itself: the
// finish's sync then writes only the pages the finish copied (2-3 ms held
// instead of 6-10 on this disk).
//
// Still holding the connection, the finish then starts the log over with
// one small commit of its own (the user version written back unchanged).
// The first commit into a new log writes and syncs the log's header before
// its frames: an extra fsync that would otherwise fall on the next player's
// commit.
//
// The unheld checkpoints pace their writes to the database file
// (PacedDatabaseWrites: 64 pages, then a millisecond). Copied in one burst,
// a few thousand pages slowed the commit whose log sync met it by several
// milliseconds; at this pace the commits beside a checkpoint keep their
// usual time. A checkpoint of 10,000 log frames, most of them later copies
// of the same pages, takes about 14 ms instead of 5 (160 ms at most, were
// every frame a different page).
//
// How often: the pages a checkpoint copies reach the disk in one fsync of
// the database file (its own, the worker's, or the next checkpoint's), and a
// commit whose own fsync falls into it waits for all of them (the disk takes
// the flushes in turn). About one commit per checkpoint pays that, however
// many pages the checkpoint copies, so checkpoints are rare: every 10,000
// pages of log (40 MB; about 160 hand saves, 1,000 money transfers). Each
// copies a page once however many commits rewrote it, and the log is reused
// from its start after each.
#pragma once

#include <sqlite3.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "base/error.h"

namespace cardora::store {

// When the worker checkpoints, from the log's length after each commit.
class CheckpointSchedule {
 public:
  struct Limits {
    int pages = 10000;  // log growth between two checkpoints
    int limit = 10000;  // from this length on, finish with the connection held
    int backlog = 256;  // pages left that the held finish may copy
  };
  static constexpr int kCatchUpPasses = 4;
  enum class Action { kNone, kCheckpoint, kFinish };

  explicit CheckpointSchedule(Limits limits) : limits_(limits), mark_(limits.pages) {}
  Action OnCommit(int pages);

  // Whether a finish repeats its unheld checkpoint once more, after `passes`
  // repeats, with `left` pages of the log not yet copied now and `before`
  // left after the pass before (none before the first repeat).
  static bool CatchUp(int passes, int left, std::optional<int> before, int backlog) {
    return passes < kCatchUpPasses && left > backlog && (!before || left < *before);
  }

 private:
  Limits limits_;
  int last_ = 0;  // the log's length at the last commit
  int mark_;      // the length at which the next checkpoint is due
};

class Checkpointer {
 public:
  // Runs its argument with the store's connection held.
  using Holder = std::function<void(const std::function<void()>&)>;

  // Opens the second connection and installs the hook on `main`.
  static base::Result<std::unique_ptr<Checkpointer>> Start(sqlite3* main, const std::string& file, Holder hold,
                                                           CheckpointSchedule::Limits limits = {});
  // Removes the hook, stops and joins the worker, closes its connection.
  ~Checkpointer();

  // Holds off the worker's checkpoints while the lock lives (the store's own
  // TRUNCATE checkpoints and VACUUM must not meet a running one). Taken
  // before the connection, never with it held: the worker takes the
  // connection inside this lock. A checkpoint running meanwhile stops
  // pacing its writes, so the wait is its copying alone.
  std::unique_lock<std::mutex> Pause() {
    hurry_.fetch_add(1);
    std::unique_lock lock(running_);
    hurry_.fetch_sub(1);
    return lock;
  }

  // Commits on the main connection since the hook was installed (the
  // checkpointer's own log restarts included).
  int64_t Commits() const { return commits_.load(std::memory_order_relaxed); }

  // The pace of the unheld checkpoints' writes to the database file: 64
  // pages, then a millisecond's pause (at most 256 MB/s).
  static constexpr size_t kPaceBytes = size_t{256} << 10;
  static constexpr std::chrono::microseconds kPacePause{1000};

 private:
  Checkpointer(sqlite3* main, sqlite3* own, Holder hold, CheckpointSchedule::Limits limits)
      : main_(main), own_(own), hold_(std::move(hold)), backlog_(limits.backlog), schedule_(limits) {}
  static int onCommit(void* self, sqlite3* db, const char* schema, int pages);
  void run();
  // With the connection held and the log wholly copied: one commit on the
  // main connection that changes nothing, so the log starts over now.
  void restartLog();

  sqlite3* main_;
  sqlite3* own_;
  Holder hold_;
  int backlog_;
  std::mutex mu_;       // a leaf lock: taken alone, or inside the connection's
  std::mutex running_;  // held by the worker during a checkpoint, and by Pause
  std::condition_variable wake_;
  std::atomic<int> logged_{0};   // the log's length at the last commit
  std::atomic<int64_t> commits_{0};
  std::atomic<int> hurry_{0};    // above 0: a checkpoint running copies unpaced
  CheckpointSchedule schedule_;  // guarded by mu_, like the flags below
  bool due_ = false;
  bool finish_ = false;
  bool stop_ = false;
  std::thread worker_;
};

}  // namespace cardora::store
