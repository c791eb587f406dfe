// A VFS over SQLite's default one that lets a thread pace its writes to
// database files (internal to the store). Every call passes through
// unchanged; a write to a main database file, once made, counts towards the
// calling thread's PacedDatabaseWrites, if it has one. The checkpointer's
// connection opens the file through it; the store's own connection uses
// SQLite's default VFS.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>

#include "base/error.h"

namespace cardora::store {

// The VFS's name for sqlite3_open_v2, registered on first use (not as the
// default VFS).
base::Result<const char*> PacingVFS();

// While it lives, the calling thread's writes to database files through
// PacingVFS pause for `pause` after every `bytes` bytes, unless `hurry` is
// above 0 at that moment. A checkpoint copies thousands of pages into the
// database file in a few milliseconds; a commit whose log sync falls into
// such a burst waits several milliseconds for it, while the same pages
// written at a steady pace do not slow the commits beside them. A thread
// that waits for a lock the pacing thread holds raises `hurry` first, so
// that it waits for the writes alone (the checkpointer's Pause does).
//
// Each pause is a call of `sleep` with `pause`, on the writing thread;
// without one, the thread sleeps (std::this_thread::sleep_for).
class PacedDatabaseWrites {
 public:
  using Sleep = std::function<void(std::chrono::microseconds)>;

  PacedDatabaseWrites(size_t bytes, std::chrono::microseconds pause, const std::atomic<int>& hurry,
                      Sleep sleep = {});
  ~PacedDatabaseWrites();
  PacedDatabaseWrites(const PacedDatabaseWrites&) = delete;
  PacedDatabaseWrites& operator=(const PacedDatabaseWrites&) = delete;

  // Called by the VFS for each write to a database file on this thread.
  static void Wrote(size_t bytes);

 private:
  size_t every_;
  std::chrono::microseconds pause_;
  const std::atomic<int>& hurry_;
  Sleep sleep_;
  size_t since_ = 0;
  PacedDatabaseWrites* outer_;
};

}  // namespace cardora::store
