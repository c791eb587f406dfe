/*
 * Checks the filter from two sides. A fixture stores one hand and replays it as different
 * accounts, holding the cards in each frame against a fixed table, and a small test pins down
 * empty and broken views. The other tests take the decoding route, written out by DumpJSON, as the
 * reference and require the text route to give the same bytes or the same error message. A mistake
 * made alike in both routes would pass that comparison, so a new rule also needs fixed expected
 * values.
 */
#include "server/replay_frames.h"

#include <random>

#include <gtest/gtest.h>

#include "base/json.h"
#include "harness/session_test_util.h"
#include "history/replay.h"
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
    // The store goes first: the raw connection inserts into an accounts table it does not create.
    auto opened = store::Store::Open(dir.File("club.db"), clock);
    ASSERT_TRUE(opened) << opened.error();
    db = std::move(*opened);
    store::testing::RawDB raw(dir.File("club.db"));
    for (std::string name : {"ann", "bob", "cat", "eve", "fay"}) {
      raw.Exec("INSERT INTO accounts VALUES ('acc_" + name + "','" + name + "','" + name +
               "@example.com','s','h',1,'2026-01-01T00:00:00Z')");
    }
    store::HandRecord hand = store::testing::MakeHand(store::testing::HandSpec{});
    // Gives cat cards in every frame, so that the test can tell a folded hand being held back from
    // one that was not there at all.
    for (auto& frame : hand.TextHistory->Replay) frame.Private[2] = {"7c", "2d"};
    ASSERT_TRUE(db->SaveHand(hand));
    // Sets eve apart from fay: neither played, but eve gets the frames, with seat -1, and fay an
    // error.
    ASSERT_TRUE(db->ObserveHand("acc_eve", "10000000000"));
  }

  // The filtered frames of the stored hand as `account` replays it.
  nlohmann::ordered_json Frames(const std::string& account, int64_t expectedSeat) {
    auto replay = db->ReplayFor(account, "t1", "10000000000");
    // ASSERT macros need a void function, so the checks on results here are EXPECTs followed by an
    // early return; the empty value then fails the caller's test for four frames.
    EXPECT_TRUE(replay) << replay.error();
    if (!replay) return {};
    EXPECT_EQ(replay->Seat, expectedSeat);
    auto frames = ViewerReplayFrames(replay->Frames, replay->Seat);
    EXPECT_TRUE(frames) << frames.error();
    if (!frames) return {};
    EXPECT_EQ(frames->size(), 4u);
    // Without its first letter the word matches both "Private" and "private", in a key or a string
    // anywhere in the frames.
    EXPECT_EQ(frames->dump().find("rivate"), std::string::npos);
    return *frames;
  }

  store::testing::TempDir dir;
  base::ManualClock clock{base::Time::Date(2026, 3, 1, 12, 5, 0)};
  // Declared after dir and clock, so it is destroyed before them: the store goes away while its
  // directory and clock still exist.
  std::unique_ptr<store::Store> db;
};

// The hole cards each seat shows in one frame ("" when none).
std::vector<std::string> Holes(const nlohmann::ordered_json& frame) {
  std::vector<std::string> out;
  for (const auto& seat : frame["view"]["seats"]) {
    std::string cards;
    if (seat.contains("hole")) {
      // Cards run together, {"As","Ah"} giving "AsAh"; an empty "hole" list gives the same "" as a
      // missing key.
      for (const auto& c : seat["hole"]) cards += c.get<std::string>();
    }
    out.push_back(cards);
  }
  return out;
}

// ann and bob see each other's cards in the last frame, since a mucked hand at the showdown does
// not count as folded. cat, who folded, sees no cards but the seat's own, and those stay hidden
// from ann and bob. eve sees none in any frame.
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
  // Private cards for the viewer's own seat change nothing here, as there is no seat entry to put
  // them in.
  history::ReplayFrame empty{"start", "", {{0, {"As", "Ah"}}}};
  auto ok = ViewerReplayFrames(std::vector{empty}, 0);
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->dump(), R"([{"label":"start","view":null}])");
  history::ReplayFrame broken{"x", "{\"seats\":", {}};
  EXPECT_FALSE(ViewerReplayFrames(std::vector{broken}, 0));
}

