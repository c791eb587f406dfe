// The sign-in handlers' throttles on a manual clock, and the jurisdiction
// declaration, over a real loopback listener and a database file. The
// client address comes from X-Forwarded-For: the checker trusts the
// loopback peer as its proxy.
#include <sqlite3.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <future>
#include <map>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/test_waits.h"
#include "server/auth.h"
#include "server/location_access.h"
#include "web/http_test_support.h"
#include "web/json_io.h"
#include "web/routes.h"

namespace cardora::server {
namespace {

using namespace std::chrono_literals;
using web::testing::Client;
using web::testing::LoopbackServer;
using web::testing::Reply;

constexpr std::string_view kPassword = "correct horse 1";
const std::string kTooMany = "{\"error\":\"too many attempts; wait a few minutes\"}\n";
const std::string kIncorrect = "{\"error\":\"Incorrect username or password.\"}\n";

int64_t Count(const std::string& path, const std::string& sql) {
  sqlite3* db = nullptr;
  sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
  sqlite3_stmt* st = nullptr;
  sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr);
  int64_t n = -1;
  if (st && sqlite3_step(st) == SQLITE_ROW) n = sqlite3_column_int64(st, 0);
  sqlite3_finalize(st);
  sqlite3_close(db);
  return n;
}

class AuthTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/cardora-auth-XXXXXX";
    dir_ = mkdtemp(tmpl);
    path_ = dir_ + "/cardora.db";
    auto opened = store::Store::Open(path_);
    ASSERT_TRUE(opened.has_value()) << opened.error().message();
    store_ = std::move(*opened);
    // An account from before declarations: it has none.
    auto acct = store_->CreateAccount("gina", "gina@example.com", kPassword, 100);
    ASSERT_TRUE(acct.has_value()) << acct.error().message();
    id_ = acct->ID;

    location::Config cfg;
    cfg.Enabled = false;
    cfg.TrustedProxies = {"127.0.0.1/32"};
    checker_ = location::Checker::Unavailable(cfg);
    auth_ = std::make_unique<Authn>(*store_, 0, throttle_, register_, clock_);
    auth_->location = checker_.get();
    gates_ = std::make_unique<LocationAccess>(*auth_, store_.get());
    mux_.Handle("/api/login", [this](const web::Request& q, web::Response& r) { auth_->HandleLogin(q, r); });
    mux_.Handle("/api/me", [this](const web::Request& q, web::Response& r) { auth_->HandleMe(q, r); });
    mux_.Handle("/api/change-password", [this](const web::Request& q, web::Response& r) { auth_->HandleChangePassword(q, r); });
    mux_.Handle("/api/location-declaration",
                [this](const web::Request& q, web::Response& r) { gates_->HandleLocationDeclaration(q, r); });
    server_ = std::make_unique<LoopbackServer>([this](const web::Request& q, web::Response& r) { mux_.Serve(q, r); });
  }
  void TearDown() override {
    server_.reset();
    store_.reset();
    std::filesystem::remove_all(dir_);
  }

  // A sign-in from `address`; `who` is the JSON body.
  Reply Login(const nlohmann::json& who, const std::string& address) {
    Client c(server_->Port());
    return c.Post("/api/login", who.dump(), "application/json", {{"X-Forwarded-For", address}});
  }
  static nlohmann::json ByName(std::string_view password) {
    return {{"username", "gina"}, {"password", password}};
  }
  static nlohmann::json ByEmail(std::string_view password) {
    return {{"email", "GINA@example.com"}, {"password", password}};
  }
  Reply Post(const std::string& target, const nlohmann::json& body, const std::string& token,
             const std::string& address = "198.51.100.1") {
    Client c(server_->Port());
    return c.Post(target, body.dump(), "application/json",
                  {{"Cookie", "cardora_session=" + token}, {"X-Forwarded-For", address}});
  }
  std::string Token() {
    auto grant = store_->NewSession(id_, 24h);
    EXPECT_TRUE(grant.has_value());
    return grant ? grant->Token : std::string();
  }

  std::string dir_, path_, id_;
  std::unique_ptr<store::Store> store_;
  base::ManualClock clock_;
  web::LoginThrottle throttle_{8, 5min, clock_};
  web::LoginThrottle register_{20, 1h, clock_};
  web::LoginThrottle perClient_{10, 5min, clock_};
  web::LoginThrottle perAccount_{4, 5min, clock_};
  std::unique_ptr<location::Checker> checker_;
  std::unique_ptr<Authn> auth_;
  std::unique_ptr<LocationAccess> gates_;
  web::Mux mux_;
  std::unique_ptr<LoopbackServer> server_;
};

