// The store's one SQLite connection and the small wrapper every store
// operation uses to reach it.
//
// Contract (read this before adding an operation to Store):
//
// - Conn owns the single sqlite3 handle behind one mutex. Whoever holds the
//   mutex holds the connection: for one statement (With) or for one whole
//   transaction (Transaction). It is the innermost lock of the process: never
//   call out to other packages, take another lock, do I/O other than SQL, or
//   build big JSON/gzip payloads while holding it. Prepare those first.
// - Inside With/Transaction you get a Tx&. Every further statement of the
//   operation goes through that Tx; internal helpers take `Tx&` and never take
//   the connection again (taking it twice on one thread aborts the process,
//   since it would deadlock).
// - Transaction(fn) runs BEGIN IMMEDIATE, then fn(tx); fn returns a
//   base::Result<T>. A value commits, an error (or an exception) rolls back
//   and is returned unchanged. A failing BEGIN or COMMIT returns SQLite's
//   error unwrapped; wrap it where the operation names its own message.
// - Statements are prepared once per SQL text and cached on the connection;
//   pass SQL as a literal (never build SQL from input: every value is bound).
//   tx.Run(sql, args...) binds args to ?1, ?2, ... and runs to the end,
//   returning the number of changed rows. tx.Row(sql, args...) returns the
//   statement positioned on its first row, or kNoRows. tx.Query(sql, args...)
//   returns the bound statement; iterate with `while (auto more = st.Step())`
//   ... `if (!*more) break;`.
// - Bindable values: integers (int, int64_t, uint32_t), bool (1/0), text
//   (std::string, std::string_view, const char*), std::nullptr_t (NULL),
//   std::optional<T> of those (nullopt is NULL), sql::Blob{bytes} for BLOBs.
// - WithContext/TransactionContext bound the call by a store::Context: the
//   wait for the mutex ends once the context ends, and a statement running
//   then is interrupted; the call returns kContextCanceled or
//   kDeadlineExceeded instead of whatever SQLite said.
// - Waiting for the connection (the store's one connection is a pool of one
//   place, shared as every pool is): a thread inside a TableWork (a table's
//   step, clock, frame or push) goes ahead of every thread that is not, and
//   tables' threads take it among themselves in the order they came. The
//   others wait in turn by client group (the ClientTurn the thread is in; a
//   thread in none, the server's own work, counts as one group of its own):
//   each time the connection comes free with no table's thread waiting, it
//   is offered to the next group in turn that has a thread waiting: the
//   first of that group's threads to ask takes it (which one is not
//   promised; one already running goes before a woken one), no other
//   group's can, and the group goes to the back of the turns. A table's
//   thread that asks meanwhile takes it first, and the group's turn comes
//   next. So a request waits behind at most one operation of each other
//   group (and the tables'), never behind a crowd of one group's; a free
//   connection with nobody waiting is taken at once.
// - SQLite errors are base::Error values holding sqlite3_errmsg's text
//   ("UNIQUE constraint failed: accounts.email", "database is locked"),
//   caused by kDatabaseFailure so that callers tell them from refusals.
#pragma once

#include <sqlite3.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/error.h"
#include "store/context.h"

namespace cardora::store {

struct USDCSums;  // usdc_sums.h

// While one lives, the calling thread's store operations are a table's
// work: they wait for the connection ahead of every thread's that is not
// (tables' threads among themselves in the order they came). For what a
// table does (a step, its clock, a frame, a push, the owner's callbacks they
// make), so that a table waits for the operation in hand and no queue of
// requests' reads. Nested ones count as one; MarkThisThread makes every
// later operation of the calling thread a table's (a thread that only runs
// tables' work).
class TableWork {
 public:
  TableWork();
  ~TableWork();
  TableWork(const TableWork&) = delete;
  TableWork& operator=(const TableWork&) = delete;
  // Whether the calling thread is inside one.
  static bool Active();
  static void MarkThisThread();
};

// While one lives, the calling thread's store operations wait for the
// connection in the turn of client group `group` (what the server counts a
// request's client as: an address, an IPv6 /64). Nested ones: the innermost
// counts. The empty group is the server's own work.
class ClientTurn {
 public:
  explicit ClientTurn(std::string_view group);
  // The group `find` gives, asked when the thread's first store operation
  // needs it: work that makes none does not pay to find it.
  explicit ClientTurn(std::function<std::string()> find);
  ~ClientTurn();
  ClientTurn(const ClientTurn&) = delete;
  ClientTurn& operator=(const ClientTurn&) = delete;
  // The calling thread's group ("" outside every ClientTurn).
  static const std::string& Current();
  // Whether the calling thread is inside one (a request's work).
  static bool Active();

