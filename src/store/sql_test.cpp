#include "store/sql.h"

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/test_waits.h"
#include "store/store.h"

namespace cardora::store::sql {
namespace {

class SqlTest : public ::testing::Test {
 protected:
  void SetUp() override {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open_v2(":memory:", &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr), SQLITE_OK);
    conn.Reset(db);
    auto made = conn.With([](Tx& tx) {
      return tx.Script(
          "PRAGMA foreign_keys=ON;"
          "CREATE TABLE parent(id TEXT PRIMARY KEY);"
          "CREATE TABLE child(id INTEGER PRIMARY KEY, parent TEXT NOT NULL REFERENCES parent(id), "
          "n INTEGER CHECK(n >= 0), data BLOB);");
    });
    ASSERT_TRUE(made) << made.error();
  }
  int64_t count(std::string_view table) {
    if (table == "parent") return *conn.With([&](Tx& tx) { return tx.Int("SELECT count(*) FROM parent"); });
    return *conn.With([&](Tx& tx) { return tx.Int("SELECT count(*) FROM child"); });
  }
  Conn conn;
};

TEST_F(SqlTest, TransactionCommitsOrRollsBackAsAWhole) {
  auto ok = conn.Transaction([](Tx& tx) -> base::Result<int64_t> {
    if (auto r = tx.Run("INSERT INTO parent VALUES (?1)", "p1"); !r) return std::unexpected(r.error());
    if (auto r = tx.Run("INSERT INTO child(parent, n) VALUES (?1, ?2)", "p1", 5); !r) return std::unexpected(r.error());
    return tx.LastInsertRowid();
  });
  ASSERT_TRUE(ok) << ok.error();
  EXPECT_EQ(*ok, 1);

  // A failing statement in the middle undoes the rows before it.
  auto failed = conn.Transaction([](Tx& tx) -> base::Result<void> {
    if (auto r = tx.Run("INSERT INTO parent VALUES (?1)", "p2"); !r) return std::unexpected(r.error());
    if (auto r = tx.Run("INSERT INTO child(parent, n) VALUES (?1, ?2)", "p2", -1); !r) return std::unexpected(r.error());
    return {};
  });
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message(), "CHECK constraint failed: n >= 0");
  EXPECT_TRUE(isUnique(failed.error()));
  EXPECT_EQ(count("parent"), 1);

  // So does an error of the operation's own, and an exception.
  auto refused = conn.Transaction([](Tx& tx) -> base::Result<void> {
    (void)tx.Run("INSERT INTO parent VALUES ('p3')");
    return base::Fail("changed my mind");
  });
  EXPECT_EQ(refused.error().message(), "changed my mind");
  EXPECT_THROW(conn.Transaction([](Tx& tx) -> base::Result<void> {
    (void)tx.Run("INSERT INTO parent VALUES ('p4')");
    throw std::runtime_error("boom");
  }),
               std::runtime_error);
  EXPECT_EQ(count("parent"), 1);
}

TEST_F(SqlTest, ConstraintFailuresAreRecognised) {
  EXPECT_FALSE(isUnique(nullptr));
  EXPECT_FALSE(isUnique(base::Error::New("database is locked")));
  auto fk = conn.With([](Tx& tx) { return tx.Run("INSERT INTO child(parent, n) VALUES ('nobody', 1)"); });
  ASSERT_FALSE(fk);
  EXPECT_EQ(fk.error().message(), "FOREIGN KEY constraint failed");
  EXPECT_TRUE(isUnique(fk.error()));
  ASSERT_TRUE(conn.With([](Tx& tx) { return tx.Run("INSERT INTO parent VALUES ('p')"); }));
  auto dup = conn.With([](Tx& tx) { return tx.Run("INSERT INTO parent VALUES ('p')"); });
  EXPECT_EQ(dup.error().message(), "UNIQUE constraint failed: parent.id");
  EXPECT_TRUE(isUnique(dup.error()));
}

