// The USDC that enters through scanned deposits and club funding, moves
// between members and into the club, and leaves through club withdrawals:
// random traffic keeps the ledgers' invariants, and a writer killed with
// SIGKILL mid-transaction loses nothing it reported and creates nothing.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <map>
#include <random>
#include <set>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "base/test_loops.h"
#include "base/test_waits.h"
#include "store/store.h"
#include "store/test_util.h"
#include "store/usdc_test_util.h"

namespace cardora::store {
namespace {

using testing::AccountID;
using testing::MemoryTemp;
using testing::RawDB;
using testing::TempDir;

// Each of these is "0x" and 40 hex digits; the last digits differ, so no two roles share an
// address.
const std::string kFlowTreasury = "0x" + std::string(39, '0') + "7";
const std::string kFlowAdmin = "0x" + std::string(40, 'd');
const std::string kFlowSigner = "0x" + std::string(39, '2') + "b";
const std::string kFlowRecipient = "0x" + std::string(39, '3') + "c";
constexpr int kFlowMembers = 8;
// Prepare claims these names as bot recipients, and Contribution sends to them.
const std::vector<std::string> kBots = {"Maple Bot", "Birch Bot"};

// Pads a number to 64 hex digits. Callers add different bases for blocks, transactions, funding
// and unknown references, which keeps their hashes apart.
std::string FlowHash32(uint64_t n) { return fmt::format("0x{:064x}", n); }

// Money is made by credited deposits and funding and leaves by paid
// withdrawals; every bucket stays at 0 or more; each credited log has its
// one posting; each (sender, request id) moved money once, one way; no
// deposit lies beyond its checkpoint.
void ExpectMoneyInvariants(RawDB& raw, const std::string& where) {
  SCOPED_TRACE(where);
  // Each column counts violations or is a difference that must be 0. For the third, 500 deposited,
  // 200 funded and 100 paid out must leave 600 in the buckets: 600 - 500 - 200 + 100 = 0. The last
  // column finds deposits at or after next_block, the first block not yet scanned.
  EXPECT_EQ(raw.Query(R"sql(
WITH m AS MATERIALIZED (SELECT sum(available_delta) a, sum(committed_delta) c, sum(reserved_delta) r
                        FROM usdc_ledger GROUP BY account_id),
     k AS MATERIALIZED (SELECT sum(available_delta) a, sum(committed_delta) c, sum(reserved_delta) r
                        FROM treasury_club_ledger GROUP BY treasury)
SELECT
  (SELECT count(*) FROM m WHERE a < 0 OR c < 0 OR r < 0),
  (SELECT count(*) FROM k WHERE a < 0 OR c < 0 OR r < 0),
  (SELECT coalesce(sum(a + c + r), 0) FROM m) + (SELECT coalesce(sum(a + c + r), 0) FROM k)
    - (SELECT coalesce(sum(CAST(amount_units AS INTEGER)), 0) FROM usdc_deposits WHERE status = 'credited')
    - (SELECT coalesce(sum(amount), 0) FROM treasury_club_receipts)
    + (SELECT coalesce(sum(amount), 0) FROM usdc_withdrawals WHERE state = 'paid'),
  (SELECT count(*) FROM usdc_deposits d WHERE status = 'credited' AND 1 <> (SELECT count(*) FROM usdc_ledger l
     WHERE l.kind = 'deposit' AND l.account_id = d.account_id
       AND l.ref = '137:' || d.treasury || ':' || d.transaction_hash || ':' || d.log_index
       AND l.available_delta = CAST(d.amount_units AS INTEGER))),
  (SELECT count(*) FROM usdc_ledger WHERE kind = 'deposit')
    - (SELECT count(*) FROM usdc_deposits WHERE status = 'credited'),
  (SELECT count(*) FROM chip_transfers c JOIN club_transfers k USING (sender, request_id)),
  (SELECT count(*) FROM usdc_ledger WHERE kind = 'transfer_out')
    - (SELECT count(*) FROM chip_transfers WHERE currency = 'usdc') - (SELECT count(*) FROM club_transfers),
  (SELECT count(*) FROM treasury_club_ledger WHERE kind = 'member_contribution')
    - (SELECT count(*) FROM club_transfers),
  (SELECT count(*) FROM usdc_deposits d JOIN usdc_deposit_scans s USING (chain_id, treasury)
     WHERE d.block_number >= s.next_block)
)sql"),
            "0|0|0|0|0|0|0|0|0\n");
}

// Money in (credited deposits, club funding) is the money held (every
// bucket of the members and the club) plus the money paid out (paid
// withdrawals): the one sum of the invariants above cheap enough to check
// after every operation.
int64_t Unconserved(RawDB& raw) {
  // The sign tells the direction: above 0, more is held or paid out than came in; below 0, money
  // is missing. A withdrawal not yet paid has no term of its own, so its amount must still be in a
  // bucket.
  return raw.Int(R"sql(
SELECT (SELECT coalesce(sum(available_delta + committed_delta + reserved_delta), 0) FROM usdc_ledger)
     + (SELECT coalesce(sum(available_delta + committed_delta + reserved_delta), 0) FROM treasury_club_ledger)
     + (SELECT coalesce(sum(amount), 0) FROM usdc_withdrawals WHERE state = 'paid')
     - (SELECT coalesce(sum(CAST(amount_units AS INTEGER)), 0) FROM usdc_deposits WHERE status = 'credited')
     - (SELECT coalesce(sum(amount), 0) FROM treasury_club_receipts)
)sql");
}

// Every row the money operations write.
std::string Snapshot(RawDB& raw) {
  // Ledgers are reduced to a count and highest id, which a new row changes. Scans and withdrawals
  // are listed with their contents because they change in place.
  return raw.Query(
      "SELECT count(*), coalesce(max(id), 0) FROM usdc_ledger;"
      "SELECT count(*), coalesce(max(id), 0) FROM ledger;"
      "SELECT count(*), coalesce(max(id), 0) FROM treasury_club_ledger;"
      "SELECT count(*) FROM chip_transfers; SELECT count(*) FROM club_transfers;"
      "SELECT count(*) FROM treasury_club_receipts; SELECT count(*) FROM admin_actions;"
      "SELECT count(*) FROM usdc_deposits; SELECT * FROM usdc_deposit_scans;"
      "SELECT id, state FROM usdc_withdrawals ORDER BY rowid;");
}

// One random operation on the store: its kind, its result, and whether a
// success must have written nothing (a repeat). `report` names what a
// success made durable, for the crash test.
class Traffic {
 public:
  // Holds the store by reference, so the store must outlive this object. The seed fixes the
  // sequence of random draws, and references are the deposit references of existing members.
  Traffic(Store& store, uint64_t seed, std::vector<std::string> references)
      : store_(store), rng_(seed), references_(std::move(references)) {}

