/*
 * Tests how a Store creates accounts, reads them back, signs members in and changes their
 * passwords. Each test opens a Store on a database file in its own temporary directory, with a
 * manual clock set to noon on 2026-03-01. The tests act through the Store and then check the
 * answers it gives, the rows that raw SQL finds in the same file, or both. Refusals are judged by
 * the error and, for sign-ups, by row counts that must stay as they were.
 */
#include <gtest/gtest.h>

#include <thread>

#include "account/account.h"
#include "store/store.h"
#include "store/test_util.h"

namespace cardora::store {
namespace {

using account::Account;
using base::Time;
using testing::RawDB;
using testing::TempDir;

class AccountsTest : public ::testing::Test {
 protected:
  // A fatal assertion here makes gtest skip the test body, so the tests can use store_ without
  // checking it again.
  void SetUp() override {
    file_ = dir_.File("club.db");
    auto opened = Store::Open(file_, clock_);
    ASSERT_TRUE(opened.has_value()) << opened.error();
    store_ = std::move(*opened);
  }

  // One row count per table an account creation may write.
  std::string footprint() {
    // Opens the file a second time, beside the Store, and so counts what has been committed rather
    // than what the Store reports.
    RawDB raw(file_);
    // The answer is one line with the counts joined by bars: a single full sign-up gives
    // "1|1|1|1|1|1|1" and a newline.
    return raw.Query(
        "SELECT (SELECT count(*) FROM accounts), (SELECT count(*) FROM account_personal_names), "
        "(SELECT count(*) FROM account_birth_dates), (SELECT count(*) FROM ledger), "
        "(SELECT count(*) FROM account_location_declarations), (SELECT count(*) FROM account_signup_agreements), "
        "(SELECT count(*) FROM signup_jurisdiction_policies)");
  }

  // A declaration the Store accepts. Tests that need a bad one take this and spoil a single part,
  // so that the refusal can be traced to that part.
  LocationDeclaration registration(std::string country = "DE") {
    LocationDeclaration d;
    d.Country = std::move(country);
    d.SignupAgreement = location::NewSignupPolicy({"US", "AE"});
    d.Observation = {"198.51.100.7", "DE", "located", 1767225600};
    return d;
  }

