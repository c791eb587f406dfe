// Remembered USDC sums: whatever changes the ledger, by this connection or
// another, inside a transaction that commits or one that rolls back, the
// buckets read in a transaction are what sum() over the rows gives.
#include "store/usdc_sums.h"

#include <sqlite3.h>

#include <functional>
#include <random>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "store/ledger_functions.h"
#include "store/schema.h"
#include "store/sql.h"
#include "store/store.h"
#include "store/test_util.h"

namespace cardora::store {
namespace {

using testing::RawDB;
using testing::TempDir;

// One account's three bucket sums in a form that EXPECT_EQ can compare and print, so a remembered
// answer from Read stands next to a fresh one from Plain. Both return the zero defaults after a
// failure, which they have already recorded as a test failure by then.
struct Sums {
  int64_t available = 0, committed = 0, reserved = 0;
  bool operator==(const Sums&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Sums& s) {
  return os << s.available << "/" << s.committed << "/" << s.reserved;
}

// Returned from a transaction's body to make it roll back; tests compare against it so that a real
// database error is not taken for the intended refusal.
const base::Error kRefused = base::Error::Fixed("refused");

class RememberedSums : public ::testing::Test {
 public:
  // The order matters. The schema must exist before WatchUSDCLedger can put triggers on
  // usdc_ledger, and the second connection opens last, on a file that already has its tables. The
  // triggers and the connection are given the same USDCSums object, which the tests also inspect
  // directly.
  void SetUp() override {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr), SQLITE_OK);
    sqlite3_busy_timeout(db, 5000);
    conn.Reset(db);
    ASSERT_TRUE(RegisterLedgerFunctions(db));
    // Runs through With, not Transaction, because SQLite cannot switch to WAL mode inside a
    // transaction.
    auto made = conn.With([](sql::Tx& tx) { return tx.Script("PRAGMA journal_mode=WAL;" + SchemaScript()); });
    ASSERT_TRUE(made) << made.error();
    conn.KeepSums(sums);
    auto watched = conn.With([&](sql::Tx& tx) { return WatchUSDCLedger(tx.handle(), sums.get()); });
    ASSERT_TRUE(watched) << watched.error();
    other = std::make_unique<RawDB>(file);
  }

  // The buckets as a writer reads them: inside a transaction.
  Sums Read(const std::string& account) {
    auto got = conn.Transaction([&](sql::Tx& tx) { return usdcBuckets(tx, account); });
    EXPECT_TRUE(got) << got.error();
    if (!got) return {};
    return {got->Available, got->Committed, got->Reserved};
  }

  // The reference answer, read outside a transaction so that no remembered sums are used. total()
  // gives 0.0 where sum() would give NULL, so an account without rows reads as 0/0/0. It adds in
  // floating point, which is exact for the small amounts used here.
  Sums Plain(const std::string& account) {
    auto got = conn.With([&](sql::Tx& tx) -> base::Result<Sums> {
      auto st = tx.Row(
          "SELECT total(available_delta), total(committed_delta), total(reserved_delta) FROM usdc_ledger "
          "WHERE account_id = ?1",
          account);
      if (!st) return std::unexpected(st.error());
      return Sums{st->Int(0), st->Int(1), st->Int(2)};
    });
    EXPECT_TRUE(got) << got.error();
    return got ? *got : Sums{};
  }

  void Script(const std::string& sql) {
    auto done = conn.With([&](sql::Tx& tx) { return tx.Script(sql); });
    ASSERT_TRUE(done) << done.error();
  }

  // A row posted the way the store's writers post one.
  static base::Result<void> Post(sql::Tx& tx, const std::string& account, int64_t available, int64_t committed) {
    // The insert names no id, so SQLite assigns one; the counter gives each row a new ref, so
    // repeated posts for one account do not collide on account, kind and ref.
    auto done = tx.Run(
        "INSERT INTO usdc_ledger(account_id, available_delta, committed_delta, reserved_delta, kind, ref, created_at) "
        "VALUES (?1, ?2, ?3, 0, 'k', ?4, 'x')",
        account, available, committed, fmt::format("r{}", ++refs));
    if (!done) return std::unexpected(done.error());
    return {};
  }
  void Post(const std::string& account, int64_t available, int64_t committed) {
    auto done = conn.Transaction([&](sql::Tx& tx) { return Post(tx, account, available, committed); });
    ASSERT_TRUE(done) << done.error();
  }

