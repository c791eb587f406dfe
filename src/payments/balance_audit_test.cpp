// The balance audit with a fake store and chain: the comparison's table, the
// signed difference, the checkpoint it reads the chain at, and the 10-second
// cache of results and failures on a manual clock.
#include "payments/balance_audit.h"

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace cardora::payments {
namespace {

// 38 zeros and "7e" make the 40 digits of a 20-byte address.
const std::string kAuditTreasury = "0x" + std::string(38, '0') + "7e";

// The base that the tests alter. The members' 2500000 available and 500000 committed make the
// total of 3000000, and with the club's 1000000 the store owes 4000000. A cursor of 51 puts the
// checkpoint at 50, and the latest payment at 40 leaves blocks 40 to 50 as those a settled audit
// accepts.
store::BalanceAuditTotals SettledTotals() {
  store::BalanceAuditTotals t;
  t.ClubTotal = "1000000";
  t.ClubAvailable = 1'000'000;
  t.Available = "2500000";
  t.Committed = "500000";
  t.Total = "3000000";
  t.Accounts = 2;
  t.LedgerID = 17;
  t.NextBlock = 51;
  t.LatestPaymentBlock = 40;
  return t;
}

// The default block 50 is the last one below the cursor of SettledTotals, so a test that changes
// only the balance stays settled.
TreasuryAuditBalance ChainAt(std::string balance, uint64_t block = 50) {
  return TreasuryAuditBalance{std::move(balance), block, "0x" + std::string(63, '0') + "a",
                              base::Time::Unix(1'800'000'000)};
}

// The reads an audit makes, set by each test.
struct FakeAuditSources {
  std::vector<base::Result<store::BalanceAuditTotals>> totals;  // first and second read
  base::Result<TreasuryAuditBalance> chain = ChainAt("4000000");
  std::optional<Status> scanner = Status{true, "ready", 51, 52, base::Time::Unix(1'800'000'000), 0, ""};
  int totalsCalls = 0;
  int chainCalls = 0;
  std::vector<uint64_t> checkpoints;
  std::vector<std::string> treasuries;

  // The functions capture this and read the fields at each call, so a test can change the fake
  // after the audit is built. The fake must stay in place and outlive the audit.
  BalanceAudit::Sources Sources() {
    BalanceAudit::Sources s;
    s.totals = [this](const store::Context&, std::string_view treasury) {
      treasuries.emplace_back(treasury);
      const size_t i = static_cast<size_t>(totalsCalls++);
      // Even calls are an audit's first read, odd ones its second. With a single entry the index
      // is capped at 0 and both reads get it; an empty list would make at() throw. A failed first
      // read is one call and shifts the parity, which does not matter while the list has one
      // entry.
      return totals.at(std::min(i % 2, totals.size() - 1));
    };
    s.chain = [this](const store::Context&, const Config& cfg, uint64_t checkpoint) {
      EXPECT_EQ(cfg.Treasury, kAuditTreasury);
      ++chainCalls;
      checkpoints.push_back(checkpoint);
      return chain;
    };
    s.scanner = [this] { return scanner; };
    return s;
  }
};

Config AuditConfig() {
  return Config{kAuditTreasury, {"https://a.example/", "https://b.example/"}, 1, std::chrono::seconds(5), 100};
}

TEST(BalanceAuditTest, ComparisonTable) {
  using Change = std::function<void(FakeAuditSources&)>;
  // Alters the second read only, so the two reads differ and that difference alone makes the audit
  // pending.
  auto second = [](std::function<void(store::BalanceAuditTotals&)> change) {
    return [change](FakeAuditSources& f) {
      store::BalanceAuditTotals t = SettledTotals();
      change(t);
      f.totals = {SettledTotals(), t};
    };
  };
  // Gives the altered totals to both reads, so they agree and the altered field itself must decide
  // the status.
  auto both = [](std::function<void(store::BalanceAuditTotals&)> change) {
    return [change](FakeAuditSources& f) {
      store::BalanceAuditTotals t = SettledTotals();
      change(t);
      f.totals = {t};
    };
  };
  // Each row makes one change to a settled audit. The difference is the chain's balance less
  // 4000000, so 5000000 gives 1000000 and 3500000 gives -500000. The pending rows keep a
  // difference of 0, which shows that equal sums alone do not make a match.
  struct Case {
    std::string name;
    Change change;
    std::string status, difference;
  } cases[] = {
      {"settled and equal", [](auto&) {}, "matched", "0"},
      {"the treasury holds more", [](auto& f) { f.chain = ChainAt("5000000"); }, "mismatch", "1000000"},
      {"the treasury holds less", [](auto& f) { f.chain = ChainAt("3500000"); }, "mismatch", "-500000"},
      {"far beyond 64 bits", [](auto& f) { f.chain = ChainAt("100000000000000000000000"); }, "mismatch",
       "99999999999999996000000"},
      {"an uncredited deposit", both([](auto& t) { t.Uncredited = 1; }), "pending", "0"},
      {"a payout under way", both([](auto& t) { t.PendingWithdrawals = 1; }), "pending", "0"},
      {"a ledger change between the reads", second([](auto& t) { t.LedgerID = 18; }), "pending", "0"},
      {"a cursor move between the reads", second([](auto& t) { t.NextBlock = 52; }), "pending", "0"},
      {"no scanner", [](auto& f) { f.scanner.reset(); }, "pending", "0"},
      {"a syncing scanner",
       [](auto& f) { f.scanner = Status{false, "scanner_syncing", 51, 60, base::Time::Unix(1), 0, ""}; }, "pending",
       "0"},
      {"a stale scanner",
       [](auto& f) { f.scanner = Status{false, "scanner_unavailable", 51, 52, base::Time::Unix(1), 0, ""}; },
       "pending", "0"},
      {"a paused treasury",
       [](auto& f) { f.scanner = Status{false, "treasury_paused", 51, 52, base::Time::Unix(1), 0, ""}; }, "matched",
       "0"},
      {"a chain block at the cursor", [](auto& f) { f.chain = ChainAt("4000000", 51); }, "pending", "0"},
      {"a chain block below the latest payment", [](auto& f) { f.chain = ChainAt("4000000", 39); }, "pending", "0"},
      {"a chain block at the latest payment", [](auto& f) { f.chain = ChainAt("4000000", 40); }, "matched", "0"},
  };
  for (const auto& c : cases) {
    // A new fake and audit for each row, so that no kept attempt or call count carries over from
    // the row before.
    FakeAuditSources fake;
    fake.totals = {SettledTotals()};
    // Runs after the default totals are set, so that a row with its own totals replaces them.
    c.change(fake);
    base::ManualClock clock(base::Time::Unix(1'800'000'100));
    BalanceAudit audit(AuditConfig(), fake.Sources(), clock);
    auto got = audit.Audit();
    ASSERT_TRUE(got.has_value()) << c.name << ": " << got.error();
    EXPECT_EQ(got->Status, c.status) << c.name;
    EXPECT_EQ(got->Difference, c.difference) << c.name;
    EXPECT_EQ(got->Totals, fake.totals.back()) << c.name << ": the second read is shown";
    EXPECT_EQ(fake.totalsCalls, 2) << c.name;
    // The checkpoint comes from the first read: it stays 50 even in the row whose second read has
    // the cursor at 52.
    EXPECT_EQ(fake.checkpoints, std::vector<uint64_t>{50}) << c.name;
    EXPECT_EQ(fake.treasuries, (std::vector<std::string>{kAuditTreasury, kAuditTreasury})) << c.name;
  }
}

TEST(BalanceAuditTest, BeforeTheFirstCommitTheChainIsReadAtTheFinalizedHead) {
  FakeAuditSources fake;
  store::BalanceAuditTotals t = SettledTotals();
  // A plain NextBlock - 1 would wrap round to the largest 64-bit number here. The other values
  // stay settled, so the cursor alone makes this audit pending.
  t.NextBlock = 0;
  fake.totals = {t};
  base::ManualClock clock;
  BalanceAudit audit(AuditConfig(), fake.Sources(), clock);
  auto got = audit.Audit();
  ASSERT_TRUE(got.has_value()) << got.error();
  EXPECT_EQ(fake.checkpoints, std::vector<uint64_t>{0});
  EXPECT_EQ(got->Status, "pending");  // block 50 is not below a cursor of 0
}

TEST(BalanceAuditTest, JSONForm) {
  FakeAuditSources fake;
  fake.totals = {SettledTotals()};
  fake.chain = ChainAt("5000000");
  // The clock carries half a second that the expected "checkedAt" drops: 1800000100.5 is written
  // as 08:01:40Z.
  base::ManualClock clock(base::Time::Unix(1'800'000'100, 500'000'000));
  BalanceAudit audit(AuditConfig(), fake.Sources(), clock);
  auto got = audit.Audit();
  ASSERT_TRUE(got.has_value()) << got.error();
  const nlohmann::ordered_json j = got->ToJSON();
  std::vector<std::string> keys;
  // ordered_json iterates in the order of insertion, so this pins the order of the assignments in
  // ToJSON.
  for (const auto& [key, value] : j.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"totals", "chain", "differenceUnits", "status", "checkedAt"}));
  EXPECT_EQ(j["totals"], store::ToJson(SettledTotals()));
  EXPECT_EQ(j["chain"], ChainAt("5000000").ToJSON());
  EXPECT_EQ(j["differenceUnits"], "1000000");
  EXPECT_EQ(j["status"], "mismatch");
  EXPECT_EQ(j["checkedAt"], "2027-01-15T08:01:40Z");
}

TEST(BalanceAuditTest, ResultsAndFailuresAreKeptForTenSeconds) {
  FakeAuditSources fake;
  fake.totals = {SettledTotals()};
  base::ManualClock clock(base::Time::Unix(1'800'000'100));
  BalanceAudit audit(AuditConfig(), fake.Sources(), clock);
  auto first = audit.Audit();
  ASSERT_TRUE(first.has_value()) << first.error();
  // One millisecond short of the limit, the changed chain balance must not show yet.
  clock.Advance(std::chrono::milliseconds(9'999));
  fake.chain = ChainAt("5000000");
  auto cached = audit.Audit();
  ASSERT_TRUE(cached.has_value()) << cached.error();
  EXPECT_EQ(cached->CheckedAt, first->CheckedAt);
  EXPECT_EQ(cached->Status, "matched");
  EXPECT_EQ(fake.totalsCalls, 2);
  EXPECT_EQ(fake.chainCalls, 1);

  // Ten seconds after the attempt a new one is made.
  clock.Advance(std::chrono::milliseconds(1));
  // The age is now exactly ten seconds, and the cache needs it to be strictly less.
  auto fresh = audit.Audit();
  ASSERT_TRUE(fresh.has_value()) << fresh.error();
  EXPECT_EQ(fresh->Status, "mismatch");
  // The manual clock stands still during the audit, so the time of the report equals the time now.
  EXPECT_EQ(fresh->CheckedAt, clock.Now());
  EXPECT_EQ(fake.chainCalls, 2);

  // A failing store read fails the audit, and the failure is kept too: the
  // store is not asked again within ten seconds.
  clock.Advance(std::chrono::seconds(10));
  fake.totals = {base::Fail("store: the database is locked")};
  const int calls = fake.totalsCalls;
  auto failed = audit.Audit();
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().message(), "store: the database is locked");
  // The store answers again from here on, so the error returned nine seconds later can only be the
  // kept one.
  fake.totals = {SettledTotals()};
  clock.Advance(std::chrono::seconds(9));
  auto stillFailed = audit.Audit();
  ASSERT_FALSE(stillFailed.has_value());
  EXPECT_EQ(stillFailed.error().message(), "store: the database is locked");
  // A failed first read ends the audit before the chain and the second store read, so one call is
  // added, not two.
  EXPECT_EQ(fake.totalsCalls, calls + 1);
  clock.Advance(std::chrono::seconds(1));
  // This success replaces the kept error and starts a new ten seconds, which the next step has to
  // let pass.
  EXPECT_TRUE(audit.Audit().has_value());

  // So is a failing chain read.
  clock.Advance(std::chrono::seconds(10));
  fake.chain = base::Fail("finalized audit block is stale");
  EXPECT_EQ(audit.Audit().error().message(), "finalized audit block is stale");
  fake.chain = ChainAt("4000000");
  // No time has passed since the failure, so the working chain is not asked and the old error
  // comes back.
  EXPECT_EQ(audit.Audit().error().message(), "finalized audit block is stale");
}

}  // namespace
}  // namespace cardora::payments
