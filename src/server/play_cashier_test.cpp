// The play-chip cashier over a real loopback listener, with a database file
// and the table manager's real tables (never stepped, so no hand is dealt):
// the chips at tables beside the ledger, the newest ledger rows and their
// table labels.
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "floor/table_manager.h"
#include "server/auth.h"
#include "server/player_routes.h"
#include "web/throttle.h"
#include "store/store.h"
#include "variant/registry.h"
#include "web/http_test_support.h"
#include "web/routes.h"

namespace cardora::server {
namespace {

// Runs f under arrivalMu, as every seat arrival and departure runs.
template <class F>
auto cashierUnderArrivalLock(floor::TableManager& m, F&& f) {
  // The lock needs a name to be held until f has returned; an unnamed temporary would release it
  // at the end of its own statement.
  auto lock = m.lockArrivals();
  return f();
}


using web::testing::Client;
using web::testing::LoopbackServer;
using web::testing::Reply;

constexpr int64_t kCashierGrant = 2500;

// Lists the keys in the order the server wrote them, as ordered_json does not sort when it parses.
std::vector<std::string> keysOf(const nlohmann::ordered_json& j) {
  std::vector<std::string> keys;
  for (const auto& [k, v] : j.items()) keys.push_back(k);
  return keys;
}

// Builds the whole path of a cashier request: the account ann with 700 chips and a session cookie,
// one game at two stakes, and the route behind a loopback server. The store, tables, ticker,
// throttles and handler share one manual clock, so their time moves only when a test advances it.
class PlayCashierTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/cardora-cashier-XXXXXX";
    // mkdtemp writes the final name over the six X characters, so tmpl has to be a writable array
    // rather than a pointer to a literal.
    dir = mkdtemp(tmpl);
    auto opened = store::Store::Open(dir + "/cardora.db", *clockPtr);
    ASSERT_TRUE(opened) << opened.error();
    db = std::move(*opened);
    auto ann = db->CreateAccount("ann", "ann@example.com", "correct horse 1", 700);
    ASSERT_TRUE(ann) << ann.error();
    id = ann->ID;
    auto grant = db->NewSession(id, std::chrono::hours(1));
    ASSERT_TRUE(grant) << grant.error();
    cookie = fmt::format("{}={}", kSessionCookie, grant->Token);

    config::Config conf;
    conf.Provisioning.Games = {"nlhe"};
    // One game at two stakes makes the two tables the tests count on, labelled 1/2 and 2/4 in the
    // replies.
    conf.Provisioning.Stakes = {1, 2};
    floor::TableHooks hooks;
    hooks.ticker = &ticker;
    hooks.log = [](const std::string&) {};
    auto made = floor::newTables(variant::BuiltinRegistry(), *db, conf, clockPtr,
                                 std::make_unique<floor::SharedRng>(8, 5), hooks);
    ASSERT_TRUE(made) << made.error();
    tables = std::move(*made);
    auth = std::make_unique<Authn>(*db, 0, throttle, registerThrottle, *clockPtr);
    mux.Handle(std::string(kCashierPath), [this](const web::Request& q, web::Response& r) {
      HandleCashier(*auth, *db, *tables, kCashierGrant, *clockPtr, q, r);
    });
    // Created last, because its handler reaches auth, db and tables through `this` and a request
    // needs all of them in place.
    server = std::make_unique<LoopbackServer>([this](const web::Request& q, web::Response& r) { mux.Serve(q, r); });
  }
  void TearDown() override {
    // Takes things down in reverse: the server goes first, since its handler uses the rest, and db
    // goes after auth and tables, which were built with references to it. The directory is removed
    // once the database in it has been released.
    server.reset();
    auth.reset();
    tables.reset();
    db.reset();
    std::filesystem::remove_all(dir);
  }