  // Declared before the connections, so it is destroyed after them; file also needs it to be
  // initialized first.
  TempDir dir;
  const std::string file = dir.File("sums.db");
  sql::Conn conn;
  std::shared_ptr<USDCSums> sums = std::make_shared<USDCSums>();
  std::unique_ptr<RawDB> other;
  inline static int refs = 0;
};

// Each case starts from the same rows, remembers both accounts, makes one change and compares
// again. The starting sums are 600/60/6 for a and 50/5/0 for b, so a stale answer shows: after id
// 10's available_delta goes from 100 to 1000, a must read 1500, not 600.
TEST_F(RememberedSums, EveryKindOfChangeIsCounted) {
  struct Case {
    const char* name;
    std::function<void(RememberedSums&)> change;
  };
  const std::vector<Case> cases = {
      {"a row posted by this connection", [](RememberedSums& t) { t.Post("a", 7, -3); }},
      {"a row inserted by another connection",
       [](RememberedSums& t) {
         t.other->Exec("INSERT INTO usdc_ledger VALUES (NULL, 'a', 5, 0, 0, 'k', 'other', 'x')");
       }},
      {"another connection updates an old row",
       [](RememberedSums& t) { t.other->Exec("UPDATE usdc_ledger SET available_delta = 1000 WHERE id = 10"); }},
      {"another connection deletes an old row",
       [](RememberedSums& t) { t.other->Exec("DELETE FROM usdc_ledger WHERE id = 20"); }},
      {"this connection updates an old row",
       [](RememberedSums& t) { t.Script("UPDATE usdc_ledger SET committed_delta = 99 WHERE id = 10"); }},
      {"this connection deletes an old row", [](RememberedSums& t) { t.Script("DELETE FROM usdc_ledger WHERE id = 30"); }},
      {"this connection inserts below an id already summed",
       [](RememberedSums& t) { t.Script("INSERT INTO usdc_ledger VALUES (15, 'a', 40, 0, 0, 'k', 'low', 'x')"); }},
      {"a transaction that summed and posted rolls back",
       [](RememberedSums& t) {
         // Inside the transaction a sums to 1600/1060/6. Returning the error rolls the row back,
         // so the next read must give 600/60/6 again; keeping the sums before the commit would
         // leave the extra 1000 in both buckets.
         auto done = t.conn.Transaction([&](sql::Tx& tx) -> base::Result<void> {
           if (auto posted = Post(tx, "a", 1000, 1000); !posted) return posted;
           if (auto read = usdcBuckets(tx, "a"); !read) return std::unexpected(read.error());
           return std::unexpected(kRefused);
         });
         EXPECT_TRUE(base::Is(done.error(), kRefused));
       }},
      {"a transaction updates a row after summing, then commits",
       [](RememberedSums& t) {
         // The sums are read before the update, so they hold reserved 6 while the committed rows
         // give 13 (8 + 2 + 3). The update has to void the sums waiting for this commit, or the
         // old 6 would be remembered.
         auto done = t.conn.Transaction([&](sql::Tx& tx) -> base::Result<void> {
           if (auto read = usdcBuckets(tx, "a"); !read) return std::unexpected(read.error());
           return tx.Script("UPDATE usdc_ledger SET reserved_delta = 8 WHERE id = 10");
         });
         EXPECT_TRUE(done) << done.error();
       }},
      {"the ledger made again by this connection",
       [](RememberedSums& t) {
         // Dropping a table drops its triggers too, and nothing here creates them again. This case
         // therefore stays last: a case after it would run without remembered sums and prove
         // nothing about them. The copy keeps the ids, so the sums are still 600/60/6 until the
         // update below makes available 495.
         t.Script(
             "CREATE TABLE copy AS SELECT * FROM usdc_ledger; DROP TABLE usdc_ledger; "
             "CREATE TABLE usdc_ledger(id INTEGER PRIMARY KEY, account_id TEXT NOT NULL, available_delta INTEGER "
             "NOT NULL, committed_delta INTEGER NOT NULL, reserved_delta INTEGER NOT NULL, kind TEXT NOT NULL, "
             "ref TEXT NOT NULL, created_at TEXT NOT NULL, UNIQUE(account_id, kind, ref)); "
             "INSERT INTO usdc_ledger SELECT * FROM copy; DROP TABLE copy");
         EXPECT_EQ(t.Read("a"), t.Plain("a"));
         // Without its triggers the connection remembers nothing, so an
         // update of its own is counted too.
         t.Script("UPDATE usdc_ledger SET available_delta = -5 WHERE id = 10");
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Script("DELETE FROM usdc_ledger");
    Script(
        "INSERT INTO usdc_ledger VALUES (10, 'a', 100, 10, 1, 'k', 'a1', 'x'), (20, 'a', 200, 20, 2, 'k', 'a2', 'x'), "
        "(30, 'a', 300, 30, 3, 'k', 'a3', 'x'), (25, 'b', 50, 5, 0, 'k', 'b1', 'x')");
    // Read once so that both accounts are remembered.
    EXPECT_EQ(Read("a"), Plain("a"));
    EXPECT_EQ(Read("b"), Plain("b"));
    c.change(*this);
    EXPECT_EQ(Read("a"), Plain("a"));
    EXPECT_EQ(Read("b"), Plain("b"));
    // And the rows posted after the change are counted on top of it.
    Post("a", 1, 2);
    // The read before this post remembered the sums after the change, so this one checks that a
    // new row is added to those and not to the sums from before it.
    EXPECT_EQ(Read("a"), Plain("a"));
  }
}

TEST_F(RememberedSums, OnlyACommittedTransactionRemembers) {
  Post("a", 100, 0);
  Post("a", 5, 5);
  // A read outside a transaction neither uses nor keeps remembered sums.
  auto outside = conn.With([](sql::Tx& tx) { return usdcBuckets(tx, "a"); });
  ASSERT_TRUE(outside) << outside.error();
  EXPECT_FALSE(sums->accounts.contains("a"));

  // The read succeeds and only the transaction fails, so a missing entry for a shows that sums are
  // kept at commit, not when they are read.
  auto refused = conn.Transaction([&](sql::Tx& tx) -> base::Result<void> {
    if (auto read = usdcBuckets(tx, "a"); !read) return std::unexpected(read.error());
    return std::unexpected(kRefused);
  });
  EXPECT_FALSE(refused);
  EXPECT_FALSE(sums->accounts.contains("a"));

  EXPECT_EQ(Read("a"), (Sums{105, 5, 0}));
  ASSERT_TRUE(sums->accounts.contains("a"));
  // The two posts have ids 1 and 2, and 100 + 5 gives the 105 above.
  EXPECT_EQ(sums->accounts.at("a").id, 2);
  // The next read adds only the row after id 2.
  Post("a", 1, 0);
  EXPECT_EQ(Read("a"), (Sums{106, 5, 0}));
  EXPECT_EQ(sums->accounts.at("a").id, 3);

  // Another connection's commit forgets everything at the next read.
  other->Exec("INSERT INTO usdc_ledger VALUES (NULL, 'b', 1, 0, 0, 'k', 'other', 'x')");
  // Reading b is enough to notice the other commit. Everything is dropped, a included, and only b
  // is remembered afterwards.
  EXPECT_EQ(Read("b"), (Sums{1, 0, 0}));
  EXPECT_FALSE(sums->accounts.contains("a"));
}

// Random traffic from both connections, in transactions that commit or roll
// back, against sum() after every step.
TEST_F(RememberedSums, RandomTrafficReadsWhatSumReads) {
  // The fixed seed makes a failing step repeatable with the same build. Another compiler may
  // produce different traffic, since the order in which calls such as account() and amount() are
  // evaluated as arguments is unspecified.
  std::mt19937_64 rng(20261215);
  const std::vector<std::string> accounts = {"a", "b", "c"};
  auto account = [&] { return accounts[rng() % accounts.size()]; };
  // Gives -1000 to 1000. The cast comes before the subtraction because the generator's values are
  // unsigned and would wrap below zero.
  auto amount = [&] { return static_cast<int64_t>(rng() % 2001) - 1000; };
  for (int step = 0; step < 600; ++step) {
    SCOPED_TRACE(fmt::format("step {}", step));
    switch (rng() % 8) {
      case 0:
      case 1:
      case 2:
        Post(account(), amount(), amount());
        break;
      case 3: {
        // Posts, reads, then rolls back or commits.
        const bool commit = rng() % 2 == 0;
        auto done = conn.Transaction([&](sql::Tx& tx) -> base::Result<void> {
          for (int i = 0; i < 3; ++i) {
            // The account posted to and the account read are drawn separately, so a read may cover
            // rows this transaction has just added or an account it has not touched.
            if (auto posted = Post(tx, account(), amount(), amount()); !posted) return posted;
            if (auto read = usdcBuckets(tx, account()); !read) return std::unexpected(read.error());
          }
          if (!commit) return std::unexpected(kRefused);
          return {};
        });
        EXPECT_EQ(static_cast<bool>(done), commit);
        break;
      }
      case 4:
        // The step number keeps these refs unique, and the o prefix keeps them apart from the r
        // refs that Post writes.
        other->Exec(fmt::format("INSERT INTO usdc_ledger VALUES (NULL, '{}', {}, 0, 0, 'k', 'o{}', 'x')", account(),
                                amount(), step));
        break;
      case 5:
        // Integer division picks an older row: with a highest id of 9 it is row 4. If that row was
        // deleted or the ledger is empty, nothing is updated.
        other->Exec(fmt::format("UPDATE usdc_ledger SET available_delta = {} WHERE id = (SELECT max(id) / 2 FROM "
                                "usdc_ledger)",
                                amount()));
        break;
      case 6:
        Script(fmt::format("UPDATE usdc_ledger SET committed_delta = {} WHERE id = (SELECT max(id) / 3 FROM "
                           "usdc_ledger)",
                           amount()));
        break;
      default:
        // On an empty ledger min(id) is NULL, which matches no row, so the step does nothing.
        Script("DELETE FROM usdc_ledger WHERE id = (SELECT min(id) FROM usdc_ledger)");
        break;
    }
    // Reading all three accounts also leaves their sums remembered, so the next step's change is
    // tested against remembered sums and not a first read.
    for (const auto& a : accounts) EXPECT_EQ(Read(a), Plain(a)) << a;
    // EXPECT_EQ does not end the test, so this stops at the first wrong step instead of repeating
    // its failure in the steps after it.
    if (::testing::Test::HasFailure()) break;
  }
}

}  // namespace
}  // namespace cardora::store
