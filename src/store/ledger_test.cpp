/*
 * Tests the store's play-chip side on real database files: postings and their listing, daily
 * grants, buy-in preferences and automatic top-ups. The fixture gives each test a new file with
 * three accounts and a clock set by hand. Actions go through the Store, while a second, raw
 * connection prepares states the Store would not write and counts what it left behind. The crash
 * test stands apart: it forks a process that posts until it is killed, then examines the reopened
 * file.
 */
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <memory>
#include <random>
#include <set>

#include <gtest/gtest.h>

#include "account/errors.h"
#include "base/test_waits.h"
#include "store/store.h"
#include "store/test_util.h"

namespace cardora::store {
namespace {

using base::Time;
using testing::RawDB;
using testing::SqliteCli;
using testing::TempDir;

// Inserts accounts behind the store's back, so the accounts table must exist: callers open the
// store first. Letters follow the index, so `n` may be 26 at most; 1 gives "acc_b" with the name
// "Bnn".
void AddAccounts(const std::string& file, int n) {
  RawDB raw(file);
  for (int i = 0; i < n; ++i) {
    const std::string id = "acc_" + std::string(1, static_cast<char>('a' + i));
    const std::string name = std::string(1, static_cast<char>('A' + i)) + "nn";
    raw.Exec("INSERT INTO accounts(id, name, email, salt, hash, iterations, created_at) VALUES ('" + id + "', '" +
             name + "', '" + id + "@example.com', '', '', 210000, '2026-01-01T00:00:00Z')");
  }
}

class LedgerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    file_ = dir_.File("club.db");
    auto opened = Store::Open(file_, clock_);
    ASSERT_TRUE(opened.has_value()) << opened.error();
    store_ = std::move(*opened);
    AddAccounts(file_, 3);  // acc_a "Ann", acc_b "Bnn", acc_c "Cnn"
  }
  // One reading connection for the whole test: a fresh one per count would
  // parse the schema again every time (most of the property test's run time
  // under AddressSanitizer).
  int64_t Rows(const std::string& table) {
    if (!rows_) rows_ = std::make_unique<RawDB>(file_);
    // The name is pasted into the SQL, so pass only literal table names.
    return rows_->Int("SELECT count(*) FROM " + table);
  }

  // Members are destroyed in reverse order, so the directory goes last, after both connections to
  // the file in it are closed.
  TempDir dir_;
  std::string file_;
  // The 750 ms are there to be dropped: ledger times are expected in whole seconds.
  base::ManualClock clock_{Time::Date(2026, 3, 1, 12, 0, 0, 750'000'000)};
  std::unique_ptr<Store> store_;
  std::unique_ptr<RawDB> rows_;  // closed before the store (declared after it)
};

