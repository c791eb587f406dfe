// The rebuy and add-on decision route over a real loopback listener, with a
// tournament manager on a database file holding a running tournament whose
// rebuy round is open: the offer a table shows, an accepted rebuy charged
// once, and the location gate on accepting only.
#include <unistd.h>

#include <filesystem>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "server/tournament_routes.h"
#include "store/account_records.h"
#include "tournament/purchases.h"
#include "tournament/record_json.h"
#include "variant/registry.h"
#include "web/http_test_support.h"
#include "web/routes.h"

namespace cardora::server {
namespace {

using namespace std::chrono_literals;
using web::testing::Client;
using web::testing::LoopbackServer;
using web::testing::Reply;

// Used for the entry and expected again as the price of a rebuy, since the tournament's config
// sets no separate rebuy price.
constexpr int64_t kPurchaseEntry = 100;

// Two signed-in members who differ in one thing: rhea has a location declaration and sol has none,
// so the same decision can be sent from both sides of the gate. The tests talk to the route over
// HTTP and then check the result in the store or the manager.
class PurchaseRouteTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/cardora-purchase-XXXXXX";
    dir_ = mkdtemp(tmpl);
    path_ = dir_ + "/cardora.db";
    auto opened = store::Store::Open(path_);
    ASSERT_TRUE(opened.has_value()) << opened.error().message();
    store_ = std::move(*opened);
    // The tests address members by name; ids_ and tokens_ map each name to its account and
    // session.
    for (const char* name : {"rhea", "sol"}) {
      auto acct = store_->CreateAccount(name, std::string(name) + "@example.com", "correct horse 1", 1000);
      ASSERT_TRUE(acct.has_value()) << acct.error().message();
      auto grant = store_->NewSession(acct->ID, 24h);
      ASSERT_TRUE(grant.has_value());
      ids_[name] = acct->ID;
      tokens_[name] = grant->Token;
    }
    // Rhea has declared her jurisdiction in this session; Sol has not.
    store::LocationDeclaration d;
    d.Country = "GB";
    d.Version = std::string(store::kLocationConsentVersion);
    d.Text = std::string(store::kLocationConsentText);
    ASSERT_TRUE(store_->DeclareLocation(ids_["rhea"], d, tokens_["rhea"]).has_value());

    config::Config conf;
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
    auto made = tournament::TournamentManager::New(*tables_, clock_);
    ASSERT_TRUE(made) << made.error();
    manager_ = std::move(*made);
    // tables_ gets a raw pointer while manager_ keeps ownership, so the pointer has to be cleared
    // before the manager is destroyed.
    tables_->setTournaments(manager_.get());

    auth_ = std::make_unique<Authn>(*store_, 0, throttle_, register_, *clock_);
    gates_ = std::make_unique<LocationAccess>(*auth_, store_.get());
    routes_ = std::make_unique<TournamentRoutes>(TournamentRoutes{*auth_, *gates_, *manager_, [] { return false; }});
    mux_.Handle(std::string(kTournamentPurchasePath),
                [this](const web::Request& q, web::Response& r) { HandleTournamentPurchase(*routes_, q, r); });
    server_ = std::make_unique<LoopbackServer>([this](const web::Request& q, web::Response& r) { mux_.Serve(q, r); });

    // A failed ASSERT in the helper returns only from the helper. As the last step it leaves
    // nothing in SetUp to run on a half-built state, and gtest then skips the test body.
    OpenRebuyRound();
  }
  void TearDown() override {
    server_.reset();
    // gtest calls TearDown even when SetUp stopped at a failed ASSERT, so tables_ may still be
    // null. The manager is detached first, then destroyed before the tables it was built on.
    if (tables_) tables_->setTournaments(nullptr);
    manager_.reset();
    tables_.reset();
    store_.reset();
    std::filesystem::remove_all(dir_);
  }

