// The seat-offer and reservation routes over a real loopback listener, with a
// table manager on a database file.
#include <unistd.h>

#include <atomic>
#include <filesystem>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "floor/seating_test_util.h"
#include "server/reserve_routes.h"
#include "web/http_test_support.h"
#include "web/routes.h"

namespace cardora::server {
namespace {

using namespace std::chrono_literals;
using web::testing::Client;
using web::testing::LoopbackServer;
using web::testing::Reply;

// Builds one account, one table manager and one listener for each test, so a held seat never
// carries over to the next. SetUp makes the parts in dependency order and TearDown takes the
// listener away first.
class ReserveRoutesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/cardora-reserve-XXXXXX";
    // mkdtemp rewrites the X characters in place, so tmpl must be a writable array. The new
    // directory gives each test an empty database.
    dir_ = mkdtemp(tmpl);
    auto opened = store::Store::Open(dir_ + "/cardora.db");
    ASSERT_TRUE(opened.has_value()) << opened.error().message();
    store_ = std::move(*opened);
    auto acct = store_->CreateAccount("rhea", "rhea@example.com", "correct horse 1", 1000);
    ASSERT_TRUE(acct.has_value()) << acct.error().message();
    id_ = acct->ID;
    auto grant = store_->NewSession(id_, 24h);
    ASSERT_TRUE(grant.has_value());
    cookie_ = "cardora_session=" + grant->Token;

    config::Config conf;
    // The buyIn figures in the first test rest on this one game and stake: the table mercury-i
    // replies with bb 2.
    conf.Provisioning.Games = {"nlhe"};
    conf.Provisioning.Stakes = {1};
    conf.Pacing.DisableBots = true;
    floor::TableHooks hooks;
    hooks.ticker = &ticker_;
    hooks.log = [](const std::string&) {};
    auto built = floor::newTables(variant::BuiltinRegistry(), *store_, conf, clock_,
                                  std::make_unique<floor::SharedRng>(1, 2), hooks);
    ASSERT_TRUE(built) << built.error();
    tables_ = std::move(*built);
    // An entry whose tournament() is true lets ReserveRefusals reach the 409 that points to the
    // tournament lobby.
    ASSERT_TRUE(floor::testing::AddCustomTable(*tables_, {.id = "sng-table", .tournament = true}));

    auth_ = std::make_unique<Authn>(*store_, 0, throttle_, register_, *clock_);
    gates_ = std::make_unique<LocationAccess>(*auth_, store_.get());
    // The stop callback reads stopping_ when called, so a test can flip it after the listener is
    // up.
    routes_ =
        std::make_unique<ReserveRoutes>(ReserveRoutes{*auth_, *gates_, *tables_, [this] { return stopping_.load(); }});
    mux_.Handle(std::string(kSeatOfferPath),
                [this](const web::Request& q, web::Response& r) { HandleSeatOffer(*routes_, q, r); });
    mux_.Handle(std::string(kReservePath),
                [this](const web::Request& q, web::Response& r) { HandleReserve(*routes_, q, r); });
    server_ = std::make_unique<LoopbackServer>([this](const web::Request& q, web::Response& r) { mux_.Serve(q, r); });
  }
  void TearDown() override {
    // The listener goes before the tables its handlers use, and the manager before the store,
    // because it was built on a reference to it.
    server_.reset();
    tables_.reset();
    store_.reset();
    std::filesystem::remove_all(dir_);
  }

  // Sends one request on a new Client. An empty type leaves out Content-Type; signedIn = false
  // leaves out the cookie, which is how the refusal tables get their 401.
  Reply Do(const std::string& method, const std::string& target, const std::string& body, const std::string& type,
           bool signedIn = true) {
    std::vector<std::pair<std::string, std::string>> headers;
    if (signedIn) headers.emplace_back("Cookie", cookie_);
    if (!type.empty()) headers.emplace_back("Content-Type", type);
    Client c(server_->Port());
    return c.Do(method, target, headers, body);
  }
  // Gives an empty string when the object has no error key; a body that is not JSON throws and
  // fails the test.
  static std::string Error(const Reply& r) { return nlohmann::json::parse(r.body).value("error", ""); }

  std::string dir_, id_, cookie_;
  std::unique_ptr<store::Store> store_;
  // Declared before ticker_, throttle_ and register_, whose initializers read it; members are
  // initialized in declaration order.
  std::shared_ptr<base::ManualClock> clock_ = std::make_shared<base::ManualClock>(base::Time::Unix(1'800'000'000));
  harness::Ticker ticker_{harness::Ticker::Options{.Clock = clock_, .Threads = false}};
  std::unique_ptr<floor::TableManager> tables_;
  web::LoginThrottle throttle_{8, 5min, *clock_};
  web::LoginThrottle register_{20, 1h, *clock_};
  std::unique_ptr<Authn> auth_;
  std::unique_ptr<LocationAccess> gates_;
  std::atomic<bool> stopping_{false};
  std::unique_ptr<ReserveRoutes> routes_;
  web::Mux mux_;
  std::unique_ptr<LoopbackServer> server_;
};

TEST_F(ReserveRoutesTest, ReserveHoldsASeatAndSeatOfferShowsIt) {
  Reply held = Do("POST", "/api/reserve", R"({"table":"mercury-i","seat":2})", "application/json");
  ASSERT_EQ(held.status, 200) << held.body;
  EXPECT_EQ(held.Header("cache-control"), "no-store");
  // ordered_json keeps the keys as they came, so the comparison below pins their order too; plain
  // nlohmann::json would sort them.
  auto state = nlohmann::ordered_json::parse(held.body);
  std::vector<std::string> keys;
  for (const auto& [k, v] : state.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"realMoney", "table", "tableName", "nowMs", "offer", "position", "seated",
                                            "buyIn", "balance"}));
  EXPECT_EQ(state["offer"]["seat"], 2);
  // clock_ stands at 1,800,000,000 seconds, times 1000 for milliseconds.
  EXPECT_EQ(state["nowMs"], 1'800'000'000'000);
  // With bb 2, min, max and default are 60, 150 and 100 times bb.
  EXPECT_EQ(state["buyIn"].dump(), R"({"min":120,"max":300,"default":200,"bb":2})");
  EXPECT_EQ(state["balance"], 1000);