// The cases build on each other: each starts from the balance and the rows the one before it left,
// so adding or moving one changes the figures after it.
TEST_F(LedgerTest, AdjustCases) {
  ASSERT_EQ(store_->Adjust("acc_a", 100, ledger::kOpening, "opening").value(), 100);
  const LedgerTable maple{"Maple", "1/2"};
  struct Case {
    std::string name;
    int64_t amount;
    std::string kind, ref;
    std::vector<LedgerTable> tags;
    int64_t balance;          // when it succeeds
    std::string error;        // when it fails
    // Totals for the whole table, counting the opening row, not what the case added.
    int64_t rows, tagRows;    // afterwards
  };
  const std::string dup = "store: that ledger entry already exists: ";
  // The balance runs 100, 0, 100, 90, 80. A key is the account, kind and ref together: the same
  // ref under "refund" is accepted, while a repeat under "buyin" is refused even with another
  // amount. A first tag without a name writes no tag row, and the second tag does not take its
  // place, so tagRows stays at 2.
  const Case cases[] = {
      {"zero writes nothing", 0, "buyin", "z", {maple}, 100, "", 1, 0},
      {"debit leaving -1", -101, "buyin", "t/acc_a/1", {maple}, 0, "account: not enough chips", 1, 0},
      {"debit to 0", -100, "buyin", "t/acc_a/2", {maple}, 0, "", 2, 1},
      {"same key, same amount", -100, "buyin", "t/acc_a/2", {maple}, 0, dup + "buyin/t/acc_a/2", 2, 1},
      {"same key, other amount", 50, "buyin", "t/acc_a/2", {}, 0, dup + "buyin/t/acc_a/2", 2, 1},
      {"same ref, other kind", 100, "refund", "t/acc_a/2", {maple}, 100, "", 3, 2},
      {"tag without a name", -10, "buyin", "t/acc_a/3", {LedgerTable{"", "1/2"}, maple}, 90, "", 4, 2},
      {"only the first tag", -10, "buyin", "t/acc_a/4", {LedgerTable{"Oak", "5/10"}, maple}, 80, "", 5, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = store_->Adjust("acc_a", c.amount, c.kind, c.ref, c.tags);
    if (c.error.empty()) {
      ASSERT_TRUE(got.has_value()) << got.error();
      EXPECT_EQ(*got, c.balance);
    } else {
      ASSERT_FALSE(got.has_value());
      EXPECT_EQ(got.error().message(), c.error);
      // The message's prefix tells which of the two errors to expect; callers match on the error's
      // identity, not on its text.
      EXPECT_TRUE(base::Is(got.error(), c.error.starts_with("store:") ? kLedgerEntryExists : account::kInsufficientChips));
    }
    EXPECT_EQ(Rows("ledger"), c.rows);
    EXPECT_EQ(Rows("ledger_tables"), c.tagRows);
  }
  EXPECT_EQ(store_->Balance("acc_a").value(), 80);
  // An unknown account has a balance of 0 rather than an error.
  EXPECT_EQ(store_->Balance("nobody").value(), 0);
  // Whole seconds in UTC; the tags as given.
  EXPECT_EQ(RawDB(file_).Query("SELECT l.created_at, t.table_name, t.stakes FROM ledger l JOIN ledger_tables t "
                               "ON t.ledger_id = l.id WHERE l.ref = 't/acc_a/4'"),
            "2026-03-01T12:00:00Z|Oak|5/10\n");
}

TEST_F(LedgerTest, ListingWithTagsAndTransferCounterparties) {
  RawDB raw(file_);
  // The refs posted below join the first two columns with a slash. Both sides of a transfer carry
  // the same ref and differ in account and kind. The second transfer differs from the first in its
  // currency, which is what must keep its counterparty out of the listing.
  raw.Exec(
      "INSERT INTO chip_transfers VALUES ('acc_a', 'req1', 'acc_b', 'play', 30, '2026-03-01T12:00:00Z'),"
      "('acc_a', 'req2', 'acc_b', 'usdc', 30, '2026-03-01T12:00:00Z')");
  ASSERT_TRUE(store_->Adjust("acc_a", 100, ledger::kOpening, "opening"));
  ASSERT_TRUE(store_->Adjust("acc_b", 100, ledger::kOpening, "opening"));
  ASSERT_TRUE(store_->Adjust("acc_a", -30, ledger::kTransferOut, "acc_a/req1"));
  ASSERT_TRUE(store_->Adjust("acc_b", 30, ledger::kTransferIn, "acc_a/req1"));
  ASSERT_TRUE(store_->Adjust("acc_a", -5, ledger::kTransferOut, "acc_a/req2"));  // not play: no counterparty
  ASSERT_TRUE(store_->Adjust("acc_a", -20, ledger::kBuyIn, "t1/acc_a/9", LedgerTable{"Maple", "1/2"}));
  // A time that cannot be parsed must not fail the listing: the entry comes back with a zero Time.
  raw.Exec("UPDATE ledger SET created_at = 'yesterday' WHERE ref = 't1/acc_a/9'");

  auto a = store_->Ledger("acc_a");
  ASSERT_TRUE(a.has_value()) << a.error();
  ASSERT_EQ(a->size(), 4u);
  EXPECT_EQ((*a)[0].Kind, "opening");
  EXPECT_EQ((*a)[0].CreatedAt, Time::Date(2026, 3, 1, 12, 0, 0));
  // Each side sees the other's name: "Bnn" here, and "Ann" in the listing of acc_b.
  EXPECT_EQ((*a)[1].Counterparty, "Bnn");
  EXPECT_EQ((*a)[1].Amount, -30);
  EXPECT_EQ((*a)[2].Counterparty, "");
  EXPECT_EQ((*a)[3].Table, (LedgerTable{"Maple", "1/2"}));
  EXPECT_EQ((*a)[3].CreatedAt, Time());
  EXPECT_LT((*a)[0].ID, (*a)[1].ID);
  auto b = store_->Ledger("acc_b");
  ASSERT_TRUE(b.has_value());
  ASSERT_EQ(b->size(), 2u);
  EXPECT_EQ((*b)[1].Counterparty, "Ann");
  EXPECT_TRUE(store_->Ledger("nobody").value().empty());

  // The newest rows are the same rows, newest first, at most `limit`.
  for (int64_t limit : {1, 3, 4, 10}) {
    auto newest = store_->NewestLedger("acc_a", limit);
    ASSERT_TRUE(newest.has_value()) << newest.error();
    // Capped at 4 because stepping 10 back from rbegin() would run past the end of the vector.
    std::vector<LedgerEntry> expected(a->rbegin(), a->rbegin() + std::min<int64_t>(limit, 4));
    EXPECT_EQ(*newest, expected) << limit;
  }
  EXPECT_TRUE(store_->NewestLedger("nobody", 50).value().empty());
}

// Random postings against a model: repeats and overdrafts happen often.
TEST_F(LedgerTest, PropertyBalancesFollowTheModel) {
  struct Row {
    std::string account, kind, ref;
    int64_t amount;
  };
  const std::vector<std::string> accounts = {"acc_a", "acc_b", "acc_c"};
  const std::vector<std::string> kinds = {"buyin", "cashout", "refund"};
  std::mt19937_64 rng(24);
  // Accepted postings in order. Together with `sums` and `keys` this is the model, and it changes
  // only when a posting should have succeeded.
  std::vector<Row> model;
  std::map<std::string, int64_t> sums;
  // Only an accepted posting uses up its key, so one refused for lack of chips may succeed later
  // under the same key.
  std::set<std::tuple<std::string, std::string, std::string>> keys;
  int refused = 0;
  for (int i = 0; i < 2000; ++i) {
    // There are 3 * 3 * 40 = 360 keys for 2000 tries, so repeats are frequent; amounts run from
    // -100 to 100.
    Row r{accounts[rng() % 3], kinds[rng() % 3], "r" + std::to_string(rng() % 40),
          static_cast<int64_t>(rng() % 201) - 100};
    const int64_t before = Rows("ledger");
    auto got = store_->Adjust(r.account, r.amount, r.kind, r.ref);
    bool fresh = !keys.contains({r.account, r.kind, r.ref});
    // The order of these branches is the order of precedence expected of Adjust: an amount of 0
    // succeeds even under a used key, and a repeat that would also overdraw is reported as a
    // repeat.
    if (r.amount == 0) {
      ASSERT_TRUE(got.has_value());
    } else if (!fresh) {
      ASSERT_FALSE(got.has_value());
      EXPECT_TRUE(base::Is(got.error(), kLedgerEntryExists));
    } else if (sums[r.account] + r.amount < 0) {
      ASSERT_FALSE(got.has_value());
      EXPECT_TRUE(base::Is(got.error(), account::kInsufficientChips));
    } else {
      ASSERT_TRUE(got.has_value()) << got.error();
      sums[r.account] += r.amount;
      keys.insert({r.account, r.kind, r.ref});
      model.push_back(r);
    }
    if (!got) {
      ++refused;
      // A refusal must leave no row behind.
      ASSERT_EQ(Rows("ledger"), before);
    }
    // The other accounts are read as well, to catch a posting that touches the wrong one.
    for (const std::string& acc : accounts) {
      auto balance = store_->Balance(acc);
      ASSERT_TRUE(balance.has_value());
      ASSERT_EQ(*balance, sums[acc]);
      ASSERT_GE(*balance, 0);
    }
  }
  // Guards the test itself: with few refusals or few accepted rows the loop would prove little. At
  // most 360 rows can be accepted, one per key.
  EXPECT_GT(refused, 200);
  EXPECT_GT(model.size(), 200u);
  for (const std::string& acc : accounts) {
    auto listed = store_->Ledger(acc);
    ASSERT_TRUE(listed.has_value());
    std::vector<Row> want;
    // Filtering keeps the order of posting, which is the order the listing has to have.
    for (const Row& r : model) {
      if (r.account == acc) want.push_back(r);
    }
    ASSERT_EQ(listed->size(), want.size());
    for (size_t i = 0; i < want.size(); ++i) {
      EXPECT_EQ((*listed)[i].Amount, want[i].amount);
      EXPECT_EQ((*listed)[i].Kind, want[i].kind);
      EXPECT_EQ((*listed)[i].Ref, want[i].ref);
    }
  }
  rows_.reset();  // the store's connection is the last one, as in production
  store_.reset();
  // Sums the rows with the command-line tool once the store is closed, so the result rests on the
  // file alone.
  auto cli = SqliteCli(file_, "SELECT account_id, SUM(amount) FROM ledger GROUP BY account_id ORDER BY account_id");
  ASSERT_EQ(cli.status, 0) << cli.out;
  std::string want;
  for (const std::string& acc : accounts) {
    // GROUP BY gives no line for an account without rows. `sums` cannot tell, since reading it
    // with [] adds a 0 entry; `keys` can.
    if (keys.end() != std::find_if(keys.begin(), keys.end(), [&](const auto& k) { return std::get<0>(k) == acc; })) {
      want += acc + "|" + std::to_string(sums[acc]) + "\n";
    }
  }
  EXPECT_EQ(cli.out, want);
}

// A child posts in a loop and reports each committed posting on a pipe; it is
// killed with SIGKILL at a random moment. The reopened file holds every
// reported posting, no more than one unreported one per round, balances that
// are the sums of their rows and never negative, and no tag without its row.
TEST(LedgerCrash, KilledMidPostingLosesAndCreatesNothing) {
  TempDir dir;
  const std::string path = dir.File("club.db");
  // The Store returned here is a temporary: it creates the schema and is gone by the end of the
  // statement, so no connection is open at the first fork.
  ASSERT_TRUE(Store::Open(path));
  AddAccounts(path, 2);
  std::mt19937 rng(7);
  // Kept across rounds, so a posting reported in the first round must still be there after the
  // third kill.
  std::set<std::string> reported;
  // Rounds finished so far, each of which may have left one committed posting unreported.
  int64_t attempted = 0;
  for (int round = 0; round < 3; ++round) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    // Drawn before the fork, so the parent's generator moves on by one step and the child gets a
    // sequence of its own.
    const unsigned seed = rng();
    pid_t child = fork();
    ASSERT_GE(child, 0);
    // The child never leaves this block: it loops until it is killed or calls _exit, which skips
    // the destructors and exit handlers of the test process it was copied from.
    if (child == 0) {
      close(fds[0]);
      auto s = Store::Open(path);
      if (!s) _exit(3);
      std::mt19937 r(seed);
      for (int i = 0;; ++i) {
        const std::string acc = r() % 2 ? "acc_a" : "acc_b";
        // The round number keeps refs unique over the whole test; a repeated key would end the
        // child with code 4.
        const std::string ref = std::to_string(round) + "/" + std::to_string(i);
        const int64_t amount = static_cast<int64_t>(r() % 100) - 40;
        // A posting of 0 writes no row but succeeds, so it would be reported as a row that does
        // not exist; 1 is posted instead. Other amounts run from -40 to 59, so balances tend to
        // grow while some debits are still refused.
        auto got = (*s)->Adjust(acc, amount == 0 ? 1 : amount, "buyin", ref, LedgerTable{"Maple", "1/2"});
        if (!got && !base::Is(got.error(), account::kInsufficientChips)) _exit(4);
        // Fixed-size records let the parent split the stream without a separator. The zero fill
        // ends the ref, which follows a '+' for a committed posting or a '-' for a refused one.
        char buf[32] = {};
        std::snprintf(buf, sizeof buf, "%c%s", got ? '+' : '-', ref.c_str());
        // Reported only after Adjust has returned: a kill between the two leaves a row without a
        // report, never a report without its row.
        if (write(fds[1], buf, sizeof buf) != sizeof buf) _exit(5);
      }
    }
    // With the parent's copy of the write end open, the draining loop below would never see the
    // end of the pipe.
    close(fds[1]);
    const int stopAfter = std::uniform_int_distribution<int>(5, 60)(rng);
    char buf[32];
    for (int i = 0; i < stopAfter; ++i) {
      ASSERT_TRUE(base::testing::ReadFromChild(child, fds[0], buf, sizeof buf, "a posting's report"));
      if (buf[0] == '+') reported.insert(buf + 1);
    }
    kill(child, SIGKILL);
    // Waits until the child is gone, so that it neither writes to the file during the checks nor
    // adds to the pipe during the drain.
    waitpid(child, nullptr, 0);
    // Reports sent before the kill but not yet read. Left out, they would count as unreported rows
    // and could break the bound of one per round.
    while (read(fds[0], buf, sizeof buf) == (ssize_t)sizeof buf) {
      if (buf[0] == '+') reported.insert(buf + 1);
    }
    close(fds[0]);
    attempted += 1;

    // Both connections end with the round, before the next fork: an SQLite connection must not be
    // carried into a child process.
    auto reopened = Store::Open(path);
    ASSERT_TRUE(reopened.has_value());
    RawDB raw(path);
    EXPECT_EQ(raw.Query("PRAGMA integrity_check"), "ok\n");
    for (const std::string& ref : reported) {
      EXPECT_EQ(raw.Int("SELECT count(*) FROM ledger WHERE ref = '" + ref + "'"), 1) << ref;
    }
    // At most the one posting in flight at the kill is present unreported.
    EXPECT_LE(raw.Int("SELECT count(*) FROM ledger WHERE kind = 'buyin'"),
              static_cast<int64_t>(reported.size()) + attempted);
    // A row and its tag must be committed together. The tags are checked here, the rows below; the
    // latter works because each posting names a table.
    EXPECT_EQ(raw.Query("SELECT count(*) FROM ledger_tables t WHERE NOT EXISTS "
                        "(SELECT 1 FROM ledger l WHERE l.id = t.ledger_id)"),
              "0\n");
    EXPECT_EQ(raw.Query("SELECT count(*) FROM ledger l WHERE NOT EXISTS "
                        "(SELECT 1 FROM ledger_tables t WHERE t.ledger_id = l.id)"),
              "0\n");
    for (const char* acc : {"acc_a", "acc_b"}) {
      const int64_t sum = raw.Int(std::string("SELECT COALESCE(SUM(amount), 0) FROM ledger WHERE account_id = '") +
                                  acc + "'");
      EXPECT_GE(sum, 0);
      EXPECT_EQ((*reopened)->Balance(acc).value(), sum);
    }
  }
  EXPECT_GE(reported.size(), 5u);
}