 private:
  ClientTurn* previous_;
  std::function<std::string()> find_;  // until asked
  std::string group_;
};

// What the connection has been taken for since it was built: every
// operation (one statement's or one transaction's hold), those made as a
// table's work, and those made in a client group's turn (requests). Read
// by the operator's control socket and by tests; counting costs one relaxed
// atomic add per operation.
struct ConnCounters {
  uint64_t operations = 0;
  uint64_t tables = 0;
  uint64_t requests = 0;
};

// The "no rows" error of the SQL layer: a read that finds nothing. Callers
// recognise it by identity (base::Is(err, store::kNoRows)).
inline const base::Error kNoRows = base::Error::Fixed("sql: no rows in result set");

// The cause of every error SQLite reports (I/O, a busy, full or corrupt
// file, a failed constraint); the error's own message stays SQLite's.
inline const base::Error kDatabaseFailure = base::Error::Fixed("store: database failure");

// Whether err is the database failing rather than an operation refusing:
// an SQLite error, a closed store or an ended context, wrapped or not.
bool DatabaseFailure(const base::Error& err);

namespace sql {

// The current error of a connection as a base::Error.
base::Error LastError(sqlite3* db);

// A BLOB parameter (text parameters bind as TEXT).
struct Blob {
  std::string_view bytes;
};

// One use of a prepared statement. Parameters are 1-based, columns 0-based.
// Destroying it resets the statement (a cached one goes back to the cache).
class Stmt {
 public:
  Stmt(Stmt&& other) noexcept;
  Stmt& operator=(Stmt&&) = delete;
  Stmt(const Stmt&) = delete;
  ~Stmt();

  Stmt& Bind(int i, int64_t v);
  Stmt& Bind(int i, int v) { return Bind(i, static_cast<int64_t>(v)); }
  Stmt& Bind(int i, uint32_t v) { return Bind(i, static_cast<int64_t>(v)); }
  Stmt& Bind(int i, bool v) { return Bind(i, static_cast<int64_t>(v ? 1 : 0)); }
  Stmt& Bind(int i, std::string_view v);
  Stmt& Bind(int i, const std::string& v) { return Bind(i, std::string_view(v)); }
  Stmt& Bind(int i, const char* v) { return Bind(i, std::string_view(v)); }
  Stmt& Bind(int i, std::nullptr_t);
  Stmt& Bind(int i, Blob v);
  template <class T>
  Stmt& Bind(int i, const std::optional<T>& v) {
    return v ? Bind(i, *v) : Bind(i, nullptr);
  }
  template <class... A>
  Stmt& BindAll(const A&... args) {
    int i = 0;
    (Bind(++i, args), ...);
    return *this;
  }

  // One step: true when a row is ready, false when done.
  base::Result<bool> Step();
  // Steps to the end; the number of rows changed.
  base::Result<int> Exec();

  int Columns() const;
  bool IsNull(int col) const;
  int64_t Int(int col) const;
  double Real(int col) const;
  std::string Text(int col) const;
  // Valid until the next Step or the statement's end.
  std::string_view TextView(int col) const;
  std::string_view BlobView(int col) const;
  std::string Blob(int col) const { return std::string(BlobView(col)); }

  sqlite3_stmt* raw() const { return stmt_; }

