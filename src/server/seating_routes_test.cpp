// The seating requests and the client's exit over a real loopback listener,
// with a table manager on a database file and tables stepped by a manual
// clock.
#include <unistd.h>

#include <atomic>
#include <filesystem>

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "floor/seating_test_util.h"
#include "location/checker.h"
#include "server/client_exit_route.h"
#include "server/lobby_route.h"
#include "server/seating_routes.h"
#include "web/http_test_support.h"
#include "web/routes.h"

namespace cardora::server {
namespace {

using namespace std::chrono_literals;
using web::testing::Client;
using web::testing::LoopbackServer;
using web::testing::Reply;

// Sent as X-Forwarded-For by calls marked banned; the fixture's Lookup maps it to KP and every
// other address to GB.
constexpr std::string_view kBannedAddress = "203.0.113.7";

// Builds the whole stack for each test: database, tables, location checker, routes and listener.
// Requests go through the listener, while tests also reach into store_ and tables_ to set up
// states and check results. Time stands still unless Step is called, so hands only move when a
// test moves them.
class SeatingRoutesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the chosen name into its argument, so this must be a writable array and not a
    // pointer to a literal.
    char tmpl[] = "/tmp/cardora-seating-XXXXXX";
    dir_ = mkdtemp(tmpl);
    auto opened = store::Store::Open(dir_ + "/cardora.db");
    ASSERT_TRUE(opened.has_value()) << opened.error().message();
    store_ = std::move(*opened);
    // Both players start with 1000 chips; the balances expected in the tests below are counted
    // from there.
    for (const char* name : {"rhea", "sol"}) {
      auto acct = store_->CreateAccount(name, std::string(name) + "@example.com", "correct horse 1", 1000);
      ASSERT_TRUE(acct.has_value()) << acct.error().message();
      auto grant = store_->NewSession(acct->ID, 24h);
      ASSERT_TRUE(grant.has_value());
      ids_[name] = acct->ID;
      // The session token goes straight into a cookie, so no test has to sign in over HTTP first.
      cookies_[name] = "cardora_session=" + grant->Token;
    }

    config::Config conf;
    // One game at one stake provisions a single cash table, mercury-i. The two tables added below
    // bring the total to three, the number the lobby test finds in roomCounts.
    conf.Provisioning.Games = {"nlhe"};
    conf.Provisioning.Stakes = {1};
    conf.Pacing.DisableBots = true;
    floor::TableHooks hooks;
    // The tables hang on the fixture's own ticker, so that Step can drive them.
    hooks.ticker = &ticker_;
    hooks.log = [](const std::string&) {};
    auto built = floor::newTables(variant::BuiltinRegistry(), *store_, conf, clock_,
                                  std::make_unique<floor::SharedRng>(1, 2), hooks);
    ASSERT_TRUE(built) << built.error();
    tables_ = std::move(*built);
    ASSERT_TRUE(floor::testing::AddCustomTable(*tables_, {.id = "sng-table", .tournament = true}));
    // Its range of 100 to 300 differs from mercury-i's 120 to 300, and buy-ins used by the tests
    // at this table lie within it.
    ASSERT_TRUE(floor::testing::AddCustomTable(*tables_, {.id = "venus-x", .minBuyIn = 100, .maxBuyIn = 300}));

    // Cash seating is refused from KP, which the banned address resolves to.
    location::Config lc;
    lc.Enabled = true;
    lc.BannedCountries = {"KP"};
    // The client connects over loopback, so loopback has to count as a proxy for its
    // X-Forwarded-For header to be believed. Without this the banned cases would be judged by the
    // loopback address.
    lc.TrustedProxies = {"127.0.0.1/32"};
    lc.MaxAgeDays = 30;
    // Starts from a checker without a database and fills in the clock, build time and lookup by
    // hand. The build is dated 86400 seconds, one day, before the manual clock's time, well within
    // the 30 days of MaxAgeDays.
    checker_ = location::Checker::Unavailable(lc);
    checker_->Now = [this] { return clock_->Now(); };
    checker_->Build = clock_->Now().UnixSeconds() - 86400;
    checker_->Lookup = [](const location::IPAddr& ip) -> base::Result<std::string> {
      return ip.String() == kBannedAddress ? std::string("KP") : std::string("GB");
    };

    auth_ = std::make_unique<Authn>(*store_, 0, throttle_, register_, *clock_);
    auth_->location = checker_.get();
    gates_ = std::make_unique<LocationAccess>(*auth_, store_.get());
    // The lambda reads stopping_ on each request, so a test can switch the stopping state without
    // building the routes again.
    routes_ =
        std::make_unique<SeatingRoutes>(SeatingRoutes{*auth_, *gates_, *tables_, [this] { return stopping_.load(); }});
    mux_.Handle(std::string(kSitPath), [this](const web::Request& q, web::Response& r) { HandleSit(*routes_, q, r); });
    mux_.Handle(std::string(kWaitPath), [this](const web::Request& q, web::Response& r) { HandleWait(*routes_, q, r); });
    mux_.Handle(std::string(kUnwaitPath),
                [this](const web::Request& q, web::Response& r) { HandleUnwait(*routes_, q, r); });
    mux_.Handle(std::string(kLeavePath), [this](const web::Request& q, web::Response& r) { HandleLeave(*routes_, q, r); });
    mux_.Handle(std::string(kClientExitPath),
                [this](const web::Request& q, web::Response& r) { HandleClientExit(*auth_, *tables_, q, r); });
    // The timer factory hands back a null timer, so a scheduled stop can be shown in the lobby
    // without ever going off during a test.
    stop_ = std::make_unique<StopControl>(
        *tables_, *clock_, [](base::Duration, std::function<void()>) { return std::unique_ptr<StopTimer>(); },
        [](const std::string&) {});
    lobby_ = std::make_unique<LobbyRoute>(LobbyRoute{*auth_, *tables_, *stop_, *clock_});
    mux_.Handle(std::string(kLobbyPath), [this](const web::Request& q, web::Response& r) { HandleLobby(*lobby_, q, r); });
    // Started last, when the mux has all its handlers and the objects they capture exist.
    server_ = std::make_unique<LoopbackServer>([this](const web::Request& q, web::Response& r) { mux_.Serve(q, r); });
  }
  void TearDown() override {
    // The listener goes first so that no request can reach an object already freed. The stop
    // control was built on the tables and the tables on the store, so they are released in that
    // order, and the directory is removed once the store has closed its file.
    server_.reset();
    stop_->Join();
    stop_.reset();
    tables_.reset();
    store_.reset();
    std::filesystem::remove_all(dir_);
  }