TEST_F(AuthTest, NinthSignInOfAKeyIsRefusedUntilFiveMinutesAfterTheFirstFailure) {
  const std::string a = "198.51.100.1", b = "198.51.100.2";
  for (int i = 0; i < 8; ++i) {
    Reply r = Login(ByName("wrong"), a);
    EXPECT_EQ(r.status, 401) << i;
    EXPECT_EQ(r.body, kIncorrect) << i;
    clock_.Advance(10s);
  }
  // The window is full: even the right password is not checked.
  Reply refused = Login(ByName(kPassword), a);
  EXPECT_EQ(refused.status, 429);
  EXPECT_EQ(refused.body, kTooMany);
  EXPECT_EQ(refused.Count("set-cookie"), 0u);
  // The e-mail address and another client address are other keys.
  EXPECT_EQ(Login(ByEmail(kPassword), a).status, 200);
  EXPECT_EQ(Login(ByName(kPassword), b).status, 200);
  // Fixed from the first failure, not sliding: exactly five minutes after
  // it the window still holds; a moment later the attempt is checked.
  clock_.Set(clock_.Now() - 80s + 5min);
  EXPECT_EQ(Login(ByName(kPassword), a).status, 429);
  clock_.Advance(1s);
  Reply ok = Login(ByName(kPassword), a);
  EXPECT_EQ(ok.status, 200) << ok.body;
  EXPECT_EQ(ok.Count("set-cookie"), 1u);
}

TEST_F(AuthTest, RightPasswordAfterSevenFailuresResetsTheKey) {
  const std::string a = "198.51.100.1";
  for (int i = 0; i < 7; ++i) EXPECT_EQ(Login(ByName("wrong"), a).status, 401) << i;
  EXPECT_EQ(Login(ByName(kPassword), a).status, 200);
  // Without the reset this would be the ninth attempt of the window.
  EXPECT_EQ(Login(ByName("wrong"), a).status, 401);
}

TEST_F(AuthTest, BlankNameAndEmailCountUnderTheAddressKey) {
  const std::string a = "198.51.100.1";
  const nlohmann::json blank = {{"username", "  "}, {"email", ""}, {"password", "x"}};
  for (int i = 0; i < 8; ++i) {
    Reply r = Login(blank, a);
    EXPECT_EQ(r.status, 401) << i;
    EXPECT_EQ(r.body, kIncorrect) << i;
  }
  EXPECT_EQ(Login(blank, a).body, kTooMany);
  // The name key of the same address is untouched.
  EXPECT_EQ(Login(ByName(kPassword), a).status, 200);
}

TEST_F(AuthTest, WrongCurrentPasswordsCountTowardTheSameLimit) {
  const std::string token = Token();
  const nlohmann::json wrong = {{"currentPassword", "wrong"}, {"newPassword", "n3w password!"},
                                {"confirmPassword", "n3w password!"}};
  const nlohmann::json right = {{"currentPassword", kPassword}, {"newPassword", "n3w password!"},
                                {"confirmPassword", "n3w password!"}};
  const nlohmann::json mismatched = {{"currentPassword", "wrong"}, {"newPassword", "a"}, {"confirmPassword", "b"}};
  // Refusals before the password check are not counted.
  for (int i = 0; i < 3; ++i) {
    Reply r = Post("/api/change-password", mismatched, token);
    EXPECT_EQ(r.status, 400);
    EXPECT_EQ(r.body, "{\"error\":\"New passwords do not match.\"}\n");
  }
  for (int i = 0; i < 8; ++i) {
    Reply r = Post("/api/change-password", wrong, token);
    EXPECT_EQ(r.status, 400) << i;
    EXPECT_EQ(r.body, "{\"error\":\"Current password is incorrect.\"}\n") << i;
  }
  Reply refused = Post("/api/change-password", right, token);
  EXPECT_EQ(refused.status, 429);
  EXPECT_EQ(refused.body, kTooMany);
  // Five minutes after the first failure the check runs again.
  clock_.Advance(5min + 1s);
  Reply changed = Post("/api/change-password", right, token);
  EXPECT_EQ(changed.status, 204) << changed.body;
  EXPECT_EQ(changed.Header("cache-control"), "no-store");
  EXPECT_EQ(Login(ByName("n3w password!"), "198.51.100.3").status, 200);
}

