// The plan of the next deal, owed blinds and the blind posts, checked against
// what the hand then really posts.
#include <map>

#include <gtest/gtest.h>

#include "table/table.h"
#include "table/table_test_util.h"

namespace cardora::table {
namespace {

using tabletest::BaseConfig;
using tabletest::Msg;
using tabletest::MustNew;

// Leaves out the name and entry of a BlindPost, which Posts checks against the seat, so expected
// lists stay short. Comparing vectors of it also pins the order: small blind, big blind, then the
// other debts by seat number.
struct Post {
  int64_t seat;
  std::string kind;
  int64_t amount;
  bool operator==(const Post&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Post& p) {
  return os << "{" << p.seat << " " << p.kind << " " << p.amount << "}";
}

// A failed plan records a test failure and gives an empty list, so the caller goes on without
// reading a missing value.
std::vector<Post> Posts(const Table& t) {
  auto posts = t.BlindPosts();
  EXPECT_TRUE(posts) << posts.error().message();
  std::vector<Post> out;
  if (!posts) return out;
  for (const auto& p : *posts) {
    const auto& seat = *t.SeatRef(p.Seat);
    EXPECT_EQ(p.Name, seat.AccountID);
    EXPECT_EQ(p.Entry, seat.Entropy);
    out.push_back({p.Seat, p.Kind, p.Amount});
  }
  return out;
}

// The forced posts other than antes and bring-ins in a hand's events, per seat.
std::map<int64_t, int64_t> PostedBlinds(const hand::Hand& h) {
  std::map<int64_t, int64_t> out;
  for (const auto& e : h.Events()) {
    const auto* f = std::get_if<hand::ForcedBetPosted>(&e);
    // Zero amounts are skipped because BlindPosts drops them too; a seat mapped to 0 would make
    // the maps differ.
    if (f == nullptr || f->Kind == "ante" || f->Kind == "bring_in" || f->Amount == 0) continue;
    out[f->Seat] += f->Amount;
  }
  return out;
}

// Sums per seat and drops the kind, since the two sides name posts differently: "missed blinds" in
// the plan can be "dead_blind" in the hand's events.
std::map<int64_t, int64_t> Listed(const std::vector<Post>& posts) {
  std::map<int64_t, int64_t> out;
  for (const auto& p : posts) out[p.seat] += p.amount;
  return out;
}

// Starts the hand and checks that it posted exactly the listed blinds.
void StartAndCompare(Table& t, const std::vector<Post>& listed) {
  auto h = t.StartHand();
  ASSERT_TRUE(h) << h.error().message();
  EXPECT_EQ(PostedBlinds(**h), Listed(listed));
}

// Ends the running hand so the next one can be planned. Settling also moves the table's button on,
// which the expected blinds of later hands rely on. A failed ASSERT here leaves only this helper,
// not the test.
void Settle(Table& t) {
  tabletest::FoldOut(t);
  auto st = t.Settle();
  ASSERT_TRUE(st) << st.error().message();
}

TEST(DealPlanTest, HeadsUpTheButtonPostsTheSmallBlind) {
  Table t = MustNew(BaseConfig());
  // From button 2 the walk meets seat 5 first and seat 2 last; with just two seats dealt the pair
  // is swapped, so seat 2 posts the small blind.
  tabletest::SeatAll(t, {2, 5});
  // The button (seat 0, empty) moves to the first seat that can play.
  const std::vector<Post> want = {{2, "small blind", 5}, {5, "big blind", 10}};
  EXPECT_EQ(Posts(t), want);
  EXPECT_EQ(t.Button(), 0) << "the table's button moves only when the hand starts";
  StartAndCompare(t, want);
  EXPECT_EQ(t.Button(), 2);
}

TEST(DealPlanTest, ThreePlayersSmallBlindAfterTheButton) {
  Table t = MustNew(BaseConfig());
  tabletest::SeatAll(t, {0, 1, 2});
  const std::vector<Post> want = {{1, "small blind", 5}, {2, "big blind", 10}};
  EXPECT_EQ(Posts(t), want);
  EXPECT_TRUE(t.CanStartHand());
  StartAndCompare(t, want);
  EXPECT_FALSE(t.CanStartHand());
  EXPECT_EQ(Msg(t.BlindPosts()), "table: a hand is already running");
}

TEST(DealPlanTest, WaitingSeatEntersWhereTheBigBlindFalls) {
  Table t = MustNew(BaseConfig());
  ASSERT_TRUE(t.RestorePlayer(0, "p0", 1000));
  ASSERT_TRUE(t.SeatPlayerWaitingForBlind(1, "p1", 1000));
  ASSERT_TRUE(t.RestorePlayer(2, "p2", 1000));
  ASSERT_TRUE(t.SeatPlayerWaitingForBlind(3, "p3", 1000));
  // Seat 1 has no playing seat between it and button 0, so it keeps waiting. Seat 3 has exactly
  // one, seat 2, and enters as the big blind.
  const std::vector<Post> want = {{2, "small blind", 5}, {3, "big blind", 10}};
  EXPECT_EQ(Posts(t), want);
  StartAndCompare(t, want);
  EXPECT_EQ(t.HandSeats(), (std::vector<int64_t>{0, 2, 3}));
  EXPECT_EQ(t.SeatRef(3)->State, SeatState::kPlaying);
  EXPECT_EQ(t.SeatRef(1)->State, SeatState::kWaitingForBlind);
}

TEST(DealPlanTest, OnePlayingSeatLetsAWaitingSeatInAtOnce) {
  Table t = MustNew(BaseConfig());
  ASSERT_TRUE(t.RestorePlayer(0, "p0", 1000));
  ASSERT_TRUE(t.SeatPlayerWaitingForBlind(1, "p1", 1000));
  // No seat lies between button 0 and seat 1, so the usual entry rule does not admit it. It gets
  // in because only one seat would be dealt, and waiting seats then fill the hand up to two.
  EXPECT_TRUE(t.CanStartHand());
  ASSERT_TRUE(t.StartHand());
  EXPECT_EQ(t.HandSeats(), (std::vector<int64_t>{0, 1}));

  Table lone = MustNew(BaseConfig());
  ASSERT_TRUE(lone.RestorePlayer(4, "p4", 1000));
  EXPECT_FALSE(lone.CanStartHand());
  EXPECT_EQ(Msg(lone.BlindPosts()), "table: not enough players to deal");
  EXPECT_EQ(Msg(lone.StartHand()), "table: not enough players to deal");
}

TEST(DealPlanTest, MissedBigBlindIsPostedLiveByTheSmallBlindSeat) {
  Table t = MustNew(BaseConfig());
  tabletest::SeatAll(t, {0, 1, 2, 3});
  ASSERT_TRUE(t.SitOut(3));
  // Hand 1: button 0, blinds 1 and 2. Hand 2: button 1, the big blind passes seat 3.
  StartAndCompare(t, {{1, "small blind", 5}, {2, "big blind", 10}});
  Settle(t);
  EXPECT_FALSE(t.OwesBigBlind(3));
  // With button 1 the dealt seats follow as 2, 0, 1, so the big blind jumps from seat 2 over seat
  // 3 to seat 0. That is what leaves seat 3 owing it.
  StartAndCompare(t, {{2, "small blind", 5}, {0, "big blind", 10}});
  EXPECT_TRUE(t.OwesBigBlind(3));
  EXPECT_FALSE(t.OwesSmallBlind(3));
  Settle(t);
  ASSERT_TRUE(t.Return(3, kPostBlind));
  EXPECT_EQ(t.BlindDebt(3), (Debt{.Dead = 0, .Live = 10}));
  // Button 2: seat 3 is the small blind and posts its big blind instead.
  const std::vector<Post> want = {{3, "missed blinds", 10}, {0, "big blind", 10}};
  EXPECT_EQ(Posts(t), want);
  StartAndCompare(t, want);
  EXPECT_FALSE(t.OwesBigBlind(3));
}

TEST(DealPlanTest, MissedSmallBlindIsPostedDead) {
  Table t = MustNew(BaseConfig());
  tabletest::SeatAll(t, {0, 1, 2, 3});
  StartAndCompare(t, {{1, "small blind", 5}, {2, "big blind", 10}});
  Settle(t);
  ASSERT_TRUE(t.SitOut(2));
  // Button 1: the small blind passes seat 2, the big blind falls on seat 3.
  StartAndCompare(t, {{3, "small blind", 5}, {0, "big blind", 10}});
  EXPECT_TRUE(t.OwesSmallBlind(2));
  EXPECT_FALSE(t.OwesBigBlind(2));
  Settle(t);
  ASSERT_TRUE(t.Return(2, kPostBlind));
  EXPECT_EQ(t.BlindDebt(2), (Debt{.Dead = 5, .Live = 0}));
  // The button is on seat 3 here, having passed seat 2 while it sat out. Seat 2 is dealt in but is
  // neither blind, so its debt is listed last, after both blinds.
  const std::vector<Post> want = {{0, "small blind", 5}, {1, "big blind", 10}, {2, "missed blinds", 5}};
  EXPECT_EQ(Posts(t), want);
  StartAndCompare(t, want);
  // StartAndCompare matches only amounts per seat, so the event's kind has to be checked
  // separately to tell a dead post from a live one.
  bool dead = false;
  for (const auto& e : t.Hand()->Events()) {
    if (const auto* f = std::get_if<hand::ForcedBetPosted>(&e); f && f->Seat == 2) dead = f->Kind == "dead_blind";
  }
  EXPECT_TRUE(dead);
}

TEST(DealPlanTest, WaitingForTheBlindKeepsTheDebtUntilTheBlindArrives) {
  Table t = MustNew(BaseConfig());
  tabletest::SeatAll(t, {0, 1, 2});
  StartAndCompare(t, {{1, "small blind", 5}, {2, "big blind", 10}});
  Settle(t);
  ASSERT_TRUE(t.SeatPlayerWaitingForBlind(4, "late", 500));
  EXPECT_TRUE(t.OwesBigBlind(4));
  // Button 1: seats 2 and 4 would be the blinds once 4 counts; only seat 2
  // (one playing seat) lies between the button and seat 4, so seat 4 enters.
  const std::vector<Post> want = {{2, "small blind", 5}, {4, "big blind", 10}};
  EXPECT_EQ(Posts(t), want);
  StartAndCompare(t, want);
  EXPECT_EQ(t.SeatRef(4)->State, SeatState::kPlaying);
}

TEST(DealPlanTest, TournamentBlindAnteLowersTheAvailableStack) {
  Config cfg = BaseConfig();
  cfg.Tournament = true;
  cfg.Stakes = hand::Stakes{.BlindAnte = 5, .SmallBlind = 25, .BigBlind = 50};
  Table t = MustNew(cfg);
  tabletest::SeatAll(t, {0, 1});
  ASSERT_TRUE(t.RestorePlayer(2, "short", 30));
  // The ante comes off the stack before the blind: seat 2 has 30 - 5 = 25 left, so its big blind
  // of 50 is cut to 25.
  const std::vector<Post> want = {{1, "small blind", 25}, {2, "big blind", 25}};
  EXPECT_EQ(Posts(t), want);
  StartAndCompare(t, want);
  int antes = 0;
  for (const auto& e : t.Hand()->Events()) {
    if (const auto* f = std::get_if<hand::ForcedBetPosted>(&e); f && f->Kind == "ante") {
      EXPECT_EQ(f->Amount, 5);
      ++antes;
    }
  }
  EXPECT_EQ(antes, 3);
}

TEST(DealPlanTest, StudHasNoBlindsAndNoDebts) {
  Table t = MustNew(BaseConfig("stud"));
  tabletest::SeatAll(t, {0, 1, 2});
  EXPECT_TRUE(Posts(t).empty());
  ASSERT_TRUE(t.StartHand());
  tabletest::PlayPassive(t);
  ASSERT_TRUE(t.Settle());
  ASSERT_TRUE(t.SeatPlayer(3, "late", 100));
  EXPECT_FALSE(t.OwesBigBlind(3));
  EXPECT_EQ(t.BlindDebt(3), Debt{});
  ASSERT_TRUE(t.SitOut(3));
  // Without forced blinds there is no debt to settle, so the choice passed here does not matter
  // and the seat plays again at once.
  ASSERT_TRUE(t.Return(3, "whatever"));
  EXPECT_EQ(t.SeatRef(3)->State, SeatState::kPlaying);
  EXPECT_TRUE(Posts(t).empty());
}

TEST(DealPlanTest, ButtonOnASittingOutSeatMovesOnInThePlanOnly) {
  Table t = MustNew(BaseConfig());
  tabletest::SeatAll(t, {0, 1, 2, 3});
  StartAndCompare(t, {{1, "small blind", 5}, {2, "big blind", 10}});
  Settle(t);
  ASSERT_EQ(t.Button(), 1);
  ASSERT_TRUE(t.SitOut(1));
  // Sitting out leaves the stored button alone; only the plan looks past seat 1, and starting the
  // hand then takes over the plan's button.
  EXPECT_EQ(t.Button(), 1);
  // The plan puts the button on seat 2; blinds 3 and 0.
  const std::vector<Post> want = {{3, "small blind", 5}, {0, "big blind", 10}};
  EXPECT_EQ(Posts(t), want);
  StartAndCompare(t, want);
  EXPECT_EQ(t.Button(), 2);
}

TEST(DealPlanTest, SitOutAtTheNextBigBlind) {
  Table t = MustNew(BaseConfig());
  tabletest::SeatAll(t, {0, 1, 2, 3});
  // Both flags are covered, one per seat. The plan is rebuilt after each sit-out: the big blind
  // falls on seat 2, then on seat 3, and with seats 0 and 1 left it falls on seat 1, which has no
  // flag, so the loop stops.
  ASSERT_TRUE(t.SetSitOutNextBigBlind(2, true));
  ASSERT_TRUE(t.SetAllSitOutNextBigBlind(3, true));
  // Seat 2 would be the big blind, then seat 3: both sit out, seat 0 gets it.
  EXPECT_TRUE(t.ApplyNextBigBlindSitOuts());
  EXPECT_EQ(t.SeatRef(2)->State, SeatState::kSittingOut);
  EXPECT_EQ(t.SeatRef(3)->State, SeatState::kSittingOut);
  // Sitting out uses the flag up, so it cannot trigger again after the player returns.
  EXPECT_FALSE(t.SeatRef(2)->SitOutNextBigBlind);
  EXPECT_FALSE(t.ApplyNextBigBlindSitOuts());
  // Heads-up now: button 0 posts the small blind.
  StartAndCompare(t, {{0, "small blind", 5}, {1, "big blind", 10}});
  EXPECT_FALSE(t.ApplyNextBigBlindSitOuts()) << "does nothing while a hand is present";
}

TEST(DealPlanTest, BlindPostString) {
  BlindPost p{.Seat = 1, .Name = "ann", .Kind = "big blind", .Amount = 50, .Entry = "x"};
  EXPECT_EQ(p.String(), "big blind (50)");
}

}  // namespace
}  // namespace cardora::table