  struct Outcome {
    std::string kind;
    base::Result<void> result;
    bool repeat = false;
    // A letter, a colon and the key to look up, such as "F:" and a funding hash. It may be filled
    // in for a refused operation too, so result has to be checked first.
    std::string report;
  };

  Outcome Step() {
    // Out of 100 rolls, 20 scan deposits, 25 are member transfers, 15 contributions, 10 funding,
    // 15 new club withdrawals and 15 move a withdrawal on.
    const int roll = static_cast<int>(rng_() % 100);
    if (roll < 20) return Deposits();
    if (roll < 45) return MemberTransfer();
    if (roll < 60) return Contribution();
    if (roll < 70) return Funding();
    if (roll < 85) return ClubWithdrawal();
    return DriveWithdrawal();
  }

 private:
  // n must be above 0, since it is the divisor.
  uint64_t pick(uint64_t n) { return rng_() % n; }
  // A small pool, so that request ids, hashes and keys are reused.
  std::string requestID() { return fmt::format("request-{:08}", pick(30)); }

  // Drops the value and keeps success or the error, so that operations with different result types
  // fit one Outcome.
  template <class T>
  static base::Result<void> status(const base::Result<T>& r) {
    if (r) return {};
    return std::unexpected(r.error());
  }

  Outcome Deposits() {
    Outcome o{"deposits", {}};
    auto cursor = store_.DepositScan(kFlowTreasury, 1000);
    if (!cursor) return {o.kind, std::unexpected(cursor.error())};
    DepositCursor from = *cursor;
    // Before the first commit there is no previous hash. It is built by the same formula as the
    // end hash below, here for the block before NextBlock, so that consecutive scans join up.
    if (from.PreviousHash.empty()) from.PreviousHash = FlowHash32(0xb10c0000 + from.NextBlock - 1);
    // One scan in eight claims to start a block earlier than the stored checkpoint, which the
    // store has to refuse. The guard keeps the cursor from going below the starting block.
    if (pick(8) == 0 && from.NextBlock > 1000) {
      from.NextBlock -= 1;  // a stale cursor
      o.kind = "stale deposits";
    }
    // next is exclusive and one to five blocks ahead. From block 1000 with pick(5) giving 2 it is
    // 1003, and the logs fall in blocks 1000 to 1002.
    const uint64_t next = from.NextBlock + 1 + pick(5);
    std::vector<USDCDeposit> logs;
    const int n = static_cast<int>(pick(4));
    for (int i = 0; i < n; ++i) {
      const uint64_t block = from.NextBlock + pick(next - from.NextBlock);
      // About one log in six has a reference outside the members' list; these become the unmatched
      // deposits the property test asks for.
      const std::string reference =
          pick(6) == 0 ? FlowHash32(0xdead00 + pick(100)) : references_[pick(references_.size())];
      logs.push_back(USDCDeposit{FlowHash32(0x7a0000 + ++tx_), pick(3), block, FlowHash32(0xb10c0000 + block), reference,
                                 "0x" + std::string(39, '0') + "f", std::to_string(1 + pick(5'000'000))});
      // The same log twice in one batch must still be credited once, which the posting counts in
      // ExpectMoneyInvariants check.
      if (pick(5) == 0) logs.push_back(logs.back());  // the same log twice
    }
    // The hash passed is that of block next - 1, the last one scanned.
    o.result = store_.CommitDepositScan(kFlowTreasury, from, next, FlowHash32(0xb10c0000 + next - 1), logs);
    o.report = fmt::format("D:{}", next);
    return o;
  }