// An IPv6 client counts by its /64 on every key of the throttle: fresh
// addresses of one /64 share its failures; the next /64 is another client.
TEST_F(AuthTest, AnIPv6ClientCountsByItsSlash64) {
  const std::string token = Token();
  const nlohmann::json wrong = {{"currentPassword", "wrong"}, {"newPassword", "n3w password!"},
                                {"confirmPassword", "n3w password!"}};
  for (int i = 0; i < 8; ++i) {
    EXPECT_EQ(Post("/api/change-password", wrong, token, fmt::format("2001:db8:a:b::{:x}", i + 1)).status, 400) << i;
    EXPECT_EQ(Login(ByName("wrong"), fmt::format("2001:db8:a:c:{:x}::1", i + 1)).status, 401) << i;
  }
  EXPECT_EQ(Post("/api/change-password", wrong, token, "2001:db8:a:b:ffff:ffff:ffff:ffff").body, kTooMany);
  EXPECT_EQ(Login(ByName(kPassword), "2001:db8:a:c::9").body, kTooMany);
  EXPECT_EQ(Post("/api/change-password", wrong, token, "2001:db8:a:d::1").status, 400);
  EXPECT_EQ(Login(ByName(kPassword), "2001:db8:a:d::1").status, 200);
  // IPv4 addresses stay apart, an IPv4-mapped one is its IPv4 address.
  for (int i = 0; i < 8; ++i) EXPECT_EQ(Login(ByName("wrong"), "198.51.100.9").status, 401) << i;
  EXPECT_EQ(Login(ByName(kPassword), "::ffff:198.51.100.9").body, kTooMany);
  EXPECT_EQ(Login(ByName(kPassword), "198.51.100.10").status, 200);
}

// Sign-ins are counted per client group whatever the name, beside the count
// per name: new names are new keys of the latter. The count per name still
// answers first, with its own text; a success gives its client count back.
TEST_F(AuthTest, SignInsAreCountedPerClientWhateverTheName) {
  auth_->signInsPerClient = &perClient_;
  const std::string a = "198.51.100.1", b = "198.51.100.2";
  const std::string kPerClient =
      "{\"error\":\"too many sign-in attempts from this address; wait a few minutes\"}\n";
  // Eight wrong passwords for one name, with successes between them.
  for (int i = 0; i < 8; ++i) {
    EXPECT_EQ(Login(ByName("wrong"), a).status, 401) << i;
    if (i % 4 == 0) {
      EXPECT_EQ(Login(ByEmail(kPassword), a).status, 200) << i;
    }
    clock_.Advance(10s);
  }
  // The name's own window is full: its refusal, which the client count
  // does not keep.
  EXPECT_EQ(Login(ByName(kPassword), a).body, kTooMany);
  // Two more failures under new names fill the client's ten.
  for (const char* name : {"nobody1", "nobody2"}) {
    EXPECT_EQ(Login({{"username", name}, {"password", "x"}}, a).body, kIncorrect) << name;
  }
  clock_.Advance(20s);
  // Any name now, and the right password too: refused before any check,
  // with the seconds left in the client's window.
  for (const nlohmann::json& who : {nlohmann::json{{"username", "nobody3"}, {"password", "x"}}, ByEmail(kPassword)}) {
    Reply refused = Login(who, a);
    EXPECT_EQ(refused.status, 429) << who;
    EXPECT_EQ(refused.body, kPerClient) << who;
    EXPECT_EQ(refused.Header("retry-after"), "200") << who;  // opened 100 s ago
    EXPECT_EQ(refused.Count("set-cookie"), 0u);
  }
  // The refusals did not count per name either: once the client's window
  // has passed, the e-mail key still has all its eight tries.
  EXPECT_EQ(Login(ByName(kPassword), b).status, 200);  // another client
  clock_.Advance(200s);
  EXPECT_EQ(Login(ByEmail(kPassword), a).status, 429);
  clock_.Advance(1s);
  for (int i = 0; i < 8; ++i) EXPECT_EQ(Login(ByEmail("wrong"), a).status, 401) << i;
}

