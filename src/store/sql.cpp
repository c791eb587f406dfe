#include "store/sql.h"

#include "base/abort.h"

namespace cardora::store {

bool DatabaseFailure(const base::Error& err) {
  return base::Is(err, kDatabaseFailure) || base::Is(err, sql::Conn::kClosed) || base::Is(err, kContextCanceled) ||
         base::Is(err, kDeadlineExceeded);
}

namespace {
thread_local int urgentDepth = 0;
}  // namespace

UrgentWork::UrgentWork() { ++urgentDepth; }
UrgentWork::~UrgentWork() { --urgentDepth; }
bool UrgentWork::Active() { return urgentDepth > 0; }

}  // namespace cardora::store

namespace cardora::store::sql {

base::Error LastError(sqlite3* db) {
  if (db == nullptr) return base::Error::Caused("out of memory", kDatabaseFailure);
  return base::Error::Caused(sqlite3_errmsg(db), kDatabaseFailure);
}

Stmt::Stmt(sqlite3* db, sqlite3_stmt* stmt, bool* in_use) : db_(db), stmt_(stmt), in_use_(in_use) {}

Stmt::Stmt(Stmt&& other) noexcept
    : db_(other.db_),
      stmt_(other.stmt_),
      in_use_(other.in_use_),
      deferred_(std::move(other.deferred_)),
      borrowed_(other.borrowed_) {
  other.stmt_ = nullptr;
  other.in_use_ = nullptr;
}

Stmt::~Stmt() {
  if (stmt_ == nullptr) return;
  if (in_use_ != nullptr) {
    sqlite3_reset(stmt_);
    sqlite3_clear_bindings(stmt_);
    *in_use_ = false;
  } else {
    sqlite3_finalize(stmt_);
  }
}

namespace {
void note(std::optional<base::Error>& deferred, sqlite3* db, int rc) {
  if (rc != SQLITE_OK && !deferred) deferred = LastError(db);
}
}  // namespace

Stmt& Stmt::Bind(int i, int64_t v) {
  note(deferred_, db_, sqlite3_bind_int64(stmt_, i, v));
  return *this;
}
Stmt& Stmt::Bind(int i, std::string_view v) {
  // A non-null pointer keeps an empty text TEXT rather than NULL.
  note(deferred_, db_,
       sqlite3_bind_text64(stmt_, i, v.data() ? v.data() : "", v.size(),
                           borrowed_ ? SQLITE_STATIC : SQLITE_TRANSIENT, SQLITE_UTF8));
  return *this;
}
Stmt& Stmt::Bind(int i, std::nullptr_t) {
  note(deferred_, db_, sqlite3_bind_null(stmt_, i));
  return *this;
}
Stmt& Stmt::Bind(int i, struct Blob v) {
  note(deferred_, db_, sqlite3_bind_blob64(stmt_, i, v.bytes.data() ? v.bytes.data() : "", v.bytes.size(),
                                          borrowed_ ? SQLITE_STATIC : SQLITE_TRANSIENT));
  return *this;
}

base::Result<bool> Stmt::Step() {
  if (deferred_) return std::unexpected(*deferred_);
  int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  return std::unexpected(LastError(db_));
}

base::Result<int> Stmt::Exec() {
  for (;;) {
    auto more = Step();
    if (!more) return std::unexpected(more.error());
    if (!*more) break;
  }
  return sqlite3_changes(db_);
}

int Stmt::Columns() const { return sqlite3_column_count(stmt_); }
bool Stmt::IsNull(int col) const { return sqlite3_column_type(stmt_, col) == SQLITE_NULL; }
int64_t Stmt::Int(int col) const { return sqlite3_column_int64(stmt_, col); }
double Stmt::Real(int col) const { return sqlite3_column_double(stmt_, col); }
std::string Stmt::Text(int col) const { return std::string(TextView(col)); }
std::string_view Stmt::TextView(int col) const {
  auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, col));
  if (p == nullptr) return {};
  return std::string_view(p, static_cast<size_t>(sqlite3_column_bytes(stmt_, col)));
}
std::string_view Stmt::BlobView(int col) const {
  auto* p = static_cast<const char*>(sqlite3_column_blob(stmt_, col));
  if (p == nullptr) return {};
  return std::string_view(p, static_cast<size_t>(sqlite3_column_bytes(stmt_, col)));
}

base::Result<Stmt> Tx::Prepare(std::string_view sql) {
  auto [it, fresh] = conn_.cache_.try_emplace(std::string(sql));
  Conn::Cached& slot = it->second;
  if (!fresh && slot.stmt != nullptr && !slot.in_use) {
    slot.in_use = true;
    return Stmt(db_, slot.stmt, &slot.in_use);
  }
  sqlite3_stmt* stmt = nullptr;
  int rc = sqlite3_prepare_v3(db_, sql.data(), static_cast<int>(sql.size()), SQLITE_PREPARE_PERSISTENT, &stmt,
                              nullptr);
  if (rc != SQLITE_OK) {
    sqlite3_finalize(stmt);
    if (fresh) conn_.cache_.erase(it);
    return std::unexpected(LastError(db_));
  }
  if (stmt == nullptr) {
    if (fresh) conn_.cache_.erase(it);
    return std::unexpected(base::Error::New("store: empty statement"));
  }
  if (slot.stmt == nullptr) {
    slot.stmt = stmt;
    slot.in_use = true;
    return Stmt(db_, stmt, &slot.in_use);
  }
  // The cached one is in use further up this operation: a private copy.
  return Stmt(db_, stmt, nullptr);
}