  // The defaults describe a valid JSON POST from rhea, so a case only names what it changes. An
  // empty type or who leaves the header out altogether instead of sending it empty.
  struct Call {
    std::string method = "POST";
    std::string path;
    std::string body;
    std::string type = "application/json";
    std::string who = "rhea";  // empty: no cookie
    bool banned = false;       // from the banned country
  };
  Reply Do(const Call& c) {
    std::vector<std::pair<std::string, std::string>> headers;
    if (!c.who.empty()) headers.emplace_back("Cookie", cookies_.at(c.who));
    if (!c.type.empty()) headers.emplace_back("Content-Type", c.type);
    if (c.banned) headers.emplace_back("X-Forwarded-For", std::string(kBannedAddress));
    // A new client for each call keeps one request's connection from affecting the next.
    Client client(server_->Port());
    return client.Do(c.method, c.path, headers, c.body);
  }
  Reply Post(const std::string& path, const std::string& body, const std::string& who = "rhea") {
    return Do({.path = path, .body = body, .who = who});
  }
  // A request, the state it meets and the refusal it gets.
  struct Refusal {
    std::string name;
    Call call;
    bool stopping;
    int status;
    std::string error;  // "": not compared
  };
  // Runs each case against the same fixture, so a case must not change state that a later one
  // relies on. Failures are EXPECTs under a named trace, so one wrong case does not hide the rest.
  // A 405 must also name POST in Allow, and a 403 must carry the location code, which is why those
  // cases may leave the error text empty.
  void CheckRefusals(const std::vector<Refusal>& cases) {
    for (const Refusal& c : cases) {
      SCOPED_TRACE(c.name);
      stopping_.store(c.stopping);
      Reply r = Do(c.call);
      EXPECT_EQ(r.status, c.status) << r.body;
      if (!c.error.empty()) {
        EXPECT_EQ(Error(r), c.error);
      }
      if (c.status == 405) {
        EXPECT_EQ(r.Header("allow"), "POST");
      }
      if (c.status == 403) {
        EXPECT_EQ(nlohmann::json::parse(r.body)["code"], "location_banned_country");
      }
    }
    // Puts the server back to running for whatever the test does next.
    stopping_.store(false);
  }
  // Gives an empty string when the reply has no "error" key; a body that is not JSON throws and
  // fails the test.
  static std::string Error(const Reply& r) { return nlohmann::json::parse(r.body).value("error", ""); }
  int64_t Balance(const std::string& who) { return store_->Balance(ids_.at(who)).value(); }
  // Steps the tables until a hand with a person in it runs at the entry.
  bool UntilHand(const floor::TableEntryPtr& e) {
    // At most 2000 steps of 50 ms, or 100 seconds of table time, and the state is checked before
    // each step, so a hand already running costs none.
    for (int i = 0; i < 2000; ++i) {
      if (e->sess->HumanHandPending()) return true;
      Step();
    }
    return false;
  }
  // The clock has to move before RunDue, or nothing new would be due. With Threads off, the table
  // work happens inside this call, on the test's own thread.
  void Step() {
    clock_->Advance(50ms);
    ticker_.RunDue();
  }