// The decoded filter's frames written by DumpJSON: what the text filter must
// give byte for byte, and its error where that fails.
base::Result<std::string> DecodedReplayText(std::span<const history::ReplayFrame> frames, int64_t seat) {
  auto decoded = ViewerReplayFrames(frames, seat);
  if (!decoded) return base::Fail(decoded.error());
  return base::DumpJSON(*decoded);
}

void ExpectSameReplayText(std::span<const history::ReplayFrame> frames, int64_t seat) {
  SCOPED_TRACE(seat);
  auto want = DecodedReplayText(frames, seat);
  auto got = ViewerReplayFramesJSON(frames, seat);
  // The message is built only on a mismatch, when just one of the two holds an error: got's if
  // want succeeded, else want's.
  ASSERT_EQ(got.has_value(), want.has_value()) << (want ? got.error().message() : want.error().message());
  if (!want) {
    // The message carries the frame's index, so this also checks that both routes stop at the same
    // frame.
    EXPECT_EQ(got.error().message(), want.error().message());
    return;
  }
  EXPECT_EQ(*got, *want);
}

// Hands of six seats played through a session with a seeded mix of folds,
// calls and raises, each hand's frames as the store decodes them.
std::vector<std::vector<history::ReplayFrame>> PlayedReplayHands(std::string_view game, int hands, uint32_t seed,
                                                                 bool stored = true) {
  harness::Config config = harness::harnesstest::BaseConfig(game);
  if (game == "stud" || game == "razz") config.Table.Stakes = hand::Stakes{.Ante = 2, .BringIn = 3, .SmallBet = 10, .BigBet = 20};
  harness::harnesstest::Rig r(std::move(config));
  std::vector<std::vector<history::ReplayFrame>> out;
  if (!r.s) return out;
  // UTF-8, HTML characters and a quote in the names, so that wherever a name is written the text
  // route has to check or escape it.
  const char* const names[] = {"Ann", "Bj\xC3\xB6rn", "Cy<&>", "Dee", "Eve\"q", "Fay"};
  for (int i = 0; i < 6; ++i) {
    auto seat = r.s->SeatHuman(names[i], 1000 + 150 * i);
    EXPECT_TRUE(seat) << names[i] << ": " << seat.error();
    if (seat) r.s->SetConnected(*seat, true);
  }
  // The generator's sequence is fixed by the C++ standard, and the % 10 below avoids the library's
  // distributions, whose results may differ between implementations: one seed gives the same rolls
  // everywhere.
  std::mt19937 rng(seed);
  for (int n = 0; n < hands; ++n) {
    // The bound keeps a session that never deals from hanging the test; the caller's check on the
    // number of hands then shows the shortfall.
    for (int guard = 0; guard < 100 && !r.s->Table().Hand(); ++guard) r.Step(std::chrono::seconds(1));
    if (!r.s->Table().Hand()) break;
    for (int guard = 0; guard < 400; ++guard) {
      const hand::Hand* h = r.s->Table().Hand();
      if (!h || h->Complete()) break;
      auto d = h->Next();
      if (!d) {
        r.Step();
        continue;
      }
      harness::Command command{.Name = "stand"};
      if (d->Bet) {
        const hand::Legal& legal = *d->Bet;
        const uint32_t roll = rng() % 10;
        // Rolls 0 and 1 fold, 2 raises or bets the minimum, 3 to 9 check or call. A fold is taken
        // only where checking is not possible; with a free check, a 0 checks.
        if (roll < 2 && legal.CanFold && !legal.CanCheck) {
          command = {.Name = "fold"};
        } else if (roll == 2 && legal.CanRaise) {
          command = {.Name = "raise", .To = legal.RaiseMin};
        } else if (roll == 2 && legal.CanBet) {
          command = {.Name = "bet", .To = legal.BetMin};
        } else {
          command = {.Name = legal.CanCheck ? "check" : "call"};
        }
      }
      auto acted = r.s->Act(d->Seat, command);
      EXPECT_TRUE(acted) << acted.error();
      if (!acted) return out;
    }
    r.Step();
    r.Step();
    for (auto& history : r.s->TakeHistory()) {
      if (!history.TextHistory) continue;
      if (!stored) {
        out.push_back(history.TextHistory->Replay);
        continue;
      }
      // Encoding and decoding gives the frames the sorted-key form of a stored hand, which the
      // rewriter takes; in the session's own form they would be decoded instead.
      auto record = history::EncodeReplay(history.TextHistory->Replay);
      EXPECT_TRUE(record) << record.error();
      if (!record) continue;
      auto decoded = history::DecodeReplay(*record);
      EXPECT_TRUE(decoded) << decoded.error();
      if (decoded) out.push_back(std::move(*decoded));
    }
  }
  return out;
}

