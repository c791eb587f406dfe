// A VFS over SQLite's default one that gathers the writes of a transaction
// into its write-ahead log and hands them to the file system together
// (internal to the store).
//
// SQLite writes each log frame as two calls, the 24-byte frame header and
// then the page, so a commit of 50 pages is 100 write system calls made with
// the store's connection held. Through this VFS the frames of a log file are
// kept in memory while they follow one another and written together, in
// writes of up to 124 KiB (the default VFS's limit is just under 128 KiB):
//
// - when the frame that ends a commit has been written (its header carries
//   the database size, which only a commit frame does), before SQLite syncs
//   the log or publishes the commit in the shared index, whatever the
//   synchronous setting;
// - before any other operation on the log file (read, sync, size, truncate,
//   file control, close) and before a write that does not continue the
//   gathered run, so the file always receives the same writes in the same
//   order as without gathering;
// - once 1 MiB has gathered (a transaction that spills pages).
//
// Only uncommitted frames are ever held in memory: a process that dies loses
// nothing another connection or a restart could have seen. A failed write is
// returned by the call that wrote (the commit, a read, a sync), and SQLite
// fails that transaction. Database, journal and shared-memory files pass
// through untouched, except that a thread may pace its own writes to
// database files (PacedDatabaseWrites).
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>

#include "base/error.h"

namespace cardora::store {

// The VFS's name for sqlite3_open_v2, registered on first use (not as the
// default VFS).
base::Result<const char*> GatheringVFS();

// Whether Store::Open puts a file's main connection on this VFS (true, the
// default) or on SQLite's own, so that a benchmark can compare the two in
// one run. Set before opening.
void GatherLogWrites(bool on);
bool LogWritesGathered();

// While it lives, the calling thread's writes to database files through this
// VFS pause for `pause` after every `bytes` bytes, unless `hurry` is above 0
// at that moment. A checkpoint copies thousands of pages into the database
// file in a few milliseconds; a commit whose log sync falls into such a
// burst waits several milliseconds for it, while the same pages written at a
// steady pace do not slow the commits beside them. A thread that waits for
// a lock the pacing thread holds raises `hurry` first, so that it waits for
// the writes alone (the checkpointer's Pause does).
class PacedDatabaseWrites {
 public:
  PacedDatabaseWrites(size_t bytes, std::chrono::microseconds pause, const std::atomic<int>& hurry);
  ~PacedDatabaseWrites();
  PacedDatabaseWrites(const PacedDatabaseWrites&) = delete;
  PacedDatabaseWrites& operator=(const PacedDatabaseWrites&) = delete;

  // Called by the VFS for each write to a database file on this thread.
  static void Wrote(size_t bytes);

 private:
  size_t every_;
  std::chrono::microseconds pause_;
  const std::atomic<int>& hurry_;
  size_t since_ = 0;
  PacedDatabaseWrites* outer_;
};

}  // namespace cardora::store