  Transfer transfer(std::string recipient) {
    Transfer t;
    t.ClubTreasury = kFlowTreasury;
    t.Recipient = std::move(recipient);
    t.Currency = "real";
    // One amount in four is drawn from up to 20,000,000 units, the others from up to 2,000,000. A
    // single deposit brings at most 5,000,000, so some transfers ask for more than the sender has.
    t.AmountUnits = std::to_string(1 + pick(pick(4) == 0 ? 20'000'000 : 2'000'000));
    t.RequestID = requestID();
    return t;
  }

  Outcome MemberTransfer() {
    const int sender = static_cast<int>(pick(kFlowMembers));
    // The recipient comes from the same members as the sender, so the two can be the same person.
    Transfer t = transfer(testing::AccountName(static_cast<int>(pick(kFlowMembers))));
    if (pick(10) == 0) {
      auto got = store_.AdminTransferUSDC(kFlowAdmin, testing::AccountName(sender), t);
      Outcome o{"admin transfer", status(got)};
      // The crash test looks this request id up in chip_transfers, where an admin transfer is
      // stored with the "admin-" prefix. It therefore does not collide with a member's own id.
      o.report = fmt::format("T:{}:admin-{}", AccountID(sender), t.RequestID);
      return o;
    }
    auto got = store_.TransferChips(AccountID(sender), t);
    Outcome o{"transfer", status(got)};
    o.report = fmt::format("T:{}:{}", AccountID(sender), t.RequestID);
    return o;
  }

