/*
 * Checks the showdown rules on small hand-written replay frames: which source a seat's cards come
 * from, who gets access, and how the text changes. ShowdownFrames supplies the shared example of
 * two live seats and one folded seat, while the later tests build their own details or views.
 * Views that cannot be read are expected to give the same result as no showdown at all.
 */
#include "history/showdown.h"

#include <gtest/gtest.h>

#include "base/json.h"
#include "history/json_value.h"

namespace cardora::history {
namespace {

// A last frame after a showdown: seat 2 folded, seats 0 and 1 live.
std::vector<ReplayFrame> ShowdownFrames() {
  // Seat 2 has one card in the view and two others in Private, so a test can tell which source was
  // used for a folded seat.
  return {
      {.Label = "Hand starts", .View = R"({"showdown":false,"seats":[]})"},
      {.Label = "Hand complete",
       .View = R"({"complete":true,"showdown":true,"seats":[)"
               R"({"seat":0,"name":"Ann","folded":false,"holeCount":2,"hole":[],"up":[]},)"
               R"({"seat":1,"name":"Bob","folded":false,"holeCount":2,"hole":[],"up":[]},)"
               R"({"seat":2,"name":"Cy","folded":true,"holeCount":0,"hole":[],"up":[],"cards":["2c"]}]})",
       .Private = {{0, {"Qs", "Qd"}}, {1, {"Ah", "Kd"}}, {2, {"7c", "2d"}}}},
  };
}

TEST(Showdown, DetailsFromTheLastFrame) {
  ShowdownDetails details = DetailsFromReplay(ShowdownFrames());
  EXPECT_TRUE(details.Showdown);
  ASSERT_EQ(details.Seats.size(), 3u);
  EXPECT_EQ(details.Seats[1].Cards, (std::vector<std::string>{"Ah", "Kd"}));
  EXPECT_EQ(details.Seats[2].Cards, (std::vector<std::string>{"2c"}));  // folded: as the view says
  // The "up" key is missing from the expected text because Bob's list of up cards is empty.
  EXPECT_EQ(base::DumpJSON(ToJson(details.Seats[1])), R"({"name":"Bob","folded":false,"holeCount":2,"cards":["Ah","Kd"]})");
}

TEST(Showdown, AccessAndViewerText) {
  const auto frames = ShowdownFrames();
  EXPECT_TRUE(ShowdownAccess(frames, 0));
  EXPECT_TRUE(ShowdownAccess(frames, 1));
  // Seat 2 folded; 9 lies past the three seats and -1 below them, so all three are refused.
  EXPECT_FALSE(ShowdownAccess(frames, 2));
  EXPECT_FALSE(ShowdownAccess(frames, 9));
  EXPECT_FALSE(ShowdownAccess(frames, -1));

  // Only Bob's first line may change: "mucks it all" is not the whole-line form, and Cy folded.
  const std::string text = "Summary?\nBob mucks\nAnn shows [Qs Qd]\nBob mucks it all\nCy mucks\n";
  EXPECT_EQ(ViewerText(text, frames, 0),
            "Summary?\nBob mucks [Ah Kd]\nAnn shows [Qs Qd]\nBob mucks it all\nCy mucks\n");
  EXPECT_EQ(ViewerText(text, frames, 2), text);
  // With no frames there are no details, so seat 0 is refused too.
  EXPECT_EQ(ViewerText(text, {}, 0), text);
}

TEST(Showdown, UpCardsFollowTheHoleCards) {
  // Bob has up cards but no hole cards, so his line stays closed although he is the viewer.
  ShowdownDetails details{.Showdown = true,
                          .Seats = {{.Name = "Ann", .HoleCount = 3, .Up = {"5s", "6s"}, .Cards = {"Ah", "Kd", "2c"}},
                                    {.Name = "Bob", .HoleCount = 3, .Up = {"9h"}}}};
  EXPECT_EQ(details.ViewerText("x\nAnn mucks\nBob mucks\n", 1), "x\nAnn mucks [Ah Kd 2c 5s 6s]\nBob mucks\n");
}

TEST(Showdown, UnreadableOrMissingViewsGiveNoShowdown) {
  for (std::string view : {"", "null", "not json", "[]", R"({"showdown":1})", R"({"showdown":true,"seats":[{"holeCount":2.5}]})",
                           R"({"showdown":true,"seats":{}})"}) {
    // Private cards are supplied on purpose: they must not bring a seat into being when the view
    // gives none.
    std::vector<ReplayFrame> frames = {{.Label = "x", .View = view, .Private = {{0, {"Ah"}}}}};
    EXPECT_EQ(DetailsFromReplay(frames), ShowdownDetails{}) << view;
    EXPECT_FALSE(ShowdownAccess(frames, 0)) << view;
  }
  // A showdown without the seat's cards still allows, but opens nothing for it.
  std::vector<ReplayFrame> frames = {
      {.Label = "x", .View = R"({"showdown":true,"seats":[{"name":"Ann","holeCount":2},{"name":"Bob","holeCount":2}]})"}};
  EXPECT_TRUE(ShowdownAccess(frames, 0));
  EXPECT_EQ(ViewerText("\nBob mucks\n", frames, 0), "\nBob mucks\n");
}

// A stored view is read with the same value bound as the replay record: one of
// more values is unreadable, so no showdown, even when it would otherwise show one.
TEST(Showdown, ViewOfTooManyValuesIsUnreadable) {
  auto view_with = [](size_t padding) {
    std::string view = R"({"showdown":true,"seats":[{"name":"Ann","holeCount":2}],"pad":[)";
    for (size_t i = 0; i < padding; ++i) view += i == 0 ? "0" : ",0";
    return view + "]}";
  };
  // The short padding proves that the extra "pad" key is ignored, so the refusal below comes from
  // the number of values alone.
  std::vector<ReplayFrame> frames = {{.Label = "x", .View = view_with(3)}};
  EXPECT_TRUE(ShowdownAccess(frames, 0));
  frames[0].View = view_with(kMaxJsonValues);
  EXPECT_FALSE(ShowdownAccess(frames, 0));
}

}  // namespace
}  // namespace cardora::history