TEST_F(SqlTest, DatabaseFailuresAreToldFromRefusals) {
  // Whatever SQLite reports keeps its text and is a database failure, also
  // once wrapped; an operation's own refusal and "no rows" are not.
  std::vector<base::Error> failures;
  failures.push_back(conn.With([](Tx& tx) { return tx.Run("INSERT INTO parent VALUES ('d'), ('d')"); }).error());
  failures.push_back(conn.With([](Tx& tx) { return tx.Run("SELECT nothing FROM nowhere"); }).error());
  failures.push_back(conn.With([](Tx& tx) { return tx.Script("NOT SQL"); }).error());
  ASSERT_TRUE(conn.With([](Tx& tx) {
    return tx.Script(
        "CREATE TEMP TRIGGER failing BEFORE INSERT ON parent WHEN NEW.id = 'io' "
        "BEGIN SELECT RAISE(ABORT, 'disk I/O error'); END;");
  }));
  failures.push_back(
      conn.Transaction([](Tx& tx) { return tx.Run("INSERT INTO parent VALUES ('io')"); }).error());
  EXPECT_EQ(failures.back().message(), "disk I/O error");
  failures.push_back(base::Wrap(failures.back(), "store: transfer"));
  for (const base::Error& e : failures) EXPECT_TRUE(DatabaseFailure(e)) << e;
  for (const base::Error& e : {base::Error::New("you cannot transfer chips to yourself"), kNoRows,
                               base::Wrap(kNoRows, "store: ledger")}) {
    EXPECT_FALSE(DatabaseFailure(e)) << e;
  }
  Conn closed;
  auto none = closed.With([](Tx& tx) { return tx.Int("SELECT 1"); });
  EXPECT_TRUE(DatabaseFailure(none.error()));
}

TEST_F(SqlTest, RowsValuesAndNoRows) {
  ASSERT_TRUE(conn.With([](Tx& tx) { return tx.Run("INSERT INTO parent VALUES ('p')"); }));
  std::string blob("a\0b\xff", 4);
  ASSERT_TRUE(conn.With([&](Tx& tx) {
    return tx.Run("INSERT INTO child(parent, n, data) VALUES (?1, ?2, ?3)", "p", std::optional<int64_t>(), Blob{blob});
  }));
  auto read = conn.With([](Tx& tx) -> base::Result<std::string> {
    auto row = tx.Row("SELECT n, data, typeof(data) FROM child WHERE parent = ?1", std::string("p"));
    if (!row) return std::unexpected(row.error());
    EXPECT_TRUE(row->IsNull(0));
    EXPECT_EQ(row->TextView(2), "blob");
    return row->Blob(1);
  });
  ASSERT_TRUE(read);
  EXPECT_EQ(*read, blob);
  auto none = conn.With([](Tx& tx) { return tx.Int("SELECT n FROM child WHERE parent = 'q'"); });
  ASSERT_FALSE(none);
  EXPECT_TRUE(base::Is(none.error(), kNoRows));
  // An empty text is stored as text, not NULL.
  auto empty = conn.With([](Tx& tx) { return tx.Row("SELECT typeof(?1)", std::string_view()); });
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->TextView(0), "text");
}

// A statement still being read can be prepared again further in: the second
// use gets a private copy, and both keep their own position.
TEST_F(SqlTest, NestedUseOfOneStatement) {
  ASSERT_TRUE(conn.With([](Tx& tx) { return tx.Script("INSERT INTO parent VALUES ('a'),('b'),('c');"); }));
  auto pairs = conn.With([](Tx& tx) -> base::Result<int> {
    int n = 0;
    const char* q = "SELECT id FROM parent ORDER BY id";
    auto outer = tx.Query(q);
    if (!outer) return std::unexpected(outer.error());
    while (*outer->Step()) {
      auto inner = tx.Query(q);
      if (!inner) return std::unexpected(inner.error());
      while (*inner->Step()) ++n;
    }
    return n;
  });
  ASSERT_TRUE(pairs) << pairs.error();
  EXPECT_EQ(*pairs, 9);
}

TEST_F(SqlTest, ThreadsQueueOnTheConnection) {
  ASSERT_TRUE(conn.With([](Tx& tx) { return tx.Run("INSERT INTO parent VALUES ('p')"); }));
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 200; ++i) {
        auto done = conn.Transaction([](Tx& tx) -> base::Result<void> {
          auto r = tx.Run("INSERT INTO child(parent, n) VALUES ('p', 1)");
          if (!r) return std::unexpected(r.error());
          return {};
        });
        ASSERT_TRUE(done) << done.error();
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(count("child"), 1600);
}

