#include "server/replay_frames.h"

#include <gtest/gtest.h>

#include "store/hands_test_util.h"
#include "store/store.h"
#include "store/test_util.h"

namespace cardora::server {
namespace {

// One stored showdown hand at table t1: ann (seat 0) wins at the showdown,
// bob (seat 1) mucks there, cat (seat 2) folded early; eve watched it and
// fay had nothing to do with it. Every frame holds all three hands.
class ReplayFramesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = store::Store::Open(dir.File("club.db"), clock);
    ASSERT_TRUE(opened) << opened.error();
    db = std::move(*opened);
    store::testing::RawDB raw(dir.File("club.db"));
    for (std::string name : {"ann", "bob", "cat", "eve", "fay"}) {
      raw.Exec("INSERT INTO accounts VALUES ('acc_" + name + "','" + name + "','" + name +
               "@example.com','s','h',1,'2026-01-01T00:00:00Z')");
    }
    store::HandRecord hand = store::testing::MakeHand(store::testing::HandSpec{});
    for (auto& frame : hand.TextHistory->Replay) frame.Private[2] = {"7c", "2d"};
    ASSERT_TRUE(db->SaveHand(hand));
    ASSERT_TRUE(db->ObserveHand("acc_eve", "10000000000"));
  }

  // The filtered frames of the stored hand as `account` replays it.
  nlohmann::ordered_json Frames(const std::string& account, int64_t expectedSeat) {
    auto replay = db->ReplayFor(account, "t1", "10000000000");
    EXPECT_TRUE(replay) << replay.error();
    if (!replay) return {};
    EXPECT_EQ(replay->Seat, expectedSeat);
    auto frames = ViewerReplayFrames(replay->Frames, replay->Seat);
    EXPECT_TRUE(frames) << frames.error();
    if (!frames) return {};
    EXPECT_EQ(frames->size(), 4u);
    EXPECT_EQ(frames->dump().find("rivate"), std::string::npos);
    return *frames;
  }

  store::testing::TempDir dir;
  base::ManualClock clock{base::Time::Date(2026, 3, 1, 12, 5, 0)};
  std::unique_ptr<store::Store> db;
};

// The hole cards each seat shows in one frame ("" when none).
std::vector<std::string> Holes(const nlohmann::ordered_json& frame) {
  std::vector<std::string> out;
  for (const auto& seat : frame["view"]["seats"]) {
    std::string cards;
    if (seat.contains("hole")) {
      for (const auto& c : seat["hole"]) cards += c.get<std::string>();
    }
    out.push_back(cards);
  }
  return out;
}

TEST_F(ReplayFramesTest, EachViewerSeesOnlyTheCardsTheShowdownRuleAllows) {
  using V = std::vector<std::string>;
  struct Case {
    std::string account;
    int64_t seat;
    V early;     // frames before the showdown
    V showdown;  // the last frame
  } cases[] = {
      {"acc_eve", -1, {"", "", ""}, {"", "", ""}},
      {"acc_cat", 2, {"", "", "7c2d"}, {"", "", "7c2d"}},
      {"acc_bob", 1, {"", "KdQc", ""}, {"AsAh", "KdQc", ""}},
      {"acc_ann", 0, {"AsAh", "", ""}, {"AsAh", "KdQc", ""}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.account);
    auto frames = Frames(c.account, c.seat);
    ASSERT_EQ(frames.size(), 4u);
    for (size_t i = 0; i < frames.size(); ++i) {
      SCOPED_TRACE(i);
      const auto& frame = frames[i];
      EXPECT_EQ(frame.size(), 2u);
      EXPECT_EQ(frame["label"], "step " + std::to_string(i));
      EXPECT_EQ(frame["view"]["you"], c.seat);
      for (size_t s = 0; s < 3; ++s) EXPECT_EQ(frame["view"]["seats"][s]["isYou"], static_cast<int64_t>(s) == c.seat);
      EXPECT_EQ(Holes(frame), i + 1 == frames.size() ? c.showdown : c.early);
    }
  }
  auto stranger = db->ReplayFor("acc_fay", "t1", "10000000000");
  ASSERT_FALSE(stranger);
  EXPECT_TRUE(base::Is(stranger.error(), store::kNoSuchHand));
}

TEST(ReplayFramesPureTest, AnUndecodableViewFailsAndAnEmptyOneStaysNull) {
  history::ReplayFrame empty{"start", "", {{0, {"As", "Ah"}}}};
  auto ok = ViewerReplayFrames(std::vector{empty}, 0);
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->dump(), R"([{"label":"start","view":null}])");
  history::ReplayFrame broken{"x", "{\"seats\":", {}};
  EXPECT_FALSE(ViewerReplayFrames(std::vector{broken}, 0));
}

}  // namespace
}  // namespace cardora::server