TEST_F(LedgerTest, DailyGrantTimeline) {
  EXPECT_EQ(store_->NextPlayChipGrant("acc_a").value(), Time());
  const Time claim = Time::Date(2026, 3, 1, 10, 0, 0);
  const Time next = Time::Date(2026, 3, 2, 10, 0, 0);
  // The time passed in counts, not the store's clock: the row is dated 10:00 while the clock
  // stands at 12:00. Its ref is the same time in milliseconds.
  auto first = store_->RequestPlayChips("acc_a", 500, claim);
  ASSERT_FALSE(first.Error) << *first.Error;
  EXPECT_EQ(first.Balance, 500);
  EXPECT_EQ(first.Next, next);
  EXPECT_EQ(store_->NextPlayChipGrant("acc_a").value(), next);
  EXPECT_EQ(RawDB(file_).Query("SELECT kind, ref, amount, created_at FROM ledger"),
            "daily_grant|" + std::to_string(claim.UnixMilli()) + "|500|2026-03-01T10:00:00Z\n");

  // One millisecond short of 24 hours. A refusal reports a balance of 0, though the account holds
  // 500, and still says when the next grant is due.
  auto early = store_->RequestPlayChips("acc_a", 500, Time::Date(2026, 3, 2, 9, 59, 59, 999'000'000));
  ASSERT_TRUE(early.Error);
  EXPECT_TRUE(base::Is(*early.Error, kPlayChipsTooSoon));
  EXPECT_EQ(early.Error->message(), "play chips can be requested once every 24 hours");
  EXPECT_EQ(early.Balance, 0);
  EXPECT_EQ(early.Next, next);

  // Exactly 24 hours later is allowed, and that grant starts a new wait, so a second request at
  // the same instant is refused.
  auto onTime = store_->RequestPlayChips("acc_a", 500, next);
  ASSERT_FALSE(onTime.Error) << *onTime.Error;
  EXPECT_EQ(onTime.Balance, 1000);
  auto sameInstant = store_->RequestPlayChips("acc_a", 500, next);
  ASSERT_TRUE(sameInstant.Error);
  EXPECT_TRUE(base::Is(*sameInstant.Error, kPlayChipsTooSoon));
  EXPECT_EQ(Rows("ledger"), 2);
  EXPECT_EQ(store_->Balance("acc_a").value(), 1000);

  auto none = store_->RequestPlayChips("acc_b", 0, next);
  ASSERT_TRUE(none.Error);
  EXPECT_EQ(none.Error->message(), "play-chip grants are unavailable");
  // The one row is acc_a's, kept through two grants; the refused request for acc_b added none.
  EXPECT_EQ(Rows("play_chip_grants"), 1);
}

