// The USDC ledger's invariants under random cash-table traffic, and its
// durability when the writing process is killed mid-transaction.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <random>
#include <set>

#include <gtest/gtest.h>

#include "account/errors.h"
#include "base/test_loops.h"
#include "base/test_waits.h"
#include "store/encoding.h"
#include "store/money_errors.h"
#include "store/store.h"
#include "store/usdc_test_util.h"

namespace cardora::store {
namespace {

using testing::AccountID;
using testing::MemoryTemp;
using testing::CashSeat;
using testing::RawDB;
using testing::TempDir;

// One open position as the store's table holds it. The crash test also uses it as the child's
// running model of its seats, where no query fills it in.
struct PositionRow {
  std::string table, account;
  int64_t cents = 0;
  bool departed = false;
};

// Reads the positions through the raw connection and splits its text by hand. The ORDER BY gives
// the rows a fixed order, so picking one by a random index doesn't depend on how SQLite happens to
// scan the table.
std::vector<PositionRow> Positions(RawDB& raw) {
  std::vector<PositionRow> out;
  std::string rows = raw.Query("SELECT table_id, account_id, cents, departed FROM cash_usdc_positions ORDER BY 1, 2");
  size_t at = 0;
  while (at < rows.size()) {
    // Each row has to end in a newline: without one, end would be npos and end + 1 would wrap to
    // 0, starting the text over.
    size_t end = rows.find('\n', at);
    std::string line = rows.substr(at, end - at);
    at = end + 1;
    PositionRow p;
    // For "t1|x|1500|1" the bars are at 2, 4 and 9, so the cents are the four characters from 5
    // and the flag is what follows 9. A bar inside an id would shift the fields.
    size_t a = line.find('|'), b = line.find('|', a + 1), c = line.find('|', b + 1);
    p.table = line.substr(0, a);
    p.account = line.substr(a + 1, b - a - 1);
    p.cents = std::stoll(line.substr(b + 1, c - b - 1));
    p.departed = line.substr(c + 1) == "1";
    out.push_back(p);
  }
  return out;
}

// Drops a prefix of exactly four characters and parses the rest as the member's number; std::stoi
// throws when no digits follow.
int MemberOf(const std::string& account) { return std::stoi(account.substr(4)); }

// Zero-sum nets for the seats: losers give up to what they hold, one open
// seat wins it all. Departed seats only lose, and half of them end the hand
// level.
std::vector<CashSeat> HandSeats(std::mt19937_64& rng, std::vector<PositionRow> seated) {
  // Works on its own copy, so the caller's order stays. The shuffle decides both who is left out
  // when more than six are seated and who wins.
  std::shuffle(seated.begin(), seated.end(), rng);
  if (seated.size() > 6) seated.resize(6);
  std::vector<CashSeat> seats;
  // Stays -1 when every seat has departed or none was passed; the end of the function depends on
  // that.
  int winner = -1;
  for (size_t i = 0; i < seated.size(); ++i) {
    if (!seated[i].departed && winner < 0) winner = static_cast<int>(i);
  }
  int64_t pot = 0;
  for (size_t i = 0; i < seated.size(); ++i) {
    CashSeat s{MemberOf(seated[i].account), seated[i].cents, 0};
    // The winner and empty seats keep a net of 0. The last test spares about half of the departed
    // seats, which produces the level departed seats the traffic test looks for.
    if (static_cast<int>(i) != winner && seated[i].cents > 0 && !(seated[i].departed && rng() % 2 == 0)) {
      // The + 1 makes the whole stack a possible loss: with 500 cents the draw is 0 to 500, so no
      // seat can lose more than it holds.
      s.net = -static_cast<int64_t>(rng() % (seated[i].cents + 1));
      // The net is negative, so subtracting it grows the pot: losses of 300 and 120 make it 420,
      // and the winner's net becomes +420.
      pot -= s.net;
    }
    seats.push_back(s);
  }
  if (winner >= 0) {
    seats[winner].net = pot;
  } else {
    // Without an open seat nobody can take the pot, so the losses already drawn are wiped to keep
    // the hand zero-sum.
    for (auto& s : seats) s.net = 0;
  }
  return seats;
}

// Each round takes a snapshot, runs one randomly drawn store operation and files its outcome under
// a label. A refusal or a repeat must leave the snapshot unchanged; after any operation the
// ledger's total must still equal the deposits. The labels are counted so that the end of the test
// can prove the random traffic really met each case.
TEST(USDCLedgerProperty, RandomCashTrafficKeepsTheInvariants) {
  MemoryTemp memory;
  TempDir dir;
  const std::string path = dir.File("club.db");
  auto opened = Store::Open(path);
  ASSERT_TRUE(opened) << opened.error();
  Store& store = **opened;
  RawDB raw(path);
  constexpr int kMembers = 20;
  testing::AddAccounts(raw, kMembers);
  std::mt19937_64 rng(20261214);
  for (int i = 0; i < kMembers; ++i) {
    // 1 to 200000 whole cents plus 0 to 9999 loose units, so balances are rarely a round number of
    // cents: 5 cents and 1234 units give 51234 units.
    testing::Deposit(raw, AccountID(i), static_cast<int64_t>(1 + rng() % 200000) * kUnitsPerCent + rng() % 10000,
                     "137:seed");
    // Even members alone get a preferences row, so the top-ups below are tried on accounts with
    // and without one.
    if (i % 2 == 0) {
      raw.Exec(fmt::format("INSERT INTO account_buyin_preferences VALUES ('{}', 100, 1, {}, {})", AccountID(i),
                           1 + i, 50 + i * 10));
    }
  }
  const std::vector<std::string> tables = {"t1", "t2", "t3"};
  struct BuyIn {
    std::string table, account, ref;
    int64_t cents;
  };
  // Only successful buy-ins and rebuys go in, and they stay after a refund or a recovery, so a
  // later refund can name a reference whose money has already gone back.
  std::vector<BuyIn> buyins;
  struct CashOut {
    std::string table, account, ref;
    int64_t cents;
  };
  std::vector<CashOut> cashouts;
  std::vector<history::Record> settled;
  std::map<std::string, int> outcomes;
  // Shared by funding references and hand ids, and raised before each use, so no two of them
  // collide by accident.
  int seq = 0;

  // n must not be 0, as the remainder would be undefined; callers test their list for emptiness
  // first.
  auto pick = [&](size_t n) { return static_cast<size_t>(rng() % n); };
  const int ops = base::TestLoops(5000);
  for (int op = 0; op < ops; ++op) {
    const std::string before = testing::CashSnapshot(raw);
    const std::string table = tables[pick(tables.size())];
    const int member = static_cast<int>(pick(kMembers));
    const LedgerTable tag{"Table " + table, "$1/$2"};
    // Shares in a thousand: 200 buy-ins, 100 rebuys, 50 top-ups, 100 refunds, 150 cash-outs, 395
    // settlements and 5 recoveries. Recovery is rare because it closes every position and the
    // tables have to fill again. While there are no buy-ins to refund, the refund share falls
    // through to cash-outs.
    const int roll = static_cast<int>(rng() % 1000);
    std::string kind;
    bool repeat = false;  // a success that must write nothing
    base::Result<void> result;
    if (roll < 200) {
      kind = "buy-in";
      const int64_t cents = 1 + static_cast<int64_t>(rng() % 5000);
      const std::string ref = fmt::format("{}/{}/{}", table, AccountID(member), ++seq);
      result = store.FundCashUSDC(table, AccountID(member), cents, ref, true, tag);
      if (result) buyins.push_back({table, AccountID(member), ref, cents});
    } else if (roll < 300) {
      kind = "rebuy";
      const int64_t cents = 1 + static_cast<int64_t>(rng() % 3000);
      const std::string ref = fmt::format("{}/{}/manual/{}", table, AccountID(member), ++seq);
      result = store.FundCashUSDC(table, AccountID(member), cents, ref, false, tag);
      if (result) buyins.push_back({table, AccountID(member), ref, cents});
    } else if (roll < 350) {
      kind = "top-up";
      auto got = store.FundCashAutoTopUp(testing::AccountName(member), table, static_cast<int64_t>(rng() % 3000),
                                         1 + static_cast<int64_t>(rng() % 50), static_cast<int64_t>(rng() % 500),
                                         500 + static_cast<int64_t>(rng() % 5000), tag);
      result = got ? base::Result<void>() : base::Result<void>(std::unexpected(got.error()));
      // A top-up that succeeds with 0 moved no money, so it is held to the same test as a repeat.
      if (got && *got == 0) repeat = true;
    } else if (roll < 450 && !buyins.empty()) {
      kind = "refund";
      const BuyIn& b = buyins[pick(buyins.size())];
      // One time in five it asks for a cent more than the buy-in brought.
      const int64_t cents = rng() % 5 == 0 ? b.cents + 1 : b.cents;
      // Now and then at another table than the buy-in's.
      const std::string at = rng() % 8 == 0 ? tables[pick(tables.size())] : b.table;
      // The draw can land on the buy-in's own table, so the label changes only when the tables
      // really differ.
      if (at != b.table) kind = "refund elsewhere";
      result = store.RefundCashUSDC(at, b.account, cents, b.ref, rng() % 2 == 0, tag);
      if (at != b.table) {
        EXPECT_TRUE(!result && base::Is(result.error(), kCashReferenceReused));
      }
    } else if (roll < 600) {
      kind = "cash-out";
      auto positions = Positions(raw);
      if (!cashouts.empty() && rng() % 5 == 0) {
        // The same reference again: with its own details a repeat that
        // writes nothing, with another table or other cents refused.
        CashOut c = cashouts[pick(cashouts.size())];
        const int change = static_cast<int>(rng() % 3);
        if (change == 1) c.cents += 1 + static_cast<int64_t>(rng() % 100);
        // t1 becomes t2, and t2 or t3 becomes t1, so the table is sure to differ from the recorded
        // one.
        if (change == 2) c.table = c.table == tables[0] ? tables[1] : tables[0];
        result = store.CashOutUSDC(c.table, c.account, c.cents, c.ref, tag);
        if (change == 0) {
          kind = "cash-out repeat";
          repeat = true;
        } else {
          kind = "cash-out reused";
          EXPECT_TRUE(!result && base::Is(result.error(), kCashReferenceReused));
        }
      } else {
        // Starts from a random member and amount, which often matches no position; three times in
        // four an existing position replaces it, and half of those ask for 0 up to the full stack
        // instead of all of it.
        PositionRow p{table, AccountID(member), static_cast<int64_t>(rng() % 2000), false};
        if (!positions.empty() && rng() % 4 != 0) {
          p = positions[pick(positions.size())];
          if (rng() % 2 == 0) p.cents = static_cast<int64_t>(rng() % (p.cents + 1));
        }
        const std::string ref = fmt::format("{}/{}/{}", p.table, p.account, RandomReference());
        result = store.CashOutUSDC(p.table, p.account, p.cents, ref, tag);
        if (result) cashouts.push_back({p.table, p.account, ref, p.cents});
      }
    } else if (roll < 995) {
      kind = "settlement";
      if (!settled.empty() && rng() % 10 == 0) {
        kind = "settlement repeat";
        // A copy, because the store takes a pointer to the record and the remembered one may be
        // picked again.
        history::Record again = settled[pick(settled.size())];
        result = store.SettleCashUSDC(&again);
        repeat = true;
      } else {
        std::vector<PositionRow> seated;
        for (const auto& p : Positions(raw)) {
          if (p.table == table) seated.push_back(p);
        }
        auto seats = HandSeats(rng, seated);
        // One extra cent makes the nets add up to 1 instead of 0.
        if (!seats.empty() && rng() % 10 == 0) seats[0].net += 1;  // not zero-sum
        const std::string id = fmt::format("hand{}", ++seq);
        history::Record r = rng() % 5 == 0 ? testing::CheckpointRecord(id, table, seats)
                                           : testing::CashRecord(id, table, seats);
        result = r.StartedAt.IsZero() ? store.SettleCashUSDC(&r)
                                      : store.SettleCashUSDC(&r, std::string(R"([{"kind":"start"}])"));
        if (result) {
          settled.push_back(r);
          for (const auto& seat : seats) {
            // seated was read before the settlement, so this is the flag the seat entered the hand
            // with; the row itself may be gone by now.
            const bool departed = std::any_of(seated.begin(), seated.end(), [&](const PositionRow& p) {
              return p.departed && MemberOf(p.account) == seat.member;
            });
            // A departed seat, level or not, was paid out and its position
            // closed; the others keep theirs.
            EXPECT_EQ(raw.Int(fmt::format("SELECT count(*) FROM cash_usdc_positions WHERE table_id = '{}' AND "
                                          "account_id = '{}'",
                                          table, AccountID(seat.member))),
                      departed ? 0 : 1);
            // Gives this case its own label, so the list at the end can insist that it happened.
            if (departed && seat.net == 0) kind = "settlement with a level departed seat";
          }
        }
      }
    } else {
      kind = "recovery";
      result = store.RecoverCashUSDC();
      EXPECT_TRUE(result) << result.error();
      EXPECT_EQ(raw.Query("SELECT count(*) FROM cash_usdc_positions"), "0\n");
      EXPECT_EQ(raw.Query("SELECT count(*) FROM cash_usdc_hands WHERE record <> ''"), "0\n");
    }
    // Counted only here, after the branches above have finished refining kind.
    outcomes[kind + (result ? " ok" : " refused")]++;
    SCOPED_TRACE(fmt::format("op {} {}", op, kind));
    if (!result || repeat) {
      ASSERT_EQ(testing::CashSnapshot(raw), before) << (result ? "repeat wrote" : result.error().message());
    }
    // A refused or repeated operation is held to the stronger test above
    // (nothing written at all). Money is neither made nor lost by any
    // operation: the deposits are what the buckets hold. The four sums of
    // every account are re-read every tenth operation and at the end, which
    // keeps the run to seconds.
    ASSERT_EQ(raw.Int("SELECT sum(available_delta + committed_delta + reserved_delta) - "
                      "sum(CASE WHEN kind = 'deposit' THEN available_delta ELSE 0 END) FROM usdc_ledger"),
              0);
    if (op % 10 == 0 || op == ops - 1) testing::ExpectLedgerInvariants(raw, kind);
    // The buckets as the store reads them (sums it remembers from earlier
    // transactions plus the rows since) are the sums of the rows.
    {
      // The member drawn for this round is not always the account the operation touched, so the
      // check also reaches accounts whose remembered sums are several transactions old.
      auto view = store.USDCCashier(AccountID(member));
      ASSERT_TRUE(view) << view.error();
      EXPECT_EQ(fmt::format("{}|{}|{}\n", view->Available, view->Committed, view->Reserved),
                raw.Query(fmt::format("SELECT coalesce(sum(available_delta), 0), coalesce(sum(committed_delta), 0), "
                                      "coalesce(sum(reserved_delta), 0) FROM usdc_ledger WHERE account_id = '{}'",
                                      AccountID(member))));
    }
    // EXPECT failures don't end the test by themselves; stopping here keeps the first broken
    // operation from being buried under its consequences.
    if (::testing::Test::HasFailure()) break;
  }
  // The traffic reached every path, both ways.
  for (const char* kind : {"buy-in ok", "buy-in refused", "rebuy ok", "rebuy refused", "top-up ok", "refund ok",
                           "refund refused", "refund elsewhere refused", "cash-out ok", "cash-out refused",
                           "cash-out repeat ok", "cash-out reused refused", "settlement ok", "settlement refused",
                           "settlement with a level departed seat ok", "settlement repeat ok", "recovery ok"}) {
    EXPECT_GT(outcomes[kind], 0) << kind;
  }
  // The test's own cash-out references end in RandomReference(), so these rows are payouts the
  // store wrote itself.
  EXPECT_GT(raw.Int("SELECT count(*) FROM usdc_ledger WHERE kind = 'cash_cashout' AND ref LIKE '%/departed'"), 0);
  EXPECT_EQ(raw.Query("PRAGMA integrity_check"), "ok\n");
}

// A child settles hands and cashes out in a loop and reports every commit on
// a pipe; it is killed with SIGKILL at a random moment. The reopened file
// holds every reported commit, keeps the invariants, and its recovery returns
// every position and stores every pending history.
TEST(USDCLedgerCrash, KilledMidSettlementLosesNothing) {
  MemoryTemp memory;
  TempDir dir;
  const std::string path = dir.File("club.db");
  constexpr int kMembers = 6;
  {
    // Opened just to create the database. The block closes both connections before the first
    // fork(), since SQLite connections must not be carried into a child process; those of later
    // rounds end with the loop body.
    ASSERT_TRUE(Store::Open(path));
    RawDB raw(path);
    testing::AddAccounts(raw, kMembers);
    for (int i = 0; i < kMembers; ++i) testing::Deposit(raw, AccountID(i), 1000000LL * kUnitsPerCent, "137:seed");
  }
  std::mt19937_64 rng(4242);
  // Kept across rounds, so each round also checks again what earlier children reported.
  std::set<std::string> reported;
  // A fixed size lets the reader split the stream without delimiters, and it is below the 512
  // bytes POSIX guarantees for an atomic pipe write, so records go in whole.
  constexpr size_t kRecord = 96;
  for (int round = 0; round < 4; ++round) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    const uint64_t seed = rng();
    pid_t child = fork();
    ASSERT_GE(child, 0);
    // The child never leaves this block: it loops until killed, or ends with _exit, which skips
    // the parent's test teardown. The distinct codes tell which step failed.
    if (child == 0) {
      close(fds[0]);
      auto s = Store::Open(path);
      if (!s) _exit(3);
      Store& store = **s;
      std::mt19937_64 r(seed);
      const LedgerTable tag{"Crash", "$1/$2"};
      std::map<int, PositionRow> seats;  // the child's own view of its positions
      auto report = [&](const std::string& what) {
        char buf[kRecord] = {};
        std::snprintf(buf, sizeof buf, "%s", what.c_str());
        if (write(fds[1], buf, sizeof buf) != static_cast<ssize_t>(sizeof buf)) _exit(6);
      };
      for (int n = 0;; ++n) {
        for (int m = 0; m < kMembers; ++m) {
          if (seats.count(m)) continue;
          // Round and n keep the reference new even though the same database serves all four
          // rounds.
          const std::string ref = fmt::format("c/{}/{}-{}", AccountID(m), round, n);
          if (!store.FundCashUSDC("c", AccountID(m), 1000, ref, true, tag)) _exit(4);
          seats[m] = {"c", AccountID(m), 1000, false};
          // Reported only after the call has returned, so a report implies a commit. A kill
          // between the two leaves a commit without a report, which the parent's checks allow.
          report("B:" + AccountID(m) + ":" + ref);
        }
        std::vector<PositionRow> seated;
        for (const auto& [m, p] : seats) seated.push_back(p);
        auto handSeats = HandSeats(r, seated);
        const std::string id = fmt::format("r{}h{}", round, n);
        history::Record rec = testing::CheckpointRecord(id, "c", handSeats);
        if (!store.SettleCashUSDC(&rec, std::string("[]"))) _exit(5);
        report("H:" + id);
        for (const auto& s : handSeats) {
          auto& p = seats[s.member];
          p.cents += s.net;
          // Settling pays out a departed seat and closes its position, so the model drops it and
          // the member buys in again on the next pass.
          if (p.departed) seats.erase(s.member);
        }
        // Now and then a player leaves: whole or, mid-hand, partly.
        const int m = static_cast<int>(r() % kMembers);
        auto it = seats.find(m);
        if (it != seats.end() && !it->second.departed && r() % 2 == 0) {
          const int64_t cents = r() % 2 == 0 ? it->second.cents : static_cast<int64_t>(r() % (it->second.cents + 1));
          const std::string ref = fmt::format("c/{}/{}", AccountID(m), RandomReference());
          if (!store.CashOutUSDC("c", AccountID(m), cents, ref, tag)) _exit(7);
          report("C:" + AccountID(m) + ":" + ref);
          // Compares amounts rather than the coin toss, because the partial draw can also come out
          // as the full stack.
          if (cents == it->second.cents) {
            seats.erase(it);
          } else {
            it->second.cents -= cents;
            it->second.departed = true;
          }
        }
      }
    }
    // With the parent's write end open, the read loop after the kill would never see the end of
    // the pipe.
    close(fds[1]);
    const int stopAfter = std::uniform_int_distribution<int>(5, 60)(rng);
    char buf[kRecord];
    for (int i = 0; i < stopAfter; ++i) {
      ASSERT_TRUE(base::testing::ReadFromChild(child, fds[0], buf, sizeof buf, "a cash movement's report"));
      reported.insert(buf);
    }
    kill(child, SIGKILL);
    int status = 0;
    waitpid(child, &status, 0);
    // A child stopped by a refused operation exits with a code instead of dying from the signal,
    // and the round would prove nothing.
    ASSERT_TRUE(WIFSIGNALED(status)) << "the child ended by itself: " << WEXITSTATUS(status);
    while (read(fds[0], buf, sizeof buf) == static_cast<ssize_t>(sizeof buf)) reported.insert(buf);
    close(fds[0]);

    auto reopened = Store::Open(path);
    ASSERT_TRUE(reopened) << reopened.error();
    RawDB raw(path);
    EXPECT_EQ(raw.Query("PRAGMA integrity_check"), "ok\n");
    EXPECT_EQ(raw.Query("PRAGMA foreign_key_check"), "");
    testing::ExpectLedgerInvariants(raw, fmt::format("round {} after the kill", round));
    for (const auto& what : reported) {
      // Skips the kind letter and its colon: "H:r2h7" leaves the hand id r2h7, while B and C leave
      // account and reference, split at the next colon.
      const std::string body = what.substr(2);
      if (what[0] == 'H') {
        EXPECT_EQ(raw.Int("SELECT count(*) FROM cash_usdc_hands WHERE hand_id = '" + body + "'"), 1) << what;
      } else {
        const std::string account = body.substr(0, body.find(':'));
        const std::string ref = body.substr(body.find(':') + 1);
        EXPECT_EQ(raw.Int(fmt::format("SELECT count(*) FROM usdc_ledger WHERE account_id = '{}' AND kind = '{}' "
                                      "AND ref = '{}'",
                                      account, what[0] == 'B' ? "cash_buyin" : "cash_cashout", ref)),
                  1)
            << what;
      }
    }
    // Counted before the recovery, which empties the first two; the checks below compare its
    // effects with these numbers.
    const int64_t open = raw.Int("SELECT count(*) FROM cash_usdc_positions");
    const int64_t pending = raw.Int("SELECT count(*) FROM cash_usdc_hands WHERE record <> ''");
    const int64_t histories = raw.Int("SELECT count(*) FROM hand_history_records");
    ASSERT_TRUE((*reopened)->RecoverCashUSDC());
    // The newest recovery row supplies the reference its run shares, so rows of earlier rounds'
    // recoveries are not counted: one row is expected per position that was open.
    EXPECT_EQ(raw.Int("SELECT count(*) FROM usdc_ledger WHERE kind = 'cash_recovery' AND ref IN "
                      "(SELECT ref FROM usdc_ledger WHERE kind = 'cash_recovery' ORDER BY id DESC LIMIT 1)"),
              open);
    EXPECT_EQ(raw.Int("SELECT count(*) FROM hand_history_records"), histories + pending);
    EXPECT_EQ(raw.Query("SELECT count(*) FROM cash_usdc_positions"), "0\n");
    EXPECT_EQ(raw.Query("SELECT count(*) FROM cash_usdc_hands WHERE record <> ''"), "0\n");
    EXPECT_EQ(raw.Query("SELECT count(*) FROM (SELECT sum(committed_delta) c FROM usdc_ledger GROUP BY account_id) "
                        "WHERE c <> 0"),
              "0\n");
    testing::ExpectLedgerInvariants(raw, fmt::format("round {} after recovery", round));
    // Every settled hand with a hand row has its history.
    EXPECT_EQ(raw.Query("SELECT count(*) FROM hands h WHERE NOT EXISTS "
                        "(SELECT 1 FROM hand_history_records r WHERE r.hand_id = h.id)"),
              "0\n");
  }
  // Four rounds read at least 5 reports each, and references and hand ids differ between rounds,
  // so the set holds 20 or more.
  EXPECT_GE(reported.size(), 20u);
}

}  // namespace
}  // namespace cardora::store
