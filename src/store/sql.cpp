#include "store/sql.h"

#include "base/abort.h"

#include <memory>
#include <vector>

namespace cardora::store {

bool DatabaseFailure(const base::Error& err) {
  return base::Is(err, kDatabaseFailure) || base::Is(err, sql::Conn::kClosed) || base::Is(err, kContextCanceled) ||
         base::Is(err, kDeadlineExceeded);
}

namespace {
thread_local int tableDepth = 0;
thread_local bool tableThread = false;
thread_local ClientTurn* innermostTurn = nullptr;
}  // namespace

TableWork::TableWork() { ++tableDepth; }
TableWork::~TableWork() { --tableDepth; }
bool TableWork::Active() { return tableThread || tableDepth > 0; }
void TableWork::MarkThisThread() { tableThread = true; }

ClientTurn::ClientTurn(std::string_view group) : previous_(innermostTurn), group_(group) { innermostTurn = this; }
ClientTurn::ClientTurn(std::function<std::string()> find) : previous_(innermostTurn), find_(std::move(find)) {
  innermostTurn = this;
}
ClientTurn::~ClientTurn() { innermostTurn = previous_; }
const std::string& ClientTurn::Current() {
  static const std::string kServer;
  ClientTurn* turn = innermostTurn;
  if (turn == nullptr) return kServer;
  if (turn->find_) turn->group_ = std::exchange(turn->find_, nullptr)();
  return turn->group_;
}
bool ClientTurn::Active() { return innermostTurn != nullptr; }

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

namespace {

// How long the waiter next in line waits awake for its turn before it
// sleeps: a few short operations' time.
constexpr auto kHandoverSpin = std::chrono::microseconds(50);

// Waits awake until `a` or `b` is set or the spin's time is over.
bool SpinFor(const std::atomic<bool>& a, const std::atomic<bool>& b) {
  const auto until = std::chrono::steady_clock::now() + kHandoverSpin;
  for (int i = 0;; ++i) {
    if (a.load(std::memory_order_acquire) || b.load(std::memory_order_acquire)) return true;
    if ((i & 63) == 63) {
      if (std::chrono::steady_clock::now() >= until) return false;
      std::this_thread::yield();
    }
  }
}

}  // namespace

bool Conn::Lock::Take(bool table, const std::string& group, const std::function<bool()>& stop) {
  std::unique_lock lock(mu_);
  // Free with nobody waiting; or offered to this thread's group (its turn
  // goes to whichever of its threads comes first); or, for a table's
  // thread, offered to any group (the tables go first).
  if (!held_ && (waiting_ == 0 || (offered_ && (table || group == offerGroup_)))) {
    TakeLocked(table, nullptr);
    return true;
  }
  thread_local const WaiterPtr mine = std::make_shared<Waiter>();
  Waiter& self = *mine;
  self.granted.store(false, std::memory_order_relaxed);
  self.poked.store(false, std::memory_order_relaxed);
  self.spin = false;
  self.spinning = false;
  self.table = table;
  self.group = group;
  if (table) {
    tables_.push_back(mine);
  } else {
    auto [it, fresh] = groups_.try_emplace(group);
    if (it->second.empty()) turns_.push_back(group);
    it->second.push_back(mine);
  }
  ++waiting_;
  // The connection offered to this thread's group, free: its to take.
  auto offeredToMine = [&] { return !held_ && offered_ && !table && group == offerGroup_; };
  // First in line: the holder's operation may be short.
  const WaiterPtr* first = PeekLocked();
  self.spin = first != nullptr && *first == mine;
  for (;;) {
    if (self.granted.load(std::memory_order_acquire)) return true;  // a table's, handed over
    if (offeredToMine()) {
      TakeLocked(false, &mine);
      return true;
    }
    if (self.spin) {
      self.spin = false;
      self.spinning = true;  // awake: what it waits for needs no notify
      lock.unlock();
      SpinFor(self.granted, self.poked);
      lock.lock();
      self.spinning = false;
      continue;
    }
    self.poked.store(false, std::memory_order_relaxed);
    if (!stop) {
      self.cv.wait(lock);
      continue;
    }
    // The stop may follow a manual clock: asked between short waits, and
    // never under mu_ (it may take locks of its own).
    self.cv.wait_for(lock, std::chrono::milliseconds(1));
    if (self.granted.load(std::memory_order_acquire) || offeredToMine() || self.spin) {
      continue;
    }
    lock.unlock();
    const bool stopped = stop();
    lock.lock();
    if (stopped && !self.granted.load(std::memory_order_acquire) && !offeredToMine()) {
      std::vector<WaiterPtr> woken;
      ForgetLocked(mine, woken);
      lock.unlock();
      for (const WaiterPtr& w : woken) w->cv.notify_one();
      return false;
    }
  }
}

void Conn::Lock::TakeLocked(bool table, const WaiterPtr* queued) {
  held_ = true;
  if (!offered_) return;
  offered_ = false;
  offerTo_.reset();
  // A table's thread leaves the offered group its place: its turn comes
  // next. A thread of the group uses the group's turn: the group goes to
  // the back of the turns if it has more waiting.
  if (table) return;
  std::string group = std::move(turns_.front());
  turns_.pop_front();
  auto it = groups_.find(group);
  if (it == groups_.end()) return;  // cannot happen: kept in step
  if (queued != nullptr) {
    std::erase(it->second, *queued);
    --waiting_;
  }
  if (it->second.empty()) {
    groups_.erase(it);
  } else {
    turns_.push_back(std::move(group));
  }
}

void Conn::Lock::ForgetLocked(const WaiterPtr& w, std::vector<WaiterPtr>& woken) {
  --waiting_;
  if (w->table) {
    std::erase(tables_, w);
    return;
  }
  auto it = groups_.find(w->group);
  if (it == groups_.end()) return;
  std::erase(it->second, w);
  if (it->second.empty()) {
    groups_.erase(it);
    std::erase(turns_, w->group);
  }
  // The connection was offered to this waiter's group and nobody of it is
  // left to take it: offered to the next.
  if (!held_ && (offerTo_ == w || (offered_ && !groups_.contains(offerGroup_)))) OfferLocked(woken);
}

void Conn::Lock::OfferLocked(std::vector<WaiterPtr>& woken) {
  offered_ = false;
  offerTo_.reset();
  if (!tables_.empty()) {
    // A table's thread gets it handed over.
    WaiterPtr w = std::move(tables_.front());
    tables_.pop_front();
    --waiting_;
    held_ = true;
    w->granted.store(true, std::memory_order_release);
    if (!w->spinning) woken.push_back(std::move(w));
  } else if (!turns_.empty()) {
    // The next group in turn: its first waiter is woken, and whichever of
    // the group's threads comes first takes it.
    const std::string& group = turns_.front();
    const WaiterPtr& w = groups_.at(group).front();
    offered_ = true;
    offerGroup_ = group;
    offerTo_ = w;
    w->poked.store(true, std::memory_order_release);
    if (!w->spinning) woken.push_back(w);
  }
  // The one after wakes now and waits awake for its own turn.
  if (const WaiterPtr* after = PeekLocked(offered_ ? 1 : 0);
      after != nullptr && !(*after)->spin && !(*after)->spinning && *after != offerTo_) {
    (*after)->spin = true;
    woken.push_back(*after);
  }
}

const Conn::Lock::WaiterPtr* Conn::Lock::PeekLocked(size_t n) const {
  if (n < tables_.size()) return &tables_[n];
  n -= tables_.size();
  // The groups in turn, one waiter each per round.
  for (size_t round = 0; !turns_.empty(); ++round) {
    bool any = false;
    for (const std::string& group : turns_) {
      auto it = groups_.find(group);
      if (it == groups_.end() || it->second.size() <= round) continue;
      any = true;
      if (n == 0) return &it->second[round];
      --n;
    }
    if (!any) break;
  }
  return nullptr;
}

void Conn::Lock::Give() {
  std::vector<WaiterPtr> woken;
  {
    std::lock_guard lock(mu_);
    held_ = false;
    OfferLocked(woken);
  }
  // Notified once mu_ is free, so that a woken waiter does not wake only to
  // wait for mu_; each is held here, so one that has gone on is still there
  // to notify (it takes a notify it does not need as a spurious wake-up).
  for (const WaiterPtr& w : woken) w->cv.notify_one();
}

size_t Conn::Lock::Waiting() const {
  std::lock_guard lock(mu_);
  return waiting_;
}

Conn::Hold::Hold(Conn& conn) : conn_(conn) {
  if (conn_.owner_.load(std::memory_order_relaxed) == std::this_thread::get_id()) {
    base::Abort("store: the connection was taken twice on one thread (a store operation called another)");
  }
  conn_.lock_.Take(TableWork::Active(), ClientTurn::Current());
  Taken();
}

Conn::Hold::Hold(Conn& conn, const Context& ctx) : conn_(conn) {
  if (conn_.owner_.load(std::memory_order_relaxed) == std::this_thread::get_id()) {
    base::Abort("store: the connection was taken twice on one thread (a store operation called another)");
  }
  if (!conn_.lock_.Take(TableWork::Active(), ClientTurn::Current(), [&ctx] { return ctx.Err().has_value(); })) {
    held_ = false;
    return;
  }
  Taken();
}

void Conn::Hold::Taken() {
  conn_.owner_.store(std::this_thread::get_id(), std::memory_order_relaxed);
  conn_.operations_.fetch_add(1, std::memory_order_relaxed);
  if (TableWork::Active()) {
    conn_.tableOperations_.fetch_add(1, std::memory_order_relaxed);
  } else if (ClientTurn::Active()) {
    conn_.requestOperations_.fetch_add(1, std::memory_order_relaxed);
  }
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