  // ann buys in at seat 0 under arrivalMu, as the seating code does (any
  // stack, as a seat brought back after play).
  void seat(floor::TableEntry& e, int64_t stack) {
    cashierUnderArrivalLock(*tables, [&] {
      // The stack is charged to the account before the seat receives it. ASSERT_TRUE returns from
      // the lambda alone, so after a failure here the calling test still goes on.
      ASSERT_TRUE(tables->fundCash(e, id, stack, fmt::format("{}/{}/1", e.id, id), true));
      auto taken = e.sess->RestoreSeat(0, "ann", stack);
      ASSERT_TRUE(taken) << taken.error();
      std::lock_guard lock(e.mu);
      // RestoreSeat was given just the name "ann"; this entry ties the seat to the account id. It
      // is written under e.mu, taken inside the arrival lock.
      e.owners[0] = id;
    });
  }
  // Uses EXPECT because ASSERT needs a function that returns void. A body that is not JSON makes
  // parse throw, which fails the test as well.
  nlohmann::ordered_json cashier() {
    Reply r = Client(server->Port()).Get(std::string(kCashierPath), {{"Cookie", cookie}});
    EXPECT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.Header("cache-control"), "no-store");
    return nlohmann::ordered_json::parse(r.body);
  }

  std::string dir;
  // Must stay above ticker and the two throttles: members are initialised in declaration order,
  // and their initialisers read this pointer.
  std::shared_ptr<base::ManualClock> clockPtr = std::make_shared<base::ManualClock>(base::Time::Unix(1'800'000'000));
  std::unique_ptr<store::Store> db;
  std::string id, cookie;
  harness::Ticker ticker{harness::Ticker::Options{.Clock = clockPtr, .Threads = false}};
  std::unique_ptr<floor::TableManager> tables;
  web::LoginThrottle throttle{100, std::chrono::minutes(5), *clockPtr};
  web::LoginThrottle registerThrottle{100, std::chrono::hours(1), *clockPtr};
  std::unique_ptr<Authn> auth;
  web::Mux mux;
  std::unique_ptr<LoopbackServer> server;
};

TEST_F(PlayCashierTest, ChipsAtTwoTablesBesideTheLedger) {
  std::vector<floor::TableEntryPtr> all = tables->snapshot();
  ASSERT_EQ(all.size(), 2u);
  seat(*all[0], 120);
  seat(*all[1], 80);
  ASSERT_TRUE(db->RequestPlayChips(id, kCashierGrant, clockPtr->Now()).Error == std::nullopt);
  // Takes the grant back, so the balances show the seat money alone: 700 - 120 - 80 + 2500 - 2500
  // leaves 500 available, with 200 at the tables and 700 in total.
  ASSERT_TRUE(db->Adjust(id, -kCashierGrant, "test", "back"));
  // Separates the request from the claim, so the reply shows that nextAtMs counts from the claim
  // and nowMs from the request.
  clockPtr->Advance(std::chrono::seconds(90));

  const nlohmann::ordered_json reply = cashier();
  EXPECT_EQ(keysOf(reply), (std::vector<std::string>{"account", "ledger", "availableBalance", "tableBalance",
                                                      "totalBalance", "playChipGrant"}));
  EXPECT_EQ(reply["account"], (nlohmann::ordered_json{{"rakePaid", 0}, {"id", id}, {"name", "ann"}, {"balance", 500}}));
  EXPECT_EQ(keysOf(reply["account"]), (std::vector<std::string>{"rakePaid", "id", "name", "balance"}));
  EXPECT_EQ(reply["availableBalance"], 500);
  EXPECT_EQ(reply["tableBalance"], 200);
  EXPECT_EQ(reply["totalBalance"], 700);
  // The claim in milliseconds. The next one is due 86'400'000 later, while the request came 90'000
  // later.
  const int64_t claimed = int64_t{1'800'000'000} * 1000;
  EXPECT_EQ(reply["playChipGrant"], (nlohmann::ordered_json{{"amount", kCashierGrant},
                                                            {"nextAtMs", claimed + 24 * 3600 * 1000},
                                                            {"nowMs", claimed + 90 * 1000}}));

  // Newest first: the grant and its reversal, then the buy-ins with the
  // tables they were tagged with, then the opening balance.
  const nlohmann::ordered_json& rows = reply["ledger"];
  ASSERT_EQ(rows.size(), 5u);
  std::vector<std::string> kinds;
  for (const auto& row : rows) kinds.push_back(row["kind"]);
  EXPECT_EQ(kinds[0], "test");
  EXPECT_EQ(kinds[1], "daily_grant");
  EXPECT_EQ(kinds[2], "buyin");
  EXPECT_EQ(kinds[3], "buyin");
  const nlohmann::ordered_json& buyIn = rows[2];
  EXPECT_EQ(keysOf(buyIn), (std::vector<std::string>{"id", "amount", "kind", "ref", "createdAt", "tableName", "stakes"}));
  // The buy-in of 80 was made second and so stands above the one of 120; it is negative because
  // the chips leave the ledger.
  EXPECT_EQ(buyIn["amount"], -80);
  EXPECT_EQ(buyIn["ref"], fmt::format("{}/{}/1", all[1]->id, id));
  EXPECT_EQ(buyIn["tableName"], all[1]->name);
  EXPECT_EQ(buyIn["stakes"], "2/4");
  EXPECT_EQ(rows[4]["amount"], 700);
  EXPECT_EQ(keysOf(rows[4]), (std::vector<std::string>{"id", "amount", "kind", "ref", "createdAt"}));
  EXPECT_EQ(rows[0]["createdAt"], "2027-01-15T08:00:00Z") << "the store's clock, whole seconds";
}

TEST_F(PlayCashierTest, TheFiftyNewestRowsAndTheirTables) {
  // With the opening balance this makes 61 rows, already more than the fifty the cashier shows.
  for (int i = 0; i < 60; ++i) ASSERT_TRUE(db->Adjust(id, 1, "test", fmt::format("row-{}", i)));
  const std::string open = tables->snapshot()[0]->id;
  const std::string closing = tables->snapshot()[1]->id;
  // Untagged cash postings, as a cash-out of a seat saved by an earlier run
  // is written; the kind decides whether the reference names a table.
  const std::vector<std::pair<std::string, std::string>> untagged = {
      {"cashout", fmt::format("orphan/{}/3/{}/40", open, id)},
      {"refund", fmt::format("{}/{}/7", open, id)},
      {"cashout", fmt::format("orphan/{}/1/{}/40", closing, id)},
      {"cashout", "orphan/never-open/1/x/40"},
      {"test", fmt::format("{}/not-a-posting", open)},
  };
  // Written in list order but read newest first: the last entry, of kind "test", becomes rows[0]
  // and the first becomes rows[4].
  for (const auto& [kind, ref] : untagged) ASSERT_TRUE(db->Adjust(id, 40, kind, ref));

  nlohmann::ordered_json rows = cashier()["ledger"];
  ASSERT_EQ(rows.size(), 50u);
  // Strictly falling ids prove the order and also that no row appears twice.
  for (size_t i = 1; i < rows.size(); ++i) EXPECT_GT(rows[i - 1]["id"], rows[i]["id"]);
  // The five untagged postings take rows 0 to 4, which leaves 45 places for row-59 down to row-15.
  EXPECT_EQ(rows[49]["ref"], "row-15") << "the oldest of the fifty newest";
  const std::string openName = tables->snapshot()[0]->name;
  const std::string closingName = tables->snapshot()[1]->name;
  // value() supplies an empty string for a missing key, so a row without a label reads as a bare
  // "|".
  auto label = [](const nlohmann::ordered_json& row) {
    return fmt::format("{}|{}", row.value("tableName", ""), row.value("stakes", ""));
  };
  EXPECT_EQ(label(rows[0]), "|") << "not a cash posting";
  EXPECT_EQ(label(rows[1]), "|") << "a table that never was open";
  EXPECT_EQ(label(rows[2]), fmt::format("{}|2/4", closingName));
  EXPECT_EQ(label(rows[3]), fmt::format("{}|1/2", openName));
  EXPECT_EQ(label(rows[4]), fmt::format("{}|1/2", openName));

  // Closed, the table labels nothing any more.
  tables->remove(tables->get(closing));
  // Asks again because the handler keeps its labels for one request only; the new reply has to
  // look the closed table up afresh. The row of the table still open keeps its label.
  rows = cashier()["ledger"];
  EXPECT_EQ(label(rows[2]), "|");
  EXPECT_EQ(label(rows[4]), fmt::format("{}|1/2", openName));
}

TEST_F(PlayCashierTest, Refusals) {
  Client c(server->Port());
  // Sent with a valid cookie, so the 405 is due to the method and not to a missing session.
  Reply post = c.Post(std::string(kCashierPath), "{}", "application/json", {{"Cookie", cookie}});
  EXPECT_EQ(post.status, 405);
  EXPECT_EQ(post.Header("allow"), "GET");
  EXPECT_EQ(post.body, "{\"error\":\"use GET\"}\n");
  EXPECT_EQ(post.Header("cache-control"), "no-store");
  Reply anonymous = c.Get(std::string(kCashierPath));
  EXPECT_EQ(anonymous.status, 401);
  EXPECT_EQ(anonymous.body, "{\"error\":\"not signed in\"}\n");
  EXPECT_EQ(anonymous.Header("cache-control"), "no-store");
}

}  // namespace
}  // namespace cardora::server
