// Hand histories paged through /api/hand-histories over a real loopback
// listener: 250 hands played by a table session (two members, hands folded,
// checked down and called to the showdown) are stored into a database file as
// the table manager's flush stores them, then read back 100 at a time.
#include <sqlite3.h>

#include <set>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "floor/cash_rules.h"
#include "hand/events.h"
#include "harness/session.h"
#include "location/checker.h"
#include "server/auth.h"
#include "server/player_routes.h"
#include "store/store.h"
#include "store/test_util.h"
#include "variant/builtin.h"
#include "web/http_test_support.h"
#include "web/routes.h"

namespace cardora::server {
namespace {

using namespace std::chrono_literals;

// Not a multiple of the route's page of 100, so the last page with records is a partial one.
constexpr int kPlayedHands = 250;

// Counts through a read-only connection of its own, so it sees what was committed to the file and
// not what the store may hold in memory. A failure at any step leaves -1, which no count can
// equal.
int64_t PagingRowCount(const std::string& path, const char* sql) {
  sqlite3* db = nullptr;
  int64_t n = -1;
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db, sql, -1, &st, nullptr) == SQLITE_OK && sqlite3_step(st) == SQLITE_ROW) {
      n = sqlite3_column_int64(st, 0);
    }
    // The statement has to go first: sqlite3_close refuses with SQLITE_BUSY while one is open.
    // Both calls accept null, and a handle from a failed open still needs closing.
    sqlite3_finalize(st);
  }
  sqlite3_close(db);
  return n;
}