  Outcome Contribution() {
    const int sender = static_cast<int>(pick(kFlowMembers));
    // Half of the names get a "*" at the end. A success is looked up in club_transfers and not in
    // chip_transfers, since money sent to a bot goes to the club.
    Transfer t = transfer(kBots[pick(kBots.size())] + (pick(2) == 0 ? "*" : ""));
    auto got = store_.TransferChips(AccountID(sender), t);
    Outcome o{"contribution", status(got)};
    o.report = fmt::format("C:{}:{}", AccountID(sender), t.RequestID);
    return o;
  }

  Outcome Funding() {
    // With 40 hashes the same funding comes up again, mostly with another amount; it must not be
    // credited twice.
    const std::string hash = FlowHash32(0xf00d00 + pick(40));
    Outcome o{"funding", store_.CreditClubFunding(kFlowTreasury, hash, kFlowAdmin, 1 + pick(1000),
                                                  static_cast<int64_t>(1 + pick(30'000'000)))};
    o.report = "F:" + hash;
    return o;
  }

  Outcome ClubWithdrawal() {
    // Keys are 64 hex digits without "0x", from a pool of 40, so a key returns with a different
    // amount.
    const std::string key = fmt::format("{:064x}", 0xcafe00 + pick(40));
    auto got = store_.ReserveClubWithdrawal(kFlowAdmin, key, kFlowTreasury, kFlowSigner, kFlowRecipient,
                                            static_cast<int64_t>(1 + pick(10'000'000)));
    Outcome o{"club withdrawal", status(got)};
    o.report = "W:" + key;
    return o;
  }

  // The oldest queued withdrawal is paid (prepared, signed, paid) or
  // cancelled.
  Outcome DriveWithdrawal() {
    // When nothing is queued this is an error, and the step counts as a refused "drive".
    auto w = store_.NextWithdrawal(kFlowTreasury, kFlowSigner);
    if (!w) return {"drive", std::unexpected(w.error())};
    const std::string hash = FlowHash32(0xaa0000 + ++tx_);
    if (pick(3) == 0) {
      // The false argument ends the withdrawal as cancelled, while true in the last step below
      // ends it as paid.
      Outcome o{"cancel", store_.FinalizeWithdrawal(w->ID, false, 5, hash)};
      o.report = "X:" + w->ID + ":cancelled";
      return o;
    }
    auto nonce = store_.WithdrawalNonce(kFlowTreasury, kFlowSigner);
    if (!nonce) return {"pay", std::unexpected(nonce.error())};
    // Payment goes through preparing, signing and finalizing in this order. Signing is given the
    // same "0xaa" as preparing, and finalizing the same hash as signing.
    if (auto r = store_.PrepareWithdrawal(w->ID, *nonce + 1, 99, "0xaa", 10, INT64_MAX); !r) return {"pay", r};
    if (auto r = store_.SignWithdrawal(w->ID, "0xaa", "0xbb", hash); !r) return {"pay", r};
    Outcome o{"pay", store_.FinalizeWithdrawal(w->ID, true, 5, hash)};
    o.report = "X:" + w->ID + ":paid";
    return o;
  }