 private:
  friend class Tx;
  Stmt(sqlite3* db, sqlite3_stmt* stmt, bool* in_use);
  sqlite3* db_;
  sqlite3_stmt* stmt_;
  bool* in_use_;  // the cache slot's flag; nullptr for an uncached statement
  std::optional<base::Error> deferred_;  // a failed bind, reported by Step
  // Texts and BLOBs are bound without a copy (SQLITE_STATIC): only while
  // their owners outlive every step (Tx::Run).
  bool borrowed_ = false;
};

class Conn;

// The connection while held (one statement's or one transaction's time).
class Tx {
 public:
  Tx(const Tx&) = delete;

  // The cached statement for this SQL text, reset and unbound.
  base::Result<Stmt> Prepare(std::string_view sql);

  template <class... A>
  base::Result<Stmt> Query(std::string_view sql, const A&... args) {
    auto st = Prepare(sql);
    if (st) st->BindAll(args...);
    return st;
  }
  // The arguments outlive the statement's run here, so texts and BLOBs are
  // bound without a copy.
  template <class... A>
  base::Result<int> Run(std::string_view sql, const A&... args) {
    auto st = Prepare(sql);
    if (!st) return std::unexpected(st.error());
    st->borrowed_ = true;
    st->BindAll(args...);
    return st->Exec();
  }
  template <class... A>
  base::Result<Stmt> Row(std::string_view sql, const A&... args) {
    auto st = Query(sql, args...);
    if (!st) return st;
    auto more = st->Step();
    if (!more) return std::unexpected(more.error());
    if (!*more) return std::unexpected(kNoRows);
    return st;
  }
  // One integer of the first row (kNoRows when none).
  template <class... A>
  base::Result<int64_t> Int(std::string_view sql, const A&... args) {
    auto st = Row(sql, args...);
    if (!st) return std::unexpected(st.error());
    return st->Int(0);
  }

  // A script of several statements, run once and not cached.
  base::Result<void> Script(const std::string& sql);

  int64_t LastInsertRowid() const;
  int Changes() const;
  sqlite3* handle() const { return db_; }

  // Whether a transaction is open (Transaction, or a BEGIN of the caller's).
  bool InTransaction() const { return sqlite3_get_autocommit(db_) == 0; }
  // Runs fn once the transaction Conn::Transaction opened has committed; a
  // rollback or failed commit drops it, and so does a transaction begun some
  // other way.
  void OnCommit(std::function<void()> fn);
  // The connection's remembered USDC sums (null when the store keeps none).
  USDCSums* Sums() const;

 private:
  friend class Conn;
  Tx(Conn& conn, sqlite3* db) : conn_(conn), db_(db) {}
  Conn& conn_;
  sqlite3* db_;
};

// The one connection. See the contract at the top of this file.
class Conn {
 public:
  Conn() = default;
  Conn(const Conn&) = delete;
  ~Conn();

  // The time the calling thread has held a connection so far, in
  // nanoseconds: what a measurement reads before and after a call to know
  // how long that call kept the connection from others (waits excluded).
  static int64_t HeldNanosOnThisThread();

  // Takes ownership of an open handle.
  void Reset(sqlite3* db);
  // The USDC sums remembered on this connection (usdc_sums.h), kept while
  // the connection lives.
  void KeepSums(std::shared_ptr<USDCSums> sums) { sums_ = std::move(sums); }
  // Finalizes the cached statements and closes the handle (idempotent).
  base::Result<void> Close();
  bool IsOpen() const { return db_ != nullptr; }
  // Threads waiting for the connection now, tables' or not (for tests).
  size_t Waiting() const { return lock_.Waiting(); }
  ConnCounters Counters() const {
    return ConnCounters{.operations = operations_.load(std::memory_order_relaxed),
                        .tables = tableOperations_.load(std::memory_order_relaxed),
                        .requests = requestOperations_.load(std::memory_order_relaxed)};
  }

  // fn(Tx&) with the connection held and no transaction begun.
  template <class F>
  auto With(F&& fn) -> std::invoke_result_t<F, Tx&> {
    using R = std::invoke_result_t<F, Tx&>;
    Hold hold(*this);
    if (db_ == nullptr) return R(std::unexpected(kClosed));
    Tx tx(*this, db_);
    return fn(tx);
  }