// Password work past its client group's bound is refused at once, 429 with
// Retry-After 1, on every route that derives; another client is served
// meanwhile, and a refused attempt counts toward nothing.
TEST_F(AuthTest, PasswordWorkPastTheClientsBoundIsRefusedAtOnce) {
  auth_->signInsPerClient = &perClient_;
  auth_->BoundPasswordWork(8, 2);
  mux_.Handle("/api/register", [this](const web::Request& q, web::Response& r) { auth_->HandleRegister(q, r); });
  const std::string a = "198.51.100.1", b = "198.51.100.2";
  const std::string busy = "{\"error\":\"" + std::string(kPasswordWorkBusy) + "\"}\n";
  const std::string token = Token();
  const nlohmann::json change = {{"currentPassword", "wrong"}, {"newPassword", "n3w password!"},
                                 {"confirmPassword", "n3w password!"}};
  const nlohmann::json signUp = {{"name", "hal"}, {"email", "hal@example.com"}, {"password", kPassword},
                                 {"confirmPassword", kPassword}, {"firstName", "Hal"}, {"lastName", "Example"},
                                 {"dateOfBirth", "1990-01-02"}, {"signupAgreementAccepted", true},
                                 {"signupPolicyVersion", auth_->SignupPolicy()->Version}, {"country", "GB"}};
  {
    // Two derivations of the client's under way (an IPv4 client is its
    // address).
    auto one = auth_->derivations().Enter(a);
    auto two = auth_->derivations().Enter(a);
    ASSERT_TRUE(one && two);
    // Each route tried more often than its own count allows.
    struct Case {
      const char* name;
      int tries;
      std::function<Reply()> call;
    };
    const Case cases[] = {
        {"sign-in", 10, [&] { return Login(ByName(kPassword), a); }},
        {"password change", 10, [&] { return Post("/api/change-password", change, token, a); }},
        {"sign-up", 21, [&] { return Post("/api/register", signUp, "", a); }},
    };
    for (const Case& c : cases) {
      for (int i = 0; i < c.tries; ++i) {
        Reply r = c.call();
        EXPECT_EQ(r.status, 429) << c.name;
        EXPECT_EQ(r.body, busy) << c.name;
        EXPECT_EQ(r.Header("retry-after"), "1") << c.name;
      }
    }
    EXPECT_EQ(auth_->derivations().Stats().refused, 41u);
    // Another client's password work goes on meanwhile.
    EXPECT_EQ(Login(ByName(kPassword), b).status, 200);
  }
  // None of the refused attempts was counted: not per name (eight wrong
  // passwords and a wrong current password are still checked), not per
  // client, not as a sign-up.
  for (int i = 0; i < 8; ++i) EXPECT_EQ(Login(ByName("wrong"), a).body, kIncorrect) << i;
  EXPECT_EQ(Login({{"username", "nobody"}, {"password", "x"}}, a).body, kIncorrect);
  EXPECT_EQ(Login({{"username", "nobody2"}, {"password", "x"}}, a).body, kIncorrect);
  EXPECT_EQ(Post("/api/change-password", change, token, a).status, 400);
  EXPECT_EQ(Post("/api/register", signUp, "", a).status, 201);
}

// Sign-ins of one account are counted whatever the address, right
// passwords included; wrong ones give their count back, so a stranger who
// only knows the name cannot lock the member out. Past the count every
// attempt is refused before its password is checked, right or wrong alike,
// and the refusal takes no count of the name's or the address's.
TEST_F(AuthTest, SignInsOfOneAccountAreCountedWhateverTheAddress) {
  auth_->signInsPerClient = &perClient_;
  auth_->signInsPerAccount = &perAccount_;
  auth_->BoundPasswordWork(8, 1);
  const std::string kPerAccount =
      "{\"error\":\"too many sign-in attempts for this account; wait a few minutes\"}\n";
  auto from = [](int i) { return fmt::format("198.51.100.{}", i); };
  // Wrong passwords from many addresses, and one attempt turned away for
  // its address's password work: none is kept for the account.
  for (int i = 0; i < 12; ++i) EXPECT_EQ(Login(ByName("wrong"), from(i)).body, kIncorrect) << i;
  {
    auto held = auth_->derivations().Enter(from(20));
    ASSERT_TRUE(held.has_value());
    EXPECT_EQ(Login(ByName(kPassword), from(20)).status, 429);
  }
  // Four right passwords, each from an address of its own, a minute apart.
  for (int i = 0; i < 4; ++i) {
    Reply ok = Login(ByName(kPassword), from(30 + i));
    EXPECT_EQ(ok.status, 200) << i << ok.body;
    clock_.Advance(1min);
  }
  // The fifth, from anywhere, right or wrong: the same refusal, with the
  // seconds left in the account's window, and no password checked.
  const size_t namesCounted = throttle_.Keys(), clientsCounted = perClient_.Keys();
  for (int i = 0; i < 12; ++i) {
    Reply refused = Login(ByName(i % 2 ? "wrong" : kPassword), from(40));
    EXPECT_EQ(refused.status, 429) << i;
    EXPECT_EQ(refused.body, kPerAccount) << i;
    EXPECT_EQ(refused.Header("retry-after"), "60") << i;  // opened 240 s ago
    EXPECT_EQ(refused.Count("set-cookie"), 0u);
  }
  // Twelve refusals, more than the name's eight and the address's ten:
  // neither count opened a window for them.
  EXPECT_EQ(throttle_.Keys(), namesCounted);
  EXPECT_EQ(perClient_.Keys(), clientsCounted);
  for (int i = 0; i < 8; ++i) EXPECT_EQ(Login(ByEmail("wrong"), from(40)).body, kIncorrect) << i;
  // The e-mail is counted apart from the name.
  EXPECT_EQ(Login(ByEmail(kPassword), from(41)).status, 200);
  // A moment after the window the name signs in again.
  clock_.Advance(60s);
  EXPECT_EQ(Login(ByName(kPassword), from(42)).status, 429);
  clock_.Advance(1s);
  EXPECT_EQ(Login(ByName(kPassword), from(42)).status, 200);
}

