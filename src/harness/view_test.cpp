/*
 * Plays hands on a Session through a Rig, whose clock the tests move by hand, and checks what the
 * session reports: views, the lobby summary, history records, replay frames and the show-cards
 * prompt. The ViewGolden tests bring a table into one situation, assert the few fields that define
 * it and pass the whole View to ExpectGoldenView. Most tests start from ViewHeadsUp, with two
 * connected players in seats 0 and 1, and ask the Rig which seat is to act instead of assuming it.
 * The history and replay tests finish a hand first and then collect its record with TakeHistory.
 */
#include <cstdlib>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "base/json.h"
#include "hand/snapshot.h"
#include "harness/session.h"
#include "harness/session_test_util.h"
#include "history/replay.h"

namespace cardora::harness {
namespace {

using namespace std::chrono_literals;
using harnesstest::BaseConfig;
using harnesstest::Rig;
using harnesstest::ExpectGoldenView;
using oj = nlohmann::ordered_json;

// Hand ids from a counter, like the store's.
void CountedIDs(Config& c) {
  // The counter lives behind a shared_ptr so that copies of the callback, made as the Config is
  // passed on, go on counting together. It is raised before use, so the first hand is "101", and
  // each run of a test gives the same ids.
  auto n = std::make_shared<int>(100);
  c.Table.AllocateHandID = [n]() -> base::Result<std::string> { return std::to_string(++*n); };
}

// Uses EXPECT rather than ASSERT, because a fatal assertion returns without a value and cannot
// stand in a function that returns a Rig.
Rig ViewHeadsUp(Config c) {
  CountedIDs(c);
  Rig r(std::move(c));
  EXPECT_TRUE(r.s->SeatHuman("Alice", 1000).has_value());
  EXPECT_TRUE(r.s->SeatHuman("Bob", 1000).has_value());
  r.s->SetConnected(0, true);
  r.s->SetConnected(1, true);
  return r;
}

TEST(ViewGolden, ObserverMidHand) {
  Rig r = ViewHeadsUp(BaseConfig());
  int64_t asked = r.Asked();
  // Asked gives a seat index that is used at once to act or to index Seats, so a negative result
  // has to stop the test here.
  ASSERT_GE(asked, 0);
  ASSERT_TRUE(r.s->Act(asked, {.Name = "raise", .To = 30}).has_value());
  // Seat -1 asks for the view of someone without a seat. Such a viewer gets no decision, no time
  // bank and no hole cards, though a hand is running.
  View v = r.s->View(-1);
  EXPECT_EQ(v.You, -1);
  EXPECT_TRUE(v.AutoPostBlinds);
  EXPECT_FALSE(v.Decision.has_value());
  EXPECT_FALSE(v.TimeBank.has_value());
  for (const auto& s : v.Seats) EXPECT_TRUE(s.Hole.empty());
  ExpectGoldenView("observer_mid_hand", v);
}

TEST(ViewGolden, OwnSeatAskedOnTheClock) {
  Config c = BaseConfig();
  // The player has 20 s to act and then a bank of 30 s. After 25 s the action time is used up and
  // 25 - 20 = 5 s of the bank are gone, which leaves 30 - 5 = 25 s. The bank thus runs from the
  // action deadline to the overall deadline.
  c.Table.Clock = table::Clock{.ActionSeconds = 20, .TimeBankSeconds = 30};
  Rig r = ViewHeadsUp(std::move(c));
  int64_t asked = r.Asked();
  ASSERT_GE(asked, 0);
  r.clock->Advance(25s);
  View v = r.s->View(asked);
  ASSERT_TRUE(v.Decision.has_value());
  ASSERT_TRUE(v.Decision->Bet.has_value());
  ASSERT_TRUE(v.TimeBank.has_value());
  EXPECT_EQ(v.TimeBank->RemainingMs, 25000);  // 5 s of the bank spent by the view's charge
  EXPECT_EQ(v.TimeBank->StartsAtMs, v.ActionDeadlineMs);
  EXPECT_EQ(v.TimeBank->EndsAtMs, v.DeadlineMs);
  EXPECT_EQ(v.Seats[static_cast<size_t>(asked)].Hole.size(), 2u);
  ExpectGoldenView("own_seat_asked", v);
}

TEST(ViewGolden, BetweenHands) {
  Config c = BaseConfig();
  // The long delay keeps the next hand from starting before the view is taken, so the view shows a
  // table with players but no hand.
  c.NextHandDelay = 10s;
  Rig r = ViewHeadsUp(std::move(c));
  r.FoldHand();
  View v = r.s->View(0);
  EXPECT_EQ(v.HandID, "");
  EXPECT_TRUE(v.Board.empty());
  EXPECT_EQ(v.ToAct, -1);
  for (const auto& s : v.Seats) EXPECT_FALSE(s.IsButton);
  ExpectGoldenView("between_hands", v);
}

TEST(ViewGolden, TournamentBlindAnte) {
  Config c = BaseConfig();
  c.Table.Tournament = true;
  c.Table.CurrencyID = "TOURNAMENT";
  // Only BlindAnte is set, not a separate per-player ante, so the 50 seen in the view's Ante shows
  // that the blind ante is reported through that field.
  c.Table.Stakes = hand::Stakes{.BlindAnte = 50, .SmallBlind = 50, .BigBlind = 100};
  Rig r = ViewHeadsUp(std::move(c));
  View v = r.s->View(-1);
  EXPECT_EQ(v.Stakes.Ante, 50);
  EXPECT_TRUE(v.Tournament);
  ExpectGoldenView("tournament_blind_ante", v);
}

TEST(ViewGolden, FixedLimit) {
  Rig r = ViewHeadsUp(BaseConfig("lhe"));
  int64_t asked = r.Asked();
  ASSERT_GE(asked, 0);
  View v = r.s->View(asked);
  EXPECT_TRUE(v.Stakes.FixedLimit);
  // ASSERT because the next line follows both optionals. The fixed limit shows in two places, the
  // stakes and the decision, and both are checked.
  ASSERT_TRUE(v.Decision && v.Decision->Bet);
  EXPECT_TRUE(v.Decision->Bet->Fixed);
  ExpectGoldenView("fixed_limit", v);
}

TEST(ViewGolden, SeatRetakenMidHand) {
  Config c = BaseConfig();
  CountedIDs(c);
  Rig r(std::move(c));
  ASSERT_TRUE(r.s->SeatHuman("Alice", 1000).has_value());
  ASSERT_TRUE(r.s->SeatHuman("Bob", 1000).has_value());
  // The third player keeps the hand going after the fold; with two players the fold would end it
  // and the seat could not change hands during it.
  ASSERT_TRUE(r.s->SeatHuman("Carol", 1000).has_value());
  int64_t asked = r.Asked();
  ASSERT_GE(asked, 0);
  ASSERT_TRUE(r.s->Act(asked, {.Name = "fold"}).has_value());
  ASSERT_TRUE(r.s->Leave(asked).has_value());  // a folded cash player may leave
  // Dave must get the very seat that was just left. The running hand still has cards dealt to that
  // index, and the new occupant's view must not show them to him.
  ASSERT_EQ(*r.s->SeatHuman("Dave", 1000), asked);
  View v = r.s->View(asked);
  EXPECT_TRUE(v.Seats[static_cast<size_t>(asked)].Hole.empty());
  EXPECT_EQ(v.Seats[static_cast<size_t>(asked)].Name, "Dave");
  ExpectGoldenView("seat_retaken_mid_hand", v);
}

// Every viewer, observers included, sees the running hand's commitment from
// its first view; none sees a seed part, and the reveal at the hand's end
// verifies against the commitment shown.
TEST(View, CommitmentForEveryViewerAndNoSeedPartBeforeTheEnd) {
  Config c = BaseConfig();
  // Gives room after the hand in which the last check can see a table without one.
  c.NextHandDelay = 10s;
  Rig r = ViewHeadsUp(std::move(c));
  ASSERT_GE(r.Asked(), 0);
  const hand::Hand* h = r.s->Table().Hand();
  ASSERT_NE(h, nullptr);
  const deck::Seed& seed = h->Context().Seed;
  // The values that must stay hidden: server seed, table salt and one entropy part for each of the
  // two players, hence the four asserted below.
  std::vector<std::string> secrets = {seed.ServerSeed, seed.TableSalt};
  secrets.insert(secrets.end(), seed.PlayerEntropy.begin(), seed.PlayerEntropy.end());
  ASSERT_EQ(secrets.size(), 4u);
  const std::string shown = h->ShuffleCommit();
  ASSERT_EQ(shown.size(), 64u);
  auto expectNoSecret = [&](const View& v, int64_t seat) {
    EXPECT_EQ(v.Commitment, shown) << seat;
    const std::string text = EncodeView(v);
    // Searching for the member together with its neighbour also fixes its place in the text,
    // directly before handNumber.
    EXPECT_NE(text.find(R"(,"commitment":")" + shown + R"(","handNumber":)"), std::string::npos) << text;
    for (const auto& secret : secrets) {
      // An empty string is found in any text, so the search below would prove nothing for one. The
      // assertion leaves only the lambda, not the test.
      ASSERT_FALSE(secret.empty());
      EXPECT_EQ(text.find(secret), std::string::npos) << seat << " sees a seed part";
    }
  };
  // Looks at all three viewers before each action, so the last check takes place while the hand is
  // still unfinished.
  while (r.s->Table().Hand() && !r.s->Table().Hand()->Complete()) {
    for (int64_t seat : {-1, 0, 1}) expectNoSecret(r.s->View(seat), seat);
    ASSERT_TRUE(r.s->Act(r.Asked(), {.Name = "fold"}).has_value());
  }
  h = r.s->Table().Hand();
  ASSERT_NE(h, nullptr);
  // get_if gives null when the last event is of another type, so the assertion also checks that
  // the hand's events close with HandEnded.
  const auto* ended = std::get_if<hand::HandEnded>(&h->Events().back());
  ASSERT_NE(ended, nullptr);
  EXPECT_TRUE(ended->Reveal.VerifyCommitment(shown));
  EXPECT_EQ(ended->Reveal.ServerSeed, seed.ServerSeed);
  // Between hands there is no commitment to show.
  ASSERT_TRUE(r.Step());
  ASSERT_TRUE(r.Step());
  const View between = r.s->View(-1);
  EXPECT_EQ(between.HandID, "");
  EXPECT_EQ(EncodeView(between).find("commitment"), std::string::npos);
}

TEST(View, ExpiredBannerIsDropped) {
  Config c = BaseConfig();
  c.AnnounceFor = 5s;
  // The single game is cleared so that the rotation decides. With one hand per game, the first
  // hand is nlhe and the end of it already brings up lhe, the "game 2 of 2" of the subtitle.
  c.Table.Spec = {};
  c.Table.Rotation = variant::Rotation{.ID = "mix", .Name = "Mix", .Games = {"nlhe", "lhe"}, .Mode = "rotate",
                                       .HandsPerGame = 1};
  c.Rotation = c.Table.Rotation;
  Rig r = ViewHeadsUp(std::move(c));
  r.FoldHand();  // the next game is announced at the settlement
  View shown = r.s->View(-1);
  ASSERT_TRUE(shown.Announce.has_value());
  EXPECT_EQ(shown.Announce->Game, "lhe");
  EXPECT_EQ(shown.Announce->Subtitle, "Mix, game 2 of 2");
  // Exactly 5 s after the announcement counts as expired; the banner is not shown for its last
  // instant.
  r.clock->Advance(5s);
  EXPECT_FALSE(r.s->View(-1).Announce.has_value());
  // Moves the clock back to when the banner was still valid. A view that only compared times would
  // show it again, so this tells whether the previous view erased it from the session.
  r.clock->Set(r.clock->Now() - base::Duration(5s));
  EXPECT_FALSE(r.s->View(-1).Announce.has_value());  // cleared, not only hidden
}

TEST(View, LobbySummary) {
  Rig r = ViewHeadsUp(BaseConfig());
  auto info = r.s->Lobby();
  EXPECT_EQ(info.Layout, 6);
  EXPECT_EQ(info.Players, 2);
  EXPECT_EQ(info.Humans, 2);
  EXPECT_EQ(info.Seats.size(), 2u);
  // A table with a single game is reported as game 1 of 1, not as 0 of 0.
  EXPECT_EQ(info.RotationAt, 1);
  EXPECT_EQ(info.RotationOf, 1);
  EXPECT_EQ(r.s->BotSeats(), 0);
  EXPECT_FALSE(r.s->Busted(0));
}

// The lobby's stacks are the live ones of the seats dealt in (the bets of
// the street taken off) and the table's own for a seat that sat down after
// the deal; the games are the table's.
TEST(View, LobbyStacksAreLiveDuringAHand) {
  Rig r = ViewHeadsUp(BaseConfig());
  int64_t asked = r.Asked();
  ASSERT_GE(asked, 0);
  ASSERT_TRUE(r.s->Act(asked, {.Name = "raise", .To = 30}).has_value());
  // Carol sits down while the hand runs, so she has a stack at the table but no part in the hand.
  // That gives the test one seat of each kind.
  ASSERT_TRUE(r.s->SeatHuman("Carol", 500).has_value());
  const hand::Hand* h = r.s->Table().Hand();
  ASSERT_NE(h, nullptr);
  const hand::Snapshot snap = hand::TakeSnapshot(*h, hand::Viewer::Public());
  const LobbyInfo info = r.s->Lobby();
  ASSERT_EQ(info.Seats.size(), 3u);
  int64_t dealt = 0;
  for (const LobbySeat& seat : info.Seats) {
    SCOPED_TRACE(seat.Name);
    const auto i = static_cast<size_t>(seat.Seat);
    // Snapshot seats are looked up by table index, and a seat taken after the deal may lie beyond
    // them, so the bound is checked before In is read.
    if (i < snap.Seats.size() && snap.Seats[i].In) {
      ++dealt;
      EXPECT_EQ(seat.Stack, snap.Seats[i].Stack);
    } else {
      EXPECT_EQ(seat.Name, "Carol");
      EXPECT_EQ(seat.Stack, 500);
    }
  }
  // Makes sure the loop really compared both dealt seats; without the count, a snapshot with
  // nobody in would send them all to the other branch.
  EXPECT_EQ(dealt, 2);
  for (const LobbySeat& seat : info.Seats) {
    if (seat.Seat == asked) {
      EXPECT_EQ(seat.Stack, 970);  // raised to 30 of 1000
    }
  }
  ASSERT_EQ(info.Variants.size(), 1u);
  EXPECT_EQ(info.Variants[0]->Name, r.s->Table().CurrentSpec().Name);
  ASSERT_NE(info.Current, nullptr);
  EXPECT_EQ(*info.Current, r.s->Table().CurrentSpec());
}

// ---- History records ----

TEST(HistoryRecord, SeatsByTableIndexAtRealMoney) {
  Config c = BaseConfig();
  c.Table.CurrencyID = "USDC";
  // Declared before the Rig because the settlement callback holds a reference to it and must not
  // outlive it.
  std::vector<history::Record> settled;
  c.CashSettlement = [&](const history::Record& r, std::span<const hand::Event>) -> base::Result<void> {
    settled.push_back(r);
    return {};
  };
  CountedIDs(c);
  Rig r(std::move(c));
  ASSERT_TRUE(r.s->RestoreSeat(0, "Alice", 1000).has_value());
  // The gaps between seats 0, 2 and 5 are the point. The record lists three seats in a row while
  // the hand's result is indexed by table seat, so rec.Seats[1] is Bob in seat 2 and an index
  // mixed up between the two would show.
  ASSERT_TRUE(r.s->RestoreSeat(2, "Bob", 2000).has_value());
  ASSERT_TRUE(r.s->RestoreSeat(5, "Carol", 3000).has_value());
  int64_t asked = r.Asked();
  ASSERT_GE(asked, 0);
  while (r.s->Table().Hand() && !r.s->Table().Hand()->Complete()) {
    ASSERT_TRUE(r.s->Act(r.Asked(), {.Name = "fold"}).has_value());
  }
  // Checked before any Step: the settlement is called as the last fold completes the hand. The
  // count is checked again after the history is taken, to catch a second call.
  ASSERT_EQ(settled.size(), 1u);
  const history::Record& rec = settled[0];
  EXPECT_EQ(rec.Currency, "USDC");
  ASSERT_EQ(rec.Seats.size(), 3u);
  const auto& res = r.s->Table().Hand()->ResultRef();
  int64_t total = 0;
  for (const auto& s : rec.Seats) {
    // Goes from the record's own Seat to the result arrays, not from the position in the list.
    size_t i = static_cast<size_t>(s.Seat);
    EXPECT_EQ(s.EndingStack, res.Stacks[i]) << s.Name;
    EXPECT_EQ(s.Contributed, res.Contributions[i]) << s.Name;
    EXPECT_EQ(s.Net, s.EndingStack - s.StartingStack) << s.Name;
    total += s.Net;
  }
  EXPECT_EQ(total, 0);  // no rake at real-money tables
  EXPECT_EQ(rec.Seats[1].StartingStack, 2000);
  r.Step();
  r.Step();
  auto hist = r.s->TakeHistory();
  ASSERT_EQ(hist.size(), 1u);
  ASSERT_NE(hist[0].TextHistory, nullptr);
  EXPECT_EQ(settled.size(), 1u);  // settled once
}

TEST(HistoryRecord, SittingOutSeatAndBetSizes) {
  for (std::string game : {"nlhe", "lhe"}) {
    SCOPED_TRACE(game);
    Config c = BaseConfig(game);
    CountedIDs(c);
    Rig r(std::move(c));
    ASSERT_TRUE(r.s->SeatHuman("Alice", 1000).has_value());
    ASSERT_TRUE(r.s->SeatHuman("Bob", 1000).has_value());
    ASSERT_TRUE(r.s->RestoreSeat(4, "Carol", 1000).has_value());
    // Carol sits out before the first hand, so she is at the table but not dealt in. She still
    // appears in the record, as its third seat, with Played false and a net of zero.
    ASSERT_TRUE(r.s->SitOut(4).has_value());
    r.FoldHand();
    auto hist = r.s->TakeHistory();
    ASSERT_EQ(hist.size(), 1u);
    const history::Record& rec = *hist[0].TextHistory;
    ASSERT_EQ(rec.Seats.size(), 3u);
    EXPECT_FALSE(rec.Seats[2].Played);
    EXPECT_EQ(rec.Seats[2].Net, 0);
    // The bet sizes belong to fixed-limit games; the same blinds under nlhe must leave both at
    // zero.
    bool fixed = game == "lhe";
    EXPECT_EQ(rec.Stakes.SmallBet, fixed ? 10 : 0);
    EXPECT_EQ(rec.Stakes.BigBet, fixed ? 20 : 0);
  }
}

// ---- Replay frames ----

TEST(Replay, HeadsUpLabelsAndRoundTrip) {
  Rig r = ViewHeadsUp(BaseConfig());
  int64_t asked = r.Asked();
  ASSERT_GE(asked, 0);
  // Call, then check down to the showdown.
  for (int guard = 0; guard < 20 && r.s->Table().Hand() && !r.s->Table().Hand()->Complete(); ++guard) {
    int64_t seat = r.Asked();
    auto d = r.s->Table().Hand()->Next();
    ASSERT_TRUE(d && d->Bet);
    ASSERT_TRUE(r.s->Act(seat, {.Name = d->Bet->CanCheck ? "check" : "call"}).has_value());
  }
  // Two steps bring the finished hand to where its history can be taken; the lambda is called on
  // the spot to give the result a name.
  auto hist = [&] {
    r.Step();
    r.Step();
    return r.s->TakeHistory();
  }();
  ASSERT_EQ(hist.size(), 1u);
  const auto& frames = hist[0].TextHistory->Replay;
  std::vector<std::string> labels;
  for (const auto& f : frames) labels.push_back(f.Label);
  ASSERT_GE(labels.size(), 10u);
  EXPECT_EQ(labels[0], "Hand starts");
  EXPECT_EQ(std::count(labels.begin(), labels.end(), "Cards dealt"), 1);
  // One label each for flop, turn and river, since the hand is checked down to the end.
  EXPECT_EQ(std::count_if(labels.begin(), labels.end(), [](const std::string& l) { return l.starts_with("Board: "); }),
            3);
  EXPECT_EQ(labels.back(), "Hand complete");
  EXPECT_NE(std::find(labels.begin(), labels.end(), "Showdown"), labels.end());
  EXPECT_NE(std::find(labels.begin(), labels.end(), "FLOP"), labels.end());
  // Blinds show as committed chips in the frame after they are posted.
  auto blind = nlohmann::json::parse(frames[1].View);
  int64_t committed = 0;
  for (const auto& s : blind["seats"]) committed += s["committed"].get<int64_t>();
  // The sum of both blinds. They still lie in front of the seats in this frame, which is why
  // collectedPot is zero.
  EXPECT_EQ(committed, 5);
  EXPECT_EQ(blind["collectedPot"], 0);
  EXPECT_TRUE(blind["messages"].is_null());
  // Private cards are kept apart from the view.
  const auto& dealt = frames[3];
  EXPECT_EQ(dealt.Label, "Cards dealt");
  EXPECT_EQ(dealt.Private.size(), 2u);
  auto encoded = history::EncodeReplay(frames);
  ASSERT_TRUE(encoded.has_value()) << encoded.error();
  auto decoded = history::DecodeReplay(*encoded);
  ASSERT_TRUE(decoded.has_value()) << decoded.error();
  ASSERT_EQ(decoded->size(), frames.size());
  for (size_t i = 0; i < frames.size(); ++i) {
    EXPECT_EQ((*decoded)[i].Label, frames[i].Label);
    EXPECT_EQ((*decoded)[i].Private, frames[i].Private);
    // Compares parsed values, so the round trip may change spacing or key order but not content.
    EXPECT_EQ(nlohmann::json::parse((*decoded)[i].View), nlohmann::json::parse(frames[i].View)) << frames[i].Label;
  }
}

// ---- Show-cards choice ----

TEST(ShowCards, PromptOnlyWithAutoMuckOff) {
  for (bool off : {false, true}) {
    SCOPED_TRACE(off);
    Rig r = ViewHeadsUp(BaseConfig());
    if (off) {
      ASSERT_TRUE(r.s->SetAutoMuck(0, false).has_value());
      ASSERT_TRUE(r.s->SetAutoMuck(1, false).has_value());
    }
    int64_t asked = r.Asked();
    ASSERT_GE(asked, 0);
    ASSERT_TRUE(r.s->Act(asked, {.Name = "fold"}).has_value());
    // The only seats are 0 and 1, so the other one is 1 minus the seat that folded.
    int64_t winner = 1 - asked;
    View v = r.s->View(winner);
    EXPECT_EQ(v.ShowChoice.has_value(), off);
    if (off) {
      // The prompt stays open for 3000 ms from the moment the hand was won, and the clock has not
      // moved since.
      EXPECT_EQ(v.ShowChoice->DeadlineMs, r.clock->Now().UnixMilli() + 3000);
      // The hand is held while the prompt is open; a decline ends it.
      EXPECT_TRUE(r.Step());
      // One second is less than the three of the prompt, so the session has nothing to do yet.
      EXPECT_FALSE(r.Step(1s));
      ASSERT_TRUE(r.s->ChooseShow(winner, v.ShowChoice->HandID, false).has_value());
      auto lines = r.s->LogLines();
      EXPECT_EQ(lines.back(), (winner == 0 ? "Dealer: Alice does not show" : "Dealer: Bob does not show"));
      // A choice is final: changing to show after the decline is refused as expired, although the
      // deadline itself has not been reached.
      auto again = r.s->ChooseShow(winner, v.ShowChoice->HandID, true);
      ASSERT_FALSE(again.has_value());
      EXPECT_TRUE(base::Is(again.error(), ErrShowChoiceExpired));
      EXPECT_TRUE(r.Step());
    }
  }
}

TEST(ShowCards, ShowRebuildsReplayAndClosedConnectionDeclines) {
  for (bool show : {true, false}) {
    SCOPED_TRACE(show);
    Rig r = ViewHeadsUp(BaseConfig());
    ASSERT_TRUE(r.s->SetAutoMuck(0, false).has_value());
    ASSERT_TRUE(r.s->SetAutoMuck(1, false).has_value());
    int64_t asked = r.Asked();
    ASSERT_TRUE(r.s->Act(asked, {.Name = "fold"}).has_value());
    int64_t winner = 1 - asked;
    std::string handID = r.s->Table().Hand()->HandID();
    if (show) {
      ASSERT_TRUE(r.s->ChooseShow(winner, handID, true).has_value());
    } else {
      // The winner's connection closes without an answer, which must count as a decline and not
      // hold up the table.
      r.s->SetConnected(winner, false);
      EXPECT_TRUE(r.Step());  // the hold begins; the prompt lapses at the next check
    }
    r.Step();
    r.Step();
    auto hist = r.s->TakeHistory();
    ASSERT_EQ(hist.size(), 1u);
    const auto& frames = hist[0].TextHistory->Replay;
    ASSERT_FALSE(frames.empty());
    if (show) {
      // Showing the cards changes the replay's ending: the last frame becomes "Showdown" and
      // carries the winner's two cards in the view itself. Without it the replay ends as usual and
      // the refusal is found in the record's lines.
      EXPECT_EQ(frames.back().Label, "Showdown");
      auto view = nlohmann::json::parse(frames.back().View);
      EXPECT_EQ(view["seats"][winner]["hole"].size(), 2u);
    } else {
      EXPECT_EQ(frames.back().Label, "Hand complete");
      auto lines = hist[0].TextHistory->Lines;
      EXPECT_NE(std::find_if(lines.begin(), lines.end(),
                             [](const std::string& l) { return l.ends_with("does not show"); }),
                lines.end());
    }
  }
}

TEST(ShowCards, AutoMuckNeedsASeat) {
  Rig r = ViewHeadsUp(BaseConfig());
  // Seat 4 exists at the table but nobody sits there. The setting belongs to a seated player, so
  // the call must fail with this message rather than store something for a later occupant.
  auto e = r.s->SetAutoMuck(4, false);
  ASSERT_FALSE(e.has_value());
  EXPECT_EQ(e.error().message(), "take a seat before changing Auto Muck");
}

}  // namespace
}  // namespace cardora::harness