  std::string dir_;
  std::map<std::string, std::string> ids_, cookies_;
  std::unique_ptr<store::Store> store_;
  // In milliseconds this start is 1'800'000'000'000, the nowMs that the waiting and lobby tests
  // expect. It is declared before the ticker and the throttles because their initializers use it.
  std::shared_ptr<base::ManualClock> clock_ = std::make_shared<base::ManualClock>(base::Time::Unix(1'800'000'000));
  harness::Ticker ticker_{harness::Ticker::Options{.Clock = clock_, .Threads = false}};
  std::unique_ptr<floor::TableManager> tables_;
  std::unique_ptr<location::Checker> checker_;
  web::LoginThrottle throttle_{8, 5min, *clock_};
  web::LoginThrottle register_{20, 1h, *clock_};
  std::unique_ptr<Authn> auth_;
  std::unique_ptr<LocationAccess> gates_;
  // Atomic because the listener's handlers read it while the test thread writes it.
  std::atomic<bool> stopping_{false};
  std::unique_ptr<SeatingRoutes> routes_;
  std::unique_ptr<StopControl> stop_;
  std::unique_ptr<LobbyRoute> lobby_;
  web::Mux mux_;
  std::unique_ptr<LoopbackServer> server_;
};

// A buy-in of 0 takes the table's default: 1000 - 200 leaves 800. Sitting again with 150 answers
// 200 with the same seat, so a client may repeat the request without paying twice.
TEST_F(SeatingRoutesTest, SitTakesASeatWithTheBuyInAndSittingAgainMovesNothing) {
  Reply sat = Post("/api/sit", R"({"table":"mercury-i","buyIn":0})");
  ASSERT_EQ(sat.status, 200) << sat.body;
  auto body = nlohmann::ordered_json::parse(sat.body);
  // Parsed as ordered_json because plain json sorts its keys and could not show which one was
  // written first.
  EXPECT_EQ(body.begin().key(), "table");
  EXPECT_EQ(body["table"], "mercury-i");
  const int64_t seat = body["seat"];
  EXPECT_EQ(Balance("rhea"), 800);  // the default buy-in
  EXPECT_EQ(tables_->get("mercury-i")->seatOf(ids_["rhea"]), seat);

  Reply again = Post("/api/sit", R"({"table":"mercury-i","buyIn":150})");
  ASSERT_EQ(again.status, 200) << again.body;
  EXPECT_EQ(nlohmann::json::parse(again.body)["seat"], seat);
  EXPECT_EQ(Balance("rhea"), 800);
}

// Pins the order of HandleSit's checks. The unknown table while stopping meets two failures and
// must get the 404, because the lookup comes first. The tournament case comes from the banned
// address yet gets the table manager's 409, which shows that the location check was skipped. A
// buy-in of 301 is one chip over the top of the range.
TEST_F(SeatingRoutesTest, SitChecksInOrder) {
  const std::vector<Refusal> cases = {
      {"GET without a cookie", {.method = "GET", .path = "/api/sit", .type = "", .who = ""}, false, 405, "use POST"},
      {"POST without a cookie", {.path = "/api/sit", .body = R"({"table":"mercury-i"})", .who = ""}, false, 401,
       "not signed in"},
      {"text/plain", {.path = "/api/sit", .body = R"({"table":"mercury-i"})", .type = "text/plain"}, false, 415,
       "send a JSON body"},
      {"an unknown key", {.path = "/api/sit", .body = R"({"table":"mercury-i","chair":1})"}, false, 400,
       "bad request"},
      {"a buy-in as text", {.path = "/api/sit", .body = R"({"table":"mercury-i","buyIn":"150"})"}, false, 400,
       "bad request"},
      {"an offer with an unknown key",
       {.path = "/api/sit", .body = R"({"table":"mercury-i","offer":{"seat":1,"token":"t","deadlineMs":1,"x":1}})"},
       false, 400, "bad request"},
      {"an unknown table while stopping", {.path = "/api/sit", .body = R"({"table":"pluto-ix"})"}, true, 404,
       "no such table"},
      {"stopping", {.path = "/api/sit", .body = R"({"table":"mercury-i"})"}, true, 503,
       "the server is stopping; try again in a moment"},
      {"from a banned country", {.path = "/api/sit", .body = R"({"table":"mercury-i"})", .banned = true}, false, 403,
       ""},
      {"a tournament table skips the location check",
       {.path = "/api/sit", .body = R"({"table":"sng-table"})", .banned = true}, false, 409,
       "register through the Sit'n'Go lobby"},
      {"a buy-in out of range", {.path = "/api/sit", .body = R"({"table":"mercury-i","buyIn":301})"}, false, 409,
       "choose a buy-in from 120 to 300 chips"},
      {"an offer the table does not hold",
       {.path = "/api/sit", .body = R"({"table":"mercury-i","buyIn":150,"offer":{"seat":1,"token":"t","deadlineMs":1}})"},
       false,
       409, "your seat reservation has expired or changed"},
  };
  CheckRefusals(cases);
  // None of the refusals may leave a seat or a charge behind.
  EXPECT_TRUE(tables_->seatedTables(ids_["rhea"]).empty());
  EXPECT_EQ(Balance("rhea"), 1000);
}

// The reservation is made directly on the table manager, then echoed through the route field by
// field. The sit must land on the reserved seat 3 and take 250 from 1000, leaving 750.
TEST_F(SeatingRoutesTest, SitAcceptsTheSeatOfferItHolds) {
  auto reserved = tables_->reserveSeat(tables_->get("venus-x"), ids_["rhea"], 3);
  ASSERT_TRUE(reserved) << reserved.error().message();
  ASSERT_TRUE(reserved->offer);
  const harness::SeatOfferView& offer = *reserved->offer;
  nlohmann::json body = {{"table", "venus-x"},
                         {"buyIn", 250},
                         {"offer", {{"seat", offer.Seat}, {"token", offer.Token}, {"deadlineMs", offer.DeadlineMs}}}};
  Reply sat = Post("/api/sit", body.dump());
  ASSERT_EQ(sat.status, 200) << sat.body;
  EXPECT_EQ(nlohmann::json::parse(sat.body)["seat"], 3);
  EXPECT_EQ(Balance("rhea"), 750);
}

// Wait follows the same order as sit. The unwait cases have no stopping or location refusal
// because that handler makes neither check; the next test covers its success in both states.
// "buyIn" is valid for sit but unknown to wait, so it must give a 400.
TEST_F(SeatingRoutesTest, WaitAndUnwaitChecksInOrder) {
  const std::vector<Refusal> cases = {
      {"wait: GET", {.method = "GET", .path = "/api/wait", .type = "", .who = ""}, false, 405, "use POST"},
      {"wait: no cookie", {.path = "/api/wait", .body = R"({"table":"venus-x"})", .who = ""}, false, 401,
       "not signed in"},
      {"wait: text/plain", {.path = "/api/wait", .body = R"({"table":"venus-x"})", .type = "text/plain"}, false, 415,
       "send a JSON body"},
      {"wait: an unknown key", {.path = "/api/wait", .body = R"({"table":"venus-x","buyIn":1})"}, false, 400,
       "bad request"},
      {"wait: an unknown table while stopping", {.path = "/api/wait", .body = R"({"table":"pluto-ix"})"}, true, 404,
       "no such table"},
      {"wait: stopping", {.path = "/api/wait", .body = R"({"table":"venus-x"})"}, true, 503,
       "the server is stopping; try again in a moment"},
      {"wait: from a banned country", {.path = "/api/wait", .body = R"({"table":"venus-x"})", .banned = true}, false,
       403, ""},
      {"wait: a tournament table", {.path = "/api/wait", .body = R"({"table":"sng-table"})", .banned = true}, false,
       409, "register through the tournament lobby"},
      {"unwait: GET", {.method = "GET", .path = "/api/unwait", .type = "", .who = ""}, false, 405, "use POST"},
      {"unwait: no cookie", {.path = "/api/unwait", .body = R"({"table":"venus-x"})", .who = ""}, false, 401,
       "not signed in"},
      {"unwait: text/plain", {.path = "/api/unwait", .body = R"({"table":"venus-x"})", .type = "text/plain"}, false,
       415, "send a JSON body"},
      {"unwait: an unknown key", {.path = "/api/unwait", .body = R"({"table":"venus-x","seat":1})"}, false, 400,
       "bad request"},
      {"unwait: an unknown table", {.path = "/api/unwait", .body = R"({"table":"pluto-ix"})"}, false, 404,
       "no such table"},
  };
  CheckRefusals(cases);
  // After all the refused waits rhea must not be on the list.
  EXPECT_FALSE(tables_->get("venus-x")->sess->WaitlistState("rhea").Waiting);
}

// Joining must work before leaving can be tested, so the waiting state is confirmed both in the
// reply and in the session itself.
TEST_F(SeatingRoutesTest, WaitAnswersTheReservationStateAndUnwaitWorksWhileStoppingAndFromABannedCountry) {
  Reply waiting = Post("/api/wait", R"({"table":"venus-x"})");
  ASSERT_EQ(waiting.status, 200) << waiting.body;
  auto state = nlohmann::ordered_json::parse(waiting.body);
  EXPECT_EQ(state["table"], "venus-x");
  EXPECT_EQ(state["realMoney"], false);
  EXPECT_EQ(state["nowMs"], 1'800'000'000'000);
  EXPECT_EQ(state["balance"], 1000);
  EXPECT_TRUE(tables_->get("venus-x")->sess->WaitlistState("rhea").Waiting);

  stopping_.store(true);
  // Stopping and banned at the same time: either one alone would refuse a sit or a wait at this
  // table, yet leaving the list must still succeed.
  Reply left = Do({.path = "/api/unwait", .body = R"({"table":"venus-x"})", .banned = true});
  ASSERT_EQ(left.status, 200) << left.body;
  // Compared as raw text to pin the compact form and the closing newline as well as the content.
  EXPECT_EQ(left.body, "{\"table\":\"venus-x\"}\n");
  EXPECT_FALSE(tables_->get("venus-x")->sess->WaitlistState("rhea").Waiting);
}

// The token decides: with the right seat and deadline but one extra character in the token, the
// reply is 409 and the offer stands. The exact echo then removes it.
TEST_F(SeatingRoutesTest, UnwaitWithAnOfferDeclinesExactlyThatOffer) {
  auto reserved = tables_->reserveSeat(tables_->get("venus-x"), ids_["rhea"], 2);
  ASSERT_TRUE(reserved && reserved->offer);
  // A copy, so that both requests can echo the same offer whatever happens to the reservation in
  // between.
  const harness::SeatOfferView offer = *reserved->offer;
  auto with = [&](const std::string& token) {
    nlohmann::json body = {{"table", "venus-x"},
                           {"offer", {{"seat", offer.Seat}, {"token", token}, {"deadlineMs", offer.DeadlineMs}}}};
    return Post("/api/unwait", body.dump());
  };
  Reply wrong = with(offer.Token + "x");
  EXPECT_EQ(wrong.status, 409) << wrong.body;
  EXPECT_TRUE(tables_->get("venus-x")->sess->OfferFor("rhea"));
  Reply declined = with(offer.Token);
  ASSERT_EQ(declined.status, 200) << declined.body;
  EXPECT_FALSE(tables_->get("venus-x")->sess->OfferFor("rhea"));
}

// Leave has its own order: method, content type, stopping, account, body. The second case fails
// three checks at once and must get the 415; with the type put right it gets the 503, and once the
// server is running again the 401.
TEST_F(SeatingRoutesTest, LeaveChecksTypeAndStoppingBeforeTheCookie) {
  const std::vector<Refusal> cases = {
      {"GET", {.method = "GET", .path = "/api/leave", .type = "", .who = ""}, false, 405, "use POST"},
      {"text/plain without a cookie while stopping",
       {.path = "/api/leave", .body = "{}", .type = "text/plain", .who = ""}, true, 415, "send a JSON body"},
      {"stopping without a cookie", {.path = "/api/leave", .body = "{}", .who = ""}, true, 503,
       "the server is stopping; try again in a moment"},
      {"no cookie", {.path = "/api/leave", .body = "{}", .who = ""}, false, 401, "not signed in"},
      {"an unknown key", {.path = "/api/leave", .body = R"({"table":"","seat":1})"}, false, 400, "bad request"},
      {"an unknown table", {.path = "/api/leave", .body = R"({"table":"pluto-ix"})"}, false, 409, "no such table"},
      {"not seated there", {.path = "/api/leave", .body = R"({"table":"venus-x"})"}, false, 409,
       "you are not seated at this table"},
  };
  CheckRefusals(cases);
}

// An empty table name only works when there is one seat to choose. It is refused with no seat and
// again with two, then accepted once the named leave has brought two down to one.
TEST_F(SeatingRoutesTest, LeaveWithNoTableNeedsExactlyOneSeat) {
  const std::string choose = "choose the table you want to stand up from";
  Reply none = Post("/api/leave", R"({"table":""})");
  EXPECT_EQ(none.status, 409);
  EXPECT_EQ(Error(none), choose);

  ASSERT_EQ(Post("/api/sit", R"({"table":"mercury-i","buyIn":150})").status, 200);
  ASSERT_EQ(Post("/api/sit", R"({"table":"venus-x","buyIn":250})").status, 200);
  // 1000 - 150 - 250. Leaving venus-x returns 250 for 850, and leaving mercury-i returns the last
  // 150 for 1000.
  EXPECT_EQ(Balance("rhea"), 600);
  Reply two = Post("/api/leave", R"({"table":""})");
  EXPECT_EQ(two.status, 409);
  EXPECT_EQ(Error(two), choose);

  Reply named = Post("/api/leave", R"({"table":"venus-x"})");
  ASSERT_EQ(named.status, 200) << named.body;
  EXPECT_EQ(named.body, "{\"balance\":850}\n");
  // Here "table" is left out altogether, which has to act like the empty string used above.
  Reply one = Post("/api/leave", "{}");
  ASSERT_EQ(one.status, 200) << one.body;
  EXPECT_EQ(one.body, "{\"balance\":1000}\n");
  EXPECT_TRUE(tables_->seatedTables(ids_["rhea"]).empty());
}

// A seat still in the hand stays, with its chips, and the refusal is said
// in the player's words; once it has folded it may go.
TEST_F(SeatingRoutesTest, LeaveDuringAHandIsRefusedInThePlayersWords) {
  floor::TableEntryPtr venus = tables_->get("venus-x");
  // Both players are seated and marked connected before the clock moves, so that a hand can start
  // between them. The seat number comes from the sit reply because the request does not choose
  // one.
  for (const char* who : {"rhea", "sol"}) {
    ASSERT_TRUE(store_->SetAutoPostEntry(ids_[who], true));
    Reply sat = Post("/api/sit", R"({"table":"venus-x","buyIn":200})", who);
    ASSERT_EQ(sat.status, 200) << sat.body;
    venus->sess->SetConnected(nlohmann::json::parse(sat.body)["seat"].get<int64_t>(), true);
  }
  ASSERT_TRUE(UntilHand(venus));
  const int64_t seat = *venus->seatOf(ids_["rhea"]);
  // Tries the named and the empty form, since both must reach the same refusal. The balance stays
  // at 800, which is 1000 less the 200 buy-in: nothing is cashed out on a refused leave.
  for (const char* body : {R"({"table":"venus-x"})", R"({"table":""})"}) {
    SCOPED_TRACE(body);
    Reply refused = Post("/api/leave", body);
    EXPECT_EQ(refused.status, 409);
    EXPECT_EQ(Error(refused), "you are still in this hand; fold or wait for it to end, then leave");
    EXPECT_EQ(venus->seatOf(ids_["rhea"]), seat);
    EXPECT_EQ(Balance("rhea"), 800);
  }
  // Folded when asked, the seat may go.
  const int64_t other = *venus->seatOf(ids_["sol"]);
  // The loop ends when rhea's fold is accepted. Until then it is not her turn, so sol calls, or
  // checks when a call is refused, to keep the hand moving towards her. The 400 steps bound the
  // wait to 20 seconds of table time.
  for (int i = 0; i < 400 && !venus->sess->Act(seat, {.Name = "fold"}); ++i) {
    if (!venus->sess->Act(other, {.Name = "call"})) (void)venus->sess->Act(other, {.Name = "check"});
    Step();
  }
  // Only the seat is checked afterwards, as chips put in before the fold may have gone to the pot
  // and the balance need not return to 1000.
  Reply left = Post("/api/leave", R"({"table":"venus-x"})");
  ASSERT_EQ(left.status, 200) << left.body;
  EXPECT_FALSE(venus->seatOf(ids_["rhea"]).has_value());
}

// ---- The client's exit ----

nlohmann::json ExitReply(const Reply& r) { return nlohmann::json::parse(r.body); }

// Method and content type are checked, but a missing session is not an error here: a client with
// nobody signed in has nothing to wait for and is told it is ready.
TEST_F(SeatingRoutesTest, ClientExitRefusalsAndNotSignedIn) {
  EXPECT_EQ(Do({.method = "GET", .path = "/api/client-exit", .type = ""}).status, 405);
  EXPECT_EQ(Do({.path = "/api/client-exit", .body = "{}", .type = "text/plain"}).status, 415);
  // The body is never read: not JSON is fine.
  Reply anon = Do({.path = "/api/client-exit", .body = "not json", .who = ""});
  ASSERT_EQ(anon.status, 200) << anon.body;
  EXPECT_EQ(anon.body, "{\"pendingTables\":[],\"ready\":true}\n");
}

TEST_F(SeatingRoutesTest, ClientExitLeavesBothWaitingListsAndBlocksSeatingUntilTheNextSignIn) {
  ASSERT_EQ(Post("/api/wait", R"({"table":"mercury-i"})").status, 200);
  ASSERT_EQ(Post("/api/wait", R"({"table":"venus-x"})").status, 200);
  // No mark is set without a session.
  ASSERT_EQ(Do({.path = "/api/client-exit", .body = "", .who = ""}).status, 200);
  // The call without a cookie must not have touched rhea, whose exit would otherwise already be
  // marked before the signed-in call below.
  EXPECT_FALSE(tables_->clientExiting(ids_["rhea"]));

  Reply exit = Post("/api/client-exit", "");
  ASSERT_EQ(exit.status, 200) << exit.body;
  EXPECT_EQ(exit.body, "{\"pendingTables\":[],\"ready\":true}\n");
  for (const char* id : {"mercury-i", "venus-x"}) {
    EXPECT_FALSE(tables_->get(id)->sess->WaitlistState("rhea").Waiting) << id;
  }

  // Shows that the exit mark outlasts the call that set it: with the waiting lists already left
  // and no hand running, new seats and new waits are still refused.
  for (const char* path : {"/api/sit", "/api/wait"}) {
    Reply refused = Post(path, R"({"table":"venus-x"})");
    EXPECT_EQ(refused.status, 409) << path;
    EXPECT_EQ(Error(refused), "the client is exiting after its current hands") << path;
  }
  // Another player is not marked.
  EXPECT_EQ(Post("/api/sit", R"({"table":"venus-x","buyIn":200})", "sol").status, 200);

  // A new session clears the mark, as sign-in's hook does.
  tables_->ClearClientExit(ids_["rhea"]);
  EXPECT_EQ(Post("/api/sit", R"({"table":"venus-x","buyIn":200})").status, 200);
}

// No hand is running with a single player at the table, so the exit can stand her up within the
// call. The full 250 comes back, from 750 to 1000.
TEST_F(SeatingRoutesTest, ClientExitStandsUpASeatBetweenHands) {
  ASSERT_EQ(Post("/api/sit", R"({"table":"venus-x","buyIn":250})").status, 200);
  ASSERT_EQ(Balance("rhea"), 750);
  Reply exit = Post("/api/client-exit", "{}");
  ASSERT_EQ(exit.status, 200) << exit.body;
  EXPECT_EQ(ExitReply(exit)["ready"], true);
  EXPECT_TRUE(tables_->seatedTables(ids_["rhea"]).empty());
  EXPECT_EQ(Balance("rhea"), 1000);
}

// A cash seat in a running hand delays the exit without failing it. The call answers 200 with
// ready false, and the client repeats it until the hand lets the seat go.
TEST_F(SeatingRoutesTest, ClientExitWaitsForTheRunningHand) {
  floor::TableEntryPtr venus = tables_->get("venus-x");
  for (const char* who : {"rhea", "sol"}) {
    ASSERT_TRUE(store_->SetAutoPostEntry(ids_[who], true));
    Reply sat = Post("/api/sit", R"({"table":"venus-x","buyIn":200})", who);
    ASSERT_EQ(sat.status, 200) << sat.body;
    venus->sess->SetConnected(nlohmann::json::parse(sat.body)["seat"].get<int64_t>(), true);
  }
  ASSERT_TRUE(UntilHand(venus));

  Reply pending = Post("/api/client-exit", "{}");
  ASSERT_EQ(pending.status, 200) << pending.body;
  // pendingTables carries the table's display name, "venus-x name", and not its id.
  EXPECT_EQ(ExitReply(pending), nlohmann::json::parse(R"({"pendingTables":["venus-x name"],"ready":false})"));
  EXPECT_EQ(venus->seatOf(ids_["rhea"]).has_value(), true);

  // The hand is played out (whoever is asked folds) while the client
  // repeats the call.
  const int64_t seats[] = {*venus->seatOf(ids_["rhea"]), *venus->seatOf(ids_["sol"])};
  bool ready = false;
  for (int i = 0; i < 400 && !ready; ++i) {
    // Both seats try to fold at every step. The one that is not being asked is refused, and that
    // result is dropped on purpose.
    for (int64_t seat : seats) (void)venus->sess->Act(seat, {.Name = "fold"});
    Step();
    // Asks again on every fifth step, every 250 ms of table time, so the 400 steps allow 80 tries.
    // Seating is freed by the repeated calls or by the table itself; the test accepts either.
    if (i % 5 == 0) {
      Reply again = Post("/api/client-exit", "{}");
      ASSERT_EQ(again.status, 200) << again.body;
      ready = ExitReply(again)["ready"];
    }
  }
  // On failure the table's own log is printed, as the loop alone would not tell where the hand got
  // stuck.
  ASSERT_TRUE(ready) << fmt::format("{}", fmt::join(venus->sess->LogLines(), "\n"));
  EXPECT_FALSE(venus->seatOf(ids_["rhea"]).has_value());
  // Every chip is somewhere: the two balances and sol's stack once the hand
  // is settled.
  for (int i = 0; i < 200; ++i) Step();
  // Which player loses chips depends on who folded first, so single balances are not compared. The
  // sum is fixed: two players began with 1000 each, and rhea's cashed-out stack, sol's balance and
  // sol's stack must still make 2000.
  int64_t solStack = 0;
  for (const harness::SeatHolding& h : venus->sess->CashHoldings()) solStack += h.Stack;
  EXPECT_EQ(Balance("rhea") + Balance("sol") + solStack, 2000)
      << Balance("rhea") << " " << Balance("sol") << " " << solStack;
}

// A tournament seat in a running hand holds the exit until the hand has
// folded it; the seat stays the player's (its registration goes on).
TEST_F(SeatingRoutesTest, ClientExitWaitsForALiveTournamentSeatUntilItFolds) {
  floor::TableEntryPtr sng = tables_->get("sng-table");
  // The seats are filled directly in the session, with no tournament registration involved. owners
  // is then set by hand, under the entry's mutex, because it ties a seat to an account ID, while
  // the session was only given a name.
  for (const auto& [seat, who] : {std::pair<int64_t, const char*>{0, "rhea"}, {1, "sol"}}) {
    auto seated = sng->sess->SeatTournamentPlayer(seat, who, 150, false);
    ASSERT_TRUE(seated) << seated.error();
    sng->sess->SetConnected(seat, true);
    std::lock_guard lock(sng->mu);
    sng->owners[seat] = ids_[who];
  }
  ASSERT_TRUE(UntilHand(sng));
  // Guards the test's premise: if seat 0 were already free to go, the pending reply below would
  // prove nothing.
  ASSERT_FALSE(sng->sess->TournamentExitReady(0));

  Reply pending = Post("/api/client-exit", "{}");
  ASSERT_EQ(pending.status, 200) << pending.body;
  EXPECT_EQ(ExitReply(pending), nlohmann::json::parse(R"({"pendingTables":["sng-table name"],"ready":false})"));
  // Still pending while the hand goes on without rhea's fold.
  Step();
  // The step may itself have ended rhea's part in the hand, so pending is only demanded while the
  // session still says she is not ready.
  if (!sng->sess->TournamentExitReady(0)) {
    EXPECT_EQ(ExitReply(Post("/api/client-exit", "{}"))["ready"], false);
  }
  bool ready = false;
  for (int i = 0; i < 400 && !ready; ++i) {
    (void)sng->sess->Act(0, {.Name = "fold"});
    // Only rhea folds; sol calls or checks so that play comes round to her. Here the exit is asked
    // for after each step, so ready is seen on the first step that allows it.
    if (!sng->sess->Act(1, {.Name = "call"})) (void)sng->sess->Act(1, {.Name = "check"});
    Step();
    ready = ExitReply(Post("/api/client-exit", "{}"))["ready"];
  }
  ASSERT_TRUE(ready);
  // Unlike the cash seat, which is gone once the exit is ready, seat 0 still belongs to rhea.
  EXPECT_EQ(sng->seatOf(ids_["rhea"]), std::optional<int64_t>(0));
}

// ---- The lobby ----

TEST_F(SeatingRoutesTest, LobbyWithoutSeatsAndItsKeys) {
  // Both methods get as far as the sign-in check: a 401 and not a 405 shows that the lobby accepts
  // GET and POST alike.
  for (const char* method : {"GET", "POST"}) {
    Reply anon = Do({.method = method, .path = "/api/lobby", .body = "{}", .who = ""});
    EXPECT_EQ(anon.status, 401) << method;
    EXPECT_EQ(Error(anon), "not signed in");
  }
  Reply r = Do({.method = "GET", .path = "/api/lobby", .type = ""});
  ASSERT_EQ(r.status, 200) << r.body;
  auto lobby = nlohmann::ordered_json::parse(r.body);
  std::vector<std::string> keys;
  // ordered_json keeps the order of the reply, so this comparison pins the sequence of the keys as
  // well as their names.
  for (const auto& [k, v] : lobby.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"account", "tables", "onlineHumans", "onlineBots", "onlinePlayers",
                                            "roomCounts", "tournamentsEnabled", "seatedTables", "seated",
                                            "waitlistedTables", "waitlisted", "seatOffers", "seatOffer", "tableLimit",
                                            "nowMs", "shutdown"}));
  EXPECT_EQ(lobby["account"]["name"], "rhea");
  EXPECT_EQ(lobby["account"]["balance"], 1000);
  std::vector<std::string> ids;
  for (const auto& row : lobby["tables"]) ids.push_back(row["id"]);
  EXPECT_EQ(ids, (std::vector<std::string>{"mercury-i", "venus-x"}));  // no tournament table
  // The lists must be empty arrays, while the single-value keys checked next must be null. Both
  // kinds stay present when the player has no place anywhere.
  for (const char* list : {"seatedTables", "waitlistedTables", "seatOffers"}) {
    EXPECT_EQ(lobby[list], nlohmann::ordered_json::array()) << list;
  }
  for (const char* first : {"seated", "waitlisted", "seatOffer", "shutdown"}) {
    EXPECT_TRUE(lobby[first].is_null()) << first;
  }
  EXPECT_EQ(lobby["onlineBots"], 0);
  EXPECT_EQ(lobby["onlinePlayers"], lobby["onlineHumans"]);
  EXPECT_EQ(lobby["tableLimit"], 32);
  EXPECT_EQ(lobby["nowMs"], 1'800'000'000'000);
  EXPECT_EQ(lobby["tournamentsEnabled"], false);
  // The count of three includes the tournament table, although the list above shows only the two
  // cash tables.
  EXPECT_EQ(lobby["roomCounts"].dump(), R"({"play":{"tables":3,"players":0},"real":{"tables":0,"players":0}})");
}