// Joins a real store, the route and a loopback server. Play deals the hands and has Flush store
// them, noting each id in saved_; Read then fetches pages over HTTP as one of the members, and the
// test compares them with saved_.
class HandHistoryPagingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    path_ = dir_.File("club.db");
    auto opened = store::Store::Open(path_);
    ASSERT_TRUE(opened) << opened.error();
    store_ = std::move(*opened);
    // Carol gets an account and a session like the others but is never seated, so her empty page
    // cannot be mistaken for a refused sign-in.
    for (const std::string name : {"alice", "bob", "carol"}) {
      auto made = store_->CreateAccount(name, name + "@example.com", "correct horse 1", 0);
      ASSERT_TRUE(made) << made.error();
      auto grant = store_->NewSession(made->ID, 24h);
      ASSERT_TRUE(grant) << grant.error();
      tokens_[name] = grant->Token;
    }
    location::Config geo;
    geo.Enabled = false;
    // With location checks disabled, the fixture needs no GeoIP database.
    checker_ = location::Checker::Unavailable(geo);
    auth_ = std::make_unique<Authn>(*store_, 0, throttle_, register_, clock_);
    auth_->location = checker_.get();
    mux_.Handle("/api/hand-histories",
                [this](const web::Request& q, web::Response& r) { HandleHandHistories(*auth_, *store_, q, r); });
    server_ = std::make_unique<web::testing::LoopbackServer>(
        [this](const web::Request& q, web::Response& r) { mux_.Serve(q, r); });
  }

  // The table: heads-up no-limit hold'em, play money, hand ids from the store.
  harness::Config TableConfig() {
    harness::Config c;
    c.Table.ID = "mars-i";
    c.Table.Layout = 6;
    c.Table.Stakes = hand::Stakes{.SmallBlind = 5, .BigBlind = 10, .SmallBet = 10, .BigBet = 20};
    for (const auto& spec : variant::Starting()) {
      if (spec.ID == "nlhe") c.Table.Spec = spec;
    }
    c.Table.MinBuyIn = 100;
    c.Table.MaxBuyIn = 5000;
    c.Table.DefaultBuyIn = 5000;
    c.Table.AllocateHandID = [this] { return store_->AllocateHandID(); };
    c.OpenHumanSeat = true;
    c.Seed = 61;
    return c;
  }

  // What the table manager's flush does with each finished hand: the record
  // completed with the table's names and the players' account ids, then
  // saved.
  void Flush(harness::Session& session, const table::Config& cfg) {
    for (table::History& h : session.TakeHistory()) {
      store::HandRecord rec;
      rec.ID = h.HandID;
      rec.TableID = cfg.ID;
      rec.Number = h.HandNumber;
      rec.VariantID = h.VariantID;
      rec.Button = h.Button;
      rec.Seats = h.Seats;
      // The stored pot is the sum of the hand's pots, side pots included.
      for (const auto& pot : h.Hand().Pots) rec.Pot += pot.Amount;
      rec.Events = hand::EncodeEvents(h.Events());
      rec.SettledAt = clock_.Now();
      ASSERT_NE(h.TextHistory, nullptr);
      // The text record is copied before names and accounts are filled in, which leaves the one
      // the history points to as it was.
      history::Record text = *h.TextHistory;
      text.TableName = "Mars I";
      text.TableGame = "No Limit Hold'em";
      text.FileStakes = floor::historyStakes(cfg);
      for (auto& seat : text.Seats) {
        auto id = store_->AccountIDForName(seat.Name);
        ASSERT_TRUE(id) << seat.Name << ": " << id.error();
        seat.AccountID = *id;
        seat.PlayerID = "account:" + *id;
        // A seat listed in the text but not dealt into the hand gets its account id there, yet is
        // left out of the record's players.
        if (seat.Played) rec.Players[seat.Seat] = *id;
      }
      rec.TextHistory = std::move(text);
      ASSERT_TRUE(store_->SaveHand(rec)) << h.HandID;
      // Noted only after the save succeeded, so saved_ holds the stored hands in the order they
      // were flushed.
      saved_.push_back(h.HandID);
    }
  }

  // Plays until `hands` hands are stored. Every third hand the first player
  // asked folds; the others are checked or called down to the showdown.
  void Play(int hands) {
    // The table runs on its own clock. Advancing it does not move clock_, so all hands carry the
    // same SettledAt and their order when read back cannot rest on the time.
    auto clock = std::make_shared<base::ManualClock>(base::Time::Unix(1'800'000'000));
    harness::Config cfg = TableConfig();
    // Copied before cfg is moved into the session, as Flush needs the table's id and stakes.
    const table::Config tableCfg = cfg.Table;
    auto made = harness::New(std::move(cfg), clock);
    ASSERT_TRUE(made) << made.error();
    harness::Session& session = **made;
    // Nobody ever raises, so a hand costs a player at most the big blind of 10. Even 250 losses in
    // a row take 2500 of the 5000, and neither player can go broke before the last hand.
    ASSERT_TRUE(session.SeatHuman("alice", 5000));
    ASSERT_TRUE(session.SeatHuman("bob", 5000));
    for (int step = 0; static_cast<int>(saved_.size()) < hands; ++step) {
      // Allows 200 steps a hand, 50,000 for 250 hands, so that a stalled table fails the test
      // instead of hanging it.
      ASSERT_LT(step, hands * 200) << "the table stopped dealing after " << saved_.size() << " hands";
      const hand::Hand* h = session.Table().Hand();
      std::optional<hand::Decision> asked;
      if (h && !h->Complete()) asked = h->Next();
      // With no decision pending the table needs time to pass: the clock moves on a second, the
      // session steps, and any hand finished is stored.
      if (!asked) {
        clock->Advance(1s);
        session.StepAt(clock->Now());
        Flush(session, tableCfg);
        continue;
      }
      // Heads-up, a single fold ends the hand, so hands 3, 6, 9 and so on reach no showdown.
      const bool foldFirst = session.Table().HandNumber() % 3 == 0;
      if (foldFirst) {
        ASSERT_TRUE(session.Act(asked->Seat, {.Name = "fold"}));
      } else if (!session.Act(asked->Seat, {.Name = "check"})) {
        // A check is refused when there is a bet to match. Before the flop the small blind, with 5
        // in against 10, has to call; the big blind can then check.
        ASSERT_TRUE(session.Act(asked->Seat, {.Name = "call"}));
      }
    }
    session.Stop();
  }

  struct Page {
    std::vector<nlohmann::json> records;
    int status = 0;
  };
  Page Read(const std::string& who, const std::string& query) {
    web::testing::Client client(server_->Port());
    auto reply = client.Get("/api/hand-histories" + query, {{"Cookie", "cardora_session=" + tokens_[who]}});
    Page page;
    page.status = reply.status;
    // Parsing without exceptions turns a malformed body into a discarded value, so the page simply
    // comes back without records and the caller judges by the status.
    auto body = nlohmann::json::parse(reply.body, nullptr, false);
    if (body.is_object() && body["records"].is_array()) {
      for (auto& r : body["records"]) page.records.push_back(r);
    }
    return page;
  }

  // Members are destroyed in reverse order, and the order matters: the server goes before the mux,
  // Authn and store its handlers use, and the directory goes last, after the store has let go of
  // the database file.
  store::testing::TempDir dir_;
  std::string path_;
  std::unique_ptr<store::Store> store_;
  std::map<std::string, std::string> tokens_;
  base::ManualClock clock_{base::Time::Unix(1'800'000'000)};
  web::LoginThrottle throttle_{8, 5min, clock_};
  web::LoginThrottle register_{20, 1h, clock_};
  std::unique_ptr<location::Checker> checker_;
  std::unique_ptr<Authn> auth_;
  web::Mux mux_;
  std::unique_ptr<web::testing::LoopbackServer> server_;
  std::vector<std::string> saved_;
};

TEST_F(HandHistoryPagingTest, TwoHundredFiftyPlayedHandsComeAsHundredHundredFifty) {
  // An ASSERT that fails inside Play only returns from Play; this wrapper ends the test as well.
  ASSERT_NO_FATAL_FAILURE(Play(kPlayedHands));
  ASSERT_EQ(saved_.size(), static_cast<size_t>(kPlayedHands));
  // One row a hand, not one for each player.
  EXPECT_EQ(PagingRowCount(path_, "SELECT count(*) FROM hand_history_records WHERE table_id = 'mars-i'"), kPlayedHands);

  for (const std::string who : {"alice", "bob"}) {
    SCOPED_TRACE(who);
    std::vector<std::string> ids;
    std::vector<size_t> sizes;
    int showdowns = 0;
    int64_t after = 0;
    for (;;) {
      Page page = Read(who, "?after=" + std::to_string(after));
      ASSERT_EQ(page.status, 200);
      // Recorded before the break, so the empty page that ends the loop shows up as the closing 0
      // in sizes.
      sizes.push_back(page.records.size());
      if (page.records.empty()) break;
      for (const auto& r : page.records) {
        const int64_t sequence = r["sequence"].get<int64_t>();
        EXPECT_GT(sequence, after);
        after = sequence;
        ids.push_back(r["id"].get<std::string>());
        EXPECT_EQ(r["username"], who);
        EXPECT_EQ(r["tableId"], "mars-i");
        EXPECT_EQ(r["tableName"], "Mars I");
        EXPECT_EQ(r["stakes"], "5-10");
        const std::string text = r["text"].get<std::string>();
        EXPECT_NE(text.find(r["id"].get<std::string>()), std::string::npos);
        EXPECT_NE(text.find(" " + who + " "), std::string::npos);
        if (text.find("\nShowdown\n") != std::string::npos) ++showdowns;
      }
      // Three pages with records and an empty one make four. A cursor that did not advance would
      // otherwise loop for ever.
      ASSERT_LE(sizes.size(), 4u);
    }
    EXPECT_EQ(sizes, (std::vector<size_t>{100, 100, 50, 0}));
    // Folded hands and hands checked down to a showdown both.
    EXPECT_GT(showdowns, 0);
    EXPECT_LT(showdowns, kPlayedHands);
    EXPECT_EQ(ids, saved_);  // every hand once, in the order played
  }

  // A member who held no seat reads none of them.
  Page none = Read("carol", "");
  EXPECT_EQ(none.status, 200);
  EXPECT_TRUE(none.records.empty());
}

}  // namespace
}  // namespace cardora::server
