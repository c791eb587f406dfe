/*
 * Checks what notices, chat messages and lobby lines leave in a session's view and log, and what
 * is refused. Each test builds its own Rig and moves its clock by hand, so times can be compared
 * exactly. Seq and LogSeq act as witnesses: a call that is dropped or refused must leave the
 * counter where it was. The notice tests follow one queue whose start and end times chain; the
 * chat tests follow the token bucket kept per key, then the log entry in its two forms, plain line
 * and JSON message.
 */
#include <gtest/gtest.h>

#include "base/json.h"
#include "harness/session.h"
#include "harness/session_test_util.h"

namespace cardora::harness {
namespace {

using namespace std::chrono_literals;
using harnesstest::BaseConfig;
using harnesstest::ExpectGoldenView;
using harnesstest::Rig;

// The start and end values 7 and 9 are there to be overwritten by PopupNotice. Only the ID decides
// whether a notice counts as a repeat.
TableNotice Notice(std::string id) {
  return TableNotice{.Lines = {"Table 3 finished"}, .ID = std::move(id), .Kind = "result", .StartsAtMs = 7,
                     .UntilMs = 9};
}

TEST(Notices, QueuedOneAfterAnother) {
  Rig r(BaseConfig());
  int64_t t0 = r.clock->Now().UnixMilli();
  r.s->PopupNotice(Notice("a"), 6s);
  r.s->PopupNotice(Notice("b"), 6s);
  auto v = r.s->View(-1);
  ASSERT_EQ(v.TableNotices.size(), 2u);
  EXPECT_EQ(v.TableNotices[0].StartsAtMs, t0);  // the caller's values are replaced
  EXPECT_EQ(v.TableNotices[0].UntilMs, t0 + 6000);
  EXPECT_EQ(v.TableNotices[1].StartsAtMs, t0 + 6000);
  EXPECT_EQ(v.TableNotices[1].UntilMs, t0 + 12000);
  ExpectGoldenView("notices_queued", v);
  // The first one ends; the second still shows.
  r.clock->Advance(6s);
  // At exactly t0 + 6000 the first notice's UntilMs equals the clock, which already counts as
  // ended. View leaves it out by itself, since no PopupNotice call has run in between to drop it
  // from the queue.
  v = r.s->View(-1);
  ASSERT_EQ(v.TableNotices.size(), 1u);
  EXPECT_EQ(v.TableNotices[0].ID, "b");
  // A later notice starts at once when the queue has run out.
  r.clock->Advance(7s);
  // 6 s and 7 s have passed and b ended at t0 + 12000, so b is swept and c starts at the current
  // time, t0 + 13000.
  r.s->PopupNotice(Notice("c"), 1s);
  v = r.s->View(-1);
  ASSERT_EQ(v.TableNotices.size(), 1u);
  EXPECT_EQ(v.TableNotices[0].StartsAtMs, t0 + 13000);
}

TEST(Notices, RepeatedIDIgnoredEvenWhenExpired) {
  Rig r(BaseConfig());
  r.s->PopupNotice(Notice("a"), 1s);
  uint64_t seq = r.s->Seq();
  r.clock->Advance(2s);  // expired but not yet dropped
  // The ID check runs before expired notices are swept, so the stale entry still blocks its own
  // ID. The call returns before publish, which keeps Seq unchanged.
  r.s->PopupNotice(Notice("a"), 10s);
  EXPECT_EQ(r.s->Seq(), seq);
  EXPECT_TRUE(r.s->View(-1).TableNotices.empty());
  // Once another notice dropped it, the ID is free again.
  r.s->PopupNotice(Notice("b"), 1s);
  // b's call swept out the old a. Now b runs from 2 s to 3 s and the new a from 3 s to 4 s, so
  // both are shown.
  r.s->PopupNotice(Notice("a"), 1s);
  EXPECT_EQ(r.s->View(-1).TableNotices.size(), 2u);
}

TEST(Notices, SixtyFifthLiveNoticeIgnored) {
  Rig r(BaseConfig());
  // The notices chain end to end, one second each, so none has ended yet and the last one ends 64
  // s after the first began.
  for (int i = 0; i < 64; ++i) r.s->PopupNotice(Notice(fmt::format("n{}", i)), 1s);
  uint64_t seq = r.s->Seq();
  r.s->PopupNotice(Notice("n64"), 1s);
  EXPECT_EQ(r.s->Seq(), seq);
  EXPECT_EQ(r.s->View(-1).TableNotices.size(), 64u);
  // When the first has ended there is room for one more.
  r.clock->Advance(1s);
  // n0 ended at 1 s and is swept by this call, which leaves 63. n64 then starts at 64 s, right
  // behind n63.
  r.s->PopupNotice(Notice("n64"), 1s);
  auto v = r.s->View(-1);
  ASSERT_EQ(v.TableNotices.size(), 64u);
  EXPECT_EQ(v.TableNotices.back().ID, "n64");
}

TEST(Notices, TournamentWaitingNeedsATournament) {
  Rig r(BaseConfig());
  uint64_t seq = r.s->Seq();
  r.s->SetTournamentWaiting(true);
  EXPECT_EQ(r.s->Seq(), seq);
  EXPECT_FALSE(r.s->View(-1).TournamentWaiting);
}

// ---- Chat ----

std::vector<LogMessage> Messages(Session& s) {
  std::vector<LogMessage> out;
  for (const auto& e : s.View(-1).Log) out.push_back(e->Message);
  return out;
}

TEST(Chat, ThreeAtOnceThenOnePerSecond) {
  Rig r(BaseConfig());
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(r.s->Chat("alice-key", "Alice", fmt::format("hi {}", i), false));
  uint64_t logSeq = r.s->LogSeq();
  r.clock->Advance(900ms);
  // Three messages emptied the bucket, and 0.9 s refills 0.9 tokens, short of the one a message
  // costs. The refusal stores the 0.9 with the new time, so the refill so far is not lost.
  auto fourth = r.s->Chat("alice-key", "Alice", "hi 3", false);
  ASSERT_FALSE(fourth.has_value());
  EXPECT_EQ(fourth.error().message(), "please wait a moment before sending another message");
  EXPECT_EQ(r.s->LogSeq(), logSeq);  // a refused message changes no log
  // Another key has its own bucket.
  EXPECT_TRUE(r.s->Chat("bob-key", "Bob", "hey", false));
  // One second later there is room for one more, and for only one.
  r.clock->Advance(1s);
  // 0.9 + 1.0 gives 1.9 tokens; this message leaves 0.9, so the next one is refused.
  EXPECT_TRUE(r.s->Chat("alice-key", "Alice", "hi 3", false));
  EXPECT_FALSE(r.s->Chat("alice-key", "Alice", "hi 4", false));
}

TEST(Chat, IdleBucketForgottenAfterAMinute) {
  Rig r(BaseConfig());
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(r.s->Chat("k", "Alice", "x", false));
  // A refusal also renews the bucket's time, so the idle minute counts from this last attempt.
  ASSERT_FALSE(r.s->Chat("k", "Alice", "x", false));
  // Over 60 s idle: a fresh bucket of three, not an old one refilled.
  r.clock->Advance(61s);
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(r.s->Chat("k", "Alice", "x", false));
  EXPECT_FALSE(r.s->Chat("k", "Alice", "x", false));
}

TEST(Chat, RefusalsInOrder) {
  Rig r(BaseConfig());
  struct Case {
    std::string key, name, message, want;
  };
  std::vector<Case> cases = {
      {"k", "Alice", "   ", "use a message from 1 to 300 characters"},
      {"k", "Alice", "<b>hi</b>", "chat messages must be plain text without HTML tags"},
      {"", "Alice", "<b>hi</b>", "chat messages must be plain text without HTML tags"},  // text rules first
      {"", "Alice", "hi", "sign in to chat"},
      {"k", "", "hi", "sign in to chat"},
  };
  // These refusals come before the bucket is touched, so the repeated key uses up no tokens and
  // the speed limit cannot hide the expected error.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    auto res = r.s->Chat(c.key, c.name, c.message, false);
    ASSERT_FALSE(res.has_value());
    EXPECT_EQ(res.error().message(), c.want);
  }
  EXPECT_EQ(r.s->LogSeq(), 0u);
}

TEST(Chat, ObserverLineAndTwinAndNoHistory) {
  Config cfg = BaseConfig();
  Rig r(std::move(cfg));
  ASSERT_TRUE(r.s->SeatHuman("Alice", 1000).has_value());
  ASSERT_TRUE(r.s->SeatHuman("Bob", 1000).has_value());
  ASSERT_GE(r.Asked(), 0);
  ASSERT_TRUE(r.s->Chat("rail", "Rita", "  nice hand  ", true));
  ASSERT_TRUE(r.s->Chat("alice", "Alice", "thanks", false));
  auto lines = r.s->LogLines();
  ASSERT_GE(lines.size(), 2u);
  // The spaces around the message were trimmed by the text rules. Indexing from the end skips the
  // lines logged before the chat.
  EXPECT_EQ(lines[lines.size() - 2], "(Observer) Rita: nice hand");
  EXPECT_EQ(lines.back(), "Alice: thanks");
  auto msgs = Messages(*r.s);
  // The "(Observer)" prefix exists only in the plain line. The message carries a flag instead,
  // which the JSON leaves out when it is false.
  EXPECT_EQ(base::DumpJSON(ToJSON(msgs[msgs.size() - 2])),
            R"({"kind":"chat","text":"nice hand","name":"Rita","observer":true})");
  EXPECT_EQ(base::DumpJSON(ToJSON(msgs.back())), R"({"kind":"chat","text":"thanks","name":"Alice"})");
  // Finish the hand: the record's lines hold no chat.
  while (r.s->Table().Hand() && !r.s->Table().Hand()->Complete()) {
    // Heads-up, a single fold ends the hand.
    ASSERT_TRUE(r.s->Act(r.Asked(), {.Name = "fold"}));
  }
  r.Step();
  r.Step();
  auto hist = r.s->TakeHistory();
  ASSERT_EQ(hist.size(), 1u);
  ASSERT_TRUE(hist[0].TextHistory);
  for (const auto& l : hist[0].TextHistory->Lines) EXPECT_EQ(l.find("thanks"), std::string::npos) << l;
}

TEST(Chat, PostsOnAFailedSessionButLobbyLinesDoNot) {
  Config cfg = BaseConfig();
  // The first attempt to start a hand fails on this, which puts the session in its failed state.
  cfg.Table.AllocateHandID = []() -> base::Result<std::string> { return base::Fail("store: locked"); };
  Rig r(std::move(cfg));
  r.s->TournamentLobbyAnnouncement("T7", "Table 2 is on a break");
  auto msgs = Messages(*r.s);
  ASSERT_EQ(msgs.size(), 1u);
  EXPECT_EQ(r.s->LogLines().back(), "Dealer: Table 2 is on a break");
  // The text repeats the whole line with its "Dealer: " prefix, unlike chat, where the message
  // text leaves out the sender's name.
  EXPECT_EQ(base::DumpJSON(ToJSON(msgs[0])),
            R"({"tournamentId":"T7","event":"tournament","kind":"dealer","text":"Dealer: Table 2 is on a break"})");
  ASSERT_TRUE(r.s->SeatHuman("Alice", 1000).has_value());
  ASSERT_TRUE(r.s->SeatHuman("Bob", 1000).has_value());
  EXPECT_FALSE(r.Step());
  ASSERT_TRUE(r.s->Err().has_value());
  uint64_t logSeq = r.s->LogSeq();
  // The failed check returns before anything is appended. Chat has no such check, so its line
  // below still takes the next number.
  r.s->TournamentLobbyAnnouncement("T7", "dropped");
  EXPECT_EQ(r.s->LogSeq(), logSeq);
  EXPECT_TRUE(r.s->Chat("k", "Alice", "still here", false));
  EXPECT_EQ(r.s->LogSeq(), logSeq + 1);
}

}  // namespace
}  // namespace cardora::harness