TEST(ReplayFramesTextTest, PlayedHandsGiveTheDecodedFramesByteForByte) {
  // Counted to prove that the hands reach both cases: equal text says little if no seat folds and
  // no hand gets to a showdown.
  int showdowns = 0;
  int folds = 0;
  for (std::string_view game : {"nlhe", "lhe", "plo", "plo8", "stud", "razz", "lowball_triple"}) {
    SCOPED_TRACE(game);
    auto hands = PlayedReplayHands(game, 4, 7);
    EXPECT_GE(hands.size(), 3u);
    for (const auto& frames : hands) {
      ASSERT_FALSE(frames.empty());
      const auto details = history::DetailsFromReplay(frames);
      if (details.Showdown) ++showdowns;
      for (const auto& seat : details.Seats) folds += seat.Folded ? 1 : 0;
      // -1 is a watcher, 0 to 5 are the six seats, and 6 and 7 lie past the last one.
      for (int64_t seat = -1; seat <= 7; ++seat) ExpectSameReplayText(frames, seat);
    }
  }
  EXPECT_GE(showdowns, 5);
  EXPECT_GE(folds, 5);
}

// The session's own frames (keys in the view's order, not sorted as the
// store gives them back) take the decoding path and give the same text.
TEST(ReplayFramesTextTest, UnsortedSessionFramesGiveTheSameText) {
  auto hands = PlayedReplayHands("nlhe", 2, 3, false);
  ASSERT_EQ(hands.size(), 2u);
  for (const auto& frames : hands) {
    for (int64_t seat = -1; seat <= 6; ++seat) ExpectSameReplayText(frames, seat);
  }
}

