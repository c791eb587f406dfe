#include "store/checkpointer.h"

#include "store/sql.h"
#include "store/paced_writes.h"

namespace cardora::store {

namespace {

void syncDatabase(sqlite3* db) {
  sqlite3_file* file = nullptr;
  if (sqlite3_file_control(db, "main", SQLITE_FCNTL_FILE_POINTER, &file) != SQLITE_OK) return;
  // A failure is left to the finish's checkpoint, which syncs the same file.
  if (file != nullptr && file->pMethods != nullptr) (void)file->pMethods->xSync(file, SQLITE_SYNC_FULL);
}

}  // namespace

void Checkpointer::restartLog() {
  sqlite3_stmt* read = nullptr;
  if (sqlite3_prepare_v2(main_, "PRAGMA user_version", -1, &read, nullptr) != SQLITE_OK) return;
  const bool got = sqlite3_step(read) == SQLITE_ROW;
  const int64_t version = got ? sqlite3_column_int64(read, 0) : 0;
  sqlite3_finalize(read);
  if (!got) return;
  const std::string write = "PRAGMA user_version = " + std::to_string(version);
  (void)sqlite3_exec(main_, write.c_str(), nullptr, nullptr, nullptr);
}

CheckpointSchedule::Action CheckpointSchedule::OnCommit(int pages) {
  // A log shorter than at the last commit was started over.
  if (pages < last_) mark_ = limits_.pages;
  last_ = pages;
  if (pages < mark_) return Action::kNone;
  mark_ = pages + limits_.pages;
  return pages >= limits_.limit ? Action::kFinish : Action::kCheckpoint;
}

base::Result<std::unique_ptr<Checkpointer>> Checkpointer::Start(sqlite3* main, const std::string& file, Holder hold,
                                                               CheckpointSchedule::Limits limits) {
  // Through the pacing VFS, for PacedDatabaseWrites (run() sets the pace).
  auto vfs = PacingVFS();
  if (!vfs) return std::unexpected(vfs.error());
  sqlite3* own = nullptr;
  int rc = sqlite3_open_v2(file.c_str(), &own, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, *vfs);
  if (rc == SQLITE_OK) rc = sqlite3_exec(own, "PRAGMA synchronous=FULL", nullptr, nullptr, nullptr);
  if (rc != SQLITE_OK) {
    base::Error err = sql::LastError(own);
    sqlite3_close_v2(own);
    return std::unexpected(err);
  }
  std::unique_ptr<Checkpointer> c(new Checkpointer(main, own, std::move(hold), limits));
  c->worker_ = std::thread([p = c.get()] { p->run(); });
  // Replaces SQLite's automatic checkpoint on the main connection.
  sqlite3_wal_hook(main, &Checkpointer::onCommit, c.get());
  return c;
}

Checkpointer::~Checkpointer() {
  sqlite3_wal_hook(main_, nullptr, nullptr);
  hurry_.fetch_add(1);
  {
    std::lock_guard lock(mu_);
    stop_ = true;
  }
  wake_.notify_one();
  if (worker_.joinable()) worker_.join();
  sqlite3_close_v2(own_);
}

int Checkpointer::onCommit(void* self, sqlite3*, const char*, int pages) {
  auto* c = static_cast<Checkpointer*>(self);
  c->logged_.store(pages, std::memory_order_relaxed);
  c->commits_.fetch_add(1, std::memory_order_relaxed);
  {
    std::lock_guard lock(c->mu_);
    const auto action = c->schedule_.OnCommit(pages);
    if (action == CheckpointSchedule::Action::kNone) return SQLITE_OK;
    c->due_ = true;
    c->finish_ = c->finish_ || action == CheckpointSchedule::Action::kFinish;
  }
  c->wake_.notify_one();
  return SQLITE_OK;
}

void Checkpointer::run() {
  std::unique_lock lock(mu_);
  for (;;) {
    wake_.wait(lock, [&] { return due_ || stop_; });
    if (stop_) return;
    const bool finish = finish_;
    due_ = false;
    finish_ = false;
    lock.unlock();
    // A failure (a busy checkpoint lock during VACUUM, an I/O error) leaves
    // the pages in the log; the next checkpoint due copies them.
    {
      std::lock_guard running(running_);
      int logged = 0;
      int copied = 0;
      int rc = SQLITE_OK;
      {
        PacedDatabaseWrites paced(kPaceBytes, kPacePause, hurry_);
        rc = sqlite3_wal_checkpoint_v2(own_, nullptr, SQLITE_CHECKPOINT_PASSIVE, &logged, &copied);
        // Each pass copies what landed during the one before. When commits
        // land faster than the paced copying, that run grows instead of
        // shrinking, and further passes would only let the log grow: the
        // finish copies the rest unpaced. A log started over since (shorter
        // than what was copied) leaves nothing for the finish either.
        std::optional<int> before;
        for (int passes = 0; finish && rc == SQLITE_OK; ++passes) {
          const int left = logged_.load(std::memory_order_relaxed) - copied;
          if (!CheckpointSchedule::CatchUp(passes, left, before, backlog_)) break;
          before = left;
          rc = sqlite3_wal_checkpoint_v2(own_, nullptr, SQLITE_CHECKPOINT_PASSIVE, &logged, &copied);
        }
      }
      // A checkpoint that commits overtook leaves the pages it copied
      // unsynced, for the next one to flush: flush them here, so that the
      // sync of the finish below, with the connection held, has only its
      // own few pages to write.
      if (finish && rc == SQLITE_OK) syncDatabase(own_);
      // No write can begin while the connection is held: this copies what
      // the checkpoints above left, and a commit of nothing then starts the
      // log over.
      if (finish) {
        hold_([&] {
          int left = 0, done = 0;
          if (sqlite3_wal_checkpoint_v2(own_, nullptr, SQLITE_CHECKPOINT_PASSIVE, &left, &done) != SQLITE_OK ||
              left != done) {
            return;
          }
          restartLog();
        });
      }
    }
    lock.lock();
  }
}

}  // namespace cardora::store