  Store& store_;
  std::mt19937_64 rng_;
  std::vector<std::string> references_;
  // Shared by deposit logs and withdrawals and raised before use, so no hash built from it repeats
  // within one Traffic object. A new object starts again from 0.
  uint64_t tx_ = 0;
};

// Opens the file, creates the members with their deposit references and the
// club's bots; the members' references.
std::vector<std::string> Prepare(const std::string& path) {
  // The store and the raw connection both close when this returns, so the crash test forks without
  // an open database.
  auto opened = Store::Open(path);
  if (!opened) ADD_FAILURE() << opened.error();
  RawDB raw(path);
  testing::AddAccounts(raw, kFlowMembers);
  for (int i = 0; i < kFlowMembers; ++i) {
    // Without a link a member has no reference, and no scanned deposit could be credited to them.
    if (!(*opened)->CreateDepositLink(AccountID(i), base::Time::Unix(1'800'000'000))) ADD_FAILURE() << i;
  }
  for (size_t i = 0; i < kBots.size(); ++i) {
    if (!(*opened)->ClaimBotRecipient(kBots[i], fmt::format("bot:{}", i))) ADD_FAILURE() << kBots[i];
  }
  std::vector<std::string> references;
  std::string rows = raw.Query("SELECT reference FROM usdc_deposit_references ORDER BY account_id");
  for (size_t at = 0; at < rows.size();) {
    // Query ends each row with a newline, so this cuts out one reference per turn and the loop
    // stops after the last.
    const size_t end = rows.find('\n', at);
    references.push_back(rows.substr(at, end - at));
    at = end + 1;
  }
  return references;
}

TEST(MoneyFlowsProperty, RandomTrafficKeepsTheInvariants) {
  MemoryTemp memory;
  TempDir dir;
  const std::string path = dir.File("club.db");
  const auto references = Prepare(path);
  auto opened = Store::Open(path);
  ASSERT_TRUE(opened) << opened.error();
  RawDB raw(path);
  Traffic traffic(**opened, 20261214, references);
  // Counts each kind separately for success and refusal, so the end of the test can show that the
  // traffic really reached both.
  std::map<std::string, int> outcomes;
  const int ops = base::TestLoops(2000);
  for (int op = 0; op < ops; ++op) {
    const std::string before = Snapshot(raw);
    auto o = traffic.Step();
    outcomes[o.kind + (o.result ? " ok" : " refused")]++;
    SCOPED_TRACE(fmt::format("op {} {}", op, o.kind));
    // A refused operation must leave the tables as they were, whatever step it failed at.
    if (!o.result) {
      ASSERT_EQ(Snapshot(raw), before) << o.result.error();
    }
    ASSERT_EQ(Unconserved(raw), 0);
    // The full check reads all the ledgers, so it runs on every twentieth operation and on the
    // last one; the plain sum above runs each time.
    if (op % 20 == 0 || op == ops - 1) ExpectMoneyInvariants(raw, o.kind);
    // The EXPECT checks inside the helper do not end the test, so this stops at the first
    // operation that broke something.
    if (::testing::Test::HasFailure()) break;
  }
  for (const char* kind : {"deposits ok", "stale deposits refused", "transfer ok", "transfer refused",
                           "admin transfer ok", "contribution ok", "contribution refused", "funding ok",
                           "club withdrawal ok", "club withdrawal refused", "pay ok", "cancel ok"}) {
    // A kind that did not occur is created by the lookup with 0 and fails here.
    EXPECT_GT(outcomes[kind], 0) << kind;
  }
  EXPECT_GT(raw.Int("SELECT count(*) FROM usdc_deposits WHERE status = 'unmatched'"), 0);
  EXPECT_EQ(raw.Query("PRAGMA integrity_check"), "ok\n");
}

// A child runs the traffic and reports each success on a pipe until it is
// killed with SIGKILL; the reopened file holds every reported movement and
// keeps the invariants.
TEST(MoneyFlowsCrash, KilledMidTransactionLosesNothing) {
  MemoryTemp memory;
  TempDir dir;
  const std::string path = dir.File("club.db");
  const auto references = Prepare(path);
  std::mt19937_64 rng(777);
  // Kept across the rounds, so each reopened file is also checked for what earlier rounds
  // reported.
  std::set<std::string> reported;
  // Reports have one fixed size, far below the 512 bytes that POSIX guarantees to write to a pipe
  // in one piece. A kill therefore cannot leave half a report.
  constexpr size_t kRecord = 160;
  for (int round = 0; round < 4; ++round) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    // Drawn in the parent before the fork, so each round's child gets another sequence.
    const uint64_t seed = rng();
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      close(fds[0]);
      // The child opens its own store after the fork, because SQLite connections must not be
      // carried over into a child process.
      auto s = Store::Open(path);
      // _exit skips the exit handlers and buffers inherited from the test process, which belong to
      // the parent.
      if (!s) _exit(3);
      Traffic traffic(**s, seed, references);
      for (;;) {
        auto o = traffic.Step();
        if (!o.result) continue;
        // Zeroed so that the unused end of the record is filled with null bytes and the parent can
        // read it as a C string.
        char buf[kRecord] = {};
        std::snprintf(buf, sizeof buf, "%s", o.report.c_str());
        // Written after the operation returned success. A kill between the two leaves a movement
        // in the file that was not reported, which is allowed; a reported one that is missing is
        // not.
        if (write(fds[1], buf, sizeof buf) != static_cast<ssize_t>(sizeof buf)) _exit(6);
      }
    }
    // The parent must give up its copy of the writing end. Otherwise the loop that empties the
    // pipe after the kill would wait forever instead of reaching the end.
    close(fds[1]);
    // The random number of reports moves the kill to a different point in the traffic each round.
    const int stopAfter = std::uniform_int_distribution<int>(10, 80)(rng);
    char buf[kRecord];
    for (int i = 0; i < stopAfter; ++i) {
      ASSERT_TRUE(base::testing::ReadFromChild(child, fds[0], buf, sizeof buf, "a money movement's report"));
      reported.insert(buf);
    }
    kill(child, SIGKILL);
    int status = 0;
    waitpid(child, &status, 0);
    // The child loops without end, so an ordinary exit means that opening the store (3) or writing
    // a report (6) failed.
    ASSERT_TRUE(WIFSIGNALED(status)) << "the child ended by itself: " << WEXITSTATUS(status);
    while (read(fds[0], buf, sizeof buf) == static_cast<ssize_t>(sizeof buf)) reported.insert(buf);
    close(fds[0]);

    // Opening the file again lets the database recover from the kill. This store and the raw
    // connection go out of scope before the next fork.
    auto reopened = Store::Open(path);
    ASSERT_TRUE(reopened) << reopened.error();
    RawDB raw(path);
    EXPECT_EQ(raw.Query("PRAGMA integrity_check"), "ok\n");
    EXPECT_EQ(raw.Query("PRAGMA foreign_key_check"), "");
    ExpectMoneyInvariants(raw, fmt::format("round {} after the kill", round));
    // The checkpoint moves forward only, so it must be at or beyond each reported "D" value,
    // including those from earlier rounds.
    const int64_t next = raw.Int("SELECT coalesce(max(next_block), 0) FROM usdc_deposit_scans");
    for (const auto& what : reported) {
      SCOPED_TRACE(what);
      const std::string body = what.substr(2);
      const std::string first = body.substr(0, body.find(':'));
      // Splits at the first colon: "X:", an id and ":paid" give the id and "paid". Without a colon
      // find returns npos, and npos + 1 wraps to 0, so both parts are the whole body; those cases
      // use body itself.
      const std::string rest = body.substr(body.find(':') + 1);
      switch (what[0]) {
        case 'D': EXPECT_GE(next, std::stoll(body)); break;
        case 'T':
          EXPECT_EQ(raw.Int(fmt::format("SELECT count(*) FROM chip_transfers WHERE sender = '{}' AND request_id = "
                                        "'{}'",
                                        first, rest)),
                    1);
          break;
        case 'C':
          EXPECT_EQ(raw.Int(fmt::format("SELECT count(*) FROM club_transfers WHERE sender = '{}' AND request_id = "
                                        "'{}'",
                                        first, rest)),
                    1);
          break;
        case 'F':
          EXPECT_EQ(raw.Int(fmt::format("SELECT count(*) FROM treasury_club_receipts WHERE tx_hash = '{}'", body)), 1);
          break;
        // A club withdrawal has no member account, hence the NULL test beside the key.
        case 'W':
          EXPECT_EQ(raw.Int(fmt::format("SELECT count(*) FROM usdc_withdrawals WHERE account_id IS NULL AND "
                                        "request_key = '{}'",
                                        body)),
                    1);
          break;
        case 'X':
          // Paid and cancelled are end states, so the state reported in an earlier round must
          // still be there.
          EXPECT_EQ(raw.Query(fmt::format("SELECT state FROM usdc_withdrawals WHERE id = '{}'", first)), rest + "\n");
          break;
      }
    }
  }
  // Four rounds read at least 10 reports each. The set drops repeats, so this asks for 40
  // different ones.
  EXPECT_GE(reported.size(), 40u);
}

}  // namespace
}  // namespace cardora::store