// Three bot seats carry two different names. Bots are counted by name across tables, so Bot Ada at
// two tables is one bot and onlineBots is 2, not 3.
TEST_F(SeatingRoutesTest, LobbyListsThePlayersPlacesAndCountsEachBotOnce) {
  ASSERT_EQ(Post("/api/sit", R"({"table":"venus-x","buyIn":200})").status, 200);
  ASSERT_EQ(Post("/api/wait", R"({"table":"mercury-i"})").status, 200);
  // A second tournament table raises the room's table count from three to four, while the visible
  // list stays at two.
  ASSERT_TRUE(floor::testing::AddCustomTable(*tables_, {.id = "sng-two", .tournament = true}));
  // One bot at two tournament tables, another at one; their tables stay
  // unlisted.
  for (const auto& [id, seat, name] : {std::tuple{"sng-table", 0, "Bot Ada"}, std::tuple{"sng-two", 1, "Bot Ada"},
                                       std::tuple{"sng-two", 2, "Bot Ben"}}) {
    auto seated = tables_->get(id)->sess->SeatTournamentPlayer(seat, name, 150, true);
    ASSERT_TRUE(seated) << id << ": " << seated.error().message();
  }

  Reply r = Do({.method = "GET", .path = "/api/lobby", .type = ""});
  ASSERT_EQ(r.status, 200) << r.body;
  auto lobby = nlohmann::ordered_json::parse(r.body);
  EXPECT_EQ(lobby["onlineBots"], 2);
  EXPECT_EQ(lobby["onlinePlayers"], lobby["onlineHumans"].get<int64_t>() + 2);
  EXPECT_EQ(lobby["tables"].size(), 2u);
  // The single "seated" value has to be the same entry as the first of seatedTables.
  EXPECT_EQ(lobby["seated"], lobby["seatedTables"][0]);
  EXPECT_EQ(lobby["seated"]["table"], "venus-x");
  EXPECT_EQ(lobby["seatedTables"].size(), 1u);
  // An empty table offers its seat at once to whoever waits.
  const bool offered = !lobby["seatOffer"].is_null();
  // Accepts either outcome, because the waiting player may already have been moved on to an offer.
  // In both cases the place must be at mercury-i.
  EXPECT_EQ(offered ? lobby["seatOffer"]["table"] : lobby["waitlisted"]["table"], "mercury-i");
  EXPECT_EQ(lobby["roomCounts"]["play"]["tables"], 4);
  // The room counts people by name too: four taken seats, three players.
  EXPECT_EQ(lobby["roomCounts"]["play"]["players"], 3);  // rhea and two bots
}

