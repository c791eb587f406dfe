#include "server/hand_routes.h"

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "store/hands_test_util.h"
#include "store/test_util.h"
#include "web/http_test_support.h"
#include "web/routes.h"

namespace cardora::server {
namespace {

using namespace std::chrono_literals;

// ann played hands 10000000000 (with its history: she wins, bob mucks, dan
// folded) and 10000000001 (its history gone); cat only watched the first.
class HandRoutesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = store::Store::Open(dir_.File("club.db"), *clock_);
    ASSERT_TRUE(opened) << opened.error();
    store_ = std::move(*opened);
    store::testing::RawDB raw(dir_.File("club.db"));
    for (std::string name : {"ann", "bob", "cat", "dan"}) {
      raw.Exec("INSERT INTO accounts VALUES ('acc_" + name + "','" + name + "','" + name +
               "@example.com','s','h',1,'2026-01-01T00:00:00Z')");
      auto grant = store_->NewSession("acc_" + name, 24h);
      ASSERT_TRUE(grant) << grant.error();
      tokens_[name] = grant->Token;
    }
    store::testing::HandSpec first;
    first.accounts = {"acc_ann", "acc_bob", "acc_dan"};
    first.seats = 3;
    ASSERT_TRUE(store_->SaveHand(store::testing::MakeHand(first)));
    store::testing::HandSpec second = first;
    second.id = "10000000001";
    second.accounts = {"acc_ann"};
    second.ended = first.ended + 90s;
    store::HandRecord pruned = store::testing::MakeHand(second);
    pruned.TextHistory.reset();
    ASSERT_TRUE(store_->SaveHand(pruned));
    ASSERT_TRUE(store_->ObserveHand("acc_cat", "10000000000"));
    auth_ = std::make_unique<Authn>(*store_, 0, throttle_, register_, *clock_);
    mux_.Handle(std::string(kHandsPath), [this](const web::Request& q, web::Response& r) { HandleHands(*auth_, *store_, q, r); });
    mux_.Handle(std::string(kHandPrefix), [this](const web::Request& q, web::Response& r) { HandleHand(*auth_, *store_, q, r); });
    server_ = std::make_unique<web::testing::LoopbackServer>(
        [this](const web::Request& q, web::Response& r) { mux_.Serve(q, r); });
  }

  web::testing::Reply Get(const std::string& target, const std::string& who, const std::string& method = "GET") {
    web::testing::Client c(server_->Port());
    std::vector<std::pair<std::string, std::string>> headers;
    if (!who.empty()) headers.emplace_back("Cookie", "cardora_session=" + tokens_[who]);
    return c.Do(method, target, headers);
  }

  store::testing::TempDir dir_;
  std::shared_ptr<base::ManualClock> clock_ =
      std::make_shared<base::ManualClock>(base::Time::Date(2026, 3, 1, 12, 5, 0));
  std::unique_ptr<store::Store> store_;
  std::map<std::string, std::string> tokens_;
  web::LoginThrottle throttle_{8, 5min, *clock_};
  web::LoginThrottle register_{20, 1h, *clock_};
  std::unique_ptr<Authn> auth_;
  web::Mux mux_;
  std::unique_ptr<web::testing::LoopbackServer> server_;
};

TEST_F(HandRoutesTest, ListsThePlayersHandsNewestFirst) {
  auto r = Get("/api/hands", "ann", "DELETE");  // no method check
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.body,
            R"({"hands":[)"
            R"({"id":"10000000001","table":"t1","number":7,"variant":"nlhe","pot":42,"seats":3,"settledAt":"2026-03-01T12:01:30Z"},)"
            R"({"id":"10000000000","table":"t1","number":7,"variant":"nlhe","pot":42,"seats":3,"settledAt":"2026-03-01T12:00:00Z"}]})"
            "\n");
  EXPECT_EQ(nlohmann::json::parse(Get("/api/hands", "cat").body), nlohmann::json::parse(R"({"hands":[]})"));
  auto anon = Get("/api/hands", "");
  EXPECT_EQ(anon.status, 401);
  EXPECT_EQ(anon.body, "{\"error\":\"not signed in\"}\n");
}

TEST_F(HandRoutesTest, OneHandWithTheViewersText) {
  struct Case {
    std::string target;
    std::string who;
    int status;
    std::string error;
  };
  const std::vector<Case> refusals = {
      {"/api/hands/10000000000", "", 401, "not signed in"},
      {"/api/hands/", "ann", 404, "no such hand"},
      {"/api/hands/10000000000/", "ann", 404, "no such hand"},
      {"/api/hands/10000000000/x", "ann", 404, "no such hand"},
      {"/api/hands/10000000000%2Fx", "ann", 404, "no such hand"},
      {"/api/hands/99999999999", "ann", 404, "no such hand"},
      {"/api/hands/10000000000", "cat", 404, "no such hand"},  // only watched
      {"/api/hands/10000000001", "bob", 404, "no such hand"},  // not dealt in
  };
  for (const Case& k : refusals) {
    SCOPED_TRACE(k.target + " " + k.who);
    auto r = Get(k.target, k.who);
    EXPECT_EQ(r.status, k.status);
    EXPECT_EQ(nlohmann::json::parse(r.body), nlohmann::json({{"error", k.error}}));
  }
  // The winner sees bob's mucked cards; dan, who folded, the line as it stood.
  for (const auto& [who, line] : std::vector<std::pair<std::string, std::string>>{
           {"ann", "bob mucks [Kd Qc]"}, {"dan", "bob mucks"}}) {
    SCOPED_TRACE(who);
    auto r = Get("/api/hands/10000000000", who);
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.Header("cache-control"), "no-store");
    auto j = nlohmann::ordered_json::parse(r.body);
    std::vector<std::string> keys;
    for (auto it = j.begin(); it != j.end(); ++it) keys.push_back(it.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"id", "table", "number", "variant", "button", "seats", "pot",
                                              "settledAt", "text"}));
    EXPECT_EQ(j["seats"], nlohmann::ordered_json::parse("[0,1,2]"));
    EXPECT_EQ(j["settledAt"], "2026-03-01T12:00:00Z");
    const std::string text = j["text"];
    EXPECT_NE(text.find("\n" + line + "\n"), std::string::npos) << text;
  }
  // A hand without its history still answers, with an empty text.
  auto pruned = Get("/api/hands/10000000001", "ann");
  ASSERT_EQ(pruned.status, 200) << pruned.body;
  EXPECT_EQ(nlohmann::json::parse(pruned.body)["text"], "");
}

}  // namespace
}  // namespace cardora::server