// The account's count holds right passwords only, counted once checked.
// Sign-ins of one account wait for the one derivation slot, from an
// address each, in the order given (the test holds the slot until all of
// them wait; the slot serves them in that order). Wrong guesses waiting,
// more of them than the count, keep no place from the member's right
// password; once right passwords fill the count, each attempt that takes
// the slot is refused before its check, and the count is never passed.
TEST_F(AuthTest, OnlyRightPasswordsTakePlacesInTheAccountsCount) {
  auth_->signInsPerClient = &perClient_;
  auth_->signInsPerAccount = &perAccount_;  // 4 in 5 minutes
  auth_->BoundPasswordWork(1, 8);
  // Enough workers for every sign-in to wait at once.
  server_ = std::make_unique<LoopbackServer>([this](const web::Request& q, web::Response& r) { mux_.Serve(q, r); },
                                             web::HttpServerOptions{}, "127.0.0.1:0", 16);
  const std::string kPerAccount =
      "{\"error\":\"too many sign-in attempts for this account; wait a few minutes\"}\n";
  struct Case {
    const char* name;
    int before;           // right passwords signed in first, one at a time
    std::string waiting;  // then waiting for the slot: 'r' a right password, 'w' a wrong one
    std::vector<int> answered;
    int after;  // right passwords then signed in one at a time, up to the count
  };
  const Case cases[] = {
      {"twelve wrong guesses, then the member", 0, "wwwwwwwwwwwwr",
       {401, 401, 401, 401, 401, 401, 401, 401, 401, 401, 401, 401, 200}, 3},
      {"wrong guesses once the member's count is nearly full", 3, "wwwwwwr", {401, 401, 401, 401, 401, 401, 200}, 0},
      {"right passwords past the count", 0, "rrrrrrr", {200, 200, 200, 200, 429, 429, 429}, 0},
      {"guesses behind the right password that fills the count", 3, "rwwr", {200, 429, 429, 429}, 0},
  };
  int address = 0;
  auto next = [&address] { return fmt::format("198.51.100.{}", ++address); };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    clock_.Advance(6min);  // a new window for every count
    for (int i = 0; i < c.before; ++i) ASSERT_EQ(Login(ByName(kPassword), next()).status, 200);
    std::vector<std::future<Reply>> waiting;
    {
      auto held = auth_->derivations().Enter("203.0.113.1");
      ASSERT_TRUE(held.has_value());
      for (char which : c.waiting) {
        const nlohmann::json who = ByName(which == 'r' ? kPassword : "wrong");
        waiting.push_back(std::async(std::launch::async, [this, who, from = next()] { return Login(who, from); }));
        // Waiting, or answered at once (which none should be).
        ASSERT_TRUE(base::testing::Eventually(
            [&] {
              return auth_->derivations().Stats().waiting == waiting.size() ||
                     waiting.back().wait_for(std::chrono::seconds(0)) == std::future_status::ready;
            },
            "the sign-in to wait"));
      }
    }
    std::vector<int> answered;
    for (auto& w : waiting) {
      ASSERT_TRUE(base::testing::Ready(w, "a sign-in's answer"));
      Reply r = w.get();
      answered.push_back(r.status);
      if (r.status == 429) {
        EXPECT_EQ(r.body, kPerAccount);
        EXPECT_EQ(r.Count("set-cookie"), 0u);
      }
    }
    EXPECT_EQ(answered, c.answered);
    for (int i = 0; i < c.after; ++i) EXPECT_EQ(Login(ByName(kPassword), next()).status, 200) << i;
    // The count is full of right passwords now: the next attempt is
    // refused, right or wrong.
    EXPECT_EQ(Login(ByName("wrong"), next()).body, kPerAccount);
  }
}