TEST(BuyInPreferences, ValidateAndJson) {
  // The fields are the default buy-in, the top-up switch, the threshold and the target. Each
  // amount must be from 1 to 10000 and the target above the threshold, even with the switch off:
  // 100 over 100 fails, 10000 over 9999 passes.
  const std::pair<BuyInPreferences, bool> cases[] = {
      {{100, false, 100, 100}, false}, {{1, true, 1, 2}, true},      {{100, false, 80, 100}, true},
      {{0, false, 80, 100}, false},    {{10001, false, 80, 100}, false}, {{10000, false, 9999, 10000}, true},
      {{100, false, 0, 100}, false},   {{100, false, 80, 10001}, false}, {{100, true, 90, 80}, false},
  };
  for (const auto& [prefs, ok] : cases) {
    auto valid = prefs.Validate();
    EXPECT_EQ(valid.has_value(), ok) << ToJson(prefs).dump();
    if (!valid) {
      EXPECT_EQ(valid.error().message(), "choose 1\u201310000 BB, with the top-up target above its threshold");
    }
  }
  EXPECT_EQ(ToJson(BuyInPreferences{}).dump(), R"({"defaultBB":100,"autoTopUp":false,"belowBB":80,"targetBB":100})");
  // Absent fields take their defaults, here 100 for defaultBB and 80 for belowBB.
  auto read = BuyInPreferencesFromJson(nlohmann::json::parse(R"({"autoTopUp":true,"targetBB":150})"));
  ASSERT_TRUE(read.has_value());
  EXPECT_EQ(*read, (BuyInPreferences{100, true, 80, 150}));
  // A fraction, a number beyond int64, a number in place of a boolean, and a value that is not an
  // object.
  for (const char* bad : {R"({"targetBB":1.5})", R"({"targetBB":1e19})", R"({"autoTopUp":1})", "[]"}) {
    EXPECT_FALSE(BuyInPreferencesFromJson(nlohmann::json::parse(bad)).has_value()) << bad;
  }
}

