// usdcBuckets reads the three bucket totals with the usdc_buckets aggregate;
// what it returns must be what three sum() calls over the same rows return:
// the same totals, zeros for an account without rows, and the same error
// when a total overflows, whichever bucket and wherever in the scan.
#include "store/ledger_functions.h"

#include <climits>
#include <random>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "store/schema.h"
#include "store/sql.h"
#include "store/store.h"

namespace cardora::store {
namespace {

// One usdc_ledger row to insert. Load supplies the rest: kind 'k' and a ref that numbers the rows
// from '1' in list order, by which a later UPDATE can pick one.
struct Row {
  std::string account;
  int64_t available = 0, committed = 0, reserved = 0;
};

// What three sum() calls give: the totals (NULL read as 0) or the error text.
struct LedgerSums {
  // When set, the totals stay 0, so two failures are equal exactly when their messages are.
  bool failed = false;
  std::string error;
  int64_t available = 0, committed = 0, reserved = 0;
  bool operator==(const LedgerSums&) const = default;
};

// gtest prints both sides of a failed comparison with this, as totals or as the error text.
std::ostream& operator<<(std::ostream& os, const LedgerSums& s) {
  if (s.failed) return os << "error " << s.error;
  return os << s.available << "/" << s.committed << "/" << s.reserved;
}

class LedgerFunctions : public ::testing::Test {
 protected:
  void SetUp() override {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open_v2(":memory:", &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr), SQLITE_OK);
    conn.Reset(db);
    // SQLite functions belong to one connection, so this one, opened by hand, must register the
    // aggregate itself before usdcBuckets can run on it.
    ASSERT_TRUE(RegisterLedgerFunctions(db));
    auto made = conn.With([](sql::Tx& tx) { return tx.Script(SchemaScript()); });
    ASSERT_TRUE(made) << made.error();
  }

  // Replaces the whole ledger with `rows`, so a test can run case after case on one connection.
  // `extraSQL` runs after the inserts because it updates rows by ref; it can store what Row's
  // int64 fields cannot hold.
  void Load(const std::vector<Row>& rows, std::string_view extraSQL = "") {
    auto done = conn.With([&](sql::Tx& tx) -> base::Result<void> {
      if (auto r = tx.Script("DELETE FROM usdc_ledger"); !r) return r;
      int n = 0;
      for (const auto& row : rows) {
        auto r = tx.Run(
            "INSERT INTO usdc_ledger(account_id, available_delta, committed_delta, reserved_delta, kind, ref, "
            "created_at) VALUES (?1, ?2, ?3, ?4, 'k', ?5, 'x')",
            row.account, row.available, row.committed, row.reserved, std::to_string(++n));
        if (!r) return std::unexpected(r.error());
      }
      if (!extraSQL.empty()) return tx.Script(std::string(extraSQL));
      return {};
    });
    ASSERT_TRUE(done) << done.error();
  }

  // Turns an error into a value instead of failing the test, so totals and overflows are compared
  // by the same EXPECT_EQ. Plain does likewise.
  LedgerSums Fast(std::string_view account) {
    LedgerSums s;
    auto got = conn.With([&](sql::Tx& tx) { return usdcBuckets(tx, account); });
    if (!got) return LedgerSums{true, got.error().message()};
    return LedgerSums{false, "", got->Available, got->Committed, got->Reserved};
  }

  LedgerSums Plain(std::string_view account) {
    auto got = conn.With([&](sql::Tx& tx) -> base::Result<LedgerSums> {
      // An aggregate without GROUP BY returns one row even when nothing matches; its sums are then
      // NULL, which Int reads as 0.
      auto st = tx.Row(
          "SELECT sum(available_delta), sum(committed_delta), sum(reserved_delta) FROM usdc_ledger "
          "WHERE account_id = ?1",
          account);
      if (!st) return std::unexpected(st.error());
      return LedgerSums{false, "", st->Int(0), st->Int(1), st->Int(2)};
    });
    if (!got) return LedgerSums{true, got.error().message()};
    return *got;
  }