TEST_F(AuthTest, DeclarationOfAnAccountWithoutOne) {
  const std::string token = Token();
  const std::string version(store::kLocationConsentVersion);
  struct Case {
    nlohmann::json body;
    int status;
    std::string reply;  // exact body; empty: only the status
  };
  const std::vector<Case> cases = {
      {{{"jurisdictionAccepted", true}, {"declarationVersion", "2020-01-01-v1"}, {"country", "GB"}},
       400,
       "{\"error\":\"You must confirm that your jurisdiction permits you to use this service.\"}\n"},
      // Without a stored declaration a known country is needed.
      {{{"jurisdictionAccepted", true}, {"declarationVersion", version}},
       400,
       "{\"error\":\"Select your country of residence.\"}\n"},
      {{{"jurisdictionAccepted", true}, {"declarationVersion", version}, {"country", "ZZ"}},
       400,
       "{\"error\":\"Select your country of residence.\"}\n"},
      {{{"jurisdictionAccepted", true}, {"declarationVersion", version}, {"country", "GB"}}, 200, ""},
      // The stored country stays; a consent without a country reuses it.
      {{{"jurisdictionAccepted", true}, {"declarationVersion", version}, {"country", "FR"}},
       409,
       "{\"error\":\"Registration country cannot be changed through the client.\"}\n"},
      {{{"jurisdictionAccepted", true}, {"declarationVersion", version}}, 200, ""},
      {{{"jurisdictionAccepted", true}, {"declarationVersion", version}, {"country", "GB"}}, 200, ""},
      {{{"jurisdictionAccepted", true}, {"declarationVersion", version}, {"unknown", 1}},
       400,
       "{\"error\":\"bad request body\"}\n"},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    Reply r = Post("/api/location-declaration", cases[i].body, token);
    EXPECT_EQ(r.status, cases[i].status) << i << " " << r.body;
    if (!cases[i].reply.empty()) {
      EXPECT_EQ(r.body, cases[i].reply) << i;
    }
    if (r.status == 200) {
      auto account = nlohmann::json::parse(r.body)["account"];
      EXPECT_EQ(account["id"], id_);
      EXPECT_EQ(account["registrationCountry"], "GB");
      EXPECT_EQ(account["jurisdictionDeclarationVersion"], version);
    }
  }
  // Three consents in one session leave one consent row and one declaration.
  EXPECT_EQ(Count(path_, "SELECT COUNT(*) FROM session_jurisdiction_consents"), 1);
  EXPECT_EQ(Count(path_, "SELECT COUNT(*) FROM account_location_declarations WHERE country = 'GB'"), 1);

  web::Request gate;
  gate.remoteAddr = "127.0.0.1:5000";
  gate.headers.set(web::http::field::cookie, "cardora_session=" + token);
  web::Response passed;
  EXPECT_TRUE(gates_->CheckTournamentLocation(passed, gate, id_));

  // Withdrawn: the tournament gate asks for the declaration again.
  EXPECT_EQ(Post("/api/location-declaration", {{"jurisdictionAccepted", false}}, token).status, 200);
  EXPECT_EQ(Count(path_, "SELECT COUNT(*) FROM session_jurisdiction_consents"), 0);
  web::Response refused;
  EXPECT_FALSE(gates_->CheckTournamentLocation(refused, gate, id_));
  EXPECT_EQ(refused.status, 403);
  EXPECT_EQ(nlohmann::json::parse(refused.body)["code"], "location_declaration_required");

  // No session: 401 before the body is looked at.
  Client c(server_->Port());
  Reply anonymous = c.Post("/api/location-declaration", "{");
  EXPECT_EQ(anonymous.status, 401);
  EXPECT_EQ(anonymous.body, "{\"error\":\"not signed in\"}\n");
}

}  // namespace
}  // namespace cardora::server