// Threads waiting while the connection is held: an urgent one (a table's
// step) takes it next, before every request that waited longer, and the
// others all get it after. Also when a waiting request gives up (its
// context ends) and when urgent work nests.
TEST_F(SqlTest, TableWorkTakesTheConnectionBeforeTheRequestsWaiting) {
  for (const bool withGiveUp : {false, true}) {
    SCOPED_TRACE(withGiveUp ? "a request gives up meanwhile" : "all wait");
    std::promise<void> holding, release;
    std::thread holder([&] {
      (void)conn.With([&](Tx&) -> base::Result<void> {
        holding.set_value();
        release.get_future().wait();
        return {};
      });
    });
    holding.get_future().wait();
    std::mutex orderMu;
    std::vector<std::string> order;
    auto take = [&](const std::string& who) {
      ASSERT_TRUE(conn.With([&](Tx& tx) -> base::Result<int64_t> {
        std::lock_guard lock(orderMu);
        order.push_back(who);
        return tx.Int("SELECT 1");
      }));
    };
    // Every waiter is counted before the next one starts.
    auto waitFor = [&](size_t n) {
      for (int i = 0; i < 10'000 && conn.Waiting() < n; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      ASSERT_EQ(conn.Waiting(), n) << "the waiters did not reach the connection";
    };
    std::vector<std::thread> requests;
    for (int i = 0; i < 4; ++i) {
      requests.emplace_back([&, i] { take("request " + std::to_string(i)); });
      waitFor(static_cast<size_t>(i) + 1);
    }
    Context quitting;
    std::optional<base::Result<int64_t>> gaveUp;
    std::thread quitter;
    if (withGiveUp) {
      quitter = std::thread([&] { gaveUp = conn.WithContext(quitting, [](Tx& tx) { return tx.Int("SELECT 1"); }); });
      waitFor(5);
    }
    std::thread step([&] {
      TableWork urgent;
      TableWork nested;
      take("step");
    });
    waitFor(withGiveUp ? 6 : 5);
    if (withGiveUp) {
      quitting.Cancel();
      quitter.join();
      ASSERT_FALSE(*gaveUp);
      EXPECT_TRUE(base::Is(gaveUp->error(), kContextCanceled));
    }
    release.set_value();
    holder.join();
    step.join();
    for (auto& t : requests) t.join();
    ASSERT_EQ(order.size(), 5u);
    EXPECT_EQ(order.front(), "step");
    EXPECT_FALSE(TableWork::Active());
    EXPECT_EQ(conn.Waiting(), 0u);
  }
}

// While the connection is held, threads arrive one at a time (each counted
// waiting before the next comes): tables' threads take it first, in the
// order they came; then the client groups in turn, one operation each, in
// the order their first waiter came, a group with more waiting going to the
// back each time; the server's own work (no group) is one group among them.
// Which of one group's threads takes its turn is not promised, so the
// order is told by group ("a" for each of a's), the tables' by name. A
// waiter that gives up (its context ends) leaves its group's turn.
TEST_F(SqlTest, WaitingGroupsTakeTheConnectionInTurnTablesFirst) {
  struct Arrival {
    std::string name;
    enum Kind { kTable, kGroup, kOwn, kQuits } kind;
    std::string group;
  };
  struct Case {
    std::string name;
    std::vector<Arrival> arrivals;
    std::vector<std::string> order;
  };
  const std::vector<Case> cases = {
      {"one group's crowd waits behind every other group's one",
       {{"a1", Arrival::kGroup, "a"},
        {"a2", Arrival::kGroup, "a"},
        {"a3", Arrival::kGroup, "a"},
        {"b1", Arrival::kGroup, "b"},
        {"own", Arrival::kOwn, ""},
        {"a4", Arrival::kGroup, "a"},
        {"c1", Arrival::kGroup, "c"},
        {"b2", Arrival::kGroup, "b"}},
       {"a", "b", "own", "c", "a", "b", "a", "a"}},
      {"tables first, in the order they came",
       {{"a1", Arrival::kGroup, "a"},
        {"table1", Arrival::kTable, ""},
        {"b1", Arrival::kGroup, "b"},
        {"table2", Arrival::kTable, "a"},
        {"a2", Arrival::kGroup, "a"}},
       {"table1", "table2", "a", "b", "a"}},
      {"a waiter that gives up leaves the turns",
       {{"a1", Arrival::kGroup, "a"},
        {"quits", Arrival::kQuits, "b"},
        {"a2", Arrival::kGroup, "a"},
        {"c1", Arrival::kGroup, "c"}},
       {"a", "c", "a"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::promise<void> holding, release;
    std::thread holder([&] {
      (void)conn.With([&](Tx&) -> base::Result<void> {
        holding.set_value();
        release.get_future().wait();
        return {};
      });
    });
    holding.get_future().wait();
    std::mutex orderMu;
    std::vector<std::string> order;
    auto waitFor = [&](size_t n) {
      for (int i = 0; i < 10'000 && conn.Waiting() != n; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      ASSERT_EQ(conn.Waiting(), n) << "the waiters did not reach the connection";
    };
    std::vector<std::thread> threads;
    std::vector<std::unique_ptr<Context>> quitting;
    size_t waiting = 0;
    for (const Arrival& a : c.arrivals) {
      if (a.kind == Arrival::kQuits) {
        quitting.push_back(std::make_unique<Context>());
        Context* ctx = quitting.back().get();
        threads.emplace_back([&, ctx, group = a.group] {
          ClientTurn turn(group);
          auto r = conn.WithContext(*ctx, [](Tx& tx) { return tx.Int("SELECT 1"); });
          EXPECT_FALSE(r);
        });
      } else {
        threads.emplace_back([&, a] {
          std::optional<TableWork> table;
          std::optional<ClientTurn> turn;
          if (a.kind == Arrival::kTable) table.emplace();
          if (a.kind == Arrival::kTable || a.kind == Arrival::kGroup) turn.emplace(a.group);
          ASSERT_TRUE(conn.With([&](Tx& tx) -> base::Result<int64_t> {
            std::lock_guard lock(orderMu);
            order.push_back(a.kind == Arrival::kTable ? a.name : a.kind == Arrival::kOwn ? "own" : a.group);
            return tx.Int("SELECT 1");
          }));
        });
      }
      waitFor(++waiting);
    }
    for (auto& ctx : quitting) {
      ctx->Cancel();
      waitFor(--waiting);
    }
    release.set_value();
    holder.join();
    for (auto& t : threads) t.join();
    EXPECT_EQ(order, c.order);
    EXPECT_EQ(conn.Waiting(), 0u);
    EXPECT_FALSE(TableWork::Active());
    EXPECT_FALSE(ClientTurn::Active());
  }
}

// A turn whose group is found on demand finds it once, at the first store
// operation, and not at all for work that makes none; the innermost turn
// counts, and the outer one's comes back after it.
TEST_F(SqlTest, AClientTurnFindsItsGroupOnlyWhenTheStoreIsReached) {
  int found = 0;
  {
    ClientTurn idle([&] { return ++found, std::string("203.0.113.1"); });
    EXPECT_TRUE(ClientTurn::Active());
  }
  EXPECT_EQ(found, 0);
  {
    ClientTurn outer("198.51.100.7");
    {
      ClientTurn turn([&] { return ++found, std::string("203.0.113.1"); });
      ASSERT_TRUE(conn.With([](Tx& tx) { return tx.Int("SELECT 1"); }));
      ASSERT_TRUE(conn.With([](Tx& tx) { return tx.Int("SELECT 1"); }));
      EXPECT_EQ(ClientTurn::Current(), "203.0.113.1");
    }
    EXPECT_EQ(ClientTurn::Current(), "198.51.100.7");
  }
  EXPECT_EQ(found, 1);
  EXPECT_FALSE(ClientTurn::Active());
  EXPECT_EQ(ClientTurn::Current(), "");
}

// The counters tell tables' operations and requests' from the rest.
TEST_F(SqlTest, CountersTellTablesAndRequestsApart) {
  const ConnCounters before = conn.Counters();
  auto one = [&] { ASSERT_TRUE(conn.With([](Tx& tx) { return tx.Int("SELECT 1"); })); };
  one();
  {
    ClientTurn turn("198.51.100.7");
    one();
    one();
    TableWork table;  // a table's work inside a request counts as the table's
    one();
  }
  {
    TableWork table;
    ASSERT_TRUE(conn.Transaction([](Tx& tx) { return tx.Int("SELECT 1"); }));
  }
  const ConnCounters after = conn.Counters();
  EXPECT_EQ(after.operations - before.operations, 5u);
  EXPECT_EQ(after.tables - before.tables, 2u);
  EXPECT_EQ(after.requests - before.requests, 2u);
}

// A thread's held time counts its own holds and not its wait for another's.
// The wait only happens when the waiter reaches the connection while the
// holder still sleeps with it, and its own short hold stays short only when
// nothing preempts it: a loaded machine can spoil either in one try, so the
// scenario runs again (a wait counted as held fails every try).
TEST_F(SqlTest, HeldTimeCountsHoldsNotWaits) {
  constexpr auto kHold = std::chrono::milliseconds(50);
  constexpr int kTries = 10;
  int64_t holderDelta = 0, waiterDelta = 0, waitedNanos = 0;
  for (int attempt = 0; attempt < kTries; ++attempt) {
    std::promise<void> taken;
    std::thread holder([&] {
      const int64_t before = Conn::HeldNanosOnThisThread();
      (void)conn.With([&](Tx&) -> base::Result<void> {
        taken.set_value();
        std::this_thread::sleep_for(kHold);
        return {};
      });
      holderDelta = Conn::HeldNanosOnThisThread() - before;
    });
    taken.get_future().wait();
    const int64_t before = Conn::HeldNanosOnThisThread();
    const auto start = std::chrono::steady_clock::now();
    const std::string id = "w" + std::to_string(attempt);
    ASSERT_TRUE(conn.With([&](Tx& tx) { return tx.Run("INSERT INTO parent VALUES (?1)", id); }));
    const auto waited = std::chrono::steady_clock::now() - start;
    waiterDelta = Conn::HeldNanosOnThisThread() - before;
    holder.join();
    waitedNanos = std::chrono::duration_cast<std::chrono::nanoseconds>(waited).count();
    ASSERT_GE(holderDelta, std::chrono::nanoseconds(kHold).count());
    ASSERT_GT(waiterDelta, 0);
    if (waiterDelta < waitedNanos / 2) return;
  }
  ADD_FAILURE() << "the wait was counted as held in each of " << kTries << " tries; the last held " << waiterDelta
                << " ns of " << waitedNanos << " ns";
}

TEST_F(SqlTest, ClosedConnection) {
  ASSERT_TRUE(conn.Close());
  auto r = conn.With([](Tx& tx) { return tx.Int("SELECT 1"); });
  ASSERT_FALSE(r);
  EXPECT_TRUE(base::Is(r.error(), Conn::kClosed));
}

// A statement long enough that only an interruption ends it in test time.
constexpr std::string_view kLongCount =
    "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 2000000000) SELECT count(*) FROM n";

TEST_F(SqlTest, AnEndedContextRunsNothing) {
  Context canceled;
  Context copy = canceled;
  copy.Cancel();  // copies share the cancellation
  bool ran = false;
  auto got = conn.WithContext(canceled, [&](Tx& tx) {
    ran = true;
    return tx.Int("SELECT 1");
  });
  ASSERT_FALSE(got);
  EXPECT_TRUE(base::Is(got.error(), kContextCanceled));
  EXPECT_FALSE(ran);

  base::ManualClock clock;
  auto timed = Context::WithTimeout(std::chrono::seconds(5), clock);
  EXPECT_TRUE(conn.WithContext(timed, [](Tx& tx) { return tx.Int("SELECT 1"); }));
  clock.Advance(std::chrono::seconds(5));  // the deadline itself has passed
  auto late = conn.TransactionContext(timed, [](Tx& tx) { return tx.Run("INSERT INTO parent VALUES ('late')"); });
  ASSERT_FALSE(late);
  EXPECT_TRUE(base::Is(late.error(), kDeadlineExceeded));
  EXPECT_EQ(count("parent"), 0);
}

// The connection is held by another thread: the waiting call ends with its
// context, without the holder letting go.
TEST_F(SqlTest, WaitingForTheConnectionEndsWithTheContext) {
  std::promise<void> holding, release;
  std::thread holder([&] {
    (void)conn.With([&](Tx&) -> base::Result<void> {
      holding.set_value();
      release.get_future().wait();
      return {};
    });
  });
  holding.get_future().wait();

  base::ManualClock clock;
  auto timed = Context::WithTimeout(std::chrono::seconds(1), clock);
  Context canceled;
  std::optional<base::Result<int64_t>> byDeadline, byCancel;
  std::atomic<int> ended{0};
  std::thread first([&] {
    byDeadline = conn.WithContext(timed, [](Tx& tx) { return tx.Int("SELECT 1"); });
    ++ended;
  });
  std::thread second([&] {
    byCancel = conn.TransactionContext(canceled, [](Tx& tx) { return tx.Int("SELECT 1"); });
    ++ended;
  });
  clock.Advance(std::chrono::seconds(1));
  canceled.Cancel();
  // Calls that did not end would hold their threads, and the test, forever.
  ASSERT_TRUE(base::testing::Eventually([&] { return ended == 2; }, "both waiting calls to end with their contexts"));
  first.join();
  second.join();
  release.set_value();
  holder.join();

  ASSERT_FALSE(*byDeadline);
  EXPECT_TRUE(base::Is(byDeadline->error(), kDeadlineExceeded));
  ASSERT_FALSE(*byCancel);
  EXPECT_TRUE(base::Is(byCancel->error(), kContextCanceled));
  EXPECT_TRUE(conn.WithContext(Context(), [](Tx& tx) { return tx.Int("SELECT 1"); }));
}

// A statement running when the context ends is interrupted; inside a
// transaction everything is rolled back; the connection is unbounded after.
TEST_F(SqlTest, AStatementRunningWhenTheContextEndsIsInterrupted) {
  base::ManualClock clock;
  auto timed = Context::WithTimeout(std::chrono::seconds(1), clock);
  auto got = conn.WithContext(timed, [&](Tx& tx) {
    clock.Advance(std::chrono::seconds(2));
    return tx.Int(kLongCount);
  });
  ASSERT_FALSE(got);
  EXPECT_TRUE(base::Is(got.error(), kDeadlineExceeded));

  Context canceled;
  auto tx = conn.TransactionContext(canceled, [&](Tx& tx) -> base::Result<int64_t> {
    if (auto r = tx.Run("INSERT INTO parent VALUES ('kept?')"); !r) return std::unexpected(r.error());
    canceled.Cancel();
    return tx.Int(kLongCount);
  });
  ASSERT_FALSE(tx);
  EXPECT_TRUE(base::Is(tx.error(), kContextCanceled));
  EXPECT_EQ(count("parent"), 0);

  // An operation that swallowed SQLite's interruption still reports the context.
  Context swallowed;
  auto quiet = conn.TransactionContext(swallowed, [&](Tx& tx) -> base::Result<int64_t> {
    swallowed.Cancel();
    (void)tx.Int(kLongCount);
    return 7;
  });
  ASSERT_FALSE(quiet);
  EXPECT_TRUE(base::Is(quiet.error(), kContextCanceled));

  auto after = conn.With([](Tx& tx) {
    return tx.Int("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 100000) "
                  "SELECT count(*) FROM n");
  });
  ASSERT_TRUE(after) << after.error();
  EXPECT_EQ(*after, 100000);
}

TEST(SqlDeathTest, TakingTheConnectionTwiceAborts) {
  Conn conn;
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(":memory:", &db), SQLITE_OK);
  conn.Reset(db);
  EXPECT_DEATH((void)conn.With([&](Tx&) { return conn.With([](Tx& tx) { return tx.Int("SELECT 1"); }); }),
               "taken twice");
}

}  // namespace
}  // namespace cardora::store::sql