TEST_F(LedgerTest, BuyInPreferencesStored) {
  // An account that never saved preferences reads as the defaults.
  EXPECT_EQ(store_->BuyInPreferences("acc_a").value(), BuyInPreferences{});
  auto bad = store_->SetBuyInPreferences("acc_a", {100, false, 100, 100});
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(Rows("account_buyin_preferences"), 0);
  ASSERT_TRUE(store_->SetBuyInPreferences("acc_a", {50, true, 40, 90}));
  // Saving again replaces the row, so the count stays at 1.
  ASSERT_TRUE(store_->SetBuyInPreferences("acc_a", {60, true, 30, 80}));
  EXPECT_EQ(store_->BuyInPreferences("acc_a").value(), (BuyInPreferences{60, true, 30, 80}));
  EXPECT_EQ(Rows("account_buyin_preferences"), 1);
}

TEST_F(LedgerTest, FundAutoTopUpCases) {
  struct Case {
    std::string name;
    // Inserted without the store's validation, so that an invalid row can be tested; nullopt
    // leaves the account without one.
    std::optional<BuyInPreferences> prefs;  // written directly
    int64_t balance;
    std::string player;
    int64_t stack, bigBlind, minBuyIn, maxBuyIn;
    // The stack after the top-up, or 0 when none is made.
    int64_t want;
    std::string error;
  };
  const BuyInPreferences on{100, true, 80, 100};
  // With a big blind of 2 the threshold is 80 * 2 = 160 and the target 100 * 2 = 200, so a stack
  // of 150 costs 50: a balance of 49 is too little, 50 is enough. A stack of exactly 160 is left
  // alone, and a maximum of 0 means no maximum. The two huge big blinds lie on either side of
  // INT64_MAX / 10000, the highest number of big blinds a preference may hold.
  const Case cases[] = {
      {"to the target", on, 1000, "Ann", 150, 2, 80, 400, 200, ""},
      {"clamped to the maximum", on, 1000, "ann", 150, 2, 80, 180, 180, ""},
      {"no upper clamp", on, 1000, "ANN", 150, 2, 80, 0, 200, ""},
      {"raised to the minimum", on, 1000, "Ann", 10, 2, 300, 0, 300, ""},
      {"minimum above the maximum", on, 1000, "Ann", 10, 2, 300, 250, 0, ""},
      {"stack at the threshold", on, 1000, "Ann", 160, 2, 80, 400, 0, ""},
      {"cannot afford", on, 49, "Ann", 150, 2, 80, 400, 0, ""},
      {"just affords", on, 50, "Ann", 150, 2, 80, 400, 200, ""},
      {"preferences off", BuyInPreferences{100, false, 80, 100}, 1000, "Ann", 150, 2, 80, 400, 0, ""},
      {"no preferences", std::nullopt, 1000, "Ann", 150, 2, 80, 400, 0, ""},
      {"big blind 0", on, 1000, "Ann", 150, 0, 80, 400, 0, ""},
      {"big blind too large", on, 1000, "Ann", 150, 922337203685478, 80, 0, 0,
       "table stakes too large for automatic buy-ins"},
      {"largest big blind", on, 1000, "Ann", 922337203685477LL * 80, 922337203685477, 80, 0, 0, ""},
      {"invalid saved preferences", BuyInPreferences{100, true, 100, 100}, 1000, "Ann", 150, 2, 80, 400, 0,
       "choose 1\u201310000 BB, with the top-up target above its threshold"},
      {"no such account", on, 1000, "Nobody", 150, 2, 80, 400, 0, "sql: no rows in result set"},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RawDB raw(file_);
    // Each case starts from an empty ledger; tag rows go first because they refer to ledger rows.
    raw.Exec("DELETE FROM ledger_tables; DELETE FROM ledger; DELETE FROM account_buyin_preferences");
    if (c.prefs) {
      raw.Exec("INSERT INTO account_buyin_preferences VALUES ('acc_a', " + std::to_string(c.prefs->DefaultBB) + ", " +
               (c.prefs->AutoTopUp ? "1" : "0") + ", " + std::to_string(c.prefs->BelowBB) + ", " +
               std::to_string(c.prefs->TargetBB) + ")");
    }
    raw.Exec("INSERT INTO ledger(account_id, amount, kind, ref, created_at) VALUES ('acc_a', " +
             std::to_string(c.balance) + ", 'opening', 'opening', 'x')");
    auto got = store_->FundAutoTopUp(c.player, "t" + std::to_string(++n), c.stack, c.bigBlind, c.minBuyIn,
                                     c.maxBuyIn, LedgerTable{"Maple", "1/2"});
    if (c.error.empty()) {
      ASSERT_TRUE(got.has_value()) << got.error();
      EXPECT_EQ(*got, c.want);
    } else {
      ASSERT_FALSE(got.has_value());
      EXPECT_EQ(got.error().message(), c.error);
    }
    // What the top-up adds to the balance, a debit: 150 - 200 = -50.
    const int64_t posted = c.want == 0 ? 0 : c.stack - c.want;
    EXPECT_EQ(store_->Balance("acc_a").value(), c.balance + posted);
    // The opening row alone, or that and the buy-in.
    EXPECT_EQ(raw.Int("SELECT count(*) FROM ledger"), c.want == 0 ? 1 : 2);
    EXPECT_EQ(raw.Int("SELECT count(*) FROM ledger_tables"), c.want == 0 ? 0 : 1);
    if (c.want != 0) {
      auto row = raw.Query("SELECT kind, ref, created_at FROM ledger WHERE kind = 'buyin'");
      EXPECT_TRUE(row.starts_with("buyin|t" + std::to_string(n) + "/acc_a/auto/")) << row;
      // The ref ends in 26 characters that differ from run to run, so only their number is
      // checked. The sample text holds a one-digit table number; the last term adds the further
      // digits from the tenth case on.
      EXPECT_EQ(row.size(), std::string("buyin|t1/acc_a/auto/|2026-03-01T12:00:00Z\n").size() + 26 +
                                std::to_string(n).size() - 1)
          << row;
    }
  }
  auto none = store_->FundAutoTopUp("Nobody", "t", 150, 2, 80, 400, {});
  ASSERT_FALSE(none.has_value());
  // Callers can recognise an unknown player by the error itself, not only by its text.
  EXPECT_TRUE(base::Is(none.error(), kNoRows));
}

}  // namespace
}  // namespace cardora::store
