/*
 * Checks narration by playing seeded hands through the hand engine and comparing what the Narrator
 * sends to a FakeHost, first against golden files and then in single cases. Play drives a hand
 * from a short script and narrates after each step, while FakeHost records both the lines and the
 * order of the host calls. The remaining tests cover the text helpers, bot names, the log ring
 * with its two limits, and the JSON of the log records.
 */
#include "harness/narration.h"

#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "base/json.h"
#include "base/text.h"
#include "hand/hand_test_util.h"
#include "harness/dealer_log.h"

namespace cardora::harness {
namespace {

using hand::handtest::MakeContext;

// Collects the dealer lines as the table log writes them.
class FakeHost : public NarrationHost {
 public:
  std::vector<std::string> names = {"Alice", "Bob", "Carol", "Dave", "Erin", "Frank"};
  std::vector<std::string> lines;
  // Host calls in order, with each line noted only as "line", so a test can check where the
  // end-of-hand steps fall around the closing line.
  std::vector<std::string> calls;
  std::map<int64_t, bool> mayShow;

  std::string SeatName(int64_t seat) const override {
    if (seat >= 0 && static_cast<size_t>(seat) < names.size()) return names[seat];
    return fmt::format("seat {}", seat);
  }
  void Line(std::string_view text, std::string_view event) override {
    // The event tag is written after the text, as in "Dealer: Hand complete <hand-end>", so the
    // golden files pin the tags as well as the words.
    lines.push_back(event.empty() ? fmt::format("Dealer: {}", text) : fmt::format("Dealer: {} <{}>", text, event));
    calls.push_back("line");
  }
  bool MayChooseShow(const hand::Hand& h, int64_t seat) const override {
    auto it = mayShow.find(seat);
    // The test's wish is not enough: the hand itself must also allow the seat to show. A seat
    // missing from mayShow counts as unable.
    return it != mayShow.end() && it->second && h.CanShowCards(seat);
  }
  void OfferShows(const hand::Hand&) override { calls.push_back("offer"); }
  void FinishHistory(const hand::Hand&, const hand::HandEnded&) override { calls.push_back("finish"); }
  void BotCompliment(const hand::Hand&) override { calls.push_back("compliment"); }
};

// Plays a script ("raise 60", "call", "check", "fold", "bet 20", "draw 0 1",
// "stand"); dealing pauses are advanced; after the script, everyone checks or
// calls down. Narration runs after every move, as the session does.
void Play(hand::Hand& h, const std::vector<std::string>& script, Narrator& n, FakeHost& host,
          const NarrationContext& ctx) {
  // Tells what the hand logged before the first move, such as its start and the forced bets.
  n.Consume(h, host, ctx);
  size_t next = 0;
  // The bound turns a hand that never completes into a failure at the last assertion instead of an
  // endless loop.
  for (int guard = 0; guard < 500 && !h.Complete(); ++guard) {
    // A dealing pause uses up no script entry, so scripts list only the players' moves.
    if (h.Phase() == hand::kPhaseDealing) {
      ASSERT_TRUE(h.AdvanceDeal().has_value());
      n.Consume(h, host, ctx);
      continue;
    }
    if (next < script.size()) {
      std::istringstream in(script[next++]);
      std::string verb;
      in >> verb;
      base::Result<void> r;
      if (verb == "draw" || verb == "stand") {
        std::vector<int64_t> discards;
        int64_t d;
        while (in >> d) discards.push_back(d);
        // "draw 0 1" discards positions 0 and 1; "stand" has no numbers and sends an empty list,
        // which is a draw of none.
        r = h.Draw(discards);
      } else {
        hand::Action a;
        a.Kind = verb;
        in >> a.To;
        // For a word without a number, such as "call", the read into To fails and leaves its
        // initial value.
        r = h.Act(a);
      }
      ASSERT_TRUE(r.has_value()) << script[next - 1] << ": " << r.error();
    } else {
      ASSERT_TRUE(hand::handtest::Passive(h).has_value());
    }
    n.Consume(h, host, ctx);
  }
  // ASSERT macros return without a value, so this function has to be void, and a failure here
  // leaves Play but not the test that called it.
  ASSERT_TRUE(h.Complete());
}

std::string Joined(const std::vector<std::string>& lines) {
  std::string out;
  for (const auto& l : lines) out.append(l).append("\n");
  return out;
}

// With CARDORA_UPDATE_GOLDEN set, to whatever value, the file is rewritten and nothing is
// compared, so such a run says nothing about whether the lines are right. The target folder must
// exist, as opening a file for writing does not create it.
void ExpectGolden(const std::string& name, const std::vector<std::string>& lines) {
  std::string path = std::string(CARDORA_TESTDATA_DIR) + "/narration/" + name + ".txt";
  std::string got = Joined(lines);
  if (std::getenv("CARDORA_UPDATE_GOLDEN")) {
    std::ofstream(path) << got;
    return;
  }
  std::ifstream in(path);
  ASSERT_TRUE(in.good()) << "missing golden file " << path;
  std::stringstream want;
  want << in.rdbuf();
  EXPECT_EQ(got, want.str()) << name;
}

// One hand to play and its expected text. name is both the golden file's name and the test's
// parameter name, so it must be unique and keep to letters, digits and underscores.
struct GoldenCase {
  std::string name;
  std::string game;
  std::vector<int64_t> stacks;
  std::string seed;
  // Moves in playing order; once they run out, Play checks or calls to the end, so an empty script
  // is a hand without a bet or raise by choice.
  std::vector<std::string> script;
  std::string currency = "PLAY";
  hand::Stakes stakes{.BlindAnte = 0, .SmallBlind = 5, .BigBlind = 10, .Ante = 0, .BringIn = 3, .SmallBet = 10,
                      .BigBet = 20};
  bool runTwice = false;
};

class NarrationGolden : public ::testing::TestWithParam<GoldenCase> {};

TEST_P(NarrationGolden, WholeHandLines) {
  const GoldenCase& c = GetParam();
  // The seed makes the deal repeatable, without which the golden text could not match from run to
  // run.
  hand::Context ctx = MakeContext(c.game, c.stacks, 0, c.seed);
  ctx.HandID = "1042";
  ctx.Stakes = c.stakes;
  for (auto& s : ctx.Seats) s.RunItTwice = c.runTwice;
  auto h = hand::New(ctx);
  ASSERT_TRUE(h.has_value()) << h.error();
  FakeHost host;
  Narrator n;
  Play(*h, c.script, n, host, NarrationContext{c.currency, 7, 1'700'000'000'000});
  ExpectGolden(c.name, host.lines);
  // The end of the hand: offers, the closing line, then the record and the compliment.
  ASSERT_GE(host.calls.size(), 4u);
  // Only the last four calls matter here; the size check above keeps end() - 4 inside the vector.
  // A line written after the record is finished would break the expected order.
  std::vector<std::string> tail(host.calls.end() - 4, host.calls.end());
  EXPECT_EQ(tail, (std::vector<std::string>{"offer", "line", "finish", "compliment"}));
}

// With a bring-in of 5 and a small bet of 20, the script's "raise 20" is a completion and not a
// full raise.
const hand::Stakes kStudStakes{.BlindAnte = 0, .SmallBlind = 0, .BigBlind = 0, .Ante = 5, .BringIn = 5,
                               .SmallBet = 20, .BigBet = 40};

// The first two cases share seed and script, so their files should differ only in how amounts are
// written. In nlhe_side_pot the stacks 100, 300 and 300 all go in, which makes a main pot of 3 x
// 100 = 300 and a side pot of 2 x 200 = 400.
INSTANTIATE_TEST_SUITE_P(
    Hands, NarrationGolden,
    ::testing::Values(
        GoldenCase{.name = "nlhe_uncontested", .game = "nlhe", .stacks = {1000, 1000, 1000}, .seed = "seed-1",
                   .script = {"raise 60", "fold", "fold"}},
        GoldenCase{.name = "nlhe_uncontested_usdc", .game = "nlhe", .stacks = {1000, 1000, 1000},
                   .seed = "seed-1", .script = {"raise 60", "fold", "fold"}, .currency = "USDC"},
        GoldenCase{.name = "nlhe_side_pot", .game = "nlhe", .stacks = {100, 300, 300}, .seed = "seed-2",
                   .script = {"raise 100", "raise 300", "call"}},
        GoldenCase{.name = "plo8_split", .game = "plo8", .stacks = {500, 500}, .seed = "plo8-0",
                   .script = {}},
        GoldenCase{.name = "nlhe_run_twice", .game = "nlhe", .stacks = {400, 400}, .seed = "seed-3",
                   .script = {"raise 400", "call"}, .runTwice = true},
        GoldenCase{.name = "stud_completion", .game = "stud", .stacks = {500, 500, 500}, .seed = "seed-4",
                   .script = {"raise 20", "call", "call"}, .stakes = kStudStakes},
        GoldenCase{.name = "triple_draw_stand_pat", .game = "lowball_triple", .stacks = {500, 500},
                   .seed = "seed-5", .script = {"call", "check", "stand", "draw 0 1"}}),
    [](const ::testing::TestParamInfo<GoldenCase>& info) { return info.param.name; });

TEST(Narration, UsdcActionKeepsPlainLastAction) {
  hand::Context ctx = MakeContext("nlhe", {1000, 1000, 1000}, 0, "seed-1");
  auto h = hand::New(ctx);
  ASSERT_TRUE(h.has_value());
  FakeHost host;
  Narrator n;
  // Moves the narrator past the opening events, so the second call adds just the raise and
  // lines.back() is that line.
  n.Consume(*h, host, {"USDC", 1, 0});
  ASSERT_TRUE(h->Act({.Kind = "raise", .To = 60}).has_value());
  n.Consume(*h, host, {"USDC", 1, 0});
  EXPECT_EQ(host.lines.back(), "Dealer: Alice raises to $0.60");
  EXPECT_EQ(n.lastAction[0], "raises to 60");
  EXPECT_EQ(n.actionFlashes[0].Label, "RAISE");
}

TEST(Narration, ActionTexts) {
  struct Case {
    hand::ActionTaken a;
    std::string plain;
    std::string usdc;
    std::string flash;
  };
  // The call and the completion have different To and Amount, so printing the wrong one of the two
  // fails. The all-in call and bet also show that ALL-IN replaces the kind's own label.
  std::vector<Case> cases = {
      {{.Seat = 0, .Kind = "check", .Auto = true}, "checks (auto)", "checks (auto)", "CHECK"},
      {{.Seat = 0, .Kind = "call", .To = 50, .Amount = 35, .AllIn = true}, "calls 35, and is all in",
       "calls $0.35, and is all in", "ALL-IN"},
      {{.Seat = 0, .Kind = "raise", .To = 20, .Amount = 15, .Completed = true}, "completes to 20",
       "completes to $0.20", "BET"},
      {{.Seat = 0, .Kind = "bet", .To = 150, .Amount = 150, .AllIn = true}, "bets 150, and is all in",
       "bets $1.50, and is all in", "ALL-IN"},
      {{.Seat = 0, .Kind = "fold"}, "folds", "folds", "FOLD"},
  };
  std::string_view usdc = "USDC";
  for (const auto& c : cases) {
    EXPECT_EQ(ActionText(c.a, nullptr), c.plain);
    EXPECT_EQ(ActionText(c.a, &usdc), c.usdc);
    auto f = ActionFlashFor("h9", 12, c.a, 1000);
    EXPECT_EQ(f.Label, c.flash);
    EXPECT_EQ(f.ID, "h9:12");
    EXPECT_EQ(f.UntilMs, 2700);
  }
}

TEST(Narration, StreetHeaders) {
  // The flop has no header because its line comes with the board cards.
  EXPECT_EQ(StreetHeader("flop"), "");
  EXPECT_EQ(StreetHeader("final"), "Final betting round");
  EXPECT_EQ(StreetHeader("predraw2"), "Second betting round");
}

TEST(Narration, MucksLineOnlyForSeatsThatCannotStillShow) {
  // Heads-up to showdown; find the mucked seat, then narrate once with the
  // player still able to show (no line) and once without (the line).
  for (bool canShow : {false, true}) {
    SCOPED_TRACE(canShow);
    std::vector<std::string> lines;
    bool sawMuck = false;
    // Tries seeds until a hand has a mucked seat, and lines then holds that hand. Both passes walk
    // the same seeds and the host does not influence play, so they compare the same hand.
    for (int s = 0; s < 40 && !sawMuck; ++s) {
      hand::Context ctx = MakeContext("nlhe", {500, 500, 500}, 0, fmt::format("muck-{}", s));
      auto h = hand::New(ctx);
      ASSERT_TRUE(h.has_value());
      FakeHost host;
      host.mayShow = {{0, canShow}, {1, canShow}, {2, canShow}};
      Narrator n;
      Play(*h, {}, n, host, {"PLAY", 1, 0});
      for (const auto& ev : h->Events()) {
        if (auto* sh = std::get_if<hand::Shown>(&ev); sh && !sh->Mucked.empty()) sawMuck = true;
      }
      lines = host.lines;
    }
    ASSERT_TRUE(sawMuck);
    bool mucks = false;
    for (const auto& l : lines) mucks |= l.ends_with(" mucks");
    // With canShow false the line must appear; with it true, the seat may still choose and nothing
    // is told.
    EXPECT_EQ(mucks, !canShow);
  }
}

TEST(Narration, ShowdownBoardHeaderHoldsEmDash) {
  hand::Context ctx = MakeContext("nlhe", {400, 400}, 0, "seed-3");
  for (auto& s : ctx.Seats) s.RunItTwice = true;
  auto h = hand::New(ctx);
  ASSERT_TRUE(h.has_value());
  FakeHost host;
  Narrator n;
  Play(*h, {"raise 400", "call"}, n, host, {"PLAY", 1, 0});
  bool found = false;
  for (const auto& l : host.lines) {
    // The bytes E2 80 94 are the UTF-8 form of the em dash; the check below also rejects a plain
    // hyphen in its place.
    if (l.find("Showdown \xE2\x80\x94 Board 2") != std::string::npos) found = true;
    EXPECT_EQ(l.find("Showdown - Board"), std::string::npos);
  }
  EXPECT_TRUE(found);
}

TEST(BotNames, ConfiguredFirstThenFixedThenNumbered) {
  // An empty entry counts as not configured. Seat 1 takes "Zed" ahead of its fixed name, seat 0
  // has neither kind of name, and seat 7 lies past both lists.
  std::vector<std::string> configured = {"", "Zed", ""};
  EXPECT_EQ(BotName(1, configured), "Zed");
  EXPECT_EQ(BotName(0, configured), "Bot 0");
  EXPECT_EQ(BotName(7, configured), "Bot 7");
  std::set<std::string> fixed;
  for (int s = 1; s <= 6; ++s) fixed.insert(BotName(s, {}));
  EXPECT_EQ(fixed.size(), 6u);
  // Six numbered names would be distinct too, so this makes sure that seat 1 did not get one.
  EXPECT_EQ(fixed.count("Bot 1"), 0u);
}

TEST(DealerLog, RingDropsOldestAtCapacity) {
  DealerLog log(2000, "EPOCH");
  // An entry here weighs at most 2 x 19 + 6 = 44 bytes, under 88,000 for the full ring, so the
  // line limit alone causes the drop. Entry 2001 pushes out the first, and FirstNumber is 2001 -
  // 2000 + 1 = 2.
  for (int i = 1; i <= 2001; ++i) log.Append(DealerEntry(fmt::format("line {}", i), ""));
  EXPECT_EQ(log.Seq(), 2001u);
  EXPECT_EQ(log.Size(), 2000u);
  EXPECT_EQ(log.FirstNumber(), 2u);
  EXPECT_EQ(log.At(0)->Line, "Dealer: line 2");
  EXPECT_EQ(log.At(1999)->Line, "Dealer: line 2001");
  EXPECT_EQ(log.At(1999)->Message.Text, "Dealer: line 2001");
  auto window = log.Window();
  EXPECT_EQ(window.front().get(), log.At(0).get());  // shared, not copied
}

// Long chat lines fill the log's bytes long before its lines: the oldest go,
// the numbering goes on, and what a view writes of the log stays within the
// budget (escapes counted) whatever the lines hold.
TEST(DealerLog, RingDropsOldestPastItsBytes) {
  // Unlike DealerEntry, a chat entry has the speaker's name in Line and in Name, while Text is the
  // bare message.
  const auto chat = [](int i, std::string_view text) {
    auto e = std::make_shared<LogEntry>();
    e->Line = fmt::format("Player{}: {}", i, text);
    e->Message = LogMessage{.Kind = "chat", .Text = std::string(text), .Name = fmt::format("Player{}", i)};
    return LogEntryPtr(std::move(e));
  };
  struct Case {
    std::string text;
  };
  // Each text has 300 characters but a different cost: the é takes two bytes in UTF-8. For the
  // letter a, a four-digit entry weighs 314 + 302 + 12 + 4 = 632, so 414 of them fit in 262,144
  // bytes.
  for (const Case& c : {Case{std::string(300, 'a')}, Case{std::string(300, '&')}, Case{[] {
                          std::string s;
                          for (int i = 0; i < 300; ++i) s += "\u00e9";
                          return s;
                        }()}}) {
    DealerLog log(2000, "EPOCH");
    log.Append(DealerEntry("a hand starts", "hand-start"));
    for (int i = 1; i <= 2000; ++i) log.Append(chat(i, c.text));
    EXPECT_LE(log.Bytes(), kMaxLogBytes);
    EXPECT_LT(log.Size(), 2000u);
    // Less than two entries' worth of the budget may stay unused, which shows that dropping stops
    // once the new line fits.
    EXPECT_GT(log.Bytes() + 2 * ViewBytes(*log.At(0)), kMaxLogBytes);  // no more dropped than needed
    EXPECT_EQ(log.Seq(), 2001u);
    EXPECT_EQ(log.FirstNumber(), log.Seq() - log.Size() + 1);
    EXPECT_EQ(log.At(log.Size() - 1)->Message.Name, "Player2000");
    // The opening dealer line took number 1, so Player n has number n + 1.
    EXPECT_EQ(log.At(0)->Message.Name, fmt::format("Player{}", log.FirstNumber() - 1));
    size_t written = 0;
    for (const auto& e : log.Window()) {
      written += base::DumpJSON(nlohmann::ordered_json(e->Line)).size();
      written += base::DumpJSON(ToJSON(e->Message)).size();
    }
    // Measured with the real JSON writer. The 64 bytes per entry leave room for keys and
    // punctuation, which ViewBytes does not count; the lower bound keeps a nearly empty log from
    // passing.
    EXPECT_LE(written, kMaxLogBytes + 64 * log.Size()) << c.text.substr(0, 6);
    EXPECT_GT(written, kMaxLogBytes * 9 / 10);
  }
  // One line past the budget alone is kept: the newest line always shows.
  DealerLog small(10, "EPOCH", 100);
  small.Append(DealerEntry("short", ""));
  // Weighs 2 x 210 + 6 = 426 against a budget of 100. The first entry, at 36, is dropped and this
  // one is kept alone.
  small.Append(DealerEntry(std::string(200, 'x'), ""));
  EXPECT_EQ(small.Size(), 1u);
  EXPECT_EQ(small.FirstNumber(), 2u);
  small.Append(DealerEntry("short", ""));
  EXPECT_EQ(small.Size(), 1u);
  EXPECT_EQ(small.At(0)->Line, "Dealer: short");
  // Back to 36: the 426 of the dropped line must have been subtracted in full.
  EXPECT_EQ(small.Bytes(), ViewBytes(*small.At(0)));
}

TEST(DealerLog, MessageJSONKeysAndOmissions) {
  LogMessage m{.Event = "street", .Kind = "dealer", .Text = "Dealer: The flop is [As Kd 7h]"};
  // Compares whole strings, so key order counts as much as the omitted fields. The chat case
  // further down also pins that angle brackets are written as escapes.
  EXPECT_EQ(base::DumpJSON(ToJSON(m)), R"({"event":"street","kind":"dealer","text":"Dealer: The flop is [As Kd 7h]"})");
  LogMessage chat{.TournamentID = "t1", .Kind = "chat", .Text = "<b>hi</b>", .Name = "Bob", .Observer = true};
  EXPECT_EQ(base::DumpJSON(ToJSON(chat)),
            R"({"tournamentId":"t1","kind":"chat","text":"\u003cb\u003ehi\u003c/b\u003e","name":"Bob","observer":true})");
  EXPECT_EQ(base::DumpJSON(ToJSON(Announce{.Game = "razz", .Title = "Razz", .UntilMs = 5})),
            R"({"game":"razz","title":"Razz","untilMs":5})");
  EXPECT_EQ(base::DumpJSON(ToJSON(ActionFlashView{.ID = "h:3", .Label = "BET", .UntilMs = 9})),
            R"({"id":"h:3","label":"BET","untilMs":9})");
}

}  // namespace
}  // namespace cardora::harness