// A bot at a cash table is one bot online and one player of its room, also
// while it holds a tournament seat under the same name.
TEST_F(SeatingRoutesTest, LobbyCountsACashTableBotOnce) {
  // Asks for one bot at this table only; the other tables stay without any, so the totals below
  // can be exact.
  auto den = floor::testing::AddCustomTable(*tables_, {.id = "bot-den", .bots = 1});
  ASSERT_TRUE(den) << den.error();
  auto lobby = [&] { return nlohmann::json::parse(Do({.method = "GET", .path = "/api/lobby", .type = ""}).body); };
  std::string bot;
  // The bot does not sit at once, so the lobby is read and the tables stepped in turn, for at most
  // 200 steps or 10 seconds of table time. Its name is taken from the lobby row because the test
  // does not choose it.
  for (int i = 0; i < 200 && bot.empty(); ++i) {
    const auto rows = lobby()["tables"];
    for (const auto& row : rows) {
      if (row["id"] != "bot-den") continue;
      for (const auto& p : row["seated"]) {
        if (p["isBot"].get<bool>()) bot = p["name"];
      }
    }
    if (bot.empty()) Step();
  }
  ASSERT_FALSE(bot.empty()) << "no bot sat down";
  auto seen = lobby();
  EXPECT_EQ(seen["onlineBots"], 1);
  EXPECT_EQ(seen["onlinePlayers"], seen["onlineHumans"].get<int64_t>() + 1);
  EXPECT_EQ(seen["roomCounts"]["play"]["players"], 1);
  // Gives the bot's name a second seat at a tournament table. Counting seats would now give 2;
  // both totals must stay at 1.
  auto seated = tables_->get("sng-table")->sess->SeatTournamentPlayer(0, bot, 150, true);
  ASSERT_TRUE(seated) << seated.error();
  seen = lobby();
  EXPECT_EQ(seen["onlineBots"], 1);
  EXPECT_EQ(seen["roomCounts"]["play"]["players"], 1);
}