  sql::Conn conn;
};

TEST_F(LedgerFunctions, BucketTotalsMatchThreeSums) {
  constexpr int64_t kMax = INT64_MAX, kMin = INT64_MIN;
  struct Case {
    std::string name;
    std::vector<Row> rows;
    LedgerSums want;  // for account "a"
  };
  // Accounts "a1", "ab", "A" and "" catch a match that is not exact. With signs mixed, "a" gets 10
  // - 3 + 0 + 1 = 8, then 4 - 4 = 0 and 9 - 9 = 0. In the overflow on the way, committed passes
  // kMax at the second row, so the -10 of the third comes too late.
  const std::vector<Case> cases = {
      {"no rows at all", {}, {}},
      {"only other accounts' rows", {{"b", 5, 6, 7}, {"a1", 1, 1, 1}, {"", 2, 2, 2}}, {}},
      {"one row", {{"a", 5, 6, 7}}, {false, "", 5, 6, 7}},
      {"many rows, signs mixed, neighbours ignored",
       {{"a", 10, 0, 0}, {"a", -3, 4, 0}, {"ab", 100, 100, 100}, {"a", 0, -4, 9}, {"A", 7, 7, 7}, {"a", 1, 0, -9}},
       {false, "", 8, 0, 0}},
      {"negative totals are returned as they are", {{"a", -5, -6, -7}}, {false, "", -5, -6, -7}},
      {"totals at the limits without overflow",
       {{"a", kMax, kMin, 0}, {"a", 0, 0, kMax}}, {false, "", kMax, kMin, kMax}},
      {"available overflows", {{"a", kMax, 0, 0}, {"a", 1, 0, 0}}, {true, "integer overflow"}},
      {"committed overflows below", {{"a", 0, kMin, 0}, {"a", 0, -1, 0}}, {true, "integer overflow"}},
      {"reserved overflows alone", {{"a", 1, 1, kMax}, {"a", 1, 1, 2}}, {true, "integer overflow"}},
      {"overflow on the way though the total would fit",
       {{"a", 0, kMax, 0}, {"a", 1, 1, 0}, {"a", 2, -10, 0}}, {true, "integer overflow"}},
      {"another account's overflow is not this one's", {{"b", kMax, 0, 0}, {"b", kMax, 0, 0}, {"a", 1, 2, 3}},
       {false, "", 1, 2, 3}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Load(c.rows);
    // Holds the expectation against sum() itself as well, so a wrong figure in the table shows up
    // as such.
    EXPECT_EQ(Plain("a"), c.want);
    EXPECT_EQ(Fast("a"), c.want);
  }
}

TEST_F(LedgerFunctions, ValuesThatAreNotIntegersAreSummedBySum) {
  // Typed columns keep a fraction or a word as they are; sum() reads them as
  // it always has (a real total, read back truncated) and usdcBuckets agrees.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"a fraction", "UPDATE usdc_ledger SET available_delta = 2.5 WHERE ref = '1'"},
      {"a word", "UPDATE usdc_ledger SET committed_delta = 'ten' WHERE ref = '2'"},
      {"a null-like blob", "UPDATE usdc_ledger SET reserved_delta = x'00' WHERE ref = '1'"},
      {"a fraction after an overflow",
       "UPDATE usdc_ledger SET available_delta = 9223372036854775807 WHERE ref = '1';"
       "UPDATE usdc_ledger SET available_delta = 0.5 WHERE ref = '2'"},
  };
  for (const auto& [name, sql] : cases) {
    SCOPED_TRACE(name);
    Load({{"a", 1, 2, 3}, {"a", 4, 5, 6}, {"a", 7, 8, 9}}, sql);
    // No figures are written down, as sum() defines the answer: whatever it gives, totals or an
    // error, usdcBuckets has to give too.
    EXPECT_EQ(Fast("a"), Plain("a"));
  }
}

TEST_F(LedgerFunctions, RandomLedgersGiveTheSameTotalsAsThreeSums) {
  // A fixed seed makes a failing round repeatable; the trace names its number and account.
  std::mt19937_64 rng(20261215);
  // "acc_1" is a prefix of "acc_10", so a lookup by prefix would mix their totals.
  const std::vector<std::string> accounts = {"acc_1", "acc_10", "acc_2", "acc_3"};
  auto value = [&]() -> int64_t {
    switch (rng() % 5) {
      case 0: return 0;
      case 1: return static_cast<int64_t>(rng() % 2000) - 1000;
      case 2: return static_cast<int64_t>(rng());  // any int64, overflows likely
      case 3: return INT64_MAX - static_cast<int64_t>(rng() % 4);
      default: return INT64_MIN + static_cast<int64_t>(rng() % 4);
    }
  };
  int overflowed = 0, summed = 0;
  for (int round = 0; round < 300; ++round) {
    std::vector<Row> rows;
    // From 0 to 11 rows over four accounts, so accounts without rows come up too.
    const int n = static_cast<int>(rng() % 12);
    const bool small = rng() % 2 == 0;
    for (int i = 0; i < n; ++i) {
      Row r{accounts[rng() % accounts.size()], value(), value(), value()};
      // The remainder keeps its sign and lies within -999 to 999, so 11 rows reach 10989 at most
      // and cannot overflow. About half the rounds are thus sure to yield totals.
      if (small) r = {r.account, r.available % 1000, r.committed % 1000, r.reserved % 1000};
      rows.push_back(r);
    }
    Load(rows);
    for (const auto& account : accounts) {
      SCOPED_TRACE(fmt::format("round {} account {}", round, account));
      const LedgerSums want = Plain(account);
      EXPECT_EQ(Fast(account), want);
      ++(want.failed ? overflowed : summed);
    }
  }
  // The random ledgers reach both outcomes.
  EXPECT_GT(overflowed, 0);
  EXPECT_GT(summed, 0);
}

}  // namespace
}  // namespace cardora::store
