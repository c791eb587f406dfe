// Replay frames of whole hands played through the session: stud antes, a
// board run twice, a triple-draw hand, and the log window's shared text.
#include <functional>

#include <gtest/gtest.h>

#include "base/json.h"
#include "harness/session.h"
#include "harness/session_test_util.h"
#include "history/replay.h"

namespace cardora::harness {
namespace {

using harnesstest::BaseConfig;
using harnesstest::Rig;
using Policy = std::function<Command(int64_t seat, const hand::Decision& d)>;

// Two players, both connected, a hand ready to start.
Rig HeadsUp(Config c) {
  Rig r(std::move(c));
  EXPECT_TRUE(r.s->SeatHuman("Alice", 1000).has_value());
  EXPECT_TRUE(r.s->SeatHuman("Bob", 1000).has_value());
  r.s->SetConnected(0, true);
  r.s->SetConnected(1, true);
  return r;
}

// Plays one hand to its end with policy answering every decision, then holds
// and settles it and returns its frames.
std::vector<history::ReplayFrame> PlayHand(Rig& r, const Policy& policy) {
  for (int guard = 0; guard < 100 && !r.s->Table().Hand(); ++guard) r.Step();
  for (int guard = 0; guard < 400; ++guard) {
    const hand::Hand* h = r.s->Table().Hand();
    if (!h || h->Complete()) break;
    if (auto d = h->Next()) {
      auto acted = r.s->Act(d->Seat, policy(d->Seat, *d));
      EXPECT_TRUE(acted.has_value()) << acted.error();
      if (!acted) return {};
    } else {
      r.Step();
    }
  }
  r.Step();
  r.Step();
  auto hist = r.s->TakeHistory();
  EXPECT_EQ(hist.size(), 1u);
  if (hist.size() != 1 || !hist[0].TextHistory) return {};
  return hist[0].TextHistory->Replay;
}

Command CheckOrCall(const hand::Decision& d) {
  if (d.Draw) return {.Name = "stand"};
  return {.Name = d.Bet->CanCheck ? "check" : "call"};
}

std::vector<std::string> Labels(const std::vector<history::ReplayFrame>& frames) {
  std::vector<std::string> out;
  for (const auto& f : frames) out.push_back(f.Label);
  return out;
}

int64_t Count(const std::vector<std::string>& labels, const std::function<bool(const std::string&)>& pred) {
  return std::count_if(labels.begin(), labels.end(), pred);
}

TEST(Replay, StudAntesGoStraightToTheCollectedPot) {
  Config c = BaseConfig("stud");
  c.Table.Stakes = hand::Stakes{.Ante = 2, .BringIn = 3, .SmallBet = 10, .BigBet = 20};
  Rig r = HeadsUp(std::move(c));
  auto frames = PlayHand(r, [](int64_t, const hand::Decision& d) { return CheckOrCall(d); });
  ASSERT_FALSE(frames.empty());
  int64_t antes = 0;
  bool bringIn = false;
  for (const auto& f : frames) {
    auto v = nlohmann::json::parse(f.View);
    int64_t committed = 0;
    for (const auto& s : v["seats"]) committed += s["committed"].get<int64_t>();
    if (f.Label.ends_with("posts the ante of 2")) {
      antes += 2;
      EXPECT_EQ(v["collectedPot"], antes) << f.Label;
      EXPECT_EQ(committed, 0) << f.Label;
      EXPECT_EQ(v["pot"], antes) << f.Label;
    }
    if (f.Label.ends_with("posts the bring-in of 3")) {
      bringIn = true;
      EXPECT_EQ(committed, 3) << f.Label;
      EXPECT_EQ(v["collectedPot"], 4) << f.Label;
    }
  }
  EXPECT_EQ(antes, 4);
  EXPECT_TRUE(bringIn);
  auto labels = Labels(frames);
  // Two down cards and one up card to each seat: one run of deals, one frame.
  EXPECT_EQ(labels[1 + 2], "Cards dealt");
  EXPECT_EQ(Count(labels, [](const std::string& l) { return l == "Cards dealt"; }), 5);  // 3rd..7th street
  // The up cards are in the view, the down cards only in the private list.
  auto dealt = nlohmann::json::parse(frames[3].View);
  for (int seat = 0; seat < 2; ++seat) {
    EXPECT_EQ(dealt["seats"][seat]["up"].size(), 1u);
    EXPECT_EQ(dealt["seats"][seat]["hole"].size(), 0u);
    EXPECT_EQ(dealt["seats"][seat]["holeCount"], 2);
    EXPECT_EQ(frames[3].Private.at(seat).size(), 2u);
  }
}

TEST(Replay, BoardRunTwiceLabels) {
  Rig r = HeadsUp(BaseConfig());
  ASSERT_TRUE(r.s->SetRunItTwice(0, true).has_value());
  ASSERT_TRUE(r.s->SetRunItTwice(1, true).has_value());
  auto frames = PlayHand(r, [](int64_t, const hand::Decision& d) {
    if (d.Bet->CanRaise) return Command{.Name = "raise", .To = d.Bet->RaiseMax};
    return Command{.Name = "call"};
  });
  ASSERT_FALSE(frames.empty());
  auto labels = Labels(frames);
  EXPECT_EQ(Count(labels, [](const std::string& l) { return l == "Run It Twice \xE2\x80\x94 all remaining players agreed"; }),
            1);
  for (int board : {1, 2}) {
    std::string prefix = fmt::format("Board {}: ", board);
    EXPECT_GE(Count(labels, [&](const std::string& l) { return l.starts_with(prefix); }), 1) << board;
    std::string suffix = fmt::format(" (Board {})", board);
    EXPECT_GE(Count(labels, [&](const std::string& l) { return l.find(" wins ") != std::string::npos &&
                                                                 l.ends_with(suffix); }),
              1)
        << board;
    EXPECT_GE(Count(labels, [&](const std::string& l) { return l == fmt::format("Showdown \xE2\x80\x94 Board {}", board); }),
              1)
        << board;
  }
  // Both boards end with five cards; the view's board is the first.
  auto last = nlohmann::json::parse(frames.back().View);
  ASSERT_EQ(last["boards"].size(), 2u);
  EXPECT_EQ(last["boards"][0].size(), 5u);
  EXPECT_EQ(last["boards"][1].size(), 5u);
  EXPECT_EQ(last["board"], last["boards"][0]);
  EXPECT_EQ(labels.back(), "Hand complete");
}

TEST(Replay, DrawReplacesThePrivateCards) {
  Config c = BaseConfig("lowball_triple");
  Rig r = HeadsUp(std::move(c));
  auto frames = PlayHand(r, [](int64_t, const hand::Decision& d) {
    if (d.Draw) return Command{.Name = "draw", .Discard = {0, 1}};
    return Command{.Name = d.Bet->CanCheck ? "check" : "call"};
  });
  ASSERT_FALSE(frames.empty());
  int draws = 0;
  std::map<int, std::vector<std::string>> before;
  for (const auto& f : frames) {
    if (f.Label.ends_with(" draws 2")) {
      ++draws;
      auto v = nlohmann::json::parse(f.View);
      int seat = v["seats"][0]["name"] == f.Label.substr(0, f.Label.find(' ')) ? 0 : 1;
      const auto& now = f.Private.at(seat);
      ASSERT_EQ(now.size(), 5u) << f.Label;
      EXPECT_EQ(v["seats"][seat]["holeCount"], 5);
      EXPECT_EQ(v["seats"][seat]["lastAction"], "draws 2");
      EXPECT_EQ(v["phase"], "drawing");
      // The three kept cards stay; the two discarded ones are new.
      const auto& old = before.at(seat);
      int kept = 0;
      for (const auto& card : old) kept += std::count(now.begin(), now.end(), card) > 0 ? 1 : 0;
      EXPECT_EQ(kept, 3) << f.Label;
    }
    before = f.Private;
  }
  EXPECT_EQ(draws, 6);  // three draws for each of two players
}

TEST(ShowCards, AutoMuckedLoserIsNarrated) {
  // Auto-muck is on by default: a beaten hand at the showdown is mucked with a
  // dealer line, unless it had to be shown.
  int mucked = 0;
  for (int64_t seed = 1; seed <= 6; ++seed) {
    Config c = BaseConfig();
    c.Seed = seed;
    Rig r = HeadsUp(std::move(c));
    auto frames = PlayHand(r, [](int64_t, const hand::Decision& d) { return CheckOrCall(d); });
    ASSERT_FALSE(frames.empty());
    auto lines = r.s->LogLines();
    for (const auto& l : lines) mucked += l.ends_with(" mucks") ? 1 : 0;
  }
  EXPECT_GE(mucked, 1);
}

TEST(ViewText, SharedLogWindowMatchesTheWholeWriter) {
  Rig r = HeadsUp(BaseConfig());
  r.s->Announce("Tables <close> at 5 & \xE2\x80\xA8 soon");
  View early = r.s->View(-1);
  (void)PlayHand(r, [](int64_t, const hand::Decision& d) { return CheckOrCall(d); });
  View late = r.s->View(0);
  View again = r.s->View(1);
  ASSERT_GT(late.LogSeq, early.LogSeq);
  // Written in any order, every view reads as the whole writer writes it.
  for (const View* v : {&late, &early, &again, &late, &early}) {
    EXPECT_EQ(EncodeView(*v), base::DumpJSON(ToJSON(*v)));
  }
  // Views at one log number share one text.
  EXPECT_EQ(late.LogCache->Get(late.LogSeq, late.Log), again.LogCache->Get(again.LogSeq, again.Log));
  std::string text = EncodeView(late);
  EXPECT_NE(text.find("\\u003cclose\\u003e"), std::string::npos);
  EXPECT_NE(text.find("\\u2028"), std::string::npos);
}

}  // namespace
}  // namespace cardora::harness