  // fn(Tx&) as With, bounded by ctx: waiting for the connection ends with
  // the context's error once the context ends, and a statement running when
  // it ends is interrupted (SQLite's progress handler) and the call returns
  // the context's error instead of SQLite's.
  template <class F>
  auto WithContext(const Context& ctx, F&& fn) -> std::invoke_result_t<F, Tx&> {
    using R = std::invoke_result_t<F, Tx&>;
    if (auto err = ctx.Err()) return R(std::unexpected(*err));
    Hold hold(*this, ctx);
    if (!hold.held()) return R(std::unexpected(ctx.Err().value_or(kContextCanceled)));
    if (db_ == nullptr) return R(std::unexpected(kClosed));
    Tx tx(*this, db_);
    Bound bound(db_, ctx);
    R result = fn(tx);
    if (!result) {
      if (auto err = ctx.Err()) return R(std::unexpected(*err));
    }
    return result;
  }

  // fn(Tx&) inside BEGIN IMMEDIATE ... COMMIT; rolled back on an error or
  // exception. A failing BEGIN is wrapped in beginPrefix when one is given
  // ("store" gives "store: database is locked").
  template <class F>
  auto Transaction(F&& fn, std::string_view beginPrefix = {}) -> std::invoke_result_t<F, Tx&> {
    using R = std::invoke_result_t<F, Tx&>;
    Hold hold(*this);
    if (db_ == nullptr) return R(std::unexpected(kClosed));
    if (auto begun = Begin(); !begun) {
      if (beginPrefix.empty()) return R(std::unexpected(begun.error()));
      return R(std::unexpected(base::Wrap(begun.error(), beginPrefix)));
    }
    Tx tx(*this, db_);
    R result = [&]() -> R {
      try {
        return fn(tx);
      } catch (...) {
        Rollback();
        throw;
      }
    }();
    if (!result) {
      Rollback();
      return result;
    }
    if (auto done = Commit(); !done) {
      Rollback();
      return R(std::unexpected(done.error()));
    }
    return result;
  }

  // Transaction bounded by ctx in the same way as WithContext: a context that
  // ends while the transaction runs rolls it back and returns its error.
  template <class F>
  auto TransactionContext(const Context& ctx, F&& fn, std::string_view beginPrefix = {})
      -> std::invoke_result_t<F, Tx&> {
    using R = std::invoke_result_t<F, Tx&>;
    if (auto err = ctx.Err()) return R(std::unexpected(*err));
    Hold hold(*this, ctx);
    if (!hold.held()) return R(std::unexpected(ctx.Err().value_or(kContextCanceled)));
    if (db_ == nullptr) return R(std::unexpected(kClosed));
    if (auto begun = Begin(); !begun) {
      if (beginPrefix.empty()) return R(std::unexpected(begun.error()));
      return R(std::unexpected(base::Wrap(begun.error(), beginPrefix)));
    }
    Tx tx(*this, db_);
    // Only the operation's own statements are bounded: the rollback and the
    // commit always run to their end.
    R result = [&]() -> R {
      try {
        Bound bound(db_, ctx);
        return fn(tx);
      } catch (...) {
        Rollback();
        throw;
      }
    }();
    if (result) {
      if (auto err = ctx.Err()) result = R(std::unexpected(*err));
    }
    if (!result) {
      Rollback();
      if (auto err = ctx.Err()) return R(std::unexpected(*err));
      return result;
    }
    if (auto done = Commit(); !done) {
      Rollback();
      if (auto err = ctx.Err()) return R(std::unexpected(*err));
      return R(std::unexpected(done.error()));
    }
    return result;
  }

  inline static const base::Error kClosed = base::Error::Fixed("store: database is closed");