  // The table is the first value of the query, percent-decoded.
  Reply shown = Do("GET", "/api/seat-offer?table=mercury%2Di&table=other", "", "");
  ASSERT_EQ(shown.status, 200) << shown.body;
  // clock_ has not moved since the POST, so the two offers can be compared whole.
  EXPECT_EQ(nlohmann::ordered_json::parse(shown.body)["offer"], state["offer"]);

  // Holding a second seat at the same table is the session's refusal.
  Reply again = Do("POST", "/api/reserve", R"({"table":"mercury-i","seat":4})", "application/json");
  EXPECT_EQ(again.status, 409);
  EXPECT_EQ(Error(again), "table: you already have another seat reserved");
}

// Each row passes the checks ahead of the one it names, so its status comes from that check. A row
// with two faults would hide which one answered.
TEST_F(ReserveRoutesTest, ReserveRefusals) {
  struct Case {
    std::string name, method, body, type;
    bool signedIn;
    bool stopping;
    int status;
    std::string error;
  };
  const std::string json = "application/json";
  // The 400 rows stop at ReadJSON or the seat conversion. Seat 9 is a well-formed integer, so it
  // gets past both and is refused by reserveSeat with 409.
  const std::vector<Case> cases = {
      {"wrong method", "GET", "", "", true, false, 405, "use POST"},
      {"no cookie", "POST", R"({"table":"mercury-i"})", json, false, false, 401, "not signed in"},
      {"text/plain", "POST", R"({"table":"mercury-i"})", "text/plain", true, false, 415, "send a JSON body"},
      {"an unknown key", "POST", R"({"table":"mercury-i","chair":1})", json, true, false, 400, "bad request"},
      {"a seat as text", "POST", R"({"table":"mercury-i","seat":"2"})", json, true, false, 400, "bad request"},
      {"a fractional seat", "POST", R"({"table":"mercury-i","seat":1.5})", json, true, false, 400, "bad request"},
      {"not JSON", "POST", "{", json, true, false, 400, "bad request"},
      {"an unknown table", "POST", R"({"table":"pluto-ix"})", json, true, false, 404, "no such table"},
      {"a tournament table", "POST", R"({"table":"sng-table"})", json, true, false, 409,
       "register through the tournament lobby"},
      {"stopping", "POST", R"({"table":"mercury-i"})", json, true, true, 503,
       "the server is stopping; try again in a moment"},
      {"a seat off the table", "POST", R"({"table":"mercury-i","seat":9})", json, true, false, 409, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Set for each row, or the flag from the stopping row would turn the last row's 409 into 503.
    stopping_.store(c.stopping);
    Reply r = Do(c.method, "/api/reserve", c.body, c.type, c.signedIn);
    EXPECT_EQ(r.status, c.status) << r.body;
    // An empty error leaves the text unchecked, as for seat 9, where it comes from the table
    // manager.
    if (!c.error.empty()) {
      EXPECT_EQ(Error(r), c.error);
    }
    if (c.status == 405) {
      EXPECT_EQ(r.Header("allow"), "POST");
    }
  }
  // Nothing was held.
  EXPECT_FALSE(tables_->get("mercury-i")->sess->OfferFor("rhea"));
}

// A missing table parameter ends as 404, like an unknown id, since the handler has no separate
// check for it.
TEST_F(ReserveRoutesTest, SeatOfferRefusals) {
  struct Case {
    std::string name, method, target;
    bool signedIn;
    int status;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"wrong method", "POST", "/api/seat-offer?table=mercury-i", true, 405, "use GET"},
      {"no cookie", "GET", "/api/seat-offer?table=mercury-i", false, 401, "not signed in"},
      {"an unknown table", "GET", "/api/seat-offer?table=pluto-ix", true, 404, "no such table"},
      {"no table", "GET", "/api/seat-offer", true, 404, "no such table"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The POST row sends a valid JSON body so that the method is its one fault.
    Reply r = Do(c.method, c.target, c.method == "POST" ? "{}" : "", c.method == "POST" ? "application/json" : "",
                 c.signedIn);
    EXPECT_EQ(r.status, c.status) << r.body;
    EXPECT_EQ(Error(r), c.error);
    if (c.status == 405) {
      EXPECT_EQ(r.Header("allow"), "GET");
    }
  }
}

}  // namespace
}  // namespace cardora::server
