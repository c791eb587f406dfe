/*
 * Drives a tournament table the way a manager would and checks what the session deals, records,
 * announces and refuses. Most tests build a Tourney on a settable clock, seat players, install a
 * plan and then repeat one cycle: step until a hand is dealt, play it out, read the snapshot and
 * acknowledge its hand number. Skipping that acknowledgement leaves the table stopped, which
 * several tests use on purpose. Coordinated tables are held from the start and need one
 * acknowledgement before their first hand. The JSON forms are compared as exact text, the view and
 * the hand record against golden files, and the last test runs the session on real threads.
 */
#include "harness/tournament.h"

#include <fstream>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "base/json.h"
#include "harness/session.h"
#include "harness/session_test_util.h"

namespace cardora::harness {
namespace {

using namespace std::chrono_literals;
using harnesstest::Rig;
using harnesstest::SpecOf;

// 2030-01-01 13:00:00 UTC.
const base::Time kStart = base::Time::Date(2030, 1, 1, 13, 0, 0);

// A six-seat tournament table. The roster tests depend on that size: seat 6 is the first one out
// of range, and the stack and bank vectors of a checkpoint need six entries.
Config TourneyConfig() {
  Config c;
  c.Table.ID = "tt1";
  c.Table.Layout = 6;
  c.Table.Tournament = true;
  c.Table.CurrencyID = "TOURNAMENT";
  c.Table.Stakes = hand::Stakes{.SmallBlind = 10, .BigBlind = 20};
  c.Table.Spec = SpecOf("nlhe");
  c.OpenHumanSeat = true;
  c.Seed = 9;
  return c;
}

// Level i has blinds 10i/20i and lasts ten minutes, so a test can read the level off the big
// blind: 60 means level 3. By default the plan has no add-on stop, no synchronized breaks and a
// single table.
TournamentPlan Plan(int64_t levels = 6) {
  TournamentPlan p;
  p.Number = 17;
  p.ID = "T17";
  p.Name = "Sunday Special";
  p.StartsAt = kStart;
  p.LevelTime = 10min;
  for (int64_t i = 1; i <= levels; ++i) p.Levels.push_back(hand::Stakes{.SmallBlind = 10 * i, .BigBlind = 20 * i});
  return p;
}

struct Tourney : Rig {
  // The clock starts exactly at the plan's start time, so with the default plan a hand may be
  // dealt without moving it.
  explicit Tourney(Config c = TourneyConfig()) : Rig(std::move(c)) { clock->Set(kStart); }
  // Seats humans with the stacks (seat by index; 0 leaves the seat empty)
  // and connects them.
  void Seat(std::initializer_list<int64_t> stacks) {
    int64_t i = 0;
    for (int64_t stack : stacks) {
      if (stack > 0) {
        // The name follows the seat index. Roster3 relies on this: its P0 and P1 count as players
        // who stay because these names match.
        auto r = s->SeatTournamentPlayer(i, "P" + std::to_string(i), stack, false);
        EXPECT_TRUE(r.has_value()) << r.error();
        s->SetConnected(i, true);
      }
      ++i;
    }
  }
  void Install(const TournamentPlan& p = Plan(), const TournamentSnapshot& snap = {}) {
    // A fatal assertion in a helper returns from the helper alone, so the calling test carries on
    // after a failed install.
    auto r = s->InstallTournament(p, snap);
    ASSERT_TRUE(r.has_value()) << r.error();
  }
  // Plays the running hand by checking and calling, then holds and settles it.
  void PlayOut(bool allIn = false) {
    // The bound keeps a hand that makes no progress from hanging the test run.
    for (int guard = 0; guard < 400; ++guard) {
      const hand::Hand* h = s->Table().Hand();
      if (!h) return;
      // A complete hand stays on the table until a step settles it, so the loop goes on stepping
      // until Hand() is null. After that the snapshot shows the settled stacks.
      if (h->Complete()) {
        Step();
        continue;
      }
      auto d = h->Next();
      if (!d) {
        Step();
        continue;
      }
      Command c{.Name = d->Bet->CanCheck ? "check" : "call"};
      // Raising to the maximum puts the whole stack in. A player who can no longer raise falls
      // back to check or call, which is how the opponents answer the all-in.
      if (allIn && d->Bet->CanRaise) c = {.Name = "raise", .To = d->Bet->RaiseMax};
      auto r = s->Act(d->Seat, c);
      ASSERT_TRUE(r.has_value()) << r.error();
    }
  }
  // Steps until a hand starts (true) or the table stays idle (false).
  bool Deals(int steps = 10) {
    // Used in both directions: a true result lets the test play on, and a false one after ten idle
    // steps is the evidence that something is holding the table.
    for (int i = 0; i < steps; ++i) {
      Step();
      if (s->Table().Hand()) return true;
    }
    return false;
  }
  int64_t Count(std::string_view prefix) {
    int64_t n = 0;
    for (const auto& l : s->LogLines()) n += l.starts_with(prefix) ? 1 : 0;
    return n;
  }
};

// ---- Places ----

TEST(TournamentPlaces, SingleTableRuns) {
  struct Case {
    const char* name;
    std::vector<std::pair<int64_t, int64_t>> busted;  // seat, start stack
    int64_t survivors;
    std::vector<TournamentFinish> want;
  };
  // The wanted records read seat, place, tie count, start stack. A place is the survivors plus
  // those ranked above plus one. In the last case three survive, so seats 1 and 2 share place 4
  // with a tie count of 2, and seat 5 comes in at 3 + 2 + 1 = 6. The start stack orders the busts
  // but is left at 0 in the result.
  std::vector<Case> cases = {
      {"larger start stack places higher", {{1, 1200}, {3, 3000}}, 3, {{3, 4, 1, 0}, {1, 5, 1, 0}}},
      {"equal start stacks share", {{0, 1000}, {2, 1000}}, 3, {{0, 4, 2, 0}, {2, 4, 2, 0}}},
      {"the next bust counts from the survivors", {{4, 800}}, 2, {{4, 3, 1, 0}}},
      {"a run pushes the next place down", {{5, 500}, {1, 1000}, {2, 1000}}, 3,
       {{1, 4, 2, 0}, {2, 4, 2, 0}, {5, 6, 1, 0}}},
  };
  for (const auto& c : cases) EXPECT_EQ(PlaceSingleTableBusts(c.busted, c.survivors), c.want) << c.name;
}

TEST(TournamentPlaces, LastSurvivorWinsInTheSameStep) {
  Tourney t;
  t.Seat({1000, 1000});
  t.Install();
  // With equal stacks an all-in hand either busts one player or splits the pot and leaves both at
  // 1000. The loop is there for the splits.
  for (int hand = 0; hand < 30; ++hand) {
    ASSERT_TRUE(t.Deals()) << hand;
    t.PlayOut(true);
    auto snap = t.s->TournamentSnapshot();
    ASSERT_TRUE(snap.AwaitingSave);
    if (snap.Finished) {
      // Two seats are in play, so 1 - winner is the loser. The loser's second place and the
      // winner's first must both be in the snapshot of the hand that decided it, and the winner
      // holds all 2000 chips.
      int64_t winner = snap.Stacks[0] > 0 ? 0 : 1;
      EXPECT_EQ(snap.Finishers,
                (std::vector<TournamentFinish>{{1 - winner, 2, 1, 0}, {winner, 1, 1, 0}}));
      EXPECT_EQ(snap.Stacks[static_cast<size_t>(winner)], 2000);
      // The checkpoint is acknowledged first, so that a missing save cannot be the reason why no
      // further hand comes.
      t.s->AcknowledgeTournamentSave(snap.HandNumber);
      EXPECT_FALSE(t.Deals());  // finished: nothing more is dealt
      t.s->CloseTournamentAt(kStart + 3h);
      t.s->CloseTournamentAt(kStart + 4h);  // once only
      EXPECT_EQ(t.Count("Dealer: The tournament has finished. This table will close in 2 minutes."), 1);
      // The second call named a later hour. The view still has the first closing time, and the
      // line was written once.
      EXPECT_EQ(t.s->View(-1).TableCloseAtMs, (kStart + 3h).UnixMilli());
      return;
    }
    EXPECT_TRUE(snap.Finishers.empty());
    t.s->AcknowledgeTournamentSave(snap.HandNumber);
  }
  FAIL() << "nobody busted in 30 all-in hands";
}

TEST(TournamentPlaces, CoordinatedTableListsOnlyTheLastHandsBusts) {
  Tourney t;
  t.Seat({1000, 1000, 1000});
  TournamentPlan p = Plan();
  p.Coordinated = true;
  t.Install(p);
  EXPECT_FALSE(t.Deals());  // held until the manager releases it
  // Nothing has been dealt yet, and the acknowledgement must carry the table's current hand number
  // to release the hold.
  t.s->AcknowledgeTournamentSave(t.s->Table().HandNumber());
  uint64_t lastOrder = 0;
  bool sawBust = false;
  for (int hand = 0; hand < 30 && !sawBust; ++hand) {
    ASSERT_TRUE(t.Deals()) << hand;
    // Read while the hand is running, the snapshot's stacks still serve as the stacks the players
    // began it with, and so as the expected start stacks below.
    auto starts = t.s->TournamentSnapshot().Stacks;
    t.PlayOut(true);
    auto snap = t.s->TournamentSnapshot();
    // The order comes from a counter shared by the tables of the process, so other tests may
    // already have moved it. The check is that it grows, not which value it has.
    EXPECT_GT(snap.CompletedOrder, lastOrder);
    lastOrder = snap.CompletedOrder;
    std::vector<TournamentFinish> want;
    for (size_t i = 0; i < starts.size(); ++i) {
      if (starts[i] > 0 && snap.Stacks[i] == 0) {
        // Place and tie count stay 0 because ranking across tables is the manager's work. A player
        // who busted in an earlier hand has a start stack of 0 here and must not be listed again.
        want.push_back({static_cast<int64_t>(i), 0, 0, starts[i]});
      }
    }
    EXPECT_EQ(snap.Finishers, want);
    // Holds even if two of the three bust in one hand: a coordinated table does not declare a
    // winner by itself.
    EXPECT_FALSE(snap.Finished);
    sawBust = !want.empty();
    t.s->AcknowledgeTournamentSave(snap.HandNumber);
  }
  EXPECT_TRUE(sawBust);
}

// ---- Levels ----

TEST(TournamentLevels, LevelClock) {
  struct Case {
    const char* name;
    int64_t levels;
    base::Duration pause;
    int64_t addonAfter;
    base::Duration at;
    bool deals;
    int64_t level;
  };
  // The level follows from play time divided by ten minutes. With a 3 minute pause, 25 minutes
  // count as 22 and fall in level 3, which runs from 20 to 30. An add-on stop after level 4 takes
  // effect at 4 x 10 = 40 minutes, so a hand is still dealt at 39. With two levels, minute 100
  // remains at level 2. A level of 0 goes with a table that has not dealt.
  std::vector<Case> cases = {
      {"pause taken off the clock", 6, 3min, 0, 25min, true, 3},
      {"the last level lasts for ever", 2, 0min, 0, 100min, true, 2},
      {"before the add-on stop", 6, 0min, 4, 39min, true, 4},
      {"the add-on stop", 6, 0min, 4, 40min, false, 0},
      {"not before the start", 6, 0min, 0, -1s, false, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Tourney t;
    t.Seat({1000, 1000});
    TournamentPlan p = Plan(c.levels);
    p.LevelPause = c.pause;
    p.AddonAfterLevel = c.addonAfter;
    t.Install(p);
    t.clock->Set(kStart + c.at);
    EXPECT_EQ(t.Deals(), c.deals);
    EXPECT_EQ(t.s->TournamentSnapshot().Level, c.level);
    if (c.deals) {
      EXPECT_EQ(t.s->Table().Stakes().BigBlind, 20 * c.level);
      EXPECT_EQ(t.s->LogLines()[1], fmt::format("Dealer: Level {} begins. Blinds {}/{}. Next level in 10 minutes.",
                                                c.level, 10 * c.level, 20 * c.level));
    }
  }
}

TEST(TournamentLevels, RestartAtALevelDoesNotRepeatItsLine) {
  Tourney t;
  t.Seat({1000, 1000});
  TournamentSnapshot snap;
  // The checkpoint was taken in level 3, and 25 minutes after the start the clock also gives level
  // 3. Nothing has changed for the players, so no level line may appear, and the next hand is
  // number 13 after the stored 12.
  snap.Level = 3;
  snap.HandNumber = 12;
  snap.Button = 1;
  snap.Stacks = {1500, 500, 0, 0, 0, 0};
  snap.Banks = {0, 0, 0, 0, 0, 0};
  t.Install(Plan(), snap);
  t.clock->Set(kStart + 25min);
  ASSERT_TRUE(t.Deals());
  EXPECT_EQ(t.Count("Dealer: Level"), 0);
  EXPECT_EQ(t.s->Table().HandNumber(), 13);
  EXPECT_EQ(t.s->TournamentSnapshot().Level, 3);
}

TEST(TournamentLevels, LevelLines) {
  // The two stakes separate the parts of the line. Only the second has a blind ante, which adds
  // the closing sentence; it has no plain ante or bring-in, so the rotation line prints 0 for
  // both.
  hand::Stakes stud{.Ante = 5, .BringIn = 10, .SmallBet = 40, .BigBet = 80};
  hand::Stakes blinds{.BlindAnte = 50, .SmallBlind = 100, .BigBlind = 200, .SmallBet = 200, .BigBet = 400};
  EXPECT_EQ(TournamentLevelLine(2, blinds, 15min, false, false),
            "Level 2 begins. Blinds 100/200. Next level in 15 minutes. Per-player ante in blind games: 50.");
  // 90 seconds are announced as 1 minute: the level time is cut to whole minutes.
  EXPECT_EQ(TournamentLevelLine(3, stud, 90s, false, true),
            "Level 3 begins. Limits 40/80, ante 5, bring-in 10. Next level in 1 minutes.");
  EXPECT_EQ(TournamentLevelLine(4, blinds, 10min, true, true),
            "Level 4 begins. Blinds 100/200; limits 200/400; ante 0, bring-in 0 (stud games). Next level in 10 "
            "minutes. Per-player ante in blind games: 50.");
}

TEST(Tournament, InstallLines) {
  Tourney t;
  // The clock stands 90.4 seconds before the start, and the line says 90: the fraction is dropped.
  t.clock->Set(kStart - 90s - 400ms);
  TournamentPlan p = Plan();
  // A level without length is refused. The valid install that follows shows that the refusal did
  // not use up the table's chance to get a plan.
  p.LevelTime = 0s;
  auto bad = t.s->InstallTournament(p, {});
  ASSERT_FALSE(bad.has_value());
  EXPECT_TRUE(base::Is(bad.error(), ErrInvalidTournamentPlan));
  t.Install();
  EXPECT_EQ(t.s->LogLines().back(),
            "Dealer: Sunday Special will begin shortly. First hand at 13:00:00 UTC (in 90 seconds).");
  // At a cash table there is no plan to install.
  Rig cash(harnesstest::BaseConfig());
  auto r = cash.s->InstallTournament(Plan(), {});
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(base::Is(r.error(), ErrInvalidTournamentPlan));
  // A table without a plan answers with a default snapshot instead of an error.
  EXPECT_EQ(cash.s->TournamentSnapshot(), TournamentSnapshot{});
}

// ---- Breaks ----

TEST(TournamentBreaks, OneLineEachWay) {
  // Both runs make the same calls; the plan's flag alone decides whether they have an effect.
  for (bool synchronized : {true, false}) {
    SCOPED_TRACE(synchronized);
    Tourney t;
    TournamentPlan p = Plan();
    p.SynchronizedBreaks = synchronized;
    t.Install(p);
    // All three times lie in the last five minutes of the hour. The first opens the break and the
    // other two must neither repeat the line nor move its end from 14:00.
    for (auto at : {base::Time::Date(2030, 1, 1, 13, 55, 0), base::Time::Date(2030, 1, 1, 13, 56, 0),
                    base::Time::Date(2030, 1, 1, 13, 59, 0)}) {
      t.s->SynchronizeTournamentBreak(at);
      t.clock->Set(at);
      EXPECT_EQ(t.s->View(-1).TournamentBreakUntilMs,
                synchronized ? base::Time::Date(2030, 1, 1, 14, 0, 0).UnixMilli() : 0);
    }
    // On the hour the break is over: the view's end time goes back to 0 and the closing line is
    // written once.
    t.s->SynchronizeTournamentBreak(base::Time::Date(2030, 1, 1, 14, 0, 0));
    EXPECT_EQ(t.s->View(-1).TournamentBreakUntilMs, 0);
    EXPECT_EQ(t.Count("Dealer: Synchronized tournament break until the hour."), synchronized ? 1 : 0);
    EXPECT_EQ(t.Count("Dealer: The synchronized tournament break has ended."), synchronized ? 1 : 0);
  }
}

TEST(TournamentBreaks, NoDealInABreakAndTheLevelClockSkipsIt) {
  Tourney t;
  t.Seat({1000, 1000});
  // Ten levels are needed for the check at the end. With the default six, a clock that wrongly
  // counted the break would be capped at level 6 and look right.
  TournamentPlan p = Plan(10);
  p.SynchronizedBreaks = true;
  t.Install(p);
  // No call announces the break here, yet the table must not deal at 13:57, so stepping alone has
  // to respect it.
  t.clock->Set(base::Time::Date(2030, 1, 1, 13, 57, 0));
  EXPECT_FALSE(t.Deals());
  // 14:04 is 64 minutes after the start but 59 minutes of play: level 6, not 7.
  t.clock->Set(base::Time::Date(2030, 1, 1, 14, 4, 0));
  EXPECT_TRUE(t.Deals());
  EXPECT_EQ(t.s->TournamentSnapshot().Level, 6);
}

// ---- Checkpoint ----

TEST(TournamentCheckpoint, JSONAndRoundTrip) {
  TournamentSnapshot s;
  s.NextGame = "nlhe";
  s.AtBoundary = true;
  s.CompletedOrder = 41;
  s.HandNumber = 9;
  s.Button = 2;
  s.Stacks = {0, 3000, 1200, 0};
  s.Banks = {30000, 25000, 0, 30000};
  // The first record has a place and no start stack, the second the reverse, so one text shows
  // that startStack is omitted at 0 while place and tieCount are written even then.
  s.Finishers = {{0, 4, 1, 0}, {3, 0, 0, 800}};
  s.Level = 3;
  s.AwaitingSave = true;
  s.StartStacks = {500, 3000, 1200, 300};
  const std::string text = EncodeTournamentSnapshot(s);
  EXPECT_EQ(text,
            R"({"nextGame":"nlhe","completedOrder":41,"handNumber":9,"button":2,"stacks":[0,3000,1200,0],)"
            R"("banks":[30000,25000,0,30000],"finishers":[{"seat":0,"place":4,"tieCount":1},)"
            R"({"seat":3,"place":0,"tieCount":0,"startStack":800}],"level":3,"finished":false,)"
            R"("startStacks":[500,3000,1200,300]})");
  auto back = DecodeTournamentSnapshot(text);
  ASSERT_TRUE(back.has_value()) << back.error();
  TournamentSnapshot want = s;
  want.AtBoundary = want.AwaitingSave = false;  // never written
  EXPECT_EQ(*back, want);

  TournamentSnapshot empty;
  // The empty containers differ: stacks and banks become empty arrays, finishers becomes null, and
  // nextGame, completedOrder and startStacks disappear.
  EXPECT_EQ(EncodeTournamentSnapshot(empty),
            R"({"handNumber":0,"button":0,"stacks":[],"banks":[],"finishers":null,"level":0,"finished":false})");
  // Each text has one thing of the wrong kind: an array at the top, a fraction, a string among
  // numbers, a negative order, a boolean for a seat, a number for a boolean and a number for a
  // name. None may be converted silently.
  for (std::string_view bad : {R"([])", R"({"handNumber":1.5})", R"({"stacks":[1,"2"]})",
                               R"({"completedOrder":-1})", R"({"finishers":[{"seat":true}]})",
                               R"({"finished":1})", R"({"nextGame":3})"}) {
    auto r = DecodeTournamentSnapshot(bad);
    ASSERT_FALSE(r.has_value()) << bad;
    EXPECT_TRUE(base::Is(r.error(), ErrBadTournamentSnapshot)) << bad;
  }
}

TEST(TournamentMoveJSON, KeysAndOmissions) {
  // Empty strings are dropped from the object. Numbers are not, as the second case shows with seat
  // 0, which is a real seat. That case also fixes the escaping of angle brackets in the written
  // text.
  EXPECT_EQ(base::DumpJSON(ToJSON(TournamentMove{.TableID = "t9", .Seat = 3, .Assignment = 12})),
            R"({"tableId":"t9","seat":3,"assignment":12})");
  EXPECT_EQ(base::DumpJSON(ToJSON(TournamentMove{.TableID = "t9", .TableName = "Table 9", .Message = "Moved <now>",
                                                 .Seat = 0, .Assignment = 1})),
            R"({"tableId":"t9","tableName":"Table 9","message":"Moved \u003cnow\u003e","seat":0,"assignment":1})");
}

TEST(TournamentCheckpoint, StaleAcknowledgementKeepsTheTableStopped) {
  Tourney t;
  t.Seat({1000, 1000, 1000});
  t.Install();
  ASSERT_TRUE(t.Deals());
  // Checking and calling at blinds 10/20 cannot bust a stack of 1000 here, so all three players
  // are there for the next hand.
  t.PlayOut();
  auto snap = t.s->TournamentSnapshot();
  ASSERT_TRUE(snap.AwaitingSave);
  ASSERT_TRUE(snap.AtBoundary);
  EXPECT_EQ(snap.StartStacks, (std::vector<int64_t>{1000, 1000, 1000, 0, 0, 0}));
  // This is the first hand, so the stale number is 0. An acknowledgement for an older hand must
  // not release the table, or a hand could be dealt before its predecessor was stored.
  t.s->AcknowledgeTournamentSave(snap.HandNumber - 1);
  EXPECT_FALSE(t.Deals());
  EXPECT_TRUE(t.s->TournamentSnapshot().AwaitingSave);
  t.s->AcknowledgeTournamentSave(snap.HandNumber);
  EXPECT_TRUE(t.Deals());
}

// ---- Seating ----

std::vector<TournamentSeat> Roster3() {
  // Measured against CoordinatedTable, P0 and P1 stay with new stacks, P2 in seat 2 has no entry
  // and leaves, and seat 4 gets a newcomer who is marked away.
  return {{.Seat = 0, .Name = "P0", .Stack = 900, .Bank = 1000},
          {.Seat = 1, .Name = "P1", .Stack = 1100, .Bank = 2000},
          {.Seat = 4, .Name = "Newcomer", .Stack = 700, .Bank = 0, .Away = true}};
}

// Stacks and banks match Roster3 seat by seat. They add up to 2700 while the table held 2500: the
// roster is compared with the checkpoint, not with the chips held before. The one finisher is
// there so that a test can see it being cleared.
TournamentSnapshot RosterCheckpoint(int64_t handNumber) {
  TournamentSnapshot c;
  c.HandNumber = handNumber;
  c.Button = 1;
  c.Stacks = {900, 1100, 0, 0, 700, 0};
  c.Banks = {1000, 2000, 0, 0, 0, 0};
  c.Level = 2;
  c.Finishers = {{2, 0, 0, 500}};
  return c;
}

// The table comes back still held at hand number 0. Tests that want a hand dealt acknowledge 0
// first.
Tourney CoordinatedTable() {
  Tourney t;
  t.Seat({1000, 1000, 500});
  TournamentPlan p = Plan();
  p.Coordinated = true;
  t.Install(p);
  return t;
}

TEST(TournamentRoster, RefusalsChangeNothing) {
  using Edit = std::function<void(std::vector<TournamentSeat>&, TournamentSnapshot&)>;
  struct Case {
    const char* name;
    Edit edit;
    base::Error want;
  };
  // Roster3 and its checkpoint are accepted unedited, as the next test shows, so the single edit
  // is what gets refused. Two entries for seat 1 carry different names and so pass the name check
  // before meeting the taken slot. An empty roster passes the entry checks and fails later,
  // because the checkpoint still gives seat 0 its 900 chips.
  std::vector<Case> cases = {
      {"stack 0", [](auto& r, auto&) { r[0].Stack = 0; }, ErrInvalidRoster},
      {"negative bank", [](auto& r, auto&) { r[1].Bank = -1; }, ErrInvalidRoster},
      {"empty name", [](auto& r, auto&) { r[2].Name = ""; }, ErrInvalidRoster},
      {"repeated name", [](auto& r, auto&) { r[2].Name = "P0"; }, ErrInvalidRoster},
      {"seat outside the table", [](auto& r, auto&) { r[2].Seat = 6; }, ErrInvalidRoster},
      {"two entries for one seat", [](auto& r, auto&) { r[2].Seat = 1; }, ErrDuplicateTournamentSeat},
      {"short stacks", [](auto&, auto& c) { c.Stacks.pop_back(); }, ErrInvalidRosterCheckpoint},
      {"short banks", [](auto&, auto& c) { c.Banks.pop_back(); }, ErrInvalidRosterCheckpoint},
      {"button outside", [](auto&, auto& c) { c.Button = 6; }, ErrInvalidRosterCheckpoint},
      {"chips nobody holds", [](auto&, auto& c) { c.Stacks[5] = 10; }, ErrRosterHoldings},
      {"stack differs", [](auto&, auto& c) { c.Stacks[0] = 901; }, ErrRosterHoldings},
      {"bank differs", [](auto&, auto& c) { c.Banks[1] = 1999; }, ErrRosterHoldings},
      {"nobody seated", [](auto& r, auto&) { r.clear(); }, ErrRosterHoldings},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Tourney t = CoordinatedTable();
    auto seatsBefore = t.s->Table().Seats();
    auto snapBefore = t.s->TournamentSnapshot();
    // An unchanged sequence number shows that the refused call published nothing to viewers
    // either.
    uint64_t seq = t.s->Seq();
    auto roster = Roster3();
    auto checkpoint = RosterCheckpoint(t.s->Table().HandNumber());
    c.edit(roster, checkpoint);
    auto r = t.s->SetTournamentRoster(roster, checkpoint);
    ASSERT_FALSE(r.has_value());
    EXPECT_TRUE(base::Is(r.error(), c.want)) << r.error();
    EXPECT_EQ(t.s->Table().Seats(), seatsBefore);
    EXPECT_EQ(t.s->TournamentSnapshot(), snapBefore);
    EXPECT_EQ(t.s->Seq(), seq);
  }
}

TEST(TournamentRoster, StayersKeepTheirSeatingArrivalsGetANewOne) {
  Tourney t = CoordinatedTable();
  // Entropy identifies one seating. It has to survive for a player who stays, since the close
  // functions of open connections compare it before they count.
  std::string p0 = t.s->Table().SeatRef(0)->Entropy;
  std::string p2 = t.s->Table().SeatRef(2)->Entropy;
  auto r = t.s->SetTournamentRoster(Roster3(), RosterCheckpoint(t.s->Table().HandNumber()));
  ASSERT_TRUE(r.has_value()) << r.error();
  const table::Table& tbl = t.s->Table();
  EXPECT_EQ(tbl.SeatRef(0)->Entropy, p0);
  EXPECT_EQ(tbl.SeatRef(0)->Stack, 900);
  EXPECT_EQ(tbl.SeatRef(1)->Stack, 1100);
  EXPECT_FALSE(tbl.SeatRef(2)->Occupied());
  EXPECT_EQ(tbl.SeatRef(4)->AccountID, "Newcomer");
  EXPECT_NE(tbl.SeatRef(4)->Entropy, p2);
  EXPECT_TRUE(t.s->TournamentAway(4));
  EXPECT_FALSE(t.s->TournamentAway(0));
  auto snap = t.s->TournamentSnapshot();
  EXPECT_TRUE(snap.AwaitingSave);
  EXPECT_TRUE(snap.Finishers.empty());
  // The level, like the button, was taken over from the checkpoint, whereas its finisher was
  // dropped.
  EXPECT_EQ(snap.Level, 2);
  EXPECT_EQ(snap.Button, 1);
  // Held until the checkpoint is stored.
  EXPECT_FALSE(t.Deals());
  t.s->AcknowledgeTournamentSave(snap.HandNumber);
  EXPECT_TRUE(t.Deals());
  // Roster changes only at a hand boundary.
  auto during = t.s->SetTournamentRoster(Roster3(), RosterCheckpoint(snap.HandNumber));
  ASSERT_FALSE(during.has_value());
  EXPECT_TRUE(base::Is(during.error(), ErrRosterBoundary));
}

TEST(TournamentRoster, PurchasesAndEliminations) {
  Tourney t = CoordinatedTable();
  TournamentSnapshot c = RosterCheckpoint(t.s->Table().HandNumber());
  // Seat 2 goes from 500 chips to 0. A purchase round rewrites stacks without unseating anybody,
  // so the player stays in the seat with nothing.
  c.Stacks = {1500, 1000, 0, 0, 0, 0};
  c.Banks = {0, 0, 0, 0, 0, 0};
  auto stale = c;
  stale.HandNumber += 1;
  auto refused = t.s->ApplyTournamentPurchases(stale, 0s, true);
  ASSERT_FALSE(refused.has_value());
  EXPECT_TRUE(base::Is(refused.error(), ErrPurchaseBoundary));
  ASSERT_TRUE(t.s->ApplyTournamentPurchases(c, 5min, true).has_value());
  EXPECT_EQ(t.s->Table().SeatRef(0)->Stack, 1500);
  EXPECT_EQ(t.s->Table().SeatRef(2)->Stack, 0);
  EXPECT_TRUE(t.s->TournamentSnapshot().AwaitingSave);
  auto failure = [&](int64_t seat) {
    auto r = t.s->UnseatTournamentEliminated(seat);
    return r ? std::string("ok") : r.error().message();
  };
  // The checkpoint passed in does list seat 2 as a finisher, but ApplyTournamentPurchases takes
  // only stacks, banks, hand number and button from it. The session's own finishers are still
  // empty, hence the refusal.
  EXPECT_EQ(failure(2), ErrPlaceNotRecorded.message());  // no chips, no place yet
  EXPECT_EQ(failure(0), ErrStillHasChips.message());
  EXPECT_EQ(failure(5), "ok");  // already empty
  EXPECT_TRUE(t.s->Table().SeatRef(2)->Occupied());
}

TEST(TournamentRoster, AddOnDoneDealsPastTheAddOnLevel) {
  Tourney t;
  t.Seat({1000, 1000});
  TournamentPlan p = Plan();
  p.Coordinated = true;
  p.AddonAfterLevel = 1;
  t.Install(p);
  t.s->AcknowledgeTournamentSave(0);
  // Level 1 ends at 10 minutes, so at 15 the add-on stop is in force even though the hold has been
  // released.
  t.clock->Set(kStart + 15min);
  EXPECT_FALSE(t.Deals());  // the add-on break
  auto snap = t.s->TournamentSnapshot();
  // Passing true clears the add-on stop. It also holds the table again, so two things must happen
  // before a deal: the purchase and its acknowledgement. The hand then comes in level 2, which
  // runs from 10 to 20 minutes.
  ASSERT_TRUE(t.s->ApplyTournamentPurchases(snap, 0s, true).has_value());
  EXPECT_FALSE(t.Deals());  // the purchase's checkpoint is not stored yet
  t.s->AcknowledgeTournamentSave(snap.HandNumber);
  EXPECT_TRUE(t.Deals());
  EXPECT_EQ(t.s->TournamentSnapshot().Level, 2);
}

TEST(TournamentRoster, SingleTableSeatingNeedsATournament) {
  Rig cash(harnesstest::BaseConfig());
  auto r = cash.s->SeatTournamentPlayer(0, "A", 1000, false);
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(base::Is(r.error(), ErrNotTournament));
}

// ---- Connections ----

TEST(TournamentConnections, CountsPerSeating) {
  Tourney t;
  ASSERT_TRUE(t.s->SeatTournamentPlayer(0, "Ann", 1000, false).has_value());
  ASSERT_TRUE(t.s->SeatTournamentPlayer(1, "Ben", 1000, true).has_value());
  t.Install();
  // Fetched anew at each use, because the window counts and closed times change with the calls and
  // the clock between them.
  auto windows = [&] { return t.s->SeatWindows()[0]; };
  EXPECT_EQ(windows().Windows, 0);
  t.clock->Advance(2s);
  EXPECT_EQ(windows().ClosedForSeconds, 2.0);  // disconnected since seating
  // Ben sits in seat 1, so the name does not match seat 0 and no window is counted. The returned
  // function can still be called.
  auto stranger = t.s->ConnectTournamentSeat(0, "Ben");
  EXPECT_EQ(windows().Windows, 0);
  stranger();
  auto first = t.s->ConnectTournamentSeat(0, "Ann");
  auto second = t.s->ConnectTournamentSeat(0, "Ann");
  EXPECT_EQ(windows().Windows, 2);
  // Closing one of two windows leaves the seat connected, so no closed time builds up during the
  // second that follows. It starts when the other window closes, which gives 3 seconds and not 4.
  first();
  EXPECT_EQ(windows().Windows, 1);
  EXPECT_EQ(windows().ClosedForSeconds, 0);
  t.clock->Advance(1s);
  second();
  t.clock->Advance(3s);
  EXPECT_EQ(windows().Windows, 0);
  EXPECT_EQ(windows().ClosedForSeconds, 3.0);
  // A function of an earlier seating does nothing once the seat is taken again.
  auto old = t.s->ConnectTournamentSeat(0, "Ann");
  // Leaving through the table skips the session's bookkeeping, so the old window stays in the
  // count. The new connection raises it to 2, and the old function, which carries the earlier
  // Entropy, must leave it there.
  ASSERT_TRUE(t.s->Table().Leave(0).has_value());
  ASSERT_TRUE(t.s->SeatTournamentPlayer(0, "Ann", 1000, false).has_value());
  auto fresh = t.s->ConnectTournamentSeat(0, "Ann");
  old();
  EXPECT_EQ(windows().Windows, 2);  // the old count is not lowered by the old seating
  fresh();
}

// ---- Administrator controls ----

TEST(TournamentAdmin, EndUnseatsOnlyEmptyStacksAndWaitsForTheHand) {
  Tourney t = CoordinatedTable();
  t.s->AcknowledgeTournamentSave(0);
  ASSERT_TRUE(t.Deals());
  // A hand is running, so the tournament must not be marked finished by this call.
  t.s->EndTournamentByAdmin(kStart + 2min, std::vector<std::string>{"Deal agreed."});
  EXPECT_FALSE(t.s->TournamentSnapshot().Finished);
  t.PlayOut();
  auto snap = t.s->TournamentSnapshot();
  t.s->AcknowledgeTournamentSave(snap.HandNumber);
  // A purchase round's checkpoint leaves seat 2 without chips.
  snap.Stacks[0] += snap.Stacks[2];
  snap.Stacks[2] = 0;
  // The chips moved from seat 2 to seat 0, so the total is unchanged and one player sits with an
  // empty stack. That is the seat the ending below must clear while the other two stay.
  ASSERT_TRUE(t.s->ApplyTournamentPurchases(snap, 0s, false).has_value());
  t.s->EndTournamentByAdmin(kStart + 2min, std::vector<std::string>{"Deal agreed.", "Thanks for playing."});
  snap = t.s->TournamentSnapshot();
  EXPECT_TRUE(snap.Finished);
  // The purchase had left a checkpoint waiting to be stored; ending the tournament clears that
  // wait.
  EXPECT_FALSE(snap.AwaitingSave);
  auto lines = t.s->LogLines();
  EXPECT_EQ(lines[lines.size() - 2], "Dealer: Deal agreed.");
  EXPECT_EQ(lines.back(), "Dealer: Thanks for playing.");
  EXPECT_TRUE(t.s->Table().SeatRef(0)->Occupied());
  EXPECT_TRUE(t.s->Table().SeatRef(1)->Occupied());
  EXPECT_FALSE(t.s->Table().SeatRef(2)->Occupied());
  EXPECT_EQ(t.s->View(-1).TableCloseAtMs, (kStart + 2min).UnixMilli());
  t.s->AcknowledgeTournamentSave(snap.HandNumber);
  EXPECT_FALSE(t.Deals());
  // Ended and closing: a second end changes nothing.
  t.s->EndTournamentByAdmin(kStart + 9min, std::vector<std::string>{"again"});
  EXPECT_EQ(t.s->LogLines().back(), "Dealer: Thanks for playing.");
}

TEST(TournamentAdmin, PauseLetsTheHandFinish) {
  Tourney t;
  t.Seat({1000, 1000});
  t.Install();
  ASSERT_TRUE(t.Deals());
  // The pause comes in the middle of a hand, which must still be played to its end.
  t.s->SetTournamentAdminPause(true, 0s);
  t.PlayOut();
  EXPECT_EQ(t.s->Table().HandNumber(), 1);
  // With the checkpoint acknowledged, the pause is the one remaining reason for the table to stay
  // idle.
  t.s->AcknowledgeTournamentSave(1);
  EXPECT_TRUE(t.s->View(-1).TournamentPaused);
  EXPECT_FALSE(t.Deals());
  t.s->SetTournamentAdminPause(false, 2min);
  EXPECT_TRUE(t.Deals());
}

TEST(TournamentAdmin, DealRequestAndCloseAt) {
  Tourney t;
  t.Seat({1000, 1000});
  t.Install();
  t.s->SetTournamentDealRequested(true);
  EXPECT_FALSE(t.Deals());
  // The tournament is still going on, so the closing time is ignored and the view keeps 0.
  t.s->CloseTournamentAt(kStart + 5min);  // not finished: nothing
  EXPECT_EQ(t.s->View(-1).TableCloseAtMs, 0);
  t.s->SetTournamentDealRequested(false);
  EXPECT_TRUE(t.Deals());
}

// ---- Away seats and the view ----

TEST(TournamentAway, SittingOutWithChipsIsDealtInAndTimedOut) {
  Tourney t;
  t.Seat({1000, 1000, 1000});
  t.Install();
  ASSERT_TRUE(t.s->SitOut(1).has_value());
  EXPECT_TRUE(t.s->TournamentAway(1));
  ASSERT_TRUE(t.Deals());
  EXPECT_TRUE(t.s->Table().SeatInCurrentHand(1));
  View own = t.s->View(1);
  EXPECT_TRUE(own.Seats[1].SittingOut);
  ASSERT_TRUE(own.Return.has_value());
  // Coming back costs nothing in a tournament: the seat was dealt in all along, so there are no
  // missed blinds to post.
  EXPECT_EQ(own.Return->Post + own.Return->Small + own.Return->Big, 0);
  // Seat 1's turns are timed out at once: steps alone get past it.
  for (int i = 0; i < 20; ++i) {
    const hand::Hand* h = t.s->Table().Hand();
    if (!h || h->Complete()) break;
    // The other seats act through the test. When seat 1 is asked, or when nobody is, a step has to
    // move the hand along.
    auto d = h->Next();
    if (d && d->Seat != 1) {
      ASSERT_TRUE(t.s->Act(d->Seat, {.Name = d->Bet->CanCheck ? "check" : "call"}).has_value());
    } else {
      t.Step();
    }
  }
  EXPECT_TRUE(t.s->Table().Hand()->Complete());
  ASSERT_TRUE(t.s->Return(1, "post").has_value());
  EXPECT_FALSE(t.s->TournamentAway(1));
}

// A tournament table with a 15-second decision clock, three connected players.
struct ClockedTourney : Tourney {
  // Static because its result is passed to the base constructor, before there is an object to call
  // it on.
  static Config Clocked() {
    Config c = TourneyConfig();
    c.Table.Clock.ActionSeconds = 15;
    return c;
  }
  ClockedTourney() : Tourney(Clocked()) {
    Seat({1000, 1000, 1000});
    Install();
  }
  // Plays check/call for every other seat until `seat` is asked (true) or the
  // hand is over (false). Steps only while nobody is asked, so the step that
  // would time `seat` out never runs here.
  bool UntilAsked(int64_t seat) {
    for (int guard = 0; guard < 400; ++guard) {
      const hand::Hand* h = s->Table().Hand();
      if (!h || h->Complete()) return false;
      auto d = h->Next();
      if (!d) {
        Step();
        continue;
      }
      // Returns with the decision still open and the clock not yet stepped, so the caller's next
      // step shows how the session treats this seat.
      if (d->Seat == seat) return true;
      auto r = s->Act(d->Seat, {.Name = d->Bet->CanCheck ? "check" : "call"});
      EXPECT_TRUE(r.has_value()) << r.error();
      if (!r) return false;
    }
    return false;
  }
  // Finishes the running hand, stores its checkpoint and deals the next one.
  void NextHand() {
    PlayOut();
    ASSERT_EQ(s->Table().Hand(), nullptr);
    // Without this acknowledgement the next hand would not be dealt. The null check before it
    // makes sure that the hand has settled and the number is final.
    s->AcknowledgeTournamentSave(s->Table().HandNumber());
    ASSERT_TRUE(Deals());
  }
  bool ShownSittingOut(int64_t seat) { return s->View(seat).Seats[static_cast<size_t>(seat)].SittingOut; }
};

TEST(TournamentAway, OneReturnBringsATimedOutSeatBack) {
  enum class When { kBetweenHands, kSameHand, kNextHandBeforeItsTurn, kNever };
  struct Case {
    const char* name;
    When when;
  };
  const Case cases[] = {
      {"return after the hand it timed out in", When::kBetweenHands},
      {"return during the hand it timed out in", When::kSameHand},
      {"return in the next hand, dealt in away", When::kNextHandBeforeItsTurn},
      {"no return", When::kNever},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ClockedTourney t;
    ASSERT_TRUE(t.Deals());
    // Preflop three-handed the first seat asked faces the big blind.
    auto first = t.s->Table().Hand()->Next();
    // Facing a bet matters: a seat that could check would not have to be folded when its time runs
    // out.
    ASSERT_TRUE(first && first->Bet && !first->Bet->CanCheck);
    const int64_t x = first->Seat;
    // Ten seconds are within the limit of 15 and change nothing. Six more make 16, so the second
    // step forces the fold.
    EXPECT_FALSE(t.Step(10s));  // the clock runs, nothing happens yet
    ASSERT_EQ(t.s->Table().Hand()->Next()->Seat, x);
    ASSERT_TRUE(t.Step(6s));  // 16 s: the fold is forced and sits the seat out
    EXPECT_TRUE(t.s->Table().Hand()->Seats()[static_cast<size_t>(x)].Folded);
    EXPECT_EQ(t.s->Table().SeatRef(x)->State, table::SeatState::kSittingOut);
    EXPECT_TRUE(t.ShownSittingOut(x));

    auto giveReturn = [&] {
      ASSERT_TRUE(t.s->Return(x, "post").has_value());
      // Shown as back at once: neither sitting out nor offered a return.
      EXPECT_FALSE(t.s->TournamentAway(x));
      EXPECT_FALSE(t.ShownSittingOut(x));
      EXPECT_FALSE(t.s->View(x).Return.has_value());
    };
    if (c.when == When::kSameHand) giveReturn();
    t.PlayOut();
    if (c.when == When::kBetweenHands) giveReturn();
    // The wrapper ends the case when NextHand fails inside; a fatal assertion there would
    // otherwise stop just the helper.
    ASSERT_NO_FATAL_FAILURE(t.NextHand());
    ASSERT_TRUE(t.s->Table().SeatInCurrentHand(x));
    if (c.when == When::kNextHandBeforeItsTurn) {
      // Being away carries over into the next hand: the seat is dealt in but still shown as
      // sitting out until the return is given.
      EXPECT_TRUE(t.s->TournamentAway(x));
      EXPECT_TRUE(t.ShownSittingOut(x));
      giveReturn();
    }
    const bool present = c.when != When::kNever;
    EXPECT_EQ(t.s->TournamentAway(x), !present);
    ASSERT_TRUE(t.UntilAsked(x));
    // The event count tells the two outcomes apart. If the step leaves it alone, the decision is
    // waiting for the player; if it grows, the session has played for the seat.
    const size_t events = t.s->Table().Hand()->Events().size();
    t.Step();
    if (present) {
      // The decision waits on the normal clock.
      EXPECT_EQ(t.s->Table().Hand()->Events().size(), events);
      EXPECT_EQ(t.s->Table().Hand()->Next()->Seat, x);
      // The player gets the full 15 seconds, counted from the step that found the decision open.
      EXPECT_EQ(t.s->View(x).DeadlineMs, (t.clock->Now() + 15s).UnixMilli());
      auto d = t.s->Table().Hand()->Next();
      EXPECT_TRUE(t.s->Act(x, {.Name = d->Bet->CanCheck ? "check" : "call"}).has_value());
    } else {
      // Still away: the decision is played at once.
      EXPECT_GT(t.s->Table().Hand()->Events().size(), events);
      EXPECT_TRUE(t.ShownSittingOut(x));
    }
  }
}

std::string Golden(const std::string& name, const std::string& got) {
  std::string path = std::string(CARDORA_TESTDATA_DIR) + "/tournament/" + name;
  // Setting the variable, whatever its value, rewrites the file before it is read back, so the
  // comparison then passes by construction. Without it a missing file yields an empty text and the
  // test fails.
  if (std::getenv("CARDORA_UPDATE_GOLDEN")) std::ofstream(path) << got;
  std::ifstream in(path);
  std::stringstream want;
  want << in.rdbuf();
  return want.str();
}

TEST(TournamentGolden, ViewKeysAndRecordFields) {
  Tourney t;
  t.Seat({1000, 1000, 1000});
  TournamentPlan p = Plan();
  p.SynchronizedBreaks = true;
  t.Install(p);
  ASSERT_TRUE(t.s->SitOut(2).has_value());
  t.s->SetTournamentWaiting(true);
  t.s->SynchronizeTournamentBreak(base::Time::Date(2030, 1, 1, 13, 56, 0));
  nlohmann::ordered_json v = ToJSON(t.s->View(2));
  // Replaced by a fixed word so that the golden text does not depend on the session's own epoch
  // value.
  v["logEpoch"] = "EPOCH";
  std::string got = base::DumpJSONIndented(v) + "\n";
  EXPECT_EQ(got, Golden("view_waiting_away.json", got));

  // The hand's record carries the plan's number, id and name.
  t.clock->Set(kStart + 1min);
  // The break opened at 13:56 is still set. Passing 13:01 ends it, and the table can deal the hand
  // whose record is checked.
  t.s->SynchronizeTournamentBreak(t.clock->Now());
  ASSERT_TRUE(t.Deals());
  t.PlayOut();
  auto hist = t.s->TakeHistory();
  ASSERT_EQ(hist.size(), 1u);
  nlohmann::ordered_json record = history::ToJson(*hist[0].TextHistory);
  nlohmann::ordered_json head = nlohmann::ordered_json::object();
  // Copies four keys in a fixed order, so that changes elsewhere in the hand record leave this
  // golden file alone.
  for (const char* key : {"tournamentId", "tournamentNumber", "tournamentName", "currency"}) head[key] = record[key];
  std::string fields = base::DumpJSONIndented(head) + "\n";
  EXPECT_EQ(fields, Golden("record_fields.json", fields));
}

}  // namespace
}  // namespace cardora::harness

namespace cardora::harness {
namespace {

// The worker steps a tournament table while the manager saves checkpoints and
// the players' connections open and close (ThreadSanitizer: make tsan).
TEST(TournamentConcurrency, ManagerAndConnectionsBesideRun) {
  Config cfg = TourneyConfig();
  // A one millisecond tick makes the worker step often while the other two threads are busy, which
  // gives their calls many chances to overlap.
  cfg.Tick = std::chrono::milliseconds(1);
  auto made = New(std::move(cfg));
  ASSERT_TRUE(made.has_value());
  Session& s = **made;
  for (int64_t seat = 0; seat < 3; ++seat) {
    ASSERT_TRUE(s.SeatTournamentPlayer(seat, "P" + std::to_string(seat), 1000, false).has_value());
  }
  TournamentPlan plan = Plan();
  // The start lies far in the past, so play is open at once on the real clock, in the last level.
  plan.StartsAt = base::Time::Unix(1'000'000'000);
  ASSERT_TRUE(s.InstallTournament(plan, {}).has_value());
  std::jthread worker([&](std::stop_token stop) { s.Run(stop); });
  std::jthread manager([&s] {
    for (int i = 0; i < 200; ++i) {
      auto snap = s.TournamentSnapshot();
      if (snap.AwaitingSave) s.AcknowledgeTournamentSave(snap.HandNumber);
      s.SynchronizeTournamentBreak(base::SystemClock::Get().Now());
      (void)EncodeView(s.View(-1));
    }
  });
  std::jthread connections([&s] {
    for (int i = 0; i < 200; ++i) {
      auto close = s.ConnectTournamentSeat(i % 3, "P" + std::to_string(i % 3));
      (void)s.TournamentExitReady(i % 3);
      close();  // outside the mutex, as the connection's worker does
    }
  });
  // The worker is stopped last, so that it runs beside the other two for as long as they live. Its
  // error is read after all threads have ended.
  manager.join();
  connections.join();
  worker.request_stop();
  worker.join();
  EXPECT_FALSE(s.Err().has_value()) << s.Err()->message();
}

}  // namespace
}  // namespace cardora::harness