 private:
  friend class Tx;
  struct Cached {
    sqlite3_stmt* stmt = nullptr;
    bool in_use = false;
  };
  // The connection's lock: held by one thread at a time, given on by the
  // rule of the contract (tables' threads first, then client groups in
  // turn). A table's waiter gets it handed over. A group in turn gets it
  // offered: whichever of the group's threads comes first takes it (one
  // group's threads take it among themselves in no promised order), and no
  // other group's thread can. The waiter next in line is woken ahead and
  // waits awake for a few microseconds, so that a busy connection is not
  // left idle for each waiter's wake-up.
  class Lock {
   public:
    // Waits until taken; with `stop`, asked every millisecond while it
    // waits: true gives up (false returned).
    bool Take(bool table, const std::string& group, const std::function<bool()>& stop = {});
    void Give();
    size_t Waiting() const;

   private:
    // One per thread, kept for the thread's life (a giver may still
    // notify it after the waiter has gone on: it holds its own reference).
    struct Waiter {
      std::condition_variable cv;
      // A table's thread: set under mu_ when the connection is handed to it.
      std::atomic<bool> granted{false};
      // The connection was offered to its group with it first in line.
      std::atomic<bool> poked{false};
      // Under mu_: near the front of the line, it should wait awake
      // (spinning a little), so that its turn costs no wake-up.
      bool spin = false;
      // Under mu_: spinning now, or about to take mu_ again after it; it
      // looks at what it waits for under mu_ before it sleeps.
      bool spinning = false;
      bool table = false;
      std::string group;
    };
    using WaiterPtr = std::shared_ptr<Waiter>;
    // Gives the free connection to the next in line: handed to a table's
    // waiter, else offered to the next group in turn. What to notify once
    // mu_ is let go is added to `woken`. Under mu_.
    void OfferLocked(std::vector<WaiterPtr>& woken);
    // Takes the free connection, or the offer this thread may take (queued:
    // its own waiter when it waits in line). Under mu_.
    void TakeLocked(bool table, const WaiterPtr* queued);
    // The waiter `n` handovers from now (0: the next), left in place; null
    // when fewer wait.
    const WaiterPtr* PeekLocked(size_t n = 0) const;
    // A waiter that gave up leaves the line. Under mu_.
    void ForgetLocked(const WaiterPtr& w, std::vector<WaiterPtr>& woken);

    mutable std::mutex mu_;  // a leaf
    bool held_ = false;
    size_t waiting_ = 0;
    std::deque<WaiterPtr> tables_;  // tables' waiters, in the order they came
    std::unordered_map<std::string, std::deque<WaiterPtr>> groups_;  // each group's waiters, in order
    std::deque<std::string> turns_;  // groups with a waiter, in the order their turns come
    // The free connection offered to the next group in turn (turns_'s
    // first), its first waiter woken: the group's first thread to come
    // takes it, one already running (an operation's next statement) before
    // the woken one, so a group's run of operations costs no wake-up each.
    bool offered_ = false;
    std::string offerGroup_;
    WaiterPtr offerTo_;
  };
  // The lock, with a check that one thread never takes it twice.
  class Hold {
   public:
    explicit Hold(Conn& conn);
    // Waits only while ctx lasts; held() tells whether it got the mutex.
    Hold(Conn& conn, const Context& ctx);
    ~Hold();
    bool held() const { return held_; }

   private:
    void Taken();
    Conn& conn_;
    bool held_ = true;
    std::chrono::steady_clock::time_point taken_;
  };
  // Installs the context's progress handler for its lifetime.
  class Bound {
   public:
    Bound(sqlite3* db, const Context& ctx);
    ~Bound();

   private:
    sqlite3* db_;
  };

  base::Result<void> Begin();
  base::Result<void> Commit();
  void Rollback();

  Lock lock_;
  std::atomic<uint64_t> operations_{0};
  std::atomic<uint64_t> tableOperations_{0};
  std::atomic<uint64_t> requestOperations_{0};
  std::atomic<std::thread::id> owner_{};
  sqlite3* db_ = nullptr;
  std::unordered_map<std::string, Cached> cache_;
  std::vector<std::function<void()>> committed_;  // Tx::OnCommit's, in order
  std::shared_ptr<USDCSums> sums_;
};

}  // namespace sql
}  // namespace cardora::store