  // A running six-max with rebuys where both members have just busted at
  // table "pt-table-1", offered a rebuy.
  void OpenRebuyRound() {
    tournament::SNGTournament t;
    t.ID = "pt";
    t.Name = "Rebuy Six";
    t.Game = "nlhe";
    t.Kind = "sng";
    t.MaxPlayers = 6;
    t.Status = std::string(tournament::kRegistering);
    t.Config.Entry = kPurchaseEntry;
    t.Config.StartingChips = 1500;
    t.Config.Payouts = {60, 40};
    t.Config.Levels = {{10, 20}, {15, 30}, {25, 50}};
    t.Config.LevelDuration = 10min;
    // Neither player has used a rebuy yet, so the offer reports "remaining":2.
    t.Config.Purchases.Rebuys = 2;
    std::vector<store::TournamentMoney> rows;
    for (const char* name : {"rhea", "sol"}) {
      tournament::SNGPlayer p;
      p.AccountID = ids_[name];
      p.Name = name;
      p.EntryPaid = kPurchaseEntry;
      t.Players.push_back(p);
      // The amount is negative because it is taken from the account, and it matches the player's
      // EntryPaid.
      rows.push_back({p.AccountID, -kPurchaseEntry, "sng_entry"});
    }
    // Held across every save, find and opening below, and released on return, before a test sends
    // its first request.
    auto lock = manager_->lock();
    auto saved = manager_->save(t, rows);
    ASSERT_TRUE(saved) << saved.error();
    // Changes are made on a copy and handed to save, so the manager's own record is not edited in
    // place.
    tournament::SNGTournament c = tournament::CloneSNG(*manager_->find("pt"));
    c.Status = std::string(tournament::kRunning);
    c.StartsAt = clock_->Now();
    tournament::TableState table;
    table.ID = "pt-table-1";
    table.Number = 1;
    table.Snapshot.HandNumber = 12;
    // Seat 2 holds 3000, the two starting stacks of 1500 together; seats 0 and 1 are the busted
    // members.
    table.Snapshot.Stacks = {0, 0, 3000, 0, 0, 0};
    table.Snapshot.Banks.assign(6, 0);
    c.Tables.push_back(table);
    for (size_t i = 0; i < c.Players.size(); ++i) {
      c.Players[i].TableID = "pt-table-1";
      // Player i sits in seat i, which keeps the players in step with the zero stacks above: rhea
      // is player 0 in seat 0, sol player 1 in seat 1.
      c.Players[i].Seat = static_cast<int64_t>(i);
      c.Players[i].Stack = 0;
    }
    saved = manager_->save(tournament::CloneSNG(c), {});
    ASSERT_TRUE(saved) << saved.error();
    // Copied again after the save, so the round opens on the state the manager now holds.
    c = tournament::CloneSNG(*manager_->find("pt"));
    // These are positions in c.Players, not seat numbers or account IDs; here the positions and
    // seats happen to agree.
    const std::vector<size_t> busted = {0, 1};
    auto opened = manager_->openPurchaseRound(c, tournament::kPurchaseRebuy, busted, clock_->Now());
    ASSERT_TRUE(opened) << opened.error();
    // Read back from the manager's record, because a decision has to name the round it answers.
    offer_ = manager_->find("pt")->PurchaseRound->ID;
  }

  // An empty `who` sends no cookie; an unknown name makes at() throw instead of sending a request
  // without a session.
  Reply Do(const std::string& method, const std::string& target, const std::string& who, const std::string& body = "") {
    std::vector<std::pair<std::string, std::string>> headers;
    if (!who.empty()) headers.emplace_back("Cookie", "cardora_session=" + tokens_.at(who));
    if (method == "POST") headers.emplace_back("Content-Type", "application/json");
    Client client(server_->Port());
    return client.Do(method, target, headers, body);
  }
  Reply Decide(const std::string& who, bool accept) {
    return Do("POST", std::string(kTournamentPurchasePath), who,
              nlohmann::json{{"id", "pt"}, {"offer", offer_}, {"accept", accept}}.dump());
  }
  int64_t Balance(const std::string& who) { return store_->Balance(ids_.at(who)).value(); }