TEST(ReplayFramesTextTest, ViewsOfEveryFormGiveTheDecodedText) {
  const std::map<int, std::vector<std::string>> cards = {{0, {"As", "Ah"}}, {1, {"Kd", "Qc"}}, {2, {"7c", "2d"}}};
  // Keys in sorted order and no spaces, as the rewriter needs. The third seat has folded, so its
  // cards may show only for seat 2.
  const std::string seats = R"("seats":[{"folded":false,"hole":[],"isYou":false,"name":"a"},)"
                            R"({"folded":false,"hole":[],"isYou":false,"name":"b"},)"
                            R"({"folded":true,"hole":[],"isYou":false,"name":"c"}])";
  // Some views the rewriter takes, some it leaves to the decoder, and some both refuse. In "no
  // you, isYou or hole", seat 0 turns {"folded":false} into
  // {"folded":false,"isYou":true,"hole":["As","Ah"]}, the folded third seat gains only
  // "isYou":false, and "you":0 comes last in the view.
  struct Case {
    std::string name;
    std::string view;
  } cases[] = {
      {"stored form", "{" + seats + R"(,"showdown":false,"you":-1})"},
      {"stored form at the showdown", "{" + seats + R"(,"showdown":true,"you":-1})"},
      {"no you, isYou or hole", R"({"seats":[{"folded":false},{},{"folded":true,"name":"c"}],"showdown":true})"},
      {"an empty view", "{}"},
      {"an empty seat list", R"({"seats":[],"showdown":true})"},
      {"seats of other kinds", R"({"seats":[null,5,{"a":1},[{"hole":1}],"x"],"showdown":true})"},
      {"seats not a list", R"({"seats":{"0":{"hole":1}},"showdown":true})"},
      {"showdown and folded as text", R"({"seats":[{"folded":"true"},{"folded":1}],"showdown":"true"})"},
      {"a hole that is not a list", R"({"seats":[{"hole":{"x":["<"]}},{"hole":"Kd"}],"showdown":true})"},
      {"you and isYou of other kinds", R"({"seats":[{"isYou":[1,"<"]}],"showdown":true,"you":{"a":"&"}})"},
      {"keys named like ours deeper", R"({"a":{"seats":[{"hole":1}],"showdown":true,"you":3},"seats":[{}]})"},
      {"spaces", "{ " + seats + R"( , "showdown" : true })"},
      {"a line feed at the end", "{" + seats + "}\n"},
      {"unsorted keys", R"({"you":0,"seats":[{"name":"a","folded":false}],"showdown":true})"},
      {"a repeated key", R"({"seats":[{"hole":1,"hole":2}],"showdown":true})"},
      {"a repeated view key", R"({"seats":[{}],"seats":[{},{}],"showdown":true})"},
      {"an escaped key", R"({"seats":[{"ho\u006ce":1}],"showdown":true})"},
      {"a key for HTML", R"({"<k>":1,"seats":[{"&":2}]})"},
      {"numbers", R"({"a":[0,-1,123456789012345678,-123456789012345678],"seats":[]})"},
      {"long and odd numbers", R"({"a":[1234567890123456789,18446744073709551615,1e3,1.50,-0,0.0,1E-2],"seats":[]})"},
      {"bigger numbers", R"({"a":99999999999999999999999,"seats":[]})"},
      {"strings to escape", R"({"a":"<b> & \u2028 \u2029 \/ \b\f\n\r\t \u0000 \u001f \"q\" \\ \u00e9 \uD83D\uDE00","seats":[]})"},
      {"raw UTF-8", "{\"a\":\"\xC3\xA9 \xE2\x80\xA8 \xF0\x9F\x98\x80 \x7F\",\"seats\":[{\"name\":\"Bj\xC3\xB6rn\"}]}"},
      {"a label-like string", R"({"a":"Dealer: Cy<&> wins","seats":[]})"},
      {"null", "null"},
      {"a list", R"([1,{"you":2}])"},
      {"a string", R"("x")"},
      {"invalid UTF-8", "{\"a\":\"\xC3\"}"},
      {"an overlong form", "{\"a\":\"\xC0\xAF\"}"},
      {"a surrogate in UTF-8", "{\"a\":\"\xED\xA0\x80\"}"},
      {"a lone surrogate escape", R"({"a":"\uD800","seats":[]})"},
      {"a bad escape", R"({"a":"\x","seats":[]})"},
      {"a raw control character", "{\"a\":\"\t\"}"},
      {"a leading zero", R"({"a":01})"},
      {"cut short", R"({"seats":[{"hole":)"},
      {"something after the view", R"({"seats":[]}{})"},
      {"deep nesting", "{\"a\":" + std::string(100, '[') + std::string(100, ']') + ",\"seats\":[]}"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The view under test comes first, so the last frame also checks that nothing left in the
    // shared rewriter by an accepted or refused view spoils the next one.
    std::vector<history::ReplayFrame> frames = {
        {.Label = "Cards dealt <1>", .View = c.view, .Private = cards},
        {.Label = "", .View = "", .Private = {}},
        {.Label = "Showdown", .View = "{" + seats + R"(,"showdown":true})", .Private = cards},
    };
    // 3 lies past the last seat. 2^40 narrows to 0 as a 32-bit int, so without a range test at
    // full width it could pass for seat 0.
    for (int64_t seat : {int64_t{-1}, int64_t{0}, int64_t{1}, int64_t{2}, int64_t{3}, int64_t{1} << 40}) {
      ExpectSameReplayText(frames, seat);
    }
  }
}

}  // namespace
}  // namespace cardora::server
