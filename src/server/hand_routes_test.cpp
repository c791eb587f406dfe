/*
 * Checks the hand list, the single hand and the replay answers through real HTTP requests to a
 * loopback server. The fixture fills a temporary database with four accounts and two hands, then
 * puts the handlers behind a mux just as a request would meet them. Get signs a request with the
 * session token of a named player, so a test compares what different players receive for the same
 * hand. The expected reveals all derive from one fixed seed, which also went into the stored log.
 * The clock is manual and stands still, so sessions do not run out during a test.
 */
#include "server/hand_routes.h"

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "deck/deck.h"
#include "hand/events.h"
#include "server/player_routes.h"
#include "store/hands_test_util.h"
#include "store/test_util.h"
#include "web/http_test_support.h"
#include "web/routes.h"

namespace cardora::server {
namespace {

using namespace std::chrono_literals;

// ann played hands 10000000000 (with its history: she wins, bob mucks, dan
// folded; its log ends with the reveal of revealSeed_) and 10000000001 (its
// history gone, its log without a reveal); cat only watched the first.
class HandRoutesTest : public ::testing::Test {
 protected:
  // The order matters: accounts come before their sessions, the store before the Authn that refers
  // to it, and the handlers before the server that starts to take requests.
  void SetUp() override {
    auto opened = store::Store::Open(dir_.File("club.db"), *clock_);
    ASSERT_TRUE(opened) << opened.error();
    store_ = std::move(*opened);
    // Accounts are inserted with plain SQL through a second handle on the same file, and sessions
    // come straight from the store, so no test has to sign up or sign in.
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
    store::HandRecord played = store::testing::MakeHand(first);
    // Two events are enough here: the start publishes the commitment and the end carries the
    // reveal, both from the same seed, so they must match.
    const std::vector<hand::Event> log = {
        hand::HandStarted{.HandID = played.ID, .TableID = played.TableID, .VariantID = "nlhe", .Button = 0,
                          .ShuffleCommit = revealSeed_.Commitment()},
        hand::HandEnded{.Pots = 1, .Stacks = {240, 180, 198}, .Reveal = revealSeed_.Reveal()}};
    played.Events = hand::EncodeEvents(log);
    ASSERT_TRUE(store_->SaveHand(played));
    // Copies the first hand and changes what differs. It ends 90 s later, at 12:01:30 against
    // 12:00:00, and is saved second, so a list in the order of saving would fail the newest-first
    // test.
    store::testing::HandSpec second = first;
    second.id = "10000000001";
    second.accounts = {"acc_ann"};
    second.ended = first.ended + 90s;
    store::HandRecord pruned = store::testing::MakeHand(second);
    // With no text history stored, the hand itself can still be read while its replay cannot.
    pruned.TextHistory.reset();
    ASSERT_TRUE(store_->SaveHand(pruned));
    // Watching must open the replay to cat but neither the hand list nor the single hand.
    ASSERT_TRUE(store_->ObserveHand("acc_cat", "10000000000"));
    auth_ = std::make_unique<Authn>(*store_, 0, throttle_, register_, *clock_);
    mux_.Handle(std::string(kHandsPath), [this](const web::Request& q, web::Response& r) { HandleHands(*auth_, *store_, q, r); });
    mux_.Handle(std::string(kHandPrefix), [this](const web::Request& q, web::Response& r) { HandleHand(*auth_, *store_, q, r); });
    mux_.Handle("/api/replays", [this](const web::Request& q, web::Response& r) { HandleReplays(*auth_, *store_, q, r); });
    server_ = std::make_unique<web::testing::LoopbackServer>(
        [this](const web::Request& q, web::Response& r) { mux_.Serve(q, r); });
  }

  // An empty name sends no cookie, which makes the request anonymous. Other names must be among
  // those SetUp gave a token.
  web::testing::Reply Get(const std::string& target, const std::string& who, const std::string& method = "GET") {
    web::testing::Client c(server_->Port());
    std::vector<std::pair<std::string, std::string>> headers;
    if (!who.empty()) headers.emplace_back("Cookie", "cardora_session=" + tokens_[who]);
    return c.Do(method, target, headers);
  }