  TempDir dir_;
  std::string file_;
  // Declared before store_, which is given this clock; members are destroyed in reverse order, so
  // the clock and the directory outlive the Store.
  base::ManualClock clock_{Time::Date(2026, 3, 1, 12, 0, 0)};
  std::unique_ptr<Store> store_;
};

TEST_F(AccountsTest, CreateAndRead) {
  // The stored round count is read back below: hash with the production
  // count here (hash_rounds_test.cpp lowers it for the rest of the program).
  struct ProductionRounds {
    // The initializer sets the count and keeps the previous one. The destructor puts it back even
    // when a fatal assertion leaves the test early, so later tests are not slowed down.
    int64_t previous = account::SetHashRoundsForTesting(0);
    ~ProductionRounds() { account::SetHashRoundsForTesting(previous); }
  } productionRounds;
  auto a = store_->CreateRegisteredAccount(" Ann Lee ", "Ann@Example.com", "a long password", 500, " Ann ",
                                           "Lee", "1990-05-17", registration());
  ASSERT_TRUE(a.has_value()) << a.error();
  EXPECT_EQ(a->Name, "Ann Lee");
  EXPECT_EQ(a->Balance, 500);
  EXPECT_EQ(footprint(), "1|1|1|1|1|1|1\n");

  RawDB raw(file_);
  EXPECT_EQ(raw.Query("SELECT name, email, iterations, created_at FROM accounts"),
            "Ann Lee|ann@example.com|210000|2026-03-01T12:00:00Z\n");
  // The opening 500 is kept as a ledger row of kind "opening", stamped with the same clock reading
  // as the account.
  EXPECT_EQ(raw.Query("SELECT amount, kind, ref, created_at FROM ledger"), "500|opening|opening|2026-03-01T12:00:00Z\n");

  auto byID = store_->AccountByID(a->ID);
  ASSERT_TRUE(byID.has_value()) << byID.error();
  // Compares the whole account, so what creation returns must equal what a later read builds from
  // the rows.
  EXPECT_EQ(*byID, *a);
  // Written behind the Store's back: the 37 can reach RakePaid only by being read from this table,
  // and it must leave the balance at 500.
  raw.Exec("INSERT INTO account_rake_totals(account_id, amount) VALUES ('" + a->ID + "', 37)");
  auto byEmail = store_->AccountByEmail("ANN@example.COM");
  ASSERT_TRUE(byEmail.has_value()) << byEmail.error();
  EXPECT_EQ(byEmail->RakePaid, 37);
  EXPECT_EQ(byEmail->Balance, 500);

  EXPECT_EQ(*store_->PersonalNames(a->ID), (PersonalNames{"Ann", "Lee", "1990-05-17"}));
  EXPECT_TRUE(base::Is(store_->AccountByID("acc_nobody").error(), account::kNoAccount));

  // The plain form of creation with nothing to open with: no ledger row is written, the balance
  // still reads as 0, and asking for personal names gives kNoRows.
  auto plain = store_->CreateAccount("Bob", "bob@example.com", "another password", 0);
  ASSERT_TRUE(plain.has_value()) << plain.error();
  EXPECT_EQ(store_->AccountByID(plain->ID)->Balance, 0);
  EXPECT_EQ(raw.Int("SELECT count(*) FROM ledger WHERE account_id = '" + plain->ID + "'"), 0);
  EXPECT_TRUE(base::Is(store_->PersonalNames(plain->ID).error(), kNoRows));

  // A created_at that is not RFC 3339 reads as the zero time.
  raw.Exec("UPDATE accounts SET created_at = 'yesterday' WHERE id = '" + plain->ID + "'");
  auto odd = store_->AccountByID(plain->ID);
  // The malformed time must not fail the read; the rest of the account stays usable.
  ASSERT_TRUE(odd.has_value()) << odd.error();
  EXPECT_TRUE(odd->CreatedAt.IsZero());
}

TEST_F(AccountsTest, RefusedSignUpsStoreNothing) {
  ASSERT_TRUE(store_->CreateRegisteredAccount("Ann", "ann@example.com", "a long password", 100, "Ann", "Lee",
                                              "1990-05-17", registration())
                  .has_value());
  // Bot recipients share the name space of accounts, so a sign-up as "dealer BOT" must collide
  // with this row although no account has that name.
  RawDB(file_).Exec("INSERT INTO bot_transfer_recipients(name, player_id, created_at) VALUES ('Dealer Bot', 'p1', 'x')");
  const std::string before = footprint();
  struct Case {
    std::string what, name, email, dob;
    base::Error want;
  };
  // Each case departs in one field from details that would pass. The clock decides the underage
  // one: born 2010-01-01, the person is 16 on 2026-03-01.
  const std::vector<Case> cases = {
      {"name in other ASCII case", "aNN", "other@example.com", "1990-05-17", account::kNameTaken},
      {"bot recipient's name", "dealer BOT", "other@example.com", "1990-05-17", account::kNameTaken},
      {"taken address in capitals", "Other", "ANN@EXAMPLE.COM", "1990-05-17", account::kEmailTaken},
      {"underage", "Other", "other@example.com", "2010-01-01", account::kUnderage},
      {"bad details", "O", "other@example.com", "1990-05-17", account::kInvalidDetails},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto got = store_->CreateRegisteredAccount(c.name, c.email, "a long password", 100, "Other", "Person", c.dob,
                                               registration());
    ASSERT_FALSE(got.has_value());
    EXPECT_TRUE(base::Is(got.error(), c.want)) << got.error();
    // Compared after each case, so a refusal that left even one row behind is pinned to the case
    // that caused it.
    EXPECT_EQ(footprint(), before);
  }
  // A bad signup agreement fails the creation too, and stores nothing.
  auto bad = registration();
  bad.SignupAgreement->Countries.push_back("FR");  // no longer matches its version
  // This name and address were not taken by the refused cases above, which leaves the altered
  // agreement as the reason for the failure.
  auto got = store_->CreateRegisteredAccount("Other", "other@example.com", "a long password", 100, "Other", "Person",
                                             "1990-05-17", bad);
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().message(), "invalid signup agreement");
  EXPECT_EQ(footprint(), before);
}

// The two names are the capital and small form of one accented letter followed by "ric". Case
// folding stops at ASCII, so they count as different names and both are accepted.
TEST_F(AccountsTest, UniquenessIgnoresOnlyASCIICase) {
  ASSERT_TRUE(store_->CreateAccount("\u00c9ric", "e1@example.com", "a long password", 0).has_value());
  auto second = store_->CreateAccount("\u00e9ric", "e2@example.com", "a long password", 0);
  EXPECT_TRUE(second.has_value()) << second.error();
}

TEST_F(AccountsTest, SignInCostsOneDerivationEitherWay) {
  ASSERT_TRUE(store_->CreateAccount("Ann Lee", "ann@example.com", "a long password", 0).has_value());
  // An unknown address and a wrong password must give the same error at the same cost, so neither
  // the answer nor the work done tells whether the address is registered.
  for (auto attempt : {std::pair<std::string, std::string>{"nobody@example.com", "a long password"},
                       {"ann@example.com", "wrong password"}}) {
    // The counter keeps running from test to test, so only the difference across the call means
    // anything.
    const uint64_t before = account::DerivationCountForTesting();
    auto got = store_->Authenticate(attempt.first, attempt.second);
    ASSERT_FALSE(got.has_value());
    EXPECT_TRUE(got.error().SameAs(account::kBadLogin));
    EXPECT_EQ(account::DerivationCountForTesting() - before, 1u) << attempt.first;
  }
  // Sign-in trims and ignores case for the address and the name alike; the password is given
  // exactly as it was set.
  EXPECT_TRUE(store_->Authenticate("  ANN@Example.com ", "a long password").has_value());
  EXPECT_TRUE(store_->AuthenticateUsername("  ann LEE ", "a long password").has_value());
  const uint64_t before = account::DerivationCountForTesting();
  EXPECT_TRUE(store_->AuthenticateUsername("nobody", "a long password").error().SameAs(account::kBadLogin));
  EXPECT_EQ(account::DerivationCountForTesting() - before, 1u);
}

TEST_F(AccountsTest, ChangePasswordEndsTheOtherSessions) {
  auto ann = store_->CreateAccount("Ann", "ann@example.com", "a long password", 0);
  auto bob = store_->CreateAccount("Bob", "bob@example.com", "bobs password", 0);
  ASSERT_TRUE(ann && bob);
  // Ann holds two sessions and Bob one: the change is made with the first token, must end the
  // second and must not reach the third.
  auto a = store_->NewSession(ann->ID, std::chrono::hours(1));
  auto b = store_->NewSession(ann->ID, std::chrono::hours(1));
  auto other = store_->NewSession(bob->ID, std::chrono::hours(1));
  ASSERT_TRUE(a && b && other);

  // Refused although the old password is right, because the new one equals it.
  auto same = store_->ChangePassword(ann->ID, "a long password", "a long password", a->Token);
  ASSERT_FALSE(same.has_value());
  EXPECT_EQ(same.error().message(), "account: invalid details: choose a different new password");
  EXPECT_TRUE(store_->ChangePassword(ann->ID, "wrong", "a new password", a->Token).error().SameAs(account::kBadLogin));
  // Neither refused attempt may end a session; only a change that succeeds does.
  EXPECT_TRUE(store_->SessionAccount(b->Token).has_value());

  ASSERT_TRUE(store_->ChangePassword(ann->ID, "a long password", "a new password", a->Token).has_value());
  // The session whose token was passed survives the change.
  EXPECT_EQ(store_->SessionAccount(a->Token), ann->ID);
  EXPECT_EQ(store_->SessionAccount(b->Token), std::nullopt);
  EXPECT_EQ(store_->SessionAccount(other->Token), bob->ID);
  EXPECT_TRUE(store_->Authenticate("ann@example.com", "a new password").has_value());
  EXPECT_FALSE(store_->Authenticate("ann@example.com", "a long password").has_value());
}

TEST_F(AccountsTest, ConcurrentPasswordChangesOneWins) {
  auto ann = store_->CreateAccount("Ann", "ann@example.com", "a long password", 0);
  ASSERT_TRUE(ann.has_value());
  const std::string news[2] = {"first new password", "second new password"};
  base::Result<void> results[2];
  std::thread threads[2];
  for (int i = 0; i < 2; ++i) {
    // The index is captured by value because the loop moves on while the thread runs. Each thread
    // writes its own slot of results, so no lock is needed. The empty token names no session to
    // keep.
    threads[i] = std::thread([&, i] { results[i] = store_->ChangePassword(ann->ID, "a long password", news[i], ""); });
  }
  // Both threads must be joined before results is read.
  for (auto& t : threads) t.join();
  // Exactly one change may succeed. Both start from the same old password, so the later one must
  // notice that it no longer holds and fail as a bad login, not overwrite the winner's.
  ASSERT_NE(results[0].has_value(), results[1].has_value());
  const int winner = results[0] ? 0 : 1;
  EXPECT_TRUE(results[1 - winner].error().SameAs(account::kBadLogin));
  auto stored = store_->AccountByID(ann->ID);
  ASSERT_TRUE(stored.has_value());
  // The stored hash must belong to the change that reported success.
  EXPECT_TRUE(stored->CheckPassword(news[winner]));
}

}  // namespace
}  // namespace cardora::store
