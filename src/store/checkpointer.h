// Moves committed write-ahead-log pages into the database file on a
// connection of its own (internal to the store).
//
// With SQLite's automatic checkpoint, every thousandth commit or so copies
// the log into the database and syncs both files while the store's one
// connection is held, so that commit takes two extra fsyncs. Instead the
// main connection's commit hook (sqlite3_wal_hook) only wakes this worker
// when the log has grown past kPages; the worker runs a PASSIVE checkpoint,
// which neither waits for nor blocks the writer. The worker is started by
// Open for a file and stopped and joined before the connection closes.
#pragma once

#include <sqlite3.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "base/error.h"

namespace cardora::store {

class Checkpointer {
 public:
  static constexpr int kPages = 1000;

  // Opens the second connection and installs the hook on `main`.
  static base::Result<std::unique_ptr<Checkpointer>> Start(sqlite3* main, const std::string& file);
  // Removes the hook, stops and joins the worker, closes its connection.
  ~Checkpointer();

  // Holds off the worker's checkpoints while the lock lives (the store's own
  // TRUNCATE checkpoints and VACUUM must not meet a running one).
  std::unique_lock<std::mutex> Pause() { return std::unique_lock(running_); }

 private:
  Checkpointer(sqlite3* main, sqlite3* own) : main_(main), own_(own) {}
  static int onCommit(void* self, sqlite3* db, const char* schema, int pages);
  void run();

  sqlite3* main_;
  sqlite3* own_;
  std::mutex mu_;       // a leaf lock: taken alone, or inside the connection's
  std::mutex running_;  // held by the worker during a checkpoint, and by Pause
  std::condition_variable wake_;
  bool due_ = false;
  bool stop_ = false;
  std::thread worker_;
};

}  // namespace cardora::store
