// The view's text writer against the value tree as base::DumpJSON writes it:
// over views with every optional member on and off and awkward strings (with
// and without the seat text cache), over
// live views of whole hands of every game family, and over the replay frames
// those hands store.
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/json.h"
#include "harness/session.h"
#include "harness/session_probe_test_util.h"
#include "harness/session_test_util.h"

namespace cardora::harness {
namespace {

using namespace std::string_literals;
using harnesstest::BaseConfig;
using harnesstest::Rig;

// The expected text in this file: the view becomes a value tree first and is then dumped.
// EncodeView and AppendView have to match it byte for byte, so member order and escaping count as
// well.
std::string Tree(const View& v) { return base::DumpJSON(ToJSON(v)); }

// Texts a player, a chat line or a notice may bring: quotes, backslashes,
// control bytes, HTML, line separators, non-ASCII and invalid UTF-8.
const std::vector<std::string> kAwkward = {
    "",
    "plain",
    "say \"hi\" \\ back\\",
    "tab\tnew\nline\r\x01\x1f\x7f",
    "nul\0byte"s,
    "<b>&</b>",
    "a\xe2\x80\xa8 b\xe2\x80\xa9",
    "Jos\xc3\xa9 \xe2\x82\xac \xf0\x9f\x82\xa1",
    "bad \xff\xfe \xc0\xaf \xed\xa0\x80",
    "cut \xe2\x82",
    "\xe2\x80<\xa8",
};

// Without `full`, the tournament id, event, name and observer flag keep their defaults, so a log
// holding one entry of each sort covers both forms of a message.
LogEntryPtr Entry(const std::string& text, bool full) {
  auto e = std::make_shared<LogEntry>();
  e->Line = text;
  e->Message.Kind = "chat";
  e->Message.Text = text;
  if (full) {
    e->Message.TournamentID = "T" + text;
    e->Message.Event = "ev" + text;
    e->Message.Name = text;
    e->Message.Observer = true;
  }
  return e;
}

// Puts `text` into every string of a seat except the first hole card. The prefixes "p" and "h:"
// keep the player id and flash id from being empty even when `text` is.
SeatView FullSeat(const std::string& text) {
  SeatView s;
  s.PlayerID = "p" + text;
  s.Seat = 3;
  s.Name = text;
  // Too large for 32 bits, so a writer that narrowed the stack would print another number.
  s.Stack = 1'000'000'000'000;
  // Negative only to get a minus sign into the text; no real commitment is below zero.
  s.Committed = -5;
  s.Folded = s.AllIn = s.Empty = s.Reserved = s.SittingOut = s.SitOutPending = true;
  s.SitOutNextBigBlind = s.WaitingForBlind = s.Busted = s.IsButton = s.IsYou = s.IsBot = s.OnClock = true;
  s.HoleCount = 2;
  s.Hole = {"Ah", text};
  s.Up = {text};
  s.LastAction = text;
  s.ActionFlash = ActionFlashView{.ID = "h:" + text, .Label = text, .UntilMs = 7};
  s.Win = 12;
  return s;
}

// Every member set, every optional one present, text everywhere a string goes.
View FullView(const std::string& text) {
  View v;
  v.CashRetiring = v.RealMoney = true;
  // The first notice sets the optional members and the second leaves them out, so both forms stand
  // side by side in one array.
  v.TableNotices = {TableNotice{.Lines = {text, "second"}, .ID = "n" + text, .Kind = text, .Name = text,
                                .Place = 2, .Prize = 300, .RealMoney = true, .StartsAtMs = 1, .UntilMs = 2},
                    TableNotice{.ID = "bare", .Kind = "k"}};
  v.TournamentWaiting = v.TournamentPaused = true;
  v.TournamentBreakUntilMs = 99;
  v.TopUp = TopUpInfo{.Stack = 1, .Minimum = 2, .Maximum = 3, .Pending = 4};
  // A free-form value with nested content. The outer braces become an object because each element
  // is a pair that starts with a string, while {1, "x"} starts with a number and stays an array.
  v.TournamentMove = nlohmann::ordered_json{{"tableId", text}, {"seat", 3}, {"ratio", 1.5}, {"list", {1, "x"}}};
  v.ShowChoice = ShowChoice{.HandID = text, .DeadlineMs = 5};
  v.Tournament = true;
  v.TournamentID = text;
  v.TableCloseAtMs = 6;
  // The second board is empty, which puts an empty array inside a non-empty one.
  v.Boards = {{"Ah", text}, {}};
  v.RunItTwice = v.RunItTwiceSupported = true;
  v.Pots = {10, 0, -3};
  v.Rake = 2;
  // The largest unsigned 64-bit value, which a writer that went through a signed type would print
  // as -1.
  v.Seq = 18'446'744'073'709'551'615u;
  // The smallest signed 64-bit value. It is spelled as a subtraction because its magnitude does
  // not fit the signed type as a literal. Code that negates the number to print its digits would
  // overflow here.
  v.NowMs = -9'223'372'036'854'775'807 - 1;
  v.HandID = text;
  v.HandNumber = 8;
  v.Game = v.GameName = v.NextGame = v.NextName = v.Rotation = v.Street = v.Phase = text;
  v.RotationAt = 1;
  v.RotationOf = 8;
  v.Button = 2;
  v.Layout = 6;
  v.You = 3;
  v.Stakes = StakesView{.SmallBlind = 1, .BigBlind = 2, .Ante = 3, .BringIn = 4, .SmallBet = 5, .BigBet = 6,
                        .FixedLimit = true};
  v.Board = {text, "Kd"};
  v.Pot = 40;
  v.CollectedPot = 30;
  // A full seat followed by a default one. Edits that change a single seat use index 0, the full
  // one.
  v.Seats = {FullSeat(text), SeatView{}};
  v.OutOfChips = BuyInView{.Min = 1, .Max = 2, .Default = 3, .Open = true, .DeadlineMs = 4};
  v.Removed = RemovedView{.Reason = text, .Stack = 5};
  v.Return = ReturnView{.Post = 1, .Small = 2, .Big = 3};
  v.AutoPostBlinds = v.SitOutAllTables = v.SitOutAllNextBigBlind = true;
  v.BlindPost = BlindPostView{.Kind = text, .Amount = 5, .Token = text, .DeadlineMs = 6};
  v.ToAct = 3;
  v.DeadlineMs = 7;
  v.ActionStartedMs = 8;
  v.ActionDeadlineMs = 9;
  v.TimeBank = TimeBankView{.RemainingMs = 1, .MaxMs = 2, .StartsAtMs = 3, .EndsAtMs = 4};
  // Bet and Draw are both set so that the "bet only" and "draw only" edits can each take one away.
  v.Decision = DecisionView{.Bet = LegalView{.CanFold = true, .Call = 5, .CanRaise = true, .RaiseMax = 9, .Pot = 3},
                            .Draw = DrawView{.Held = 1, .Max = 3}};
  v.Announce = harness::Announce{.Game = text, .Title = text, .Subtitle = text, .UntilMs = 3};
  v.Shutdown = ShutdownView{.AtMs = 4, .Notice = text};
  v.Complete = v.Showdown = true;
  v.Log = {Entry(text, true), Entry("Dealer: " + text, false)};
  v.LogEpoch = text;
  v.LogStart = 41;
  return v;
}

// Crosses every awkward text with every edit: 11 texts by 32 edits give 352 views, each written
// plainly, appended to existing text, and written twice through the seat cache.
TEST(ViewText, EveryMemberOnAndOffAsTheTreeWritesIt) {
  // Each edit takes one thing away from the full view (or changes how the
  // log window is written).
  const std::vector<std::pair<std::string, std::function<void(View&)>>> edits = {
      {"everything", [](View&) {}},
      {"no flags", [](View& v) { v.CashRetiring = v.RealMoney = v.TournamentWaiting = v.TournamentPaused = false; }},
      {"no notices", [](View& v) { v.TableNotices.clear(); }},
      {"notice without optional members", [](View& v) { v.TableNotices = {TableNotice{.ID = "i", .Kind = "k"}}; }},
      {"no break", [](View& v) { v.TournamentBreakUntilMs = 0; }},
      {"no top-up", [](View& v) { v.TopUp.reset(); }},
      {"no move", [](View& v) { v.TournamentMove.reset(); }},
      {"no show choice", [](View& v) { v.ShowChoice.reset(); }},
      {"no tournament id", [](View& v) { v.TournamentID.clear(); }},
      {"no close", [](View& v) { v.TableCloseAtMs = 0; }},
      {"no boards", [](View& v) { v.Boards.clear(); }},
      {"no pots", [](View& v) { v.Pots.clear(); }},
      {"no rake", [](View& v) { v.Rake = 0; }},
      {"no seats", [](View& v) { v.Seats.clear(); }},
      {"seat without id or flash", [](View& v) {
         // The edit before this one has no seats, so the shared seat cache goes from an empty list
         // to two seats, the first without its id and flash.
         v.Seats[0].PlayerID.clear();
         v.Seats[0].ActionFlash.reset();
       }},
      {"no buy-in", [](View& v) { v.OutOfChips.reset(); }},
      {"not removed", [](View& v) { v.Removed.reset(); }},
      {"no return", [](View& v) { v.Return.reset(); }},
      {"no blind post", [](View& v) { v.BlindPost.reset(); }},
      {"no time bank", [](View& v) { v.TimeBank.reset(); }},
      {"no decision", [](View& v) { v.Decision.reset(); }},
      {"empty decision", [](View& v) { v.Decision = DecisionView{}; }},
      {"bet only", [](View& v) { v.Decision->Draw.reset(); }},
      {"draw only", [](View& v) { v.Decision->Bet.reset(); }},
      {"no announce", [](View& v) { v.Announce.reset(); }},
      {"announce without subtitle", [](View& v) { v.Announce->Subtitle.clear(); }},
      {"no shutdown", [](View& v) { v.Shutdown.reset(); }},
      {"no log", [](View& v) { v.Log.clear(); }},
      {"replay frame", [](View& v) { v.MessagesNull = true; }},
      {"shared log window", [](View& v) {
         // Each view gets a new window cache, which all the writes of that view then share. Later
         // writes may find what an earlier one left there and must still give the same text.
         // LogSeq is set to the same number as LogStart in FullView.
         v.LogCache = std::make_shared<LogWindowCache>();
         v.LogSeq = 41;
       }},
      {"shared log window but null messages", [](View& v) {
         // Sets the null-messages flag together with a window cache, so the two cannot disagree
         // about which form of the log is written.
         v.LogCache = std::make_shared<LogWindowCache>();
         v.MessagesNull = true;
       }},
      {"default view", [](View& v) { v = View{}; }},
  };
  // One seat cache through all of them, as a replay uses it: seats kept from
  // the view before, changed, added and gone.
  SeatTextCache cache;
  // The text is the outer loop, so neighbouring views mostly carry equal seats and the cache has
  // something to reuse. When the text changes, the strings in the full seat change with it.
  for (const auto& text : kAwkward) {
    for (const auto& [name, edit] : edits) {
      // Starts again from the full view each time, so edits do not pile up. Edits that reach into
      // Seats[0], Decision or Announce rely on those being present.
      View v = FullView(text);
      edit(v);
      std::string want = Tree(v);
      EXPECT_EQ(EncodeView(v), want) << name << " / " << testing::PrintToString(text);
      std::string appended = "x";
      // The leading "x" shows that AppendView adds to the string it is given and does not
      // overwrite it.
      AppendView(appended, v);
      EXPECT_EQ(appended, "x" + want) << name;
      // The first pass meets a cache left by the previous view, the second one left by this same
      // view. Both must give the uncached text.
      for (int twice = 0; twice < 2; ++twice) {
        std::string cached;
        AppendView(cached, v, cache);
        EXPECT_EQ(cached, want) << name << " / " << testing::PrintToString(text) << " cached " << twice;
      }
    }
  }
}

using TextPolicy = std::function<Command(const hand::Decision& d)>;

// Keeps everyone in the hand: discards the card at index 0 on a draw, otherwise checks or calls.
// Like the other policies it tests Draw first, because Bet is dereferenced unchecked afterwards.
Command Passive(const hand::Decision& d) {
  if (d.Draw) return {.Name = "draw", .Discard = {0}};
  return {.Name = d.Bet->CanCheck ? "check" : "call"};
}

// Puts in as much as the rules allow. The fallbacks matter: once neither a raise nor a bet is
// legal, it must check or call, or Act would refuse the command and end the test.
Command Shove(const hand::Decision& d) {
  if (d.Draw) return {.Name = "stand"};
  if (d.Bet->CanRaise) return {.Name = "raise", .To = d.Bet->RaiseMax};
  if (d.Bet->CanBet) return {.Name = "bet", .To = d.Bet->BetMax};
  return {.Name = d.Bet->CanCheck ? "check" : "call"};
}

// Gives up to any bet, so a hand can end with one player left and no showdown.
Command FoldFirst(const hand::Decision& d) {
  if (d.Draw) return {.Name = "stand"};
  return {.Name = d.Bet->CanCheck ? "check" : "fold"};
}

// One row of the hand test. The number of stacks is the number of players. The flags come last so
// that most rows can omit them; a tournament row has to spell out runItTwice to reach its own
// flag.
struct HandCase {
  std::string name;
  std::string game;
  std::vector<int64_t> stacks;
  TextPolicy policy;
  bool runItTwice = false;
  bool tournament = false;
};

// Plays hands of each case, checking every seat's and an observer's live
// view at every decision and when the hand is over, and every stored frame.
TEST(ViewText, WholeHandsAsTheTreeWritesThem) {
  // Unequal stacks bring out side pots. With 300, 700, 1500 and 2000 all in, the layers are 4 x
  // 300 = 1200, 3 x 400 = 1200 and 2 x 800 = 1600, and the last 500 is unmatched.
  const HandCase cases[] = {
      {"hold'em", "nlhe", {1000, 1000, 1000}, Passive},
      {"hold'em folded round", "nlhe", {1000, 1000, 1000, 1000}, FoldFirst},
      {"hold'em side pots", "nlhe", {300, 700, 1500, 2000}, Shove},
      {"limit hold'em", "lhe", {1000, 1000, 1000}, Shove},
      {"run it twice", "nlhe", {1000, 1000}, Shove, true},
      {"pot-limit omaha", "plo", {1000, 500, 1000}, Shove},
      {"omaha hi/lo", "plo8", {1000, 1000, 1000}, Passive},
      {"stud", "stud", {1000, 1000, 1000}, Passive},
      {"stud hi/lo", "stud_hilo", {400, 1000, 1000}, Shove},
      {"razz", "razz", {1000, 1000}, Passive},
      {"triple draw", "lowball_triple", {1000, 1000, 1000}, Passive},
      {"triple draw all-in", "lowball_triple", {150, 1000}, Shove},
      {"tournament", "nlhe", {1500, 800, 1500}, Shove, false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Config cfg = BaseConfig(c.game);
    // Stud games are played with an ante and a bring-in. The whole stakes value is replaced, so
    // fields not named here, such as the blinds, fall back to their defaults.
    if (cfg.Table.Spec.Family == variant::kFamilyStud) {
      cfg.Table.Stakes = hand::Stakes{.Ante = 2, .BringIn = 3, .SmallBet = 10, .BigBet = 20};
    }
    if (c.tournament) {
      cfg.Table.Tournament = true;
      cfg.Table.CurrencyID = "TOURNAMENT";
    }
    Rig r(std::move(cfg));
    // Must come before the plan is built below, which takes its start time from this clock.
    if (c.tournament) r.clock->Set(base::Time::Date(2030, 1, 1, 13, 0, 0));
    for (size_t i = 0; i < c.stacks.size(); ++i) {
      // Seat 0 gets the text with quotes and backslashes, seat 1 the control bytes, seat 2 the
      // embedded NUL and seat 3 the HTML. The index at the end keeps the names distinct.
      const std::string name = kAwkward[(i + 2) % kAwkward.size()] + std::to_string(i);
      if (c.tournament) {
        auto seated = r.s->SeatTournamentPlayer(static_cast<int64_t>(i), name, c.stacks[i], false);
        ASSERT_TRUE(seated.has_value()) << seated.error();
      } else {
        auto seated = r.s->SeatHuman(name, c.stacks[i]);
        ASSERT_TRUE(seated.has_value()) << seated.error();
      }
      // Uses the loop index as the seat number, so it counts on players having been seated in
      // order from 0.
      r.s->SetConnected(static_cast<int64_t>(i), true);
      if (c.runItTwice) {
        ASSERT_TRUE(r.s->SetRunItTwice(static_cast<int64_t>(i), true).has_value());
      }
    }
    if (c.tournament) {
      TournamentPlan p;
      p.Number = 3;
      p.ID = "T<3>";
      p.Name = kAwkward[3];
      p.StartsAt = r.clock->Now();
      p.LevelTime = std::chrono::minutes(10);
      p.Levels = {hand::Stakes{.SmallBlind = 10, .BigBlind = 20}};
      ASSERT_TRUE(r.s->InstallTournament(p, {}).has_value());
    }
    r.s->Announce(kAwkward[5]);
    // Seat -1 is the observer. The view is taken once and given to both writers, so they cannot
    // differ merely because the session moved on between two calls.
    auto checkLive = [&](const char* when) {
      for (int64_t seat = -1; seat < static_cast<int64_t>(c.stacks.size()); ++seat) {
        View v = r.s->View(seat);
        EXPECT_EQ(EncodeView(v), Tree(v)) << when << " seat " << seat;
      }
    };
    // The step limit turns a session that never deals into a failed assertion instead of an
    // endless loop.
    for (int guard = 0; guard < 100 && !r.s->Table().Hand(); ++guard) r.Step();
    ASSERT_NE(r.s->Table().Hand(), nullptr);
    for (int guard = 0; guard < 400; ++guard) {
      // Fetched anew on each turn, since Act and Step can change or end the hand the pointer
      // refers to.
      const hand::Hand* h = r.s->Table().Hand();
      if (!h || h->Complete()) break;
      checkLive("in the hand");
      // With a decision pending the policy answers for that seat; without one only a step moves
      // the hand on.
      if (auto d = h->Next()) {
        auto acted = r.s->Act(d->Seat, c.policy(*d));
        ASSERT_TRUE(acted.has_value()) << acted.error();
      } else {
        r.Step();
      }
    }
    // Catches both ways the loop can stop short: the turn limit ran out, or the hand disappeared
    // before it was complete.
    ASSERT_TRUE(r.s->Table().Hand() && r.s->Table().Hand()->Complete());
    checkLive("hand over");
    auto replay = SessionProbe::Replay(*r.s);
    // Without a minimum number of frames, two empty lists would compare equal and the check below
    // would prove nothing.
    ASSERT_GT(replay.Stored.size(), 3u);
    EXPECT_EQ(replay.Stored, replay.Tree);
  }
}

}  // namespace
}  // namespace cardora::harness