TEST_F(SeatingRoutesTest, LobbyTableIsNotOpenWithAReservedSeatOrWhileRetiring) {
  // With two seats and sol in one of them, a single reservation is enough to fill the table, which
  // shows that a reserved seat counts as taken.
  ASSERT_TRUE(floor::testing::AddCustomTable(*tables_, {.id = "duo", .seats = 2}));
  ASSERT_EQ(Post("/api/sit", R"({"table":"duo","buyIn":100})", "sol").status, 200);
  auto openOf = [&](const std::string& id) {
    auto lobby = nlohmann::json::parse(Do({.method = "GET", .path = "/api/lobby", .type = ""}).body);
    for (const auto& row : lobby["tables"]) {
      if (row["id"] == id) return row["open"].get<bool>();
    }
    // A table missing from the list would otherwise read as closed and let the EXPECT_FALSE checks
    // pass for the wrong reason.
    ADD_FAILURE() << id << " not listed";
    return false;
  };
  EXPECT_TRUE(openOf("duo"));
  // No seat number is given, so the table manager picks the one that is left.
  ASSERT_TRUE(tables_->reserveSeat(tables_->get("duo"), ids_["rhea"], std::nullopt));
  EXPECT_FALSE(openOf("duo"));
  // The reservation at duo must not close other tables, and this also shows venus-x open before
  // its retiring flag is set.
  EXPECT_TRUE(openOf("venus-x"));
  tables_->get("venus-x")->retiring.store(true);
  EXPECT_FALSE(openOf("venus-x"));
}

// Ten minutes after the start is 1'800'000'600'000, the atMs expected in the reply. The doubled
// braces are fmt's escape for literal ones, and the notice has to come through unchanged.
TEST_F(SeatingRoutesTest, LobbyShowsTheScheduledStop) {
  const base::Time at = clock_->Now() + 10min;
  stop_->ScheduleStop(at, 10min, "back soon");
  auto lobby = nlohmann::ordered_json::parse(Do({.method = "GET", .path = "/api/lobby", .type = ""}).body);
  EXPECT_EQ(lobby["shutdown"].dump(), fmt::format(R"({{"atMs":{},"notice":"back soon"}})", at.UnixMilli()));
}

}  // namespace
}  // namespace cardora::server