base::Result<void> Tx::Script(const std::string& sql) {
  char* msg = nullptr;
  int rc = sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &msg);
  if (rc != SQLITE_OK) {
    base::Error err = base::Error::Caused(msg != nullptr ? msg : sqlite3_errstr(rc), kDatabaseFailure);
    sqlite3_free(msg);
    return std::unexpected(err);
  }
  return {};
}

void Tx::OnCommit(std::function<void()> fn) { conn_.committed_.push_back(std::move(fn)); }
USDCSums* Tx::Sums() const { return conn_.sums_.get(); }

int64_t Tx::LastInsertRowid() const { return sqlite3_last_insert_rowid(db_); }
int Tx::Changes() const { return sqlite3_changes(db_); }

Conn::~Conn() { (void)Close(); }

void Conn::Reset(sqlite3* db) {
  (void)Close();
  db_ = db;
}

base::Result<void> Conn::Close() {
  Hold hold(*this);
  for (auto& [sql, slot] : cache_) {
    if (slot.in_use) base::Abort("store: connection closed while a statement is in use");
    sqlite3_finalize(slot.stmt);
  }
  cache_.clear();
  if (db_ == nullptr) return {};
  int rc = sqlite3_close(db_);
  if (rc != SQLITE_OK) {
    base::Error err = LastError(db_);
    sqlite3_close_v2(db_);
    db_ = nullptr;
    return std::unexpected(err);
  }
  db_ = nullptr;
  return {};
}

namespace {
thread_local int64_t heldNanos = 0;
}  // namespace

int64_t Conn::HeldNanosOnThisThread() { return heldNanos; }

bool Conn::Lock::TakeMutex(const std::function<bool()>& stop) {
  if (!stop) {
    mu_.lock();
    return true;
  }
  // The stop may follow a manual clock: asked between short waits.
  while (!mu_.try_lock_for(std::chrono::milliseconds(1))) {
    if (stop()) return false;
  }
  return true;
}

bool Conn::Lock::Take(bool urgent, const std::function<bool()>& stop) {
  // An urgent thread counts as urgent before it counts as waiting: whoever
  // sees it waiting (Waiting()) sees it go first.
  if (urgent) urgent_.fetch_add(1);
  waiting_.fetch_add(1);
  struct Leave {
    std::atomic<size_t>& waiting;
    ~Leave() { waiting.fetch_sub(1); }
  } leave{waiting_};
  if (urgent) {
    const bool taken = TakeMutex(stop);
    {
      // Under the gate's mutex, so that no waiter at the gate misses it.
      std::lock_guard gate(gateMu_);
      urgent_.fetch_sub(1);
    }
    gate_.notify_all();
    return taken;
  }
  for (;;) {
    if (urgent_.load() > 0) {
      std::unique_lock gate(gateMu_);
      while (urgent_.load() > 0) {
        if (!stop) {
          gate_.wait(gate);
        } else if (gate_.wait_for(gate, std::chrono::milliseconds(1)); urgent_.load() > 0 && stop()) {
          return false;
        }
      }
    }
    if (!TakeMutex(stop)) return false;
    if (urgent_.load() == 0) return true;
    mu_.unlock();  // an urgent thread came meanwhile: it goes first
  }
}

Conn::Hold::Hold(Conn& conn) : conn_(conn) {
  if (conn_.owner_.load(std::memory_order_relaxed) == std::this_thread::get_id()) {
    base::Abort("store: the connection was taken twice on one thread (a store operation called another)");
  }
  conn_.lock_.Take(UrgentWork::Active());
  conn_.owner_.store(std::this_thread::get_id(), std::memory_order_relaxed);
  taken_ = std::chrono::steady_clock::now();
}

Conn::Hold::Hold(Conn& conn, const Context& ctx) : conn_(conn) {
  if (conn_.owner_.load(std::memory_order_relaxed) == std::this_thread::get_id()) {
    base::Abort("store: the connection was taken twice on one thread (a store operation called another)");
  }
  if (!conn_.lock_.Take(UrgentWork::Active(), [&ctx] { return ctx.Err().has_value(); })) {
    held_ = false;
    return;
  }
  conn_.owner_.store(std::this_thread::get_id(), std::memory_order_relaxed);
  taken_ = std::chrono::steady_clock::now();
}

Conn::Hold::~Hold() {
  if (!held_) return;
  heldNanos += std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - taken_).count();
  conn_.owner_.store(std::thread::id(), std::memory_order_relaxed);
  conn_.lock_.Give();
}

namespace {

// SQLite calls this every few hundred virtual-machine steps; non-zero
// interrupts the statement.
int contextEnded(void* ctx) { return static_cast<const Context*>(ctx)->Err() ? 1 : 0; }

}  // namespace

Conn::Bound::Bound(sqlite3* db, const Context& ctx) : db_(db) {
  sqlite3_progress_handler(db_, 256, contextEnded, const_cast<Context*>(&ctx));
}

Conn::Bound::~Bound() { sqlite3_progress_handler(db_, 0, nullptr, nullptr); }

base::Result<void> Conn::Begin() {
  committed_.clear();  // left by a transaction this class did not commit
  Tx tx(*this, db_);
  auto done = tx.Run("BEGIN IMMEDIATE");
  if (!done) return std::unexpected(done.error());
  return {};
}

base::Result<void> Conn::Commit() {
  Tx tx(*this, db_);
  auto done = tx.Run("COMMIT");
  if (!done) {
    committed_.clear();
    return std::unexpected(done.error());
  }
  auto run = std::move(committed_);
  committed_.clear();
  for (auto& fn : run) fn();
  return {};
}

void Conn::Rollback() {
  committed_.clear();
  if (sqlite3_get_autocommit(db_)) return;  // SQLite already ended it
  Tx tx(*this, db_);
  (void)tx.Run("ROLLBACK");
}

}  // namespace cardora::store::sql
