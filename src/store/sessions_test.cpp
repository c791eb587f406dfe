/*
 * Checks login sessions from three sides that must agree: what the store's calls answer, what rows
 * the database file holds, and which ended sessions the store reports. The first tests use a
 * fixture with accounts inserted by hand and look at expiry, sweeping and lookup. The later ones
 * use a world whose accounts have real passwords, so that sign-ins, password changes and
 * administrator edits can run, and finish by comparing memory and reports with the file. Time is
 * set by hand throughout, because the rules turn on whole seconds and single nanoseconds.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <random>
#include <sstream>
#include <thread>

#include "account/base64.h"
#include "store/store.h"
#include "store/test_util.h"

namespace cardora::store {
namespace {

using base::Time;
using testing::RawDB;
using testing::SqliteCli;
using testing::TempDir;

// Gives each test a new database, two accounts and a clock that stands a quarter second past noon,
// so that a dropped fraction shows. The accounts have empty credentials, which is enough for
// NewSession, as it checks none.
class SessionsTest : public ::testing::Test {
 protected:
  // Opening comes first because it creates the tables in the new file that the raw insert then
  // fills. A fatal failure here makes gtest skip the test body, so the tests can use store_
  // unchecked.
  void SetUp() override {
    file_ = dir_.File("club.db");
    auto opened = Store::Open(file_, clock_);
    ASSERT_TRUE(opened.has_value()) << opened.error();
    store_ = std::move(*opened);
    RawDB(file_).Exec(
        "INSERT INTO accounts(id, name, email, salt, hash, iterations, created_at) VALUES "
        "('acc_a', 'Ann', 'ann@example.com', '', '', 210000, '2026-01-01T00:00:00Z'),"
        "('acc_b', 'Bob', 'bob@example.com', '', '', 210000, '2026-01-01T00:00:00Z')");
  }

  // Counted in the file and not asked of the store, so a row left behind is seen even when the
  // store's memory has forgotten it.
  int64_t rows() { return RawDB(file_).Int("SELECT count(*) FROM sessions"); }

  TempDir dir_;
  std::string file_;
  base::ManualClock clock_{Time::Date(2026, 3, 1, 12, 0, 0, 250'000'000)};
  // Declared last and so destroyed first, while the clock it reads and the directory of its file
  // still exist.
  std::unique_ptr<Store> store_;
};

// Pins the stored form. The hash uses the plain base64 alphabet without padding ('/' and '+' both
// occur), unlike the URL-safe token. If this value changed, the rows already in a file would no
// longer match their tokens.
TEST(TokenHash, KnownValue) {
  // The token of 32 zero bytes.
  EXPECT_EQ(tokenHash(std::string(43, 'A')), "DwBzhbb51LfusnSGBa/hqYSgo7+j8BTQnip4TOnlzRo");
}

TEST_F(SessionsTest, ExpiryIsTheStoredWholeSecond) {
  auto s = store_->NewSession("acc_a", std::chrono::seconds(30));
  ASSERT_TRUE(s.has_value()) << s.error();
  // 32 random bytes are 256 bits; at 6 bits a character, unpadded, that takes 43.
  EXPECT_EQ(s->Token.size(), 43u);
  // The grant keeps the quarter second, though the stored expiry, which decides, drops it:
  // 12:00:30.25 here, 12:00:30 in the row.
  EXPECT_EQ(s->Expiry, Time::Date(2026, 3, 1, 12, 0, 30, 250'000'000));
  RawDB raw(file_);
  // Only the hash is stored.
  EXPECT_EQ(raw.Query("SELECT token_hash, expires_at, created_at FROM sessions"),
            tokenHash(s->Token) + "|2026-03-01T12:00:30Z|2026-03-01T12:00:00Z\n");

  // Exactly at the stored expiry the session still counts, since only a later time ends it. One
  // nanosecond more is too late, although the grant's own Expiry is then still ahead.
  clock_.Set(Time::Date(2026, 3, 1, 12, 0, 30));
  EXPECT_EQ(store_->SessionAccount(s->Token), "acc_a");
  EXPECT_EQ(rows(), 1);
  clock_.Set(Time::Date(2026, 3, 1, 12, 0, 30, 1));
  EXPECT_EQ(store_->SessionAccount(s->Token), std::nullopt);
  // No sweep has run: the lookup that found the session expired deleted the row itself.
  EXPECT_EQ(rows(), 0);
}

// A signed-in request's read: the session's account in one operation, as
// AccountByID reads it; an unknown token costs none, an expired one ends.
TEST_F(SessionsTest, SessionAccountRecordIsOneOperation) {
  auto s = store_->NewSession("acc_a", std::chrono::seconds(30));
  ASSERT_TRUE(s.has_value()) << s.error();
  // One presentation of a token at a given time, with the number of connection operations it may
  // cost.
  struct Case {
    std::string name;
    std::string token;
    base::Time at;
    std::optional<std::string> account;
    uint64_t operations;
  };
  // The order matters. The expired token costs one operation because memory still holds its key,
  // and that operation deletes the row and forgets the key; the next case then presents the same
  // token and is turned away from memory alone, at no cost.
  const std::vector<Case> cases = {
      {"live", s->Token, Time::Date(2026, 3, 1, 12, 0, 10), "acc_a", 1},
      {"unknown token", std::string(43, 'A'), Time::Date(2026, 3, 1, 12, 0, 10), std::nullopt, 0},
      {"empty token", "", Time::Date(2026, 3, 1, 12, 0, 10), std::nullopt, 0},
      {"expired", s->Token, Time::Date(2026, 3, 1, 12, 0, 31), std::nullopt, 1},
      {"expired, then gone", s->Token, Time::Date(2026, 3, 1, 12, 0, 31), std::nullopt, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    clock_.Set(c.at);
    // The counter runs on over the store's life, so each case compares the difference.
    const uint64_t before = store_->ConnectionCounters().operations;
    auto got = store_->SessionAccountRecord(c.token);
    EXPECT_EQ(store_->ConnectionCounters().operations - before, c.operations);
    ASSERT_EQ(got.has_value(), c.account.has_value());
    if (!got) continue;
    EXPECT_EQ(got->ID, *c.account);
    // Read only after the operations were compared, so this call's own cost does not count against
    // the case.
    auto byID = store_->AccountByID(*c.account);
    ASSERT_TRUE(byID.has_value());
    EXPECT_EQ(got->Name, byID->Name);
    EXPECT_EQ(got->Balance, byID->Balance);
  }
  EXPECT_EQ(rows(), 0);
}

TEST_F(SessionsTest, UnreadableExpiryIsDeleted) {
  auto s = store_->NewSession("acc_a", std::chrono::hours(1));
  ASSERT_TRUE(s.has_value());
  // Changed behind the store's back: its memory still holds the expiry an hour away, so the lookup
  // goes on to the row, cannot parse the text and deletes it.
  RawDB(file_).Exec("UPDATE sessions SET expires_at = 'soon'");
  EXPECT_EQ(store_->SessionAccount(s->Token), std::nullopt);
  EXPECT_EQ(rows(), 0);
}

TEST_F(SessionsTest, SweepKeepsTheCurrentSecond) {
  // With the quarter second dropped, the stored expiries are 12:00:10, 12:00:20 and 13:00:00.
  auto early = store_->NewSession("acc_a", std::chrono::seconds(10));
  auto atSweep = store_->NewSession("acc_a", std::chrono::seconds(20));
  auto later = store_->NewSession("acc_b", std::chrono::hours(1));
  ASSERT_TRUE(early && atSweep && later);
  // The cutoff is cut to 12:00:20 as well and the sweep deletes only what is strictly older, so
  // the row of that same second stays. At 20.9 seconds its token is already refused; the row goes
  // with a later sweep or when the token is presented.
  clock_.Set(Time::Date(2026, 3, 1, 12, 0, 20, 900'000'000));
  store_->SweepSessions();
  EXPECT_EQ(RawDB(file_).Query("SELECT expires_at FROM sessions ORDER BY expires_at"),
            "2026-03-01T12:00:20Z\n2026-03-01T13:00:00Z\n");
}

TEST_F(SessionsTest, NotFoundAndIndependentTokens) {
  EXPECT_EQ(store_->SessionAccount(""), std::nullopt);
  EXPECT_EQ(store_->SessionAccount("never-issued"), std::nullopt);
  auto a = store_->NewSession("acc_a", std::chrono::hours(1));
  auto b = store_->NewSession("acc_a", std::chrono::hours(1));
  ASSERT_TRUE(a && b);
  EXPECT_NE(a->Token, b->Token);
  store_->DeleteSession(a->Token);
  store_->DeleteSession(a->Token);  // no row: no error
  EXPECT_EQ(store_->SessionAccount(a->Token), std::nullopt);
  EXPECT_EQ(store_->SessionAccount(b->Token), "acc_a");

  // NewSession has no credentials to compare, so an unknown account shows up as a failed insert
  // with the wrapped message, not as a bad login.
  auto unknown = store_->NewSession("acc_nobody", std::chrono::hours(1));
  ASSERT_FALSE(unknown.has_value());
  // Searching backwards from position 0 can match only at the start, which makes this a prefix
  // test.
  EXPECT_EQ(unknown.error().message().rfind("store: new session: ", 0), 0u) << unknown.error();
  EXPECT_EQ(rows(), 1);
}


// The sessions the file holds, as the sqlite3 program reads them: token hash
// to expiry text.
std::map<std::string, std::string> fileSessions(const std::string& file) {
  // Read by a separate program, so the result depends neither on the store's connection nor on its
  // memory.
  auto read = SqliteCli(file, "SELECT token_hash || ' ' || expires_at FROM sessions");
  EXPECT_EQ(read.status, 0) << read.out;
  std::map<std::string, std::string> out;
  std::istringstream lines(read.out);
  for (std::string line; std::getline(lines, line);) {
    // Neither the base64 hash nor the expiry text contains a space, so the first one is the
    // separator.
    const size_t space = line.find(' ');
    if (space != std::string::npos) out[line.substr(0, space)] = line.substr(space + 1);
  }
  return out;
}

// A club of two accounts with five sessions (two of them short), the store's
// report of every ended session, and the check that the store's memory and
// its reports follow the file.
class LiveSessionsWorld {
 public:
  // Opens the store, hooks the report, then makes the accounts and sessions, in that order, so
  // that no ended session can go unreported. The checks are EXPECT because gtest's fatal
  // assertions cannot be used in a constructor.
  explicit LiveSessionsWorld(base::ManualClock& clock) : clock_(clock) {
    file_ = dir_.File("club.db");
    auto opened = Store::Open(file_, clock_);
    EXPECT_TRUE(opened.has_value()) << opened.error();
    store = std::move(*opened);
    // The callback keeps a pointer to this object, so a world must stay where it was built. It
    // takes the lock because sessions may end on several threads at once.
    store->OnSessionEnded([this](const EndedSession& e) {
      std::lock_guard lock(mu_);
      // Encoded just as tokenHash does it, so that reports can be compared with the file's hashes
      // as plain strings.
      told_.push_back(account::EncodeBase64(e.Key));
    });
    // The starting balance of 0 is what annEdit names as the expected one.
    auto ann = store->CreateAccount("Ann", "ann@example.com", "a long password", 0);
    auto bob = store->CreateAccount("Bob", "bob@example.com", "bobs password", 0);
    EXPECT_TRUE(ann && bob);
    annID = ann->ID;
    bobID = bob->ID;
    // With the clock at 12:00:00.25, the ten-second sessions are stored as ending at 12:00:10, so
    // a step of eleven seconds ends those two and leaves the other three live.
    for (auto [who, life] : {std::pair{annID, std::chrono::seconds(3600)}, {annID, std::chrono::seconds(3600)},
                             {annID, std::chrono::seconds(10)}, {bobID, std::chrono::seconds(3600)},
                             {bobID, std::chrono::seconds(10)}}) {
      auto grant = store->NewSession(who, life);
      EXPECT_TRUE(grant.has_value());
      tokens.push_back(grant->Token);
    }
  }

  // The store's memory says of every token issued what the file says now,
  // and the report named each session that left the file once, and no other.
  void ExpectInStep() {
    // The file is read once and everything below is judged against it, so nothing may change
    // sessions while this runs. Every token issued has to be in tokens: one left out would, once
    // ended, appear among the reports but not among the gone.
    const auto after = fileSessions(file_);
    const Time now = clock_.Now();
    for (const std::string& token : tokens) {
      auto row = after.find(tokenHash(token));
      bool live = false;
      if (row != after.end()) {
        auto expires = base::ParseRFC3339(row->second);
        // Worked out here from the row, by the same rule as the store: the very moment of expiry
        // still counts as live.
        live = expires && !(now > *expires);
      }
      // The references point into the vector's contiguous storage, so the difference of addresses
      // is the token's index.
      EXPECT_EQ(store->SessionLive(token), live) << "token " << (&token - tokens.data());
    }
    std::vector<std::string> gone;
    for (const std::string& token : tokens) {
      // What counts is that the row has left the file. A session that has expired but still has
      // its row is not live, and no report of it is due yet.
      if (!after.contains(tokenHash(token))) gone.push_back(tokenHash(token));
    }
    std::vector<std::string> told;
    {
      std::lock_guard lock(mu_);
      told = told_;
    }
    // Sorting takes the order of the reports out of the comparison but keeps repeats, so a session
    // reported twice still fails.
    std::sort(gone.begin(), gone.end());
    std::sort(told.begin(), told.end());
    EXPECT_EQ(told, gone);
  }

  const std::string& file() const { return file_; }

  std::unique_ptr<Store> store;
  std::string annID, bobID;
  // Every token issued: Ann's three (the third short), Bob's two (the second
  // short), then those a case adds.
  std::vector<std::string> tokens;

 private:
  // Held by reference: the caller's clock must outlive the world, which is why the tests declare
  // it first.
  base::ManualClock& clock_;
  TempDir dir_;
  std::string file_;
  // Guards told_ only; a test that adds to tokens from several threads needs a lock of its own.
  std::mutex mu_;
  std::vector<std::string> told_;
};

// An edit of Ann's account as it stands in a new world. The Expected fields must match the stored
// values or the edit is refused, and an empty password leaves the old one in place. The request ID
// is fixed, so sending the same edit twice repeats one request.
AdminUserEdit annEdit(std::string password, std::string balance) {
  AdminUserEdit e;
  e.Username = "ann";
  e.Email = "ann@example.com";
  e.Password = std::move(password);
  e.PlayBalance = std::move(balance);
  e.ExpectedEmail = "ann@example.com";
  e.ExpectedPlayBalance = "0";
  e.RequestID = "edit-request-0001";
  return e;
}

const std::string kSessionsEditActor = "0x" + std::string(40, 'a');

// Each case makes one change and leaves the verdict to ExpectInStep, so the bodies check only
// whether their calls succeed. Which sessions end is read from the file, not listed here: a case
// passes when memory and reports agree with it.
TEST(LiveSessions, FollowTheFileOnEveryPathThatEndsASession) {
  struct Case {
    const char* name;
    std::function<void(LiveSessionsWorld&, base::ManualClock&)> run;
  };
  // From 12:00:00.25 to 12:00:11.25, past the 12:00:10 at which the two short sessions end.
  const auto later = [](base::ManualClock& clock) { clock.Set(clock.Now() + std::chrono::seconds(11)); };
  const Case cases[] = {
      {"nothing", [](LiveSessionsWorld&, base::ManualClock&) {}},
      {"a new session", [](LiveSessionsWorld& w, base::ManualClock&) {
         auto grant = w.store->NewSession(w.bobID, std::chrono::hours(1));
         ASSERT_TRUE(grant.has_value());
         w.tokens.push_back(grant->Token);
       }},
      {"sign-out", [](LiveSessionsWorld& w, base::ManualClock&) { w.store->DeleteSession(w.tokens[0]); }},
      {"sign-out twice", [](LiveSessionsWorld& w, base::ManualClock&) {
         w.store->DeleteSession(w.tokens[3]);
         // The second call finds no row, so it must not report the session again.
         w.store->DeleteSession(w.tokens[3]);
       }},
      {"sign-out of a token never issued",
       [](LiveSessionsWorld& w, base::ManualClock&) { w.store->DeleteSession("never-issued"); }},
      {"expired, not yet presented", [&](LiveSessionsWorld&, base::ManualClock& c) { later(c); }},
      {"expired and presented", [&](LiveSessionsWorld& w, base::ManualClock& c) {
         later(c);
         // Only Ann's short session is presented, so only that one is deleted and reported. Bob's
         // has expired too but keeps its row, unreported.
         EXPECT_EQ(w.store->SessionAccount(w.tokens[2]), std::nullopt);
         EXPECT_EQ(w.store->SessionAccount(w.tokens[0]), w.annID);
       }},
      {"sweep", [&](LiveSessionsWorld& w, base::ManualClock& c) {
         later(c);
         // The cutoff is 12:00:11, so both short sessions go, though neither was presented.
         w.store->SweepSessions();
       }},
      {"sweep when one expired", [&](LiveSessionsWorld& w, base::ManualClock& c) {
         later(c);
         w.store->SweepExpiredSessions();
         // The first call removed what had expired, so this one finds nothing due and must add no
         // report.
         w.store->SweepExpiredSessions();
       }},
      {"sweep before any expired", [](LiveSessionsWorld& w, base::ManualClock&) { w.store->SweepExpiredSessions(); }},
      {"password change", [](LiveSessionsWorld& w, base::ManualClock&) {
         ASSERT_TRUE(w.store->ChangePassword(w.annID, "a long password", "a new password", w.tokens[1]).has_value());
       }},
      {"password change refused", [](LiveSessionsWorld& w, base::ManualClock&) {
         ASSERT_FALSE(w.store->ChangePassword(w.annID, "wrong", "a new password", w.tokens[1]).has_value());
       }},
      {"administrator's new password, sent twice", [](LiveSessionsWorld& w, base::ManualClock&) {
         ASSERT_TRUE(w.store->AdminUpdateUser(kSessionsEditActor, annEdit("a new long passphrase", "0")).has_value());
         // The repeat is accepted as well, but the sessions must have been reported only once.
         ASSERT_TRUE(w.store->AdminUpdateUser(kSessionsEditActor, annEdit("a new long passphrase", "0")).has_value());
       }},
      {"administrator's new balance", [](LiveSessionsWorld& w, base::ManualClock&) {
         ASSERT_TRUE(w.store->AdminUpdateUser(kSessionsEditActor, annEdit("", "50")).has_value());
       }},
      {"administrator's edit refused", [](LiveSessionsWorld& w, base::ManualClock&) {
         AdminUserEdit e = annEdit("a new long passphrase", "0");
         // The account holds 0, so the whole edit is refused, new password included.
         e.ExpectedPlayBalance = "7";
         ASSERT_FALSE(w.store->AdminUpdateUser(kSessionsEditActor, e).has_value());
       }},
      {"a sign-in past the bound", [](LiveSessionsWorld& w, base::ManualClock&) {
         // Ann has three sessions and gains a fourth. The two newest stay, the new one and token
         // 2; tokens 0 and 1 end, although they would have outlived token 2.
         w.store->SetSessionsPerAccount(2);
         auto ann = w.store->AuthenticateUsername("ann", "a long password");
         ASSERT_TRUE(ann.has_value());
         auto grant = w.store->NewSignInSession(*ann, std::chrono::hours(1));
         ASSERT_TRUE(grant.has_value()) << grant.error();
         w.tokens.push_back(grant->Token);
       }},
      {"a sign-in a password change overtook", [](LiveSessionsWorld& w, base::ManualClock&) {
         auto ann = w.store->AuthenticateUsername("ann", "a long password");
         ASSERT_TRUE(ann.has_value());
         ASSERT_TRUE(w.store->ChangePassword(w.annID, "a long password", "a new password", w.tokens[1]).has_value());
         // The record in hand still carries the salt and hash from before the change, so the
         // insert matches no account and creates nothing.
         ASSERT_FALSE(w.store->NewSignInSession(*ann, std::chrono::hours(1)).has_value());
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new clock and world for each case, so that time moved or sessions ended in one cannot
    // affect the next.
    base::ManualClock clock(Time::Date(2026, 3, 1, 12, 0, 0, 250'000'000));
    LiveSessionsWorld world(clock);
    c.run(world, clock);
    world.ExpectInStep();
  }
}

// A sign-in reads the account, spends its key derivation, then inserts its
// session: a change to the credentials committed in between (here, between
// the two calls) leaves it nothing to insert. Only the columns a sign-in
// checks count: a new balance is no such change.
TEST(SignInSessions, BornOnlyFromTheCredentialsTheSignInChecked) {
  // A change made between checking the password and creating the session, and whether the session
  // may still be created.
  struct Case {
    const char* name;
    std::function<void(LiveSessionsWorld&)> change;
    bool born;
  };
  const Case cases[] = {
      {"nothing changed", [](LiveSessionsWorld&) {}, true},
      {"the administrator's new balance",
       [](LiveSessionsWorld& w) {
         // The insert compares email, salt and hash; the balance is not among them.
         ASSERT_TRUE(w.store->AdminUpdateUser(kSessionsEditActor, annEdit("", "50")).has_value());
       },
       true},
      {"the member's new password",
       [](LiveSessionsWorld& w) {
         ASSERT_TRUE(w.store->ChangePassword(w.annID, "a long password", "a new password", w.tokens[1]).has_value());
       },
       false},
      {"the same password set again by way of another",
       [](LiveSessionsWorld& w) {
         // The password ends up as the one that was checked, yet the sign-in must fail: what is
         // compared is the stored salt and hash, not the password.
         ASSERT_TRUE(w.store->ChangePassword(w.annID, "a long password", "a new password", "").has_value());
         ASSERT_TRUE(w.store->ChangePassword(w.annID, "a new password", "a long password", "").has_value());
       },
       false},
      {"the administrator's new password",
       [](LiveSessionsWorld& w) {
         ASSERT_TRUE(w.store->AdminUpdateUser(kSessionsEditActor, annEdit("a new long passphrase", "0")).has_value());
       },
       false},
      {"the administrator's new address",
       [](LiveSessionsWorld& w) {
         AdminUserEdit e = annEdit("", "0");
         // ExpectedEmail keeps the old address, which is what the account still holds when the
         // edit arrives; only the new value differs.
         e.Email = "ann@example.org";
         ASSERT_TRUE(w.store->AdminUpdateUser(kSessionsEditActor, e).has_value());
       },
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    base::ManualClock clock(Time::Date(2026, 3, 1, 12, 0, 0));
    LiveSessionsWorld world(clock);
    // Has to come before the change: this copy of the credentials is what the insert later
    // compares with the table.
    auto verified = world.store->AuthenticateUsername("ann", "a long password");
    ASSERT_TRUE(verified.has_value()) << verified.error();
    c.change(world);
    // Counted after the change, which may itself have deleted sessions, so the difference shows
    // the insert alone.
    const int64_t before = RawDB(world.file()).Int("SELECT count(*) FROM sessions");
    auto grant = world.store->NewSignInSession(*verified, std::chrono::hours(1));
    const int64_t after = RawDB(world.file()).Int("SELECT count(*) FROM sessions");
    if (c.born) {
      ASSERT_TRUE(grant.has_value()) << grant.error();
      EXPECT_EQ(world.store->SessionAccount(grant->Token), world.annID);
      EXPECT_EQ(after, before + 1);
      world.tokens.push_back(grant->Token);
    } else {
      ASSERT_FALSE(grant.has_value());
      EXPECT_TRUE(base::Is(grant.error(), account::kBadLogin)) << grant.error();
      EXPECT_EQ(after, before);
      // The credentials the change set make a session as ever.
      auto current = world.store->AccountByID(world.annID);
      ASSERT_TRUE(current.has_value());
      auto fresh = world.store->NewSignInSession(*current, std::chrono::hours(1));
      ASSERT_TRUE(fresh.has_value()) << fresh.error();
      world.tokens.push_back(fresh->Token);
    }
    world.ExpectInStep();
  }
}

// An account holds at most the bound's sessions: one more ends the oldest
// (in the order they were made, within a second too), reported as any ended
// session, and leaves other accounts' alone.
TEST(SignInSessions, OnePastTheBoundEndsTheAccountsOldest) {
  base::ManualClock clock(Time::Date(2026, 3, 1, 12, 0, 0));
  LiveSessionsWorld world(clock);  // Ann's tokens 0, 1, 2; Bob's 3, 4
  EXPECT_EQ(world.store->SessionsPerAccount(), kSessionsPerAccount);
  // Setting the bound ends nothing by itself; it is applied when an account gets a new session.
  // Ann already holds exactly three.
  world.store->SetSessionsPerAccount(3);
  auto ann = world.store->AuthenticateUsername("ann", "a long password");
  ASSERT_TRUE(ann.has_value());
  // One digit for each token in the order of issue, 1 for live, as the store's memory has it;
  // ExpectInStep adds the comparison with the file.
  const auto live = [&] {
    std::string out;
    for (const std::string& token : world.tokens) out += world.store->SessionLive(token) ? '1' : '0';
    return out;
  };
  // The one verified record serves every sign-in, since nothing in this test changes Ann's
  // credentials.
  const auto signIn = [&] {
    auto grant = world.store->NewSignInSession(*ann, std::chrono::hours(1));
    ASSERT_TRUE(grant.has_value()) << grant.error();
    world.tokens.push_back(grant->Token);
  };
  signIn();  // the same second as the first three
  // Ann's four were all created in the same second, so their created_at texts are equal and the
  // row order decides: token 0 is the oldest.
  EXPECT_EQ(live(), "011111");
  world.ExpectInStep();
  clock.Set(clock.Now() + std::chrono::seconds(1));
  signIn();
  // Of Ann's tokens 1, 2, 5 and 6 the oldest, 1, goes.
  EXPECT_EQ(live(), "0011111");
  auto bobs = world.store->NewSession(world.bobID, std::chrono::hours(1));  // Bob's third: within the bound
  ASSERT_TRUE(bobs.has_value());
  world.tokens.push_back(bobs->Token);
  EXPECT_EQ(live(), "00111111");
  world.ExpectInStep();
  // A lower bound is kept from the next new session on.
  world.store->SetSessionsPerAccount(1);
  signIn();
  // Ann held 2, 5 and 6 and adds 8, so with a bound of one, three sessions end at once. Bob's 3, 4
  // and 7 stay although they are past the new bound, because only the account that gets a session
  // is trimmed.
  EXPECT_EQ(live(), "000110011");
  EXPECT_EQ(RawDB(world.file()).Int("SELECT count(*) FROM sessions WHERE account_id = '" + world.annID + "'"), 1);
  world.ExpectInStep();
}

TEST(LiveSessions, ReadFromTheFileWhenTheStoreOpens) {
  base::ManualClock clock(Time::Date(2026, 3, 1, 12, 0, 0));
  TempDir dir;
  const std::string file = dir.File("club.db");
  std::string kept, ended;
  {
    // The inner scope closes this store before the file is edited, so the second one can know the
    // sessions only from the file.
    auto opened = Store::Open(file, clock);
    ASSERT_TRUE(opened.has_value()) << opened.error();
    auto ann = (*opened)->CreateAccount("Ann", "ann@example.com", "a long password", 0);
    ASSERT_TRUE(ann.has_value());
    kept = (*opened)->NewSession(ann->ID, std::chrono::hours(1))->Token;
    ended = (*opened)->NewSession(ann->ID, std::chrono::hours(1))->Token;
  }
  // While no server runs, one row goes and one comes: a token of 43 "B"s,
  // expiring at the very second the store then opens, and one unreadable row.
  const std::string added(43, 'B');
  // After the delete a single row is left, so the first insert copies exactly one account_id. By
  // the second insert there are two rows, and LIMIT 1 keeps it from adding the same bad hash
  // twice.
  auto edited = SqliteCli(
      file, "DELETE FROM sessions WHERE token_hash = '" + tokenHash(ended) +
                "'; INSERT INTO sessions(token_hash, account_id, expires_at, created_at) SELECT '" + tokenHash(added) +
                "', account_id, '2026-03-01T12:00:00Z', created_at FROM sessions; "
                "INSERT INTO sessions(token_hash, account_id, expires_at, created_at) SELECT 'not-a-hash', "
                "account_id, expires_at, created_at FROM sessions LIMIT 1");
  ASSERT_EQ(edited.status, 0) << edited.out;
  auto opened = Store::Open(file, clock);
  // The row with the bad hash must not stop the store from opening: loading skips it.
  ASSERT_TRUE(opened.has_value()) << opened.error();
  EXPECT_TRUE((*opened)->SessionLive(kept));
  EXPECT_FALSE((*opened)->SessionLive(ended));
  // Its expiry equals the clock's time, which still counts as live; the nanosecond added below
  // ends it.
  EXPECT_TRUE((*opened)->SessionLive(added));
  EXPECT_FALSE((*opened)->SessionLive("not-a-hash"));
  EXPECT_FALSE((*opened)->SessionLive(""));
  clock.Set(Time::Date(2026, 3, 1, 12, 0, 0, 1));
  EXPECT_FALSE((*opened)->SessionLive(added));
  EXPECT_TRUE((*opened)->SessionLive(kept));
}

// Sign-ins, sign-outs and password changes from several threads at once: the
// memory ends as the file does, and every session that left the file was
// reported once.
TEST(LiveSessions, ConcurrentChangesEndAsTheFileDoes) {
  base::ManualClock clock(Time::Date(2026, 3, 1, 12, 0, 0));
  LiveSessionsWorld world(clock);
  // Guards the vector of tokens, which all the threads read and extend.
  std::mutex tokensMu;
  std::vector<std::string>& tokens = world.tokens;
  const std::string passwords[2] = {"a long password", "another long password"};
  std::atomic<int> changes{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    // The thread number is copied because the loop variable moves on; the rest is shared by
    // reference, which holds because the threads are joined before the test ends.
    threads.emplace_back([&, t] {
      // Fixed seeds, different for each thread, make the choices repeat from run to run; how the
      // threads interleave still varies.
      std::mt19937 rng(1234 + t);
      for (int i = 0; i < 60; ++i) {
        const std::string& who = rng() % 2 ? world.annID : world.bobID;
        // Half of the steps create a session and a quarter sign one out. The last quarter changes
        // a password, but only when the account drawn is Ann's.
        switch (rng() % 4) {
          case 0:
          case 1: {
            // Called without the lock, so that store calls really overlap. NewSession checks no
            // credentials, so a password change at the same moment cannot refuse it.
            auto grant = world.store->NewSession(who, std::chrono::hours(1));
            ASSERT_TRUE(grant.has_value());
            std::lock_guard lock(tokensMu);
            tokens.push_back(grant->Token);
            break;
          }
          case 2: {
            std::string token;
            {
              std::lock_guard lock(tokensMu);
              // Copied under the lock, since another thread's push_back may move the strings. The
              // token may already be signed out, which must not lead to a second report.
              token = tokens[rng() % tokens.size()];
            }
            world.store->DeleteSession(token);
            break;
          }
          default:
            if (who == world.annID) {
              // Whichever password is current: one of the two tries applies.
              for (int p = 0; p < 2; ++p) {
                if (world.store->ChangePassword(who, passwords[p], passwords[1 - p], "")) {
                  ++changes;
                  // Without this, a successful first try would be undone by the second, which
                  // changes the password straight back.
                  break;
                }
              }
            }
        }
      }
    });
  }
  for (auto& t : threads) t.join();
  // Makes sure the run included password changes; without one it would have tested only sign-ins
  // and sign-outs.
  EXPECT_GT(changes.load(), 0);
  world.ExpectInStep();
}

}  // namespace
}  // namespace cardora::store
