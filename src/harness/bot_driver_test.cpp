/*
 * Tests how a session seats, paces and plays its bots, and how the driver's helpers read a hand's
 * public record. The record tests call those helpers on hand-built events, snapshots and
 * opponents, and on real hands played to the end. The seating and play tests put a Config into a
 * Rig and then call the session directly or drive it with Step, whose argument moves the clock, so
 * waits can be measured to the step. The loops that play hands carry a fixed bound, so a stalled
 * table ends in a failed expectation rather than a hang. Budget counts seat permits, and the plan
 * test reaches the stored plan through SessionProbe.
 */
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <thread>

#include "bot/bot.h"
#include "hand/hand_test_util.h"
#include "hand/snapshot.h"
#include "harness/bot_records.h"
#include "harness/session.h"
#include "harness/session_probe_test_util.h"
#include "harness/session_test_util.h"

namespace cardora::harness {
namespace {

using namespace std::chrono_literals;
using harnesstest::BaseConfig;
using harnesstest::Rig;

// To is the seat's total bet on the street, while Amount is only what this action adds. A small
// blind of 5 that calls a raise to 30 is therefore written as To 30, Amount 25, and pot sums must
// use Amount.
hand::ActionTaken taken(int64_t seat, const char* kind, int64_t to, int64_t amount, bool allIn = false) {
  hand::ActionTaken a;
  a.Seat = seat;
  a.Kind = kind;
  a.To = to;
  a.Amount = amount;
  a.AllIn = allIn;
  return a;
}

hand::Event street(const char* name) {
  hand::StreetAdvanced s;
  s.Name = name;
  return s;
}

hand::Event forced(int64_t seat, const char* kind, int64_t amount) {
  hand::ForcedBetPosted f;
  f.Seat = seat;
  f.Kind = kind;
  f.Amount = amount;
  return f;
}

// ---- Records ----

TEST(BotRecords, WalkCountsForcedBetsAndEarlierStreetsBeforeEachAction) {
  // The pot adds up as 3 in antes, 15 in blinds, then 30, 25 and 20 from the first round, which
  // makes 93 on the flop. The forced bets come before the street event and still have to count.
  std::vector<hand::Event> events = {
      forced(0, "ante", 1),         forced(1, "ante", 1),         forced(2, "ante", 1),
      forced(1, "small_blind", 5),  forced(2, "big_blind", 10),   street("preflop"),
      taken(0, "raise", 30, 30),    taken(1, "call", 30, 25),     taken(2, "call", 30, 20),
      street("flop"),               taken(1, "check", 0, 0),      taken(2, "bet", 40, 40),
      taken(0, "call", 40, 40),     taken(1, "fold", 0, 0),       street("turn"),
      taken(2, "bet", 100, 100),    street("showdown"),           taken(0, "call", 100, 100),
  };
  HandWalk w = WalkHand(events);
  // Three actions, not eight events: the antes and blinds go into the pot but are not recorded as
  // first-round actions.
  ASSERT_EQ(w.FirstRound.size(), 3u);
  EXPECT_EQ(w.FirstRound[0].Kind, "raise");
  struct Want {
    int64_t seat, board, potBefore;
  };
  // Each potBefore leaves out the action's own chips. The flop bet of 40 sees 93, the call after
  // it sees 133, and the fold sees 173. The fold adds nothing, so the turn bet sees 173 as well
  // and the last call sees 273.
  const Want want[] = {{1, 3, 93}, {2, 3, 93}, {0, 3, 133}, {1, 3, 173}, {2, 4, 173}, {0, 4, 273}};
  ASSERT_EQ(w.Streets.size(), std::size(want));
  for (size_t i = 0; i < std::size(want); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(w.Streets[i].Seat, want[i].seat);
    EXPECT_EQ(w.Streets[i].BoardCount, want[i].board);  // an unknown street name keeps the board count
    EXPECT_EQ(w.Streets[i].PotBefore, want[i].potBefore);
    EXPECT_FALSE(w.Streets[i].Continuation);
  }
}

TEST(BotRecords, StreetNumbers) {
  // Only trailing letters are stripped, so "river" becomes "rive" and "x4th" becomes "x4", and
  // neither reads as a number. "12th" gives 12, which shows that the result is not limited to the
  // streets 3 to 7.
  const std::pair<const char*, int64_t> cases[] = {
      {"3rd", 3}, {"4th", 4}, {"5th", 5}, {"6th", 6}, {"7th", 7}, {"river", 0}, {"", 0}, {"x4th", 0}, {"12th", 12},
  };
  for (const auto& [name, want] : cases) EXPECT_EQ(StreetNumber(name), want) << name;
}

// The call from seat 1 comes before any street event and still gets street 3. The bring-in is a
// forced bet, so four bets and actions before and on the streets give only three records.
TEST(BotRecords, RazzActionsCountEarlyActionsAsThirdStreet) {
  std::vector<hand::Event> events = {
      forced(0, "bring_in", 5), taken(1, "call", 5, 5), street("3rd"), taken(2, "raise", 10, 10),
      street("4th"),            taken(1, "check", 0, 0),
  };
  auto acts = RazzActions(events);
  ASSERT_EQ(acts.size(), 3u);
  EXPECT_EQ(acts[0].Street, 3);
  EXPECT_EQ(acts[1].Street, 3);
  EXPECT_EQ(acts[2].Street, 4);
}

TEST(BotRecords, PositionIgnoresOpponentsWithoutChips) {
  // Only the seat and the stack vary here; the two remaining fields of the opponent stay 0 in
  // these cases.
  auto opp = [](int64_t seat, int64_t stack) { return bot::Opponent{seat, stack, 0, 0}; };
  struct Case {
    const char* name;
    int64_t actor, button;
    std::vector<bot::Opponent> opponents;
    bool want;
  };
  // With six seats and the button on 3, seat 1 is at distance 4 and seat 2 at distance 5, so seat
  // 2 acts later and denies position unless it has no chips. Seat 5 is at distance 2 and seat 0 at
  // 3, which needs the count to wrap. The button itself is at distance 6, not 0, and so comes
  // last.
  const Case cases[] = {
      {"button acts last", 3, 3, {opp(1, 100), opp(5, 100)}, true},
      {"a later seat with chips", 1, 3, {opp(2, 100)}, false},
      {"a later seat all in", 1, 3, {opp(2, 0)}, true},
      {"wrap past the last seat", 5, 3, {opp(0, 100)}, false},
      {"the button heads-up", 0, 0, {opp(1, 50)}, true},
      {"the big blind heads-up", 1, 0, {opp(0, 50)}, false},
  };
  for (const auto& c : cases) EXPECT_EQ(InPosition(c.actor, c.button, 6, c.opponents), c.want) << c.name;
}

// Each refusal changes one input of the accepted call, so a failure points at the condition that
// broke.
TEST(BotRecords, PushFoldRule) {
  hand::Snapshot snap;
  snap.Seats.resize(3);
  for (int i = 0; i < 3; ++i) {
    snap.Seats[i].Seat = i;
    snap.Seats[i].In = i < 2;
    snap.Seats[i].Stack = 500;
  }
  snap.Seats[2].Stack = 0;  // busted, not dealt in
  EXPECT_TRUE(PushFoldApplies(true, "nlhe", "preflop", snap));
  EXPECT_FALSE(PushFoldApplies(false, "nlhe", "preflop", snap));
  EXPECT_FALSE(PushFoldApplies(true, "plo", "preflop", snap));
  EXPECT_FALSE(PushFoldApplies(true, "nlhe", "flop", snap));
  // One chip is enough: a seat outside the hand that still has chips rules the table out, while
  // the same seat with 0 does not.
  snap.Seats[2].Stack = 1;  // sitting out with chips
  EXPECT_FALSE(PushFoldApplies(true, "nlhe", "preflop", snap));
}

// Start stacks are the stacks before the hand took any chip, at every
// decision of the hand, for the seats dealt in only; an all-in blind starts
// with its blind.
TEST(BotRecords, StartStacksThroughAHand) {
  struct Case {
    const char* name;
    // Indexed by seat; a value of 5 or 3 is small enough that posting the blind takes the whole
    // stack.
    std::vector<int64_t> stacks;
    int64_t out;  // a seat not dealt in
    // The seat left out must be missing from the result, not present with its stack, because the
    // whole maps are compared.
    std::map<int64_t, int64_t> want;
  };
  const Case cases[] = {
      {"the big blind all in", {1000, 1000, 5, 700}, 3, {{0, 1000}, {1, 1000}, {2, 5}}},
      {"the small blind all in", {1000, 3, 1000, 700}, 3, {{0, 1000}, {1, 3}, {2, 1000}}},
      {"a short stack raising all in", {1000, 1000, 1000, 35}, 0, {{1, 1000}, {2, 1000}, {3, 35}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    hand::Context ctx = hand::handtest::MakeContext("nlhe", c.stacks, 0);
    // Without antes, the blinds are the only chips taken before the first decision.
    ctx.Stakes.Ante = 0;
    ctx.Seats[static_cast<size_t>(c.out)].In = false;
    auto made = hand::New(ctx);
    ASSERT_TRUE(made.has_value()) << made.error();
    hand::Hand& h = *made;
    int decisions = 0;
    for (int guard = 0; guard < 100 && !h.Complete(); ++guard) {
      // No seat has a decision while cards are being dealt, so the deal is moved on before Next is
      // asked for a bet.
      if (h.Phase() == hand::kPhaseDealing) {
        ASSERT_TRUE(h.AdvanceDeal().has_value());
        continue;
      }
      // The expected map stays the same through the hand although the chips move: what leaves a
      // stack must come back through the chips counted as put in.
      EXPECT_EQ(StartStacks(h, hand::TakeSnapshot(h, hand::Viewer::Public())), c.want) << "decision " << decisions;
      ++decisions;
      // The first seat asked raises as far as it may; everyone else calls or checks.
      auto d = h.Next();
      hand::Action a;
      // The counter has already gone up for this decision, so 1 means the first one.
      if (decisions == 1 && d->Bet->CanRaise) {
        a = {.Kind = hand::kActionRaise, .To = d->Bet->RaiseMax};
      } else {
        a.Kind = d->Bet->CanCheck ? hand::kActionCheck : hand::kActionCall;
      }
      ASSERT_TRUE(h.Act(a).has_value());
    }
    // With a single decision the sums would be checked on the blinds alone, never after a
    // voluntary bet had moved chips.
    EXPECT_GE(decisions, 2);
  }
}

// ---- Seating ----

struct Budget {
  std::map<int64_t, int> taken;  // seat -> permits minus releases
  // A refused seat returns before its counter is touched, so a refusal never shows up in Held.
  std::set<int64_t> refuse;
  int releases = 0;
  void Attach(Config& c) {
    c.BotSeatPermit = [this](int64_t seat) {
      if (refuse.contains(seat)) return false;
      ++taken[seat];
      return true;
    };
    c.BotSeatRelease = [this](int64_t seat) {
      --taken[seat];
      ++releases;
    };
  }
  // Sums the net count of all seats. A double release would pull the sum below the number of
  // seated bots, which is why tests compare it with an exact value.
  int Held() const {
    int n = 0;
    for (const auto& [seat, k] : taken) n += k;
    return n;
  }
};

// Two bots at a table of six get seats 4 and 5, which leaves the low seats to players.
TEST(BotSeating, FirstBotsTakeTheTopSeats) {
  Config cfg = BaseConfig();
  cfg.Bots = 0;
  cfg.BotMax = 1;  // the target is raised to 2
  Rig r(std::move(cfg));
  EXPECT_EQ(r.s->BotSeats(), 2);
  for (int64_t seat = 0; seat < 6; ++seat) EXPECT_EQ(r.s->IsBot(seat), seat >= 4) << seat;
  EXPECT_EQ(r.Seat(4).AccountID, "Rafael");
  EXPECT_EQ(r.Seat(5).AccountID, "Noor");
  EXPECT_EQ(r.Seat(5).Stack, 1000);
  EXPECT_TRUE(r.Seat(5).RunItTwice);
  EXPECT_EQ(r.Seat(5).State, table::SeatState::kPlaying);
}

// Three bots ask for seats 3, 4 and 5. The refusal of seat 5 must neither fail the construction
// nor stop the other two, and it must not move a bot to seat 2 instead, or Held would be 3.
TEST(BotSeating, BudgetRefusalLeavesNoTrace) {
  Budget budget;
  budget.refuse = {5};
  Config cfg = BaseConfig();
  cfg.Bots = 3;
  budget.Attach(cfg);
  Rig r(std::move(cfg));
  ASSERT_NE(r.s, nullptr);
  // Seat 3 and 4 went in; 5 was refused and stays empty.
  EXPECT_TRUE(r.s->IsBot(3));
  EXPECT_TRUE(r.s->IsBot(4));
  EXPECT_FALSE(r.s->IsBot(5));
  EXPECT_EQ(r.Seat(5).State, table::SeatState::kEmpty);
  EXPECT_EQ(budget.Held(), 2);
  // A human may take the refused seat.
  ASSERT_TRUE(r.s->SeatHuman("Alice", 500).has_value());
}

TEST(BotSeating, NamesAndArchetypes) {
  Config cfg = BaseConfig();
  cfg.Bots = 3;
  // Names and archetypes are indexed by seat. This list ends at seat 4, so seat 5 has no entry at
  // all, while the archetype list covers all six seats.
  cfg.BotNames = {"", "", "", "Zoe", ""};
  cfg.BotArchetypes = {0, 0, 0, 2, 2, 1};
  // Profiles are matched by name: Zoe sits on seat 3, whose own archetype entry is 2, and the
  // profile turns it into 1.
  cfg.BotProfiles = {{"Zoe", 1}};
  Rig r(std::move(cfg));
  ASSERT_TRUE(r.s->SeatHuman("Alice", 500).has_value());
  EXPECT_EQ(r.Seat(3).AccountID, "Zoe");
  EXPECT_EQ(r.Seat(4).AccountID, "Rafael");  // empty entry: the default name
  EXPECT_EQ(r.s->BotArchetype(3).Code, 1);  // the profile wins over the seat's entry
  EXPECT_EQ(r.s->BotArchetype(4).Code, 2);
  EXPECT_EQ(r.s->BotArchetype(5).Code, 1);
  EXPECT_EQ(r.s->BotArchetype(0).Code, 0);  // a human
}

TEST(BotSeating, ReleasedOnceWhenTheWorkerStopsAndNeverSeatedAgain) {
  Budget budget;
  Config cfg = BaseConfig();
  cfg.Bots = 2;
  cfg.Tick = 1ms;
  budget.Attach(cfg);
  Rig r(std::move(cfg));
  ASSERT_EQ(budget.Held(), 2);
  ASSERT_TRUE(r.s->SeatHuman("Alice", 500).has_value());
  {
    // Leaving the block destroys the jthread, which requests the stop and then joins. Run has
    // therefore returned before the permits are counted, and no lock is needed to read the budget.
    std::jthread worker([&](std::stop_token stop) { r.s->Run(stop); });
  }
  EXPECT_EQ(budget.Held(), 0);
  EXPECT_EQ(budget.releases, 2);
  // The bot seats stay bot seats; a request for more bots seats none.
  EXPECT_EQ(r.s->BotSeats(), 2);
  const int64_t before = r.s->BotSeats();
  // During a hand the request would only be marked for later and seat nobody, so the check means
  // something only between hands.
  if (r.s->Table().Hand() == nullptr) {
    ASSERT_TRUE(r.s->FillPlayMoneyBots("Alice").has_value());
    EXPECT_EQ(r.s->BotSeats(), before);
  }
  // The refused fill must not release anything again, so the count stays at one release per bot.
  EXPECT_EQ(budget.releases, 2);
}

TEST(BotSeating, LeavingBotGivesItsSeatBack) {
  Budget budget;
  Config cfg = BaseConfig();
  cfg.Bots = 2;
  budget.Attach(cfg);
  Rig r(std::move(cfg));
  ASSERT_TRUE(r.s->Leave(5).has_value());
  EXPECT_FALSE(r.s->IsBot(5));
  EXPECT_EQ(budget.Held(), 1);
  // Restoring a player onto a bot's seat has to return the permit just as Leave does, which takes
  // Held from 1 to 0.
  ASSERT_TRUE(r.s->RestoreSeat(4, "Carol", 700).has_value());
  EXPECT_FALSE(r.s->IsBot(4));
  EXPECT_EQ(budget.Held(), 0);
}

// The show-cards choice goes to players only: a bot that could still show
// its cards (an uncontested winner, a loser that mucked) is never asked, even
// with Auto Muck off and a window counted on its seat; the player is.
TEST(BotSeating, NoShowCardsPromptForABot) {
  // The two runs reach the bot's choice in different ways: after a fold it wins uncontested, and
  // after a call down it can lose and muck.
  for (bool folds : {true, false}) {
    SCOPED_TRACE(folds ? "the player folds" : "the player calls down");
    Config cfg = BaseConfig();
    cfg.Table.Layout = 2;
    cfg.Bots = 1;
    cfg.BotMax = 1;
    cfg.Seed = 31;
    Rig r(std::move(cfg));
    ASSERT_TRUE(r.s->IsBot(1));
    ASSERT_EQ(*r.s->SeatHuman("Alice", 1000), 0);
    for (int64_t seat : {0, 1}) {
      ASSERT_TRUE(r.s->SetAutoMuck(seat, false).has_value());
      r.s->SetConnected(seat, true);
    }
    std::map<int64_t, int> eligible;  // seat -> hands it could have shown
    std::string checked;
    // The loop ends once the bot could have shown twice. When the player calls down, the player
    // must also have had the choice once, otherwise the positive half of the expectation would
    // never be tested.
    for (int i = 0; i < 20000 && (eligible[1] < 2 || (!folds && eligible[0] < 1)); ++i) {
      const hand::Hand* h = r.s->Table().Hand();
      // A finished hand can stay on the table for several steps, so its id is remembered and it is
      // counted once. After the continue, the next pass finds the same id and moves on to Step.
      if (h && h->Complete() && h->HandID() != checked) {
        checked = h->HandID();
        for (int64_t seat : {0, 1}) {
          if (!h->CanShowCards(seat)) continue;
          ++eligible[seat];
          const View v = r.s->View(seat);
          EXPECT_EQ(v.ShowChoice.has_value(), seat == 0) << "seat " << seat;
          if (v.ShowChoice) {
            ASSERT_TRUE(r.s->ChooseShow(seat, v.ShowChoice->HandID, false).has_value());
          }
        }
        continue;
      }
      if (h && !h->Complete() && h->Next() && h->Next()->Seat == 0) {
        const hand::Legal bet = *h->Next()->Bet;
        // A fold is used only where the table allows it; otherwise the player checks when that is
        // free and calls when it is not.
        const char* move = folds && bet.CanFold ? "fold" : bet.CanCheck ? "check" : "call";
        ASSERT_TRUE(r.s->Act(0, {.Name = move}).has_value());
        continue;
      }
      // A player without chips would end the heads-up game before the counts are reached, so the
      // stack is refilled between hands.
      if (!h && r.Seat(0).Stack == 0) {
        ASSERT_TRUE(r.s->Rebuy(0, 1000).has_value());
      }
      r.Step(1s);
      ASSERT_FALSE(r.s->Err().has_value()) << *r.s->Err();
    }
    EXPECT_GE(eligible[1], 2);
    if (!folds) {
      EXPECT_GE(eligible[0], 1);
    }
  }
}

// ---- Play ----

// Tables of bots only, in every engine's game and in the style-only games:
// every decision is accepted by the table and no chip appears or vanishes.
TEST(BotPlay, BotsPlayWholeHandsInEveryGame) {
  const char* games[] = {"nlhe", "lhe", "plo", "razz", "stud", "lowball_triple"};
  for (const char* game : games) {
    SCOPED_TRACE(game);
    Config cfg = BaseConfig(game);
    // Games with a bring-in need an ante, a bring-in and two fixed bet sizes, so the stakes of the
    // base config are replaced for them.
    if (cfg.Table.Spec.Forced.BringIn) {
      cfg.Table.Stakes = hand::Stakes{.Ante = 2, .BringIn = 5, .SmallBet = 10, .BigBet = 20};
    }
    cfg.Bots = 5;
    cfg.BotMax = 5;
    cfg.BotAutoTopUp = true;
    cfg.Seed = 7;
    Rig r(std::move(cfg));
    ASSERT_NE(r.s, nullptr);
    int64_t hands = 0;
    for (int step = 0; step < 20000 && hands < 12; ++step) {
      r.Step(10ms);
      ASSERT_FALSE(r.s->Err().has_value()) << r.s->Err()->message();
      // Progress is measured by the table's hand number, so a game in which bots stop acting runs
      // out of steps and fails the check for 12 hands.
      hands = r.s->Table().HandNumber();
    }
    EXPECT_GE(hands, 12);
    // During a hand some chips are in the pot and not in the stacks, so the sums are compared only
    // when no hand is on the table. The stacks together may not exceed what the seats have bought
    // in for, top-ups included.
    if (r.s->Table().Hand() == nullptr) {
      int64_t chips = 0;
      for (const auto& seat : r.s->Table().Seats()) chips += seat.Stack;
      int64_t bought = 0;
      for (const auto& seat : r.s->Table().Seats()) bought += seat.BoughtIn;
      EXPECT_LE(chips, bought);
    }
  }
}

// With a delay, a bot that will fold acts at a random moment of the delay;
// every other action waits for the whole delay.
TEST(BotPacing, PreflopFoldsComeInsideTheDelay) {
  Config cfg = BaseConfig();
  cfg.Bots = 5;
  cfg.BotMax = 5;
  cfg.BotDelay = 2s;
  cfg.BotAutoTopUp = true;
  cfg.Seed = 11;
  Rig r(std::move(cfg));
  ASSERT_NE(r.s, nullptr);
  std::vector<int64_t> foldWaits, otherWaits;
  base::Time last = r.clock->Now();
  size_t seen = 0;
  for (int step = 0; step < 40000 && foldWaits.size() < 60; ++step) {
    const hand::Hand* before = r.s->Table().Hand();
    // Street and decision are read before the step, because the action taken in it may close the
    // street or end the hand.
    const bool preflop = before && !before->Complete() && before->StreetName() == "preflop" && before->Next() &&
                         before->Next()->Bet;
    const size_t events = before ? before->Events().size() : 0;
    const bool acted = r.Step(50ms);
    ASSERT_FALSE(r.s->Err().has_value());
    const hand::Hand* h = r.s->Table().Hand();
    // Another hand object, or none, makes the earlier event count meaningless, so the measurement
    // starts again from the present time.
    if (h != before || !h) {
      last = r.clock->Now();
      seen = 0;
      continue;
    }
    // Nothing happened in this step, so the start time is kept and the wait goes on growing.
    if (!acted) continue;
    if (preflop && h->Events().size() > events) {
      // Starts at the first event added by this step and stops at the first action found, so each
      // step gives at most one sample.
      for (size_t i = std::max(seen, events); i < h->Events().size(); ++i) {
        if (const auto* a = std::get_if<hand::ActionTaken>(&h->Events()[i])) {
          // Nanoseconds to milliseconds. Time moves in steps of 50 ms, so a fold is measured at
          // the first step at or after its chosen moment, and the full delay of 2 s falls exactly
          // on the 40th step.
          const int64_t waited = (r.clock->Now() - last).count() / 1'000'000;
          (a->Kind == hand::kActionFold ? foldWaits : otherWaits).push_back(waited);
          break;
        }
      }
    }
    seen = h->Events().size();
    last = r.clock->Now();
  }
  ASSERT_GE(foldWaits.size(), 30u);
  ASSERT_GE(otherWaits.size(), 5u);
  for (int64_t w : otherWaits) EXPECT_EQ(w, 2000);
  // With 60 folds the accepted range is 15 to 45 in the first second, wide enough for random
  // scatter yet failing if all folds came early or all came late.
  int early = 0;
  for (int64_t w : foldWaits) {
    EXPECT_LE(w, 2000);
    if (w <= 1000) ++early;
  }
  // Uniform over the delay: about half in its first second.
  EXPECT_GE(early, static_cast<int>(foldWaits.size()) / 4);
  EXPECT_LE(early, static_cast<int>(foldWaits.size()) * 3 / 4);
}

// A kept preflop plan is played only for the hand object, the hand number,
// the event count and the seat it was made for; otherwise the bot decides
// afresh. The probe marks the plan with a raise to one chip short of all in,
// which the engines never choose.
TEST(BotPacing, PlanPlayedOnlyWhereItWasMade) {
  enum class Change { kNone, kEarlierEvent, kOtherSeat, kEarlierHand, kOtherHandObject };
  struct Case {
    const char* name;
    Change change;
    bool played;
  };
  const Case cases[] = {
      {"as made", Change::kNone, true},
      {"made one event earlier", Change::kEarlierEvent, false},
      {"made for another seat", Change::kOtherSeat, false},
      {"made in the previous hand", Change::kEarlierHand, false},
      {"made for another hand object", Change::kOtherHandObject, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Config cfg = BaseConfig();
    cfg.Bots = 3;
    cfg.BotMax = 3;
    cfg.BotDelay = 2s;
    Rig r(std::move(cfg));
    // Step without moving time until the first bot asked has its plan.
    const hand::Hand* h = nullptr;
    // The first steps deal the hand, so the loop runs until a betting decision is open. The
    // pointer is kept because the plan is tied to this very object.
    for (int i = 0; i < 20 && !h; ++i) {
      r.Step();
      const hand::Hand* now = r.s->Table().Hand();
      if (now && !now->Complete() && now->Next() && now->Next()->Bet) h = now;
    }
    ASSERT_NE(h, nullptr);
    ASSERT_FALSE(r.Step());  // the delay runs
    const hand::Decision d = *h->Next();
    ASSERT_EQ(h->StreetName(), "preflop");
    ASSERT_TRUE(d.Bet->CanRaise);
    const int64_t marker = d.Bet->RaiseMax - 1;
    // The marker must be a legal raise, or the table would reject the plan and the case would test
    // something else.
    ASSERT_GE(marker, d.Bet->RaiseMin);
    // Equal in content but at another address, which is what the last case needs.
    const hand::Hand copy = *h;
    SessionProbe::WithPlan(*r.s, [&](auto& plan) {
      ASSERT_TRUE(plan.has_value());
      ASSERT_EQ(plan->seat, d.Seat);
      // The plan is checked before it is altered, so each case starts from one that matches in
      // seat and event count, and a single changed field decides the outcome.
      ASSERT_EQ(plan->events, h->Events().size());
      plan->action = hand::Action{.Kind = hand::kActionRaise, .To = marker};
      switch (c.change) {
        case Change::kNone:
          break;
        case Change::kEarlierEvent:
          plan->events -= 1;
          break;
        case Change::kOtherSeat:
          // Chooses 3 or 4, whichever is not asked, so the value is always a different seat.
          plan->seat = d.Seat == 3 ? 4 : 3;
          break;
        case Change::kEarlierHand:
          plan->handNumber -= 1;
          break;
        case Change::kOtherHandObject:
          // Hand number, event count and seat still match; only the address differs, so this fails
          // if the driver compares just the numbers.
          plan->hand = &copy;
          break;
      }
    });
    const size_t before = h->Events().size();
    // One step over the whole delay makes the bot act whether it folds early or waits to the end.
    ASSERT_TRUE(r.Step(2s));
    ASSERT_FALSE(r.s->Err().has_value()) << *r.s->Err();
    ASSERT_GT(h->Events().size(), before);
    // The old event count is the index of the first new event, which must be the bot's own action
    // and not a deal.
    const auto* acted = std::get_if<hand::ActionTaken>(&h->Events()[before]);
    ASSERT_NE(acted, nullptr);
    EXPECT_EQ(acted->Seat, d.Seat);
    // Compares two truth values: the marked raise must appear when the plan is valid and must not
    // appear in the other cases.
    EXPECT_EQ(acted->Kind == hand::kActionRaise && acted->To == marker, c.played)
        << acted->Kind << " to " << acted->To;
  }
}

}  // namespace
}  // namespace cardora::harness
