#include "store/checkpointer.h"

#include "store/sql.h"

namespace cardora::store {

base::Result<std::unique_ptr<Checkpointer>> Checkpointer::Start(sqlite3* main, const std::string& file) {
  sqlite3* own = nullptr;
  int rc = sqlite3_open_v2(file.c_str(), &own, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr);
  if (rc == SQLITE_OK) rc = sqlite3_exec(own, "PRAGMA synchronous=FULL", nullptr, nullptr, nullptr);
  if (rc != SQLITE_OK) {
    base::Error err = sql::LastError(own);
    sqlite3_close_v2(own);
    return std::unexpected(err);
  }
  std::unique_ptr<Checkpointer> c(new Checkpointer(main, own));
  c->worker_ = std::thread([p = c.get()] { p->run(); });
  // Replaces SQLite's automatic checkpoint on the main connection.
  sqlite3_wal_hook(main, &Checkpointer::onCommit, c.get());
  return c;
}

Checkpointer::~Checkpointer() {
  sqlite3_wal_hook(main_, nullptr, nullptr);
  {
    std::lock_guard lock(mu_);
    stop_ = true;
  }
  wake_.notify_one();
  if (worker_.joinable()) worker_.join();
  sqlite3_close_v2(own_);
}

int Checkpointer::onCommit(void* self, sqlite3*, const char*, int pages) {
  if (pages < kPages) return SQLITE_OK;
  auto* c = static_cast<Checkpointer*>(self);
  {
    std::lock_guard lock(c->mu_);
    c->due_ = true;
  }
  c->wake_.notify_one();
  return SQLITE_OK;
}

void Checkpointer::run() {
  std::unique_lock lock(mu_);
  for (;;) {
    wake_.wait(lock, [&] { return due_ || stop_; });
    if (stop_) return;
    due_ = false;
    lock.unlock();
    // A failure (a busy checkpoint lock during VACUUM, an I/O error) leaves
    // the pages in the log; the next commit past the mark asks again.
    {
      std::lock_guard running(running_);
      sqlite3_wal_checkpoint_v2(own_, nullptr, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
    }
    lock.lock();
  }
}

}  // namespace cardora::store
