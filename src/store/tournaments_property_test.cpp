// The tournament save's money invariants under random play- and real-money
// tournaments (with club bots and guarantees), and its atomicity when the
// saving process is killed.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <set>

#include <gtest/gtest.h>

#include "account/errors.h"
#include "base/test_loops.h"
#include "base/test_waits.h"
#include "store/store.h"
#include "store/tournament_driver.h"
#include "store/tournament_test_util.h"
#include "store/usdc_test_util.h"

namespace cardora::store {
namespace {

using testing::AccountID;
using testing::MemoryTemp;
using testing::RawDB;
using testing::TempDir;
using testing::TournamentDriver;

// Eight members with 100000 chips each make the 800000 play chips that the ledger and the escrows
// together must keep adding up to.
constexpr int kMembers = 8;
constexpr int64_t kChips = 100000;
constexpr int64_t kUnits = 100000000;
constexpr int64_t kClubFunding = 1000000000;

// Writes the starting money past the store's own methods. The kinds matter: `Invariants` takes
// 'opening', 'deposit' and 'club_deposit' rows as the money that came from outside, so a seed row
// of another kind would break its sums. The store must have created the tables first.
void Seed(RawDB& raw) {
  testing::AddAccounts(raw, kMembers);
  for (int i = 0; i < kMembers; ++i) {
    raw.Exec(fmt::format("INSERT INTO ledger(account_id, amount, kind, ref, created_at) "
                         "VALUES ('{}', {}, 'opening', 'opening', '2026-01-01T00:00:00Z')",
                         AccountID(i), kChips));
    testing::Deposit(raw, AccountID(i), kUnits, "137:seed");
  }
  for (int b = 0; b < TournamentDriver::kMaxBots; ++b) {
    raw.Exec(fmt::format("INSERT INTO bot_transfer_recipients VALUES ('Robo{0}', 'bot:k{0}', 'x')", b));
  }
  raw.Exec(fmt::format("INSERT INTO treasury_club_ledger(treasury, available_delta, committed_delta, reserved_delta, "
                       "kind, ref, actor, created_at) VALUES ('{}', {}, 0, 0, 'club_deposit', 'funding:seed', "
                       "'0xpayer', 'x')",
                       testing::kTreasury, kClubFunding));
}

// The invariants every committed state keeps, read through a second
// connection; "" when they hold.
std::string Invariants(RawDB& raw) {
  // Each branch returns a line per breach, naming the tournament or account where there is one.
  // Entries are negative in `sng_money`, so the negated sum is what a tournament holds: two
  // entries of -100 and a prize of 150 leave 50, which passes while running and is reported once
  // Finished. Reference prefixes are compared with their separator, so rows of t10 do not count
  // for t1.
  return raw.Query(R"sql(
WITH escrow AS (
  SELECT r.id, r.status, coalesce(json_extract(r.data, '$.realMoney'), 0) AS real,
         -coalesce((SELECT sum(amount) FROM sng_money m WHERE m.tournament_id = r.id), 0) AS held
  FROM sng_records r)
SELECT 'escrow ' || id || ' ' || status || ' ' || held FROM escrow
  WHERE held < 0 OR (status IN ('Finished', 'Voided') AND held <> 0)
UNION ALL
SELECT 'negative chips ' || account_id FROM ledger GROUP BY account_id HAVING sum(amount) < 0
UNION ALL
SELECT 'chips not conserved' WHERE
  (SELECT sum(amount) FROM ledger) +
  (SELECT coalesce(sum(held), 0) FROM escrow WHERE real = 0) <> (SELECT sum(amount) FROM ledger WHERE kind = 'opening')
UNION ALL
SELECT 'negative buckets ' || account_id FROM usdc_ledger GROUP BY account_id
  HAVING sum(available_delta) < 0 OR sum(committed_delta) < 0 OR sum(reserved_delta) < 0
UNION ALL
SELECT 'negative club sums ' || treasury FROM treasury_club_ledger GROUP BY treasury
  HAVING sum(available_delta) < 0 OR sum(committed_delta) < 0 OR sum(reserved_delta) < 0
UNION ALL
SELECT 'usdc not conserved' WHERE
  (SELECT sum(available_delta + committed_delta + reserved_delta) FROM usdc_ledger) +
  (SELECT sum(available_delta + committed_delta + reserved_delta) FROM treasury_club_ledger) <>
  (SELECT sum(available_delta) FROM usdc_ledger WHERE kind = 'deposit') +
  (SELECT sum(available_delta) FROM treasury_club_ledger WHERE kind = 'club_deposit')
UNION ALL
SELECT 'club committed left in ' || e.id FROM escrow e JOIN treasury_club_ledger c
  ON substr(c.ref, 1, length(e.id) + 1) IN (e.id || '/', e.id || ':')
  WHERE e.real = 1 AND e.status IN ('Finished', 'Voided')
  GROUP BY e.id HAVING sum(c.committed_delta) <> 0
UNION ALL
SELECT 'committed left in ' || e.id || ' by ' || u.account_id FROM escrow e JOIN usdc_ledger u
  ON substr(u.ref, 1, length(e.id) + 1) = e.id || '/'
  WHERE e.real = 1 AND e.status IN ('Finished', 'Voided')
  GROUP BY e.id, u.account_id HAVING sum(u.committed_delta) <> 0;
)sql");
}

TEST(TournamentProperty, RandomTournamentsKeepTheInvariants) {
  MemoryTemp memory;
  TempDir dir;
  const std::string path = dir.File("club.db");
  // The store opens first because `Seed` needs its tables, and `opened` must outlive the reference
  // taken from it.
  auto opened = Store::Open(path);
  ASSERT_TRUE(opened) << opened.error();
  Store& store = **opened;
  RawDB raw(path);
  Seed(raw);
  TournamentDriver driver(store, 20261214, kMembers);
  std::map<std::string, int> outcomes;
  const int steps = base::TestLoops(700);
  for (int step = 0; step < steps; ++step) {
    // Taken before every step, because only the outcome tells whether the step was a refusal that
    // must leave all of it unchanged.
    const std::string before = testing::TournamentSnapshot(raw);
    auto out = driver.Step();
    SCOPED_TRACE(fmt::format("step {} {} {}", step, out.action, out.id));
    if (out.expectRefusal) {
      EXPECT_FALSE(out.saved);
    }
    if (!out.saved) {
      ASSERT_TRUE(out.error);
      // A refusal the driver did not ask for can only be a member short of money.
      if (!out.expectRefusal) {
        EXPECT_TRUE(base::Is(*out.error, account::kInsufficientChips)) << *out.error;
      }
      EXPECT_EQ(testing::TournamentSnapshot(raw), before);
    }
    ++outcomes[out.action + (out.saved ? " saved" : " refused")];
    // Stops at the first broken state, since the later steps would build on it.
    ASSERT_EQ(Invariants(raw), "");
  }
  // Keeps the run from passing without having tried something: each kind must have occurred. The
  // lookup creates a missing kind with a count of 0, which then fails.
  for (const char* kind : {"create saved", "sng_entry saved", "sng_rebuy saved", "sng_addon saved", "start saved",
                           "unregister saved", "finish saved", "finish refused", "finish unplaced saved",
                           "void saved", "stale refused", "overdraw refused", "bot entry saved", "acknowledge saved",
                           "reopen refused", "bad play refused"}) {
    EXPECT_GT(outcomes[kind], 0) << kind << " " << ::testing::PrintToString(outcomes);
  }
  EXPECT_EQ(raw.Query("PRAGMA foreign_key_check"), "");
}

// Every stored revision carries all of its rows: the money rows of each
// revision up to the stored one, none of a later one, a posting for every
// member's movement and the registrations of the stored document.
std::string Atomicity(RawDB& raw) {
  // A money reference is id/revision/index, so the text after the id and its slash casts to the
  // revision: 'c0-1/12/3' gives 12. Releases are left out of the third branch because their
  // reference is id/account and they have no row in `sng_money`. The last branch uses IS NOT
  // because group_concat over no rows is null, and with <> a list that is empty on one side would
  // go unreported.
  return raw.Query(R"sql(
SELECT 'future money ' || m.ref FROM sng_money m JOIN sng_records r ON r.id = m.tournament_id
  WHERE CAST(substr(m.ref, length(r.id) + 2) AS INTEGER) > r.revision
UNION ALL
SELECT 'unposted ' || m.ref FROM sng_money m JOIN sng_records r ON r.id = m.tournament_id
  WHERE m.account_id <> '' AND NOT EXISTS (
    SELECT 1 FROM ledger l WHERE l.account_id = m.account_id AND l.kind = m.kind AND l.ref = m.ref
    UNION ALL
    SELECT 1 FROM usdc_ledger u WHERE u.account_id = m.account_id AND u.kind = m.kind AND u.ref = m.ref)
UNION ALL
SELECT 'posting without escrow ' || ref FROM (
  SELECT account_id, kind, ref FROM ledger WHERE kind LIKE 'sng%'
  UNION ALL SELECT account_id, kind, ref FROM usdc_ledger WHERE kind LIKE 'sng%' AND kind <> 'sng_release') p
  WHERE NOT EXISTS (SELECT 1 FROM sng_money m WHERE m.account_id = p.account_id AND m.ref = p.ref)
UNION ALL
SELECT 'registrations of ' || r.id FROM sng_records r WHERE
  (SELECT group_concat(account_id) FROM (SELECT account_id FROM sng_registrations g
     WHERE g.tournament_id = r.id AND g.active = 1 ORDER BY 1)) IS NOT
  (SELECT group_concat(a) FROM (SELECT json_extract(p.value, '$.accountId') a
     FROM json_each(r.data, '$.players') p WHERE json_extract(p.value, '$.accountId') <> '' ORDER BY 1));
)sql");
}

// A child drives random saves and reports each commit on a pipe; it is
// killed with SIGKILL at a random moment. The reopened file holds every
// reported revision with all its rows, and nothing half-written.
TEST(TournamentCrash, KilledMidSaveKeepsWholeRevisions) {
  MemoryTemp memory;
  TempDir dir;
  const std::string path = dir.File("club.db");
  {
    // Creates the file and closes both connections before the first fork, since an SQLite
    // connection must not be carried into a child. The ones opened in a round end with its scope,
    // before the next fork.
    ASSERT_TRUE(Store::Open(path));
    RawDB raw(path);
    Seed(raw);
  }
  std::mt19937_64 rng(777);
  // Reports have a fixed size well below the pipe's atomic write limit, so the parent finds whole
  // records even if the child is killed while writing.
  constexpr size_t kRecord = 64;
  struct Reported {
    std::string id;
    int64_t revision;
    size_t movements;
  };
  std::vector<Reported> reported;
  for (int round = 0; round < 4; ++round) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    const uint64_t seed = rng();
    pid_t child = fork();
    ASSERT_GE(child, 0);
    // The child must not fall through into the test's checks: it loops until killed or leaves with
    // `_exit`, where 3 means the store did not open and 6 that a report was not written.
    if (child == 0) {
      close(fds[0]);
      auto s = Store::Open(path);
      if (!s) _exit(3);
      TournamentDriver driver(**s, seed, kMembers, fmt::format("c{}-", round));
      for (;;) {
        auto out = driver.Step();
        if (!out.saved) continue;
        char buf[kRecord] = {};
        std::snprintf(buf, sizeof buf, "%s %lld %zu", out.id.c_str(), static_cast<long long>(out.revision),
                      out.movements);
        // Sent only after the save has returned, so a report proves a commit. The reverse does not
        // hold: a kill between the two leaves a committed revision unreported.
        if (write(fds[1], buf, sizeof buf) != static_cast<ssize_t>(sizeof buf)) _exit(6);
      }
    }
    // While the parent held a write end, the draining read after the kill would block instead of
    // seeing the end of the pipe.
    close(fds[1]);
    const int stopAfter = std::uniform_int_distribution<int>(5, 80)(rng);
    char buf[kRecord];
    auto take = [&] {
      char id[kRecord];
      long long revision = 0;
      size_t movements = 0;
      ASSERT_EQ(std::sscanf(buf, "%63s %lld %zu", id, &revision, &movements), 3);
      reported.push_back({id, revision, movements});
    };
    for (int i = 0; i < stopAfter; ++i) {
      ASSERT_TRUE(base::testing::ReadFromChild(child, fds[0], buf, sizeof buf, "a saved tournament's report"));
      take();
    }
    kill(child, SIGKILL);
    int status = 0;
    // Once the child is gone no more reports can arrive, but those already in the pipe can still
    // be read and are collected below.
    waitpid(child, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the child ended by itself: " << WEXITSTATUS(status);
    while (read(fds[0], buf, sizeof buf) == static_cast<ssize_t>(sizeof buf)) take();
    close(fds[0]);

    auto reopened = Store::Open(path);
    ASSERT_TRUE(reopened) << reopened.error();
    RawDB raw(path);
    SCOPED_TRACE(fmt::format("round {}", round));
    EXPECT_EQ(raw.Query("PRAGMA integrity_check"), "ok\n");
    EXPECT_EQ(raw.Query("PRAGMA foreign_key_check"), "");
    EXPECT_EQ(Invariants(raw), "");
    EXPECT_EQ(Atomicity(raw), "");
    for (const auto& r : reported) {
      // The list spans all rounds, and a tournament may have moved on since its report or been
      // saved once more without one, so the stored revision may be higher but not lower.
      EXPECT_GE(raw.Int("SELECT revision FROM sng_records WHERE id = '" + r.id + "'"), r.revision) << r.id;
      // A void adds its refunds to the movements it was given.
      EXPECT_GE(raw.Int(fmt::format("SELECT count(*) FROM sng_money WHERE tournament_id = '{0}' AND "
                                    "substr(ref, 1, length('{0}/{1}/')) = '{0}/{1}/'",
                                    r.id, r.revision)),
                static_cast<int64_t>(r.movements))
          << r.id << " revision " << r.revision;
    }
  }
  EXPECT_GT(reported.size(), 20u);
}

}  // namespace
}  // namespace cardora::store