  // Each part repeats a letter of its own, so a part that is swapped or dropped shows up in the
  // expected JSON.
  const deck::Seed revealSeed_{.Version = 2,
                               .ServerSeed = std::string(64, 'a'),
                               .TableSalt = std::string(32, 'b'),
                               .PlayerEntropy = {std::string(64, 'c'), std::string(64, 'd'), std::string(64, 'e')}};
  // Members are destroyed in reverse order, so the server goes first and the mux, Authn, store and
  // directory its handlers depend on outlive it. The clock likewise stands before the throttles
  // that are built from it.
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
  // No hands gives an empty array, even for an account that watched one.
  EXPECT_EQ(nlohmann::json::parse(Get("/api/hands", "cat").body), nlohmann::json::parse(R"({"hands":[]})"));
  auto anon = Get("/api/hands", "");
  EXPECT_EQ(anon.status, 401);
  EXPECT_EQ(anon.body, "{\"error\":\"not signed in\"}\n");
}

// Takes the refusals first, then the same hand as two players see it, then the hand whose history
// has been pruned.
TEST_F(HandRoutesTest, OneHandWithTheViewersText) {
  struct Case {
    std::string target;
    std::string who;
    int status;
    std::string error;
  };
  // The row without a player shows that sign-in is checked first. In the %2F row the escaped slash
  // counts like a plain one, so an id cannot smuggle in a second segment. Unknown hands and hands
  // of other players share one answer, which does not tell whether the id exists.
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
  // Both the status and the whole body are compared, so an extra key in a refusal would fail too.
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
    // ordered_json keeps the keys as they were sent, so this pins their order as well as their
    // names.
    std::vector<std::string> keys;
    for (auto it = j.begin(); it != j.end(); ++it) keys.push_back(it.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"id", "table", "number", "variant", "button", "seats", "pot",
                                              "settledAt", "text", "reveal"}));
    EXPECT_EQ(j["reveal"], deck::RevealToJSON(revealSeed_.Reveal()));
    EXPECT_EQ(j["seats"], nlohmann::ordered_json::parse("[0,1,2]"));
    EXPECT_EQ(j["settledAt"], "2026-03-01T12:00:00Z");
    const std::string text = j["text"];
    // The line breaks on both sides make this a whole-line match: without them, dan's expected
    // "bob mucks" would also be found in "bob mucks [Kd Qc]" and a leak of the cards would go
    // unnoticed.
    EXPECT_NE(text.find("\n" + line + "\n"), std::string::npos) << text;
  }
  // A hand without its history still answers, with an empty text.
  auto pruned = Get("/api/hands/10000000001", "ann");
  ASSERT_EQ(pruned.status, 200) << pruned.body;
  EXPECT_EQ(nlohmann::json::parse(pruned.body)["text"], "");
  // Its log holds no reveal: none is made up.
  EXPECT_FALSE(nlohmann::json::parse(pruned.body).contains("reveal"));
}

// The reveal as a verifier reads it: the log's JSON form, keys in order, and
// the one recomputed from it equals the commitment published at the start.
TEST_F(HandRoutesTest, TheRevealRecomputesTheCommitmentShownAtTheStart) {
  auto r = Get("/api/hands/10000000000", "bob");
  ASSERT_EQ(r.status, 200) << r.body;
  const auto j = nlohmann::ordered_json::parse(r.body);
  // Compares the serialized text rather than parsed values, because the order of the keys is part
  // of what is checked.
  const std::string reveal = j["reveal"].dump();
  EXPECT_EQ(reveal, R"({"version":2,"commitment":")" + revealSeed_.Commitment() + R"(","serverSeed":")" +
                        std::string(64, 'a') + R"(","tableSalt":")" + std::string(32, 'b') +
                        R"(","playerEntropy":[")" + std::string(64, 'c') + R"(",")" + std::string(64, 'd') +
                        R"(",")" + std::string(64, 'e') + R"("]})");
  auto parsed = deck::ParseReveal(reveal);
  ASSERT_TRUE(parsed) << parsed.error();
  // Works only from the parsed text, as someone outside the server would. The commitment must
  // match, and the deck shuffled from the revealed parts must equal the one the original seed
  // gives.
  EXPECT_TRUE(parsed->VerifyCommitment(revealSeed_.Commitment()));
  EXPECT_EQ(parsed->Deck(cards::NewDeck()), revealSeed_.Shuffle(cards::NewDeck()));
}

// A replay's last frame carries the same reveal for whoever may watch it, a
// player dealt in or one who only watched; the frames before it do not.
TEST_F(HandRoutesTest, TheReplaysLastFrameCarriesTheReveal) {
  for (const std::string who : {"ann", "cat"}) {
    SCOPED_TRACE(who);
    auto r = Get("/api/replays?table=t1&hand=10000000000", who);
    ASSERT_EQ(r.status, 200) << r.body;
    const auto frames = nlohmann::ordered_json::parse(r.body)["frames"];
    ASSERT_EQ(frames.size(), 4u);
    // The bound i + 1 < size leaves out the last frame: with 4 frames, 0 to 2 are checked for
    // having no reveal.
    for (size_t i = 0; i + 1 < frames.size(); ++i) EXPECT_FALSE(frames[i].contains("reveal")) << i;
    std::vector<std::string> keys;
    for (auto it = frames.back().begin(); it != frames.back().end(); ++it) keys.push_back(it.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"label", "view", "reveal"}));
    EXPECT_EQ(frames.back()["reveal"], deck::RevealToJSON(revealSeed_.Reveal()));
  }
  // Watching still needs a session, though not a seat in the hand.
  EXPECT_EQ(Get("/api/replays?table=t1&hand=10000000000", "").status, 401);
}

}  // namespace
}  // namespace cardora::server
