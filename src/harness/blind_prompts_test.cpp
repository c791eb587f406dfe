/*
 * Drives a session through the manual-blind conversation on a test clock and checks the views, log
 * lines and seat states that result. Most cases seat two manual posters, take a step to raise a
 * prompt, read the token from the prompted seat's view and answer with it. A reply by itself deals
 * nothing, so another step has to follow before the next prompt or the hand appears. The final
 * cases cover refused seats and the posting default of players who join later.
 */
#include <algorithm>

#include <gtest/gtest.h>

#include "harness/session.h"
#include "harness/session_test_util.h"

namespace cardora::harness {
namespace {

using namespace std::chrono_literals;
using harnesstest::BaseConfig;
using harnesstest::ExpectGoldenView;
using harnesstest::Rig;

// Alice and Bob at a heads-up table, both posting by hand.
Rig ManualPair(int64_t actionSeconds) {
  // Two seats means the seat numbers are 0 and 1, so the tests can write 1 - first for the other
  // player.
  Config cfg = BaseConfig();
  cfg.Table.Layout = 2;
  cfg.Table.Clock = table::Clock{.ActionSeconds = actionSeconds, .TimeBankSeconds = 0};
  Rig r(std::move(cfg));
  SeatOptions manual{.AutoPostBlinds = false};
  EXPECT_TRUE(r.s->SeatHuman("Alice", 1000, manual).has_value());
  EXPECT_TRUE(r.s->SeatHuman("Bob", 1000, manual).has_value());
  return r;
}

// The prompted seat and its prompt as that seat's view shows it.
std::pair<int64_t, BlindPostView> Prompt(Session& s) {
  // The view for seat -1 names the prompted seat but carries no prompt, so a second view is taken
  // as that seat. A result of -1 means that no prompt is open.
  auto v = s.View(-1);
  if (v.Phase != "posting_blinds" || v.ToAct < 0) return {-1, {}};
  auto own = s.View(v.ToAct);
  return {v.ToAct, own.BlindPost.value_or(BlindPostView{})};
}

// Matches a complete log line, including its "Dealer: " prefix, not a part of one.
bool HasLine(Session& s, std::string_view text) {
  auto lines = s.LogLines();
  return std::find(lines.begin(), lines.end(), text) != lines.end();
}

// Follows both prompts from the first step to the deal and tries the ways a reply can miss: an old
// token, the wrong seat and a shortened token.
TEST(BlindPrompts, TwoManualPostersPromptedInTurn) {
  Rig r = ManualPair(20);
  EXPECT_TRUE(r.Step());
  auto [first, p1] = Prompt(*r.s);
  ASSERT_GE(first, 0);
  EXPECT_EQ(p1.Token.size(), 26u);
  // Twenty seconds of action time is 20000 ms, counted from the moment the step raised the prompt.
  EXPECT_EQ(p1.DeadlineMs, r.clock->Now().UnixMilli() + 20000);
  EXPECT_EQ(r.s->Table().Hand(), nullptr);
  // Only the prompted seat's view carries the prompt.
  EXPECT_FALSE(r.s->View(1 - first).BlindPost.has_value());
  EXPECT_FALSE(r.s->View(-1).BlindPost.has_value());
  // A step while the prompt runs changes nothing.
  EXPECT_FALSE(r.Step(1s));
  EXPECT_EQ(Prompt(*r.s).second.Token, p1.Token);

  ASSERT_TRUE(r.s->ReplyBlind(first, p1.Token, true).has_value());
  // The approval is only recorded; the next step finds the other seat's post still due and prompts
  // for it.
  EXPECT_EQ(r.s->Table().Hand(), nullptr);
  EXPECT_TRUE(r.Step());
  auto [second, p2] = Prompt(*r.s);
  ASSERT_EQ(second, 1 - first);
  EXPECT_NE(p2.Token, p1.Token);
  // The first prompt's token answers nothing any more.
  auto stale = r.s->ReplyBlind(first, p1.Token, true);
  ASSERT_FALSE(stale.has_value());
  EXPECT_EQ(stale.error().message(), "that blind-posting request is no longer current");
  // The token is the right one here, so it is the seat check that has to refuse.
  auto wrongSeat = r.s->ReplyBlind(first, p2.Token, true);
  ASSERT_FALSE(wrongSeat.has_value());
  EXPECT_EQ(wrongSeat.error().message(), "that blind-posting request is no longer current");
  // One character short of the real token, so a comparison by prefix would wrongly accept it.
  std::string cut = p2.Token.substr(0, 25);
  EXPECT_FALSE(r.s->ReplyBlind(second, cut, true).has_value());

  ASSERT_TRUE(r.s->ReplyBlind(second, p2.Token, true).has_value());
  EXPECT_TRUE(r.Step());
  ASSERT_NE(r.s->Table().Hand(), nullptr);
  EXPECT_EQ(r.s->Table().HandSeats().size(), 2u);
  EXPECT_NE(r.s->View(-1).Phase, "posting_blinds");
}

TEST(BlindPrompts, PromptGoldenView) {
  Rig r = ManualPair(20);
  ASSERT_TRUE(r.Step());
  auto [seat, p] = Prompt(*r.s);
  ASSERT_GE(seat, 0);
  auto v = r.s->View(seat);
  ASSERT_TRUE(v.BlindPost.has_value());
  // The token is random for each prompt and would never match a stored view, so a fixed word
  // replaces it.
  v.BlindPost->Token = "TOKEN";
  ExpectGoldenView("blind_prompt", v);
}

TEST(BlindPrompts, DeadlineSitsOutAtTheStep) {
  Rig r = ManualPair(20);
  ASSERT_TRUE(r.Step());
  auto [seat, p] = Prompt(*r.s);
  ASSERT_GE(seat, 0);
  std::string name = r.Seat(seat).AccountID;
  // The two steps add up to 20000 ms. One millisecond before the deadline nothing happens, and
  // exactly on it the seat is sat out.
  EXPECT_FALSE(r.Step(19999ms));
  EXPECT_TRUE(r.Step(1ms));
  EXPECT_EQ(r.Seat(seat).State, table::SeatState::kSittingOut);
  EXPECT_TRUE(HasLine(*r.s, fmt::format("Dealer: {} sits out without posting the {}", name, p.Kind)));
  EXPECT_FALSE(r.s->View(seat).BlindPost.has_value());
}

TEST(BlindPrompts, LateYesStillSitsOut) {
  Rig r = ManualPair(20);
  ASSERT_TRUE(r.Step());
  auto [seat, p] = Prompt(*r.s);
  ASSERT_GE(seat, 0);
  // Only the clock moves, to exactly the deadline, so the lateness must be noticed by ReplyBlind
  // itself rather than by a step.
  r.clock->Advance(20s);  // no step ran
  auto late = r.s->ReplyBlind(seat, p.Token, true);
  ASSERT_FALSE(late.has_value());
  EXPECT_EQ(late.error().message(), "the blind-posting request expired; you are sitting out");
  EXPECT_EQ(r.Seat(seat).State, table::SeatState::kSittingOut);
  EXPECT_FALSE(r.s->ReplyBlind(seat, p.Token, true).has_value());  // closed
}

TEST(BlindPrompts, DeclineSitsOut) {
  Rig r = ManualPair(20);
  ASSERT_TRUE(r.Step());
  auto [seat, p] = Prompt(*r.s);
  ASSERT_GE(seat, 0);
  ASSERT_TRUE(r.s->ReplyBlind(seat, p.Token, false).has_value());
  EXPECT_EQ(r.Seat(seat).State, table::SeatState::kSittingOut);
  // Compare the approval case: here the seat leaves the game, so the step has nothing to ask and
  // nothing to deal.
  EXPECT_FALSE(r.Step());  // one player left: no hand, no prompt
  EXPECT_EQ(Prompt(*r.s).first, -1);
}

TEST(BlindPrompts, WithoutAnActionClockThePromptWaits) {
  Rig r = ManualPair(0);
  ASSERT_TRUE(r.Step());
  auto [seat, p] = Prompt(*r.s);
  ASSERT_GE(seat, 0);
  // Zero stands for no deadline. The three steps of an hour each below must leave the same token
  // in place.
  EXPECT_EQ(p.DeadlineMs, 0);
  for (int i = 0; i < 3; ++i) EXPECT_FALSE(r.Step(3600s));
  EXPECT_EQ(Prompt(*r.s).second.Token, p.Token);
  EXPECT_TRUE(r.s->ReplyBlind(seat, p.Token, true).has_value());
}

TEST(BlindPrompts, AutoPostOnLetsTheNextStepDeal) {
  Rig r = ManualPair(20);
  // Seat 1 now posts by itself, so the only seat that can be prompted is 0.
  ASSERT_TRUE(r.s->SetAutoPostBlinds(1, true).has_value());
  ASSERT_TRUE(r.Step());
  auto [seat, p] = Prompt(*r.s);
  ASSERT_EQ(seat, 0);
  ASSERT_TRUE(r.s->SetAutoPostBlinds(0, true).has_value());
  // The prompt disappears with the setting itself, before another step has run.
  EXPECT_EQ(Prompt(*r.s).first, -1);
  EXPECT_FALSE(r.s->ReplyBlind(0, p.Token, true).has_value());
  EXPECT_TRUE(r.Step());
  EXPECT_NE(r.s->Table().Hand(), nullptr);
}

TEST(BlindPrompts, SetAutoPostBlindsRefusals) {
  Rig r(BaseConfig());
  ASSERT_TRUE(r.s->SeatHuman("Alice", 1000).has_value());
  struct Case {
    int64_t seat;
    std::string want;
  };
  // Seat 9 lies beyond the table, -1 below it, and 4 exists but has nobody in it, which gives a
  // different message.
  for (const auto& c : std::vector<Case>{{9, "table: no such seat"}, {-1, "table: no such seat"},
                                         {4, "table: the seat is empty"}}) {
    SCOPED_TRACE(c.seat);
    auto res = r.s->SetAutoPostBlinds(c.seat, false);
    ASSERT_FALSE(res.has_value());
    EXPECT_EQ(res.error().message(), c.want);
  }
  auto entry = r.s->SetEntryPostingDefault(4, false);
  ASSERT_FALSE(entry.has_value());
  EXPECT_EQ(entry.error().message(), "table: the seat is empty");
  // Recording the default passes apply as false, so the view changes while the seat's state does
  // not.
  ASSERT_TRUE(r.s->SetEntryPostingDefault(0, false).has_value());
  EXPECT_FALSE(r.s->View(0).AutoPostBlinds);  // the recorded default shows
  EXPECT_EQ(r.Seat(0).State, table::SeatState::kWaitingForBlind);  // recorded only, not applied
}

TEST(EntryBlinds, DefaultOffSitsOutDefaultOnPostsNextHand) {
  Rig r(BaseConfig());
  ASSERT_TRUE(r.s->SeatHuman("Alice", 1000).has_value());
  ASSERT_TRUE(r.s->SeatHuman("Bob", 1000).has_value());
  // A finished hand puts the game under way, so Carol and Dave join as entering players rather
  // than as part of the first deal.
  r.FoldHand();
  auto off = r.s->SeatHuman("Carol", 1000, SeatOptions{.AutoPostEntryBlind = false});
  ASSERT_TRUE(off.has_value());
  EXPECT_EQ(r.Seat(*off).State, table::SeatState::kSittingOut);
  EXPECT_FALSE(r.s->View(*off).AutoPostBlinds);
  auto on = r.s->SeatHuman("Dave", 1000, SeatOptions{.AutoPostEntryBlind = true});
  ASSERT_TRUE(on.has_value());
  EXPECT_EQ(r.Seat(*on).State, table::SeatState::kPlaying);
  ASSERT_GE(r.Asked(), 0);
  // Checks the dealt seats as well as the states: Dave must be in the hand and Carol must not.
  const auto& dealt = r.s->Table().HandSeats();
  EXPECT_NE(std::find(dealt.begin(), dealt.end(), *on), dealt.end());
  EXPECT_EQ(std::find(dealt.begin(), dealt.end(), *off), dealt.end());
}

}  // namespace
}  // namespace cardora::harness