  std::string dir_, path_, offer_;
  std::map<std::string, std::string> ids_, tokens_;
  std::unique_ptr<store::Store> store_;
  // Time stands still unless a test advances it, so deadlines can be compared exactly. It is
  // declared ahead of the ticker and the throttles, which are initialised from it.
  std::shared_ptr<base::ManualClock> clock_ = std::make_shared<base::ManualClock>(base::Time::Unix(1'800'000'000));
  // Declared before tables_, which keeps its address through the hooks, so it is destroyed after
  // them.
  harness::Ticker ticker_{harness::Ticker::Options{.Clock = clock_, .Threads = false}};
  std::unique_ptr<floor::TableManager> tables_;
  std::unique_ptr<tournament::TournamentManager> manager_;
  web::LoginThrottle throttle_{8, 5min, *clock_};
  web::LoginThrottle register_{20, 1h, *clock_};
  std::unique_ptr<Authn> auth_;
  std::unique_ptr<LocationAccess> gates_;
  std::unique_ptr<TournamentRoutes> routes_;
  web::Mux mux_;
  std::unique_ptr<LoopbackServer> server_;
};

TEST_F(PurchaseRouteTest, TheTableShowsTheOfferUntilItIsAnswered) {
  const std::string target = std::string(kTournamentPurchasePath) + "?table=pt-table-1";
  Reply got = Do("GET", target, "rhea");
  ASSERT_EQ(got.status, 200) << got.body;
  // The clock has not moved since the round opened, so the deadline is exactly 30 seconds ahead:
  // nowMs is 1800000000000 and untilMs 1800000030000.
  const std::string until = std::to_string((clock_->Now() + 30s).UnixMilli());
  const std::string now = std::to_string(clock_->Now().UnixMilli());
  // Compared as text, so the order of the fields and the closing newline count too.
  EXPECT_EQ(got.body, R"({"offer":{"id":"pt","name":"Rebuy Six","offer":")" + offer_ +
                          R"(","kind":"rebuy","untilMs":)" + until + R"(,"nowMs":)" + now +
                          R"(,"amount":100,"chips":1500,"realMoney":false,"remaining":2}})"
                          "\n");
  EXPECT_EQ(got.Header("cache-control"), "no-store");
  EXPECT_EQ(Do("GET", std::string(kTournamentPurchasePath) + "?table=pt-table-2", "rhea").body, "{\"offer\":null}\n");

  const int64_t before = Balance("rhea");
  // Repeating the same answer succeeds again, as a client that lost the first reply would need,
  // but only the first one takes money.
  for (int i = 0; i < 2; ++i) {
    Reply ok = Decide("rhea", true);
    EXPECT_EQ(ok.status, 200) << ok.body;
    EXPECT_EQ(ok.body, "{\"ok\":true}\n");
  }
  EXPECT_EQ(Balance("rhea"), before - kPurchaseEntry);  // charged once
  // The opposite answer is a conflict, not a change of mind: the accepted rebuy stands.
  Reply opposite = Decide("rhea", false);
  EXPECT_EQ(opposite.status, 409);
  EXPECT_EQ(nlohmann::json::parse(opposite.body)["error"], tournament::kPurchaseOfferGone.message());
  EXPECT_EQ(Do("GET", target, "rhea").body, "{\"offer\":null}\n");
  auto lock = manager_->lock();
  // The stack was 0 when the round opened, so 1500 is one rebuy's chips and not two.
  EXPECT_EQ(manager_->find("pt")->Players[0].Stack, 1500);
}

TEST_F(PurchaseRouteTest, OnlyAcceptingPassesTheLocationGate) {
  const int64_t before = Balance("sol");
  // sol is signed in, so the 403 comes from the missing declaration and not from the session.
  Reply refused = Decide("sol", true);
  EXPECT_EQ(refused.status, 403) << refused.body;
  EXPECT_EQ(nlohmann::json::parse(refused.body)["code"], "location_declaration_required");
  EXPECT_EQ(Balance("sol"), before);
  // The refused acceptance has not used up the offer: sol can still answer it, and declining needs
  // no declaration.
  Reply declined = Decide("sol", false);
  EXPECT_EQ(declined.status, 200) << declined.body;
  auto lock = manager_->lock();
  EXPECT_EQ(manager_->find("pt")->Players[1].PurchaseDecision, tournament::kPurchaseDecline);
}

TEST_F(PurchaseRouteTest, AnExpiredOfferIsRefusedWithItsSentence) {
  // Lands exactly on the deadline, which already counts as expired. An offer open through its last
  // millisecond would make this test fail.
  clock_->Advance(30s);
  Reply late = Decide("rhea", true);
  EXPECT_EQ(late.status, 409);
  EXPECT_EQ(late.body, "{\"error\":\"this purchase offer has expired or was already answered\"}\n");
  // The table stops showing the offer at the same moment, though nobody answered it.
  EXPECT_EQ(Do("GET", std::string(kTournamentPurchasePath) + "?table=pt-table-1", "rhea").body, "{\"offer\":null}\n");
}

}  // namespace
}  // namespace cardora::server
