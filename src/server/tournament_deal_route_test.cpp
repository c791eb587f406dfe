// The player deal route without a tournament manager, over a real loopback
// listener: the sign-in comes first, then 503 for every method. (The route
// with a manager runs in tests/tournament_deal_process_test.py.)
#include <unistd.h>

#include <filesystem>

#include <gtest/gtest.h>

#include "server/tournament_routes.h"
#include "web/http_test_support.h"
#include "web/routes.h"

namespace cardora::server {
namespace {

using namespace std::chrono_literals;
using web::testing::Client;
using web::testing::LoopbackServer;
using web::testing::Reply;

// Serves the deal route through a real store, session and mux, with no tournament manager behind
// it. SetUp builds from the store upwards, because Authn and the route hold references to what was
// made before them.
class DealRouteTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the final name over the X characters, so this has to be a writable array and
    // not a pointer to a literal.
    char tmpl[] = "/tmp/cardora-deal-route-XXXXXX";
    dir_ = mkdtemp(tmpl);
    auto opened = store::Store::Open(dir_ + "/cardora.db");
    ASSERT_TRUE(opened.has_value()) << opened.error().message();
    store_ = std::move(*opened);
    auto acct = store_->CreateAccount("rhea", "rhea@example.com", "correct horse 1", 1000);
    ASSERT_TRUE(acct.has_value()) << acct.error().message();
    auto grant = store_->NewSession(acct->ID, 24h);
    ASSERT_TRUE(grant.has_value());
    token_ = grant->Token;
    auth_ = std::make_unique<Authn>(*store_, 0, throttle_, register_, *clock_);
    // The null manager is the condition under test.
    route_ = std::make_unique<TournamentDealRoute>(TournamentDealRoute{*auth_, nullptr});
    mux_.Handle(std::string(kTournamentDealPath),
                [this](const web::Request& q, web::Response& r) { HandleTournamentDeal(*route_, q, r); });
    server_ = std::make_unique<LoopbackServer>([this](const web::Request& q, web::Response& r) { mux_.Serve(q, r); });
  }
  void TearDown() override {
    // The server goes first because its handler reaches mux_, route_ and auth_, which lead to the
    // store; the store is then closed before its directory is deleted.
    server_.reset();
    store_.reset();
    std::filesystem::remove_all(dir_);
  }
  Reply Do(const std::string& method, bool signedIn, const std::string& body = "") {
    std::vector<std::pair<std::string, std::string>> headers;
    if (signedIn) headers.emplace_back("Cookie", "cardora_session=" + token_);
    if (!body.empty()) headers.emplace_back("Content-Type", "application/json");
    Client client(server_->Port());
    return client.Do(method, std::string(kTournamentDealPath) + "?table=t", headers, body);
  }

  std::string dir_, token_;
  std::unique_ptr<store::Store> store_;
  // Declared before the throttles, whose initialisers dereference it; members are initialised in
  // declaration order.
  std::shared_ptr<base::ManualClock> clock_ = std::make_shared<base::ManualClock>(base::Time::Unix(1'800'000'000));
  web::LoginThrottle throttle_{8, 5min, *clock_};
  web::LoginThrottle register_{20, 1h, *clock_};
  std::unique_ptr<Authn> auth_;
  std::unique_ptr<TournamentDealRoute> route_;
  web::Mux mux_;
  std::unique_ptr<LoopbackServer> server_;
};

TEST_F(DealRouteTest, SignInFirstThenUnavailable) {
  const std::string body = R"({"ID":"x","RequestKey":")" + std::string(64, 'a') + R"("})";
  struct Case {
    std::string method;
    bool signedIn;
    int status;
    std::string reply;
  };
  // The route has no manager in any case, yet a request without a session gets 401, so the sign-in
  // check must run before the manager check. PUT expects 503 like the others, so the missing
  // manager is reported before a method is refused.
  for (const Case& c : std::vector<Case>{{"GET", false, 401, "{\"error\":\"sign in\"}\n"},
                                         {"POST", false, 401, "{\"error\":\"sign in\"}\n"},
                                         {"GET", true, 503, "{\"error\":\"tournaments unavailable\"}\n"},
                                         {"POST", true, 503, "{\"error\":\"tournaments unavailable\"}\n"},
                                         {"PUT", true, 503, "{\"error\":\"tournaments unavailable\"}\n"}}) {
    Reply got = Do(c.method, c.signedIn, c.method == "GET" ? "" : body);
    EXPECT_EQ(got.status, c.status) << c.method << " " << c.signedIn;
    EXPECT_EQ(got.body, c.reply) << c.method << " " << c.signedIn;
    // Checked for the 401 and the 503 replies alike.
    EXPECT_EQ(got.Header("cache-control"), "no-store") << c.method;
  }
}

}  // namespace
}  // namespace cardora::server
