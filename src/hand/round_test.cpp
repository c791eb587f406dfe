/*
 * Tests the betting round as a state machine driven only through its public calls. A Params value
 * describes the table, Make and SeatsOf turn it into NewRound's arguments, and Play feeds it a
 * list of actions, so a case is a starting table plus the actions that lead to the state under
 * test. The table tests then compare the next Legal answer, Applied result or refusal with an
 * expected value. The last test replaces the fixed cases with seeded random rounds and checks
 * rules that must hold whatever is played, among them that chips neither appear nor vanish. It
 * also plays a second copy that is not asked for its options, to show that asking has no influence
 * on the outcome.
 */
#include "hand/round.h"

#include <gtest/gtest.h>

#include <numeric>
#include <optional>
#include <random>

#include "hand/pots.h"

namespace cardora::hand {
namespace {

// A round's parameters in NewRound order, with every seat eligible unless
// listed in folded.
struct Params {
  std::string structure = "no_limit";
  // The default minBet of 2 lets a no-limit case set nothing but its stacks. A "fixed" case must
  // also set unit, because NewRound refuses fixed limit with a unit of 0.
  int64_t unit = 0, minBet = 2, cap = 0, carried = 0;
  int64_t currentBet = 0, lastRaise = 0, bets = 0, completion = 0;
  std::vector<int64_t> stacks;   // chips behind
  std::vector<int64_t> commits;  // street commitments (forced bets); zeros when empty
  // A case that lists folded seats has to give its order too, since the default names every seat
  // and NewRound refuses an order containing a seat that is not eligible.
  std::vector<int64_t> order;    // acting order; every seat in index order when empty
  std::vector<int64_t> folded;   // seats not eligible
};

// Turns the parallel lists into seats. A stack is what remains after the commitment, so a blind
// must already be taken out of it. AllIn stays false even for an empty stack, which leaves it to
// NewRound to work that out; StartState relies on this. A commits list shorter than stacks counts
// as 0 for the remaining seats.
std::vector<RoundSeat> SeatsOf(const Params& s) {
  std::vector<RoundSeat> seats;
  for (size_t i = 0; i < s.stacks.size(); ++i) {
    RoundSeat r;
    r.Seat = static_cast<int64_t>(i);
    r.Stack = s.stacks[i];
    r.Commit = i < s.commits.size() ? s.commits[i] : 0;
    r.Eligible = std::find(s.folded.begin(), s.folded.end(), static_cast<int64_t>(i)) == s.folded.end();
    seats.push_back(r);
  }
  return seats;
}

// Returns the result unopened so that ChecksInOrder can look at the error; Play is the variant for
// parameters that must be accepted.
base::Result<Round> Make(const Params& s) {
  std::vector<int64_t> order = s.order;
  if (order.empty()) {
    for (size_t i = 0; i < s.stacks.size(); ++i) order.push_back(static_cast<int64_t>(i));
  }
  return NewRound(s.structure, s.unit, s.minBet, s.cap, s.carried, s.currentBet, s.lastRaise, s.bets,
                  s.completion, order, SeatsOf(s));
}

Action Fold() { return {kActionFold, 0, false}; }
Action Check() { return {kActionCheck, 0, false}; }
Action Call() { return {kActionCall, 0, false}; }
// The amount is the street total, not the chips added: a small blind with 1 already in that plays
// Raise(10) moves 9 chips.
Action Bet(int64_t to) { return {kActionBet, to, false}; }
Action Raise(int64_t to) { return {kActionRaise, to, false}; }

// Builds the round and plays the actions, each of which must be accepted.
Round Play(const Params& s, const std::vector<Action>& actions) {
  auto r = Make(s);
  // EXPECT is used because gtest's ASSERT macros return without a value, which a function
  // returning a Round does not permit. The streamed error is evaluated only when the check fails,
  // so error() is not called on a success.
  EXPECT_TRUE(r.has_value()) << r.error();
  for (const Action& a : actions) {
    auto got = r->Act(a);
    EXPECT_TRUE(got.has_value()) << a.Kind << " " << a.To << ": " << got.error();
  }
  return *r;
}

// No-limit 1/2 blinds at three seats: seat 0 the button (acts first), seat 1
// the small blind, seat 2 the big blind.
Params NoLimitBlinds(int64_t stack = 100) {
  Params s;
  s.structure = "no_limit";
  s.minBet = 2;
  s.currentBet = 2;
  s.lastRaise = 2;
  s.bets = 1;
  // The posted blinds are subtracted, so stack plus commitment is the same for the three seats.
  // With the default of 100, each can reach a street total of exactly 100, which is why the cases
  // expect a RaiseMax of 100 whoever acts.
  s.stacks = {stack, stack - 1, stack - 2};
  s.commits = {0, 1, 2};
  return s;
}

// Limit hold'em 5/10 at four seats: 0 button, 1 small blind, 2 big blind, 3
// first to act preflop.
Params FixedBlinds(int64_t cap = 0) {
  Params s;
  s.structure = "fixed";
  s.unit = 10;
  s.minBet = 10;
  s.cap = cap;
  s.currentBet = 10;
  s.lastRaise = 10;
  // The big blind counts as the first bet toward the cap. With the default cap of 4 that leaves
  // three raises, to 20, 30 and 40.
  s.bets = 1;
  s.stacks = {1000, 995, 990, 1000};
  s.commits = {0, 5, 10, 0};
  s.order = {3, 0, 1, 2};
  return s;
}

// Seven-card stud third street: bring-in of 3 by seat 0, small bet 10.
Params StudBringIn() {
  Params s;
  s.structure = "fixed";
  s.unit = 10;
  s.minBet = 10;
  s.currentBet = 3;
  // The step from the bring-in to the completion, 10 - 3 = 7. It has to be positive because
  // NewRound refuses a standing bet without a raise size. The bring-in itself is not a bet, so
  // bets stays 0.
  s.lastRaise = 7;
  s.bets = 0;
  s.completion = 10;
  s.stacks = {97, 100, 100};
  s.commits = {3, 0, 0};
  // The bring-in seat comes last, so when both others just call it still gets its turn and may
  // complete.
  s.order = {1, 2, 0};
  return s;
}

// No-limit, nothing standing: the four-seat table of the reopen cases.
Params FourSeats(int64_t b, int64_t c) {
  Params s;
  s.structure = "no_limit";
  s.minBet = 10;
  // Seats 1 and 2 take the short stacks, between the bettor in seat 0 and the deep seat 3, so two
  // all-ins in a row can follow a bet of 100 before seat 0 acts again.
  s.stacks = {1000, b, c, 1000};
  return s;
}

// Fixed limit 5/10 after the blinds: nothing standing, seat 3 first.
Params FixedOpen() {
  Params s = FixedBlinds();
  // With bets back at 0, the opening bet is the first one counted. Only the standing bet and the
  // commitments are cleared: the stacks stay reduced by the blinds, and the order still starts at
  // seat 3.
  s.currentBet = s.lastRaise = s.bets = 0;
  s.commits = {};
  return s;
}

// Fixed limit, unit 10, seat 1 short with shortStack chips.
Params FixedShort(int64_t shortStack) {
  Params s;
  s.structure = "fixed";
  s.unit = 10;
  s.minBet = 10;
  // Half a bet is 5 here, so the stack picks the side of the half-bet rule after a bet of 10: 14
  // is only 4 more and falls short, while 16 is 6 more and counts as a raise.
  s.stacks = {100, shortStack, 100};
  return s;
}

// Pot-limit with 30 carried from earlier streets, nobody has bet.
Params PotLimit30() {
  Params s;
  s.structure = "pot_limit";
  s.minBet = 10;
  // The carried chips alone set the largest opening bet, 30. After that bet the pot is 60; calling
  // 30 makes it 90, so the largest raise is to 30 + 90 = 120.
  s.carried = 30;
  s.stacks = {1000, 1000};
  return s;
}

// No-limit: seat 1 holds less than a 100 bet.
Params ShortStack() {
  Params s;
  s.minBet = 10;
  s.stacks = {1000, 50, 1000};
  return s;
}

// No-limit heads-up: seat 0 can only bet all-in 100 against 500.
Params AllInHeadsUp() {
  Params s;
  s.minBet = 10;
  s.stacks = {100, 500};
  return s;
}

TEST(NewRound, ChecksInOrder) {
  struct Case {
    const char* name;
    Params params;
    const char* want;
  };
  auto with = [](auto f) {
    Params s;
    s.stacks = {100, 100, 100};
    f(s);
    return s;
  };
  // Several cases break two rules at once, and the expected message shows which check comes first:
  // a MinBet of 0 together with a negative carried pot must report MinBet. Reordering the checks
  // in NewRound therefore fails here. A negative stack gives two messages: seat 1 with -5 behind
  // and 3 committed has committed more than it had, while seat 2 with -1 and no commitment simply
  // has a negative stack.
  const std::vector<Case> cases = {
      {"unknown structure before everything",
       with([](Params& s) { s.structure = "limit"; s.minBet = 0; }),
       "hand: unknown betting structure \"limit\""},
      {"min bet", with([](Params& s) { s.minBet = 0; s.carried = -1; }), "hand: MinBet must be positive"},
      {"fixed without unit", with([](Params& s) { s.structure = "fixed"; s.unit = 0; s.carried = -1; }),
       "hand: fixed limit needs a positive Unit"},
      {"negative carried", with([](Params& s) { s.carried = -1; s.bets = -1; }), "hand: negative carried pot"},
      {"negative current bet", with([](Params& s) { s.currentBet = -1; }), "hand: negative forced bet"},
      {"negative last raise", with([](Params& s) { s.lastRaise = -1; }), "hand: negative forced bet"},
      {"negative bets", with([](Params& s) { s.bets = -1; }), "hand: negative forced bet"},
      {"forced bet without raise size", with([](Params& s) { s.currentBet = 2; s.order = {0, 9}; }),
       "hand: a forced bet needs an initial raise size"},
      {"order outside the table", with([](Params& s) { s.order = {0, 3}; s.stacks[0] = -1; }),
       "hand: order references seat 3 outside a 3-seat table"},
      {"negative order entry", with([](Params& s) { s.order = {-1}; }),
       "hand: order references seat -1 outside a 3-seat table"},
      {"order names a folded seat", with([](Params& s) { s.order = {0, 1, 2}; s.folded = {1}; }),
       "hand: order includes seat 1, which is not eligible"},
      {"committed more than it had", with([](Params& s) { s.stacks = {100, -5, -1}; s.commits = {0, 3, 0}; }),
       "hand: seat 1 committed more than it had"},
      {"negative stack", with([](Params& s) { s.stacks = {100, 100, -1}; }), "hand: seat 2 has a negative stack"},
  };
  for (const Case& c : cases) {
    auto r = Make(c.params);
    ASSERT_FALSE(r.has_value()) << c.name;
    EXPECT_EQ(r.error().message(), c.want) << c.name;
    // Bad parameters are the caller's mistake, not a player's, so the error must not be mistaken
    // for a refused action.
    EXPECT_FALSE(base::Is(r.error(), ErrIllegalAction)) << c.name;
  }
}

TEST(NewRound, StartState) {
  // Blinds: seat 0 acts first; nothing has been bet by the round's players.
  Round r = Play(NoLimitBlinds(), {});
  EXPECT_EQ(r.Next(), 0);
  EXPECT_FALSE(r.Complete());
  // Nothing is carried, so the pot is the two blinds, 1 + 2. They are forced bets, which is why
  // LastAggressor is still -1 although a bet of 2 stands.
  EXPECT_EQ(r.Pot(), 3);
  EXPECT_EQ(r.CurrentBet(), 2);
  EXPECT_EQ(r.LastAggressor(), -1);
  EXPECT_EQ(r.LiveCount(), 3);
  EXPECT_EQ(r.Seat(2).Commit, 2);
  EXPECT_EQ(r.Seat(7).Seat, -1);

  // A seat dealt in with nothing behind is all-in and never asked.
  Params s;
  s.stacks = {0, 50, 50};
  s.commits = {5, 0, 0};
  Round z = Play(s, {});
  EXPECT_TRUE(z.Seat(0).AllIn);
  EXPECT_EQ(z.Next(), 1);

  // Nobody can act: complete from the start.
  s.stacks = {0, 0, 50};
  // Seat 2 still has 50 behind, but it owes nothing and both opponents are all-in, so there is no
  // decision left for it.
  EXPECT_TRUE(Play(s, {}).Complete());
  // One live seat: complete.
  Params one;
  one.stacks = {10, 10};
  one.folded = {1};
  // Given explicitly because the default order would include the folded seat 1.
  one.order = {0};
  Round o = Play(one, {});
  EXPECT_TRUE(o.Complete());
  EXPECT_EQ(o.Next(), -1);
}

// The options of the seat to act after the given actions.
TEST(Legal, Table) {
  struct Case {
    const char* name;
    Params params;
    std::vector<Action> before;
    hand::Legal want;
  };
  // The expected values name only the fields that are set, and the whole struct is compared, so
  // each case also proves that the unnamed options are off. After a raise from 2 to 10 the step is
  // 8, hence the minimum of 18. In the reopen cases seat 0 last acted at 100: all-ins to 150 and
  // 210 add 110, at least a full raise of 100, so it may raise again, to 210 + 100 = 310 or more.
  // With 190 they add only 90 and the seat is Capped.
  const std::vector<Case> cases = {
      {"big blind standing", NoLimitBlinds(), {},
       {.Seat = 0, .CanFold = true, .CanCall = true, .Call = 2, .CanRaise = true, .RaiseMin = 4,
        .RaiseMax = 100, .RaiseIsAllIn = true}},
      {"after a raise to 10 the minimum is 18", NoLimitBlinds(), {Raise(10)},
       {.Seat = 1, .CanFold = true, .CanCall = true, .Call = 9, .CanRaise = true, .RaiseMin = 18,
        .RaiseMax = 100, .RaiseIsAllIn = true}},
      {"big blind's option", NoLimitBlinds(), {Call(), Call()},
       {.Seat = 2, .CanCheck = true, .CanRaise = true, .RaiseMin = 4, .RaiseMax = 100, .RaiseIsAllIn = true}},
      {"no-limit opening bet", FourSeats(1000, 1000), {},
       {.Seat = 0, .CanCheck = true, .CanBet = true, .BetMin = 10, .BetMax = 1000, .BetIsAllIn = true}},
      {"reopened by two short all-ins adding up", FourSeats(150, 210), {Bet(100), Raise(150), Raise(210), Call()},
       {.Seat = 0, .CanFold = true, .CanCall = true, .Call = 110, .CanRaise = true, .RaiseMin = 310,
        .RaiseMax = 1000, .RaiseIsAllIn = true}},
      {"not reopened below a full raise", FourSeats(150, 190), {Bet(100), Raise(150), Raise(190), Call()},
       {.Seat = 0, .CanFold = true, .CanCall = true, .Call = 90, .Capped = true}},
      {"fixed limit cap reached", FixedBlinds(), {Raise(20), Raise(30), Raise(40)},
       {.Seat = 2, .CanFold = true, .CanCall = true, .Call = 30, .Capped = true}},
      {"fixed limit under the cap", FixedBlinds(), {Raise(20), Raise(30)},
       {.Seat = 1, .CanFold = true, .CanCall = true, .Call = 25, .CanRaise = true, .RaiseMin = 40, .RaiseMax = 40}},
      {"fixed opening bet", FixedOpen(), {}, {.Seat = 3, .CanCheck = true, .CanBet = true, .BetMin = 10, .BetMax = 10}},
      {"short all-in below half a bet is completed", FixedShort(14), {Bet(10), Raise(14)},
       {.Seat = 2, .CanFold = true, .CanCall = true, .Call = 14, .CanRaise = true, .RaiseMin = 20, .RaiseMax = 20,
        .CompletesTo = 20}},
      {"short all-in of half a bet counts as a raise", FixedShort(16), {Bet(10), Raise(16)},
       {.Seat = 2, .CanFold = true, .CanCall = true, .Call = 16, .CanRaise = true, .RaiseMin = 26, .RaiseMax = 26}},
      {"facing a bring-in the only raise is the completion", StudBringIn(), {},
       {.Seat = 1, .CanFold = true, .CanCall = true, .Call = 3, .CanRaise = true, .RaiseMin = 10, .RaiseMax = 10,
        .CompletesTo = 10}},
      {"after the completion raises go in steps of 10", StudBringIn(), {Raise(10)},
       {.Seat = 2, .CanFold = true, .CanCall = true, .Call = 10, .CanRaise = true, .RaiseMin = 20, .RaiseMax = 20}},
      {"bring-in seat may complete when called round", StudBringIn(), {Call(), Call()},
       {.Seat = 0, .CanCheck = true, .CanRaise = true, .RaiseMin = 10, .RaiseMax = 10, .CompletesTo = 10}},
      {"pot-limit bet is at most the pot", PotLimit30(), {},
       {.Seat = 0, .CanCheck = true, .CanBet = true, .BetMin = 10, .BetMax = 30}},
      {"pot-limit raise is the bet plus the pot after calling", PotLimit30(), {Bet(30)},
       {.Seat = 1, .CanFold = true, .CanCall = true, .Call = 30, .CanRaise = true, .RaiseMin = 60, .RaiseMax = 120}},
      {"stack not above the bet: neither raise nor capped", ShortStack(), {Bet(100)},
       {.Seat = 1, .CanFold = true, .CanCall = true, .Call = 50, .CallIsAllIn = true}},
      {"everybody else all-in: call or fold only", AllInHeadsUp(), {Bet(100)},
       {.Seat = 1, .CanFold = true, .CanCall = true, .Call = 100, .Capped = true}},
  };
  for (const Case& c : cases) {
    Round r = Play(c.params, c.before);
    auto got = r.Legal();
    ASSERT_TRUE(got.has_value()) << c.name << ": " << got.error();
    EXPECT_EQ(*got, c.want) << c.name << "\n got  seat " << got->Seat << " call " << got->Call << " bet ["
                            << got->BetMin << "," << got->BetMax << "] raise [" << got->RaiseMin << ","
                            << got->RaiseMax << "] completes " << got->CompletesTo << " capped " << got->Capped;
  }
}

// The result of one accepted action and what it leaves behind.
TEST(Act, Applied) {
  struct Case {
    const char* name;
    Params params;
    std::vector<Action> before;
    Action action;
    Applied want;
    int64_t nextSeat;  // -1: the round is complete afterwards
  };
  // FullRaise and Reopened are separate results. The all-in to 210 adds 60 to a bet of 150, less
  // than a full raise of 100, yet reopens because the bet now stands 110 above the 100 seat 0
  // acted on. In fixed limit the all-in to 16 reopens without being full, and the one to 14 does
  // neither. AllIn describes the acting seat only: a caller of an all-in with 400 left reports
  // false.
  const std::vector<Case> cases = {
      {"raise to 10", NoLimitBlinds(), {}, Raise(10),
       {.Seat = 0, .Kind = "raise", .Amount = 10, .To = 10, .FullRaise = true, .Reopened = true}, 1},
      {"small blind completes", NoLimitBlinds(), {Call()}, Call(),
       {.Seat = 1, .Kind = "call", .Amount = 1, .To = 2}, 2},
      {"big blind checks, round over", NoLimitBlinds(), {Call(), Call()}, Check(),
       {.Seat = 2, .Kind = "check", .To = 2}, -1},
      {"fold keeps the commitment", NoLimitBlinds(), {Raise(10)}, {kActionFold, 0, true},
       {.Seat = 1, .Kind = "fold", .To = 1, .Auto = true}, 2},
      {"last fold ends the round", NoLimitBlinds(), {Raise(10), Fold()}, Fold(),
       {.Seat = 2, .Kind = "fold", .To = 2}, -1},
      {"all-in call", AllInHeadsUp(), {Bet(100)}, Call(), {.Seat = 1, .Kind = "call", .Amount = 100, .To = 100}, -1},
      {"all-in bet", AllInHeadsUp(), {}, Bet(100),
       {.Seat = 0, .Kind = "bet", .Amount = 100, .To = 100, .AllIn = true, .FullRaise = true, .Reopened = true}, 1},
      {"short all-in that adds up to a reopen", FourSeats(150, 210), {Bet(100), Raise(150)}, Raise(210),
       {.Seat = 2, .Kind = "raise", .Amount = 210, .To = 210, .AllIn = true, .Reopened = true}, 3},
      {"short all-in that does not reopen", FourSeats(150, 190), {Bet(100), Raise(150)}, Raise(190),
       {.Seat = 2, .Kind = "raise", .Amount = 190, .To = 190, .AllIn = true}, 3},
      {"stud completion", StudBringIn(), {}, Raise(10),
       {.Seat = 1, .Kind = "raise", .Amount = 10, .To = 10, .FullRaise = true, .Reopened = true, .Completed = true}, 2},
      {"fixed short all-in below half a bet", FixedShort(14), {Bet(10)}, Raise(14),
       {.Seat = 1, .Kind = "raise", .Amount = 14, .To = 14, .AllIn = true}, 2},
      {"fixed short bet completed", FixedShort(14), {Bet(10), Raise(14)}, Raise(20),
       {.Seat = 2, .Kind = "raise", .Amount = 20, .To = 20, .FullRaise = true, .Reopened = true, .Completed = true}, 0},
      {"fixed all-in of half a bet reopens", FixedShort(16), {Bet(10)}, Raise(16),
       {.Seat = 1, .Kind = "raise", .Amount = 16, .To = 16, .AllIn = true, .Reopened = true}, 2},
  };
  for (const Case& c : cases) {
    Round r = Play(c.params, c.before);
    auto got = r.Act(c.action);
    ASSERT_TRUE(got.has_value()) << c.name << ": " << got.error();
    EXPECT_EQ(*got, c.want) << c.name << "\n got amount " << got->Amount << " to " << got->To << " allin "
                            << got->AllIn << " full " << got->FullRaise << " reopened " << got->Reopened
                            << " completed " << got->Completed;
    EXPECT_EQ(r.Next(), c.nextSeat) << c.name;
    // Next and Complete have to agree: no seat to act means the round is over, and the other way
    // round.
    EXPECT_EQ(r.Complete(), c.nextSeat < 0) << c.name;
  }
}

TEST(Act, Counting) {
  // A stud completion counts one bet and sets the raise size to the unit.
  Round stud = Play(StudBringIn(), {Raise(10), Raise(20)});
  EXPECT_EQ(stud.CurrentBet(), 20);
  EXPECT_EQ(stud.LastAggressor(), 2);
  auto l = stud.Legal();
  ASSERT_TRUE(l.has_value());
  // The raise after 20 goes up by the unit of 10, not by the 7 chips that separated the bring-in
  // from the completion.
  EXPECT_EQ(l->RaiseMin, 30);

  // In fixed limit a short all-in below half a bet is not counted toward the
  // cap: bet, short all-in, then three raises still reach the cap of 4 only
  // at the last one.
  Params s;
  s.structure = "fixed";
  s.unit = 10;
  s.minBet = 10;
  s.stacks = {1000, 12, 1000, 1000};
  // The bets counted are 10, 20, 30 and 40. If the all-in to 12 were counted too, the cap would be
  // reached at 30, and Play would already fail on the raise to 40.
  Round r = Play(s, {Bet(10), Raise(12), Raise(20), Raise(30), Raise(40)});
  l = r.Legal();
  ASSERT_TRUE(l.has_value());
  EXPECT_EQ(l->Seat, 2);  // seat 1 is all-in
  EXPECT_TRUE(l->Capped);
  EXPECT_FALSE(l->CanRaise);
}

// Every refusal wraps ErrIllegalAction with its reason and changes nothing.
TEST(Act, Refusals) {
  struct Case {
    const char* name;
    Params params;
    std::vector<Action> before;
    Action action;
    const char* want;
  };
  // Three different reasons stand behind a refused raise: betting not reopened, cap reached, or no
  // raise available. Legal's Capped flag does not tell them apart; it is set for the seat facing
  // only all-in opponents as well, whose raise is refused as not available. The seat with 50 chips
  // facing a bet of 100 cannot name its whole stack as a raise either; its all-in is a call.
  const std::vector<Case> cases = {
      {"checking is free", NoLimitBlinds(), {Call(), Call()}, Fold(),
       "hand: illegal action: there is nothing to fold to; checking is free"},
      {"check facing a bet", NoLimitBlinds(), {}, Check(), "hand: illegal action: cannot check facing a bet of 2"},
      {"check with an amount", NoLimitBlinds(), {Call(), Call()}, {kActionCheck, 4, false},
       "hand: illegal action: a check cannot carry an amount"},
      {"call with nothing owed", NoLimitBlinds(), {Call(), Call()}, Call(), "hand: illegal action: nothing to call"},
      {"bet facing a bet", NoLimitBlinds(), {}, Bet(10), "hand: illegal action: cannot bet facing a bet of 2"},
      {"bet below the minimum", FourSeats(1000, 1000), {}, Bet(5),
       "hand: illegal action: bet of 5 is outside [10, 1000]"},
      {"bet above the stack", FourSeats(1000, 1000), {}, Bet(1001),
       "hand: illegal action: bet of 1001 is outside [10, 1000]"},
      {"raise below the minimum", NoLimitBlinds(), {Raise(10)}, Raise(17),
       "hand: illegal action: raise to 17 is outside [18, 100]"},
      {"raise with no bet standing", FourSeats(1000, 1000), {}, Raise(20),
       "hand: illegal action: cannot raise to 20: no raise is available"},
      {"raise not reopened", FourSeats(150, 190), {Bet(100), Raise(150), Raise(190), Call()}, Raise(400),
       "hand: illegal action: cannot raise to 400: betting was not reopened by the previous all-in"},
      {"raise cap", FixedBlinds(), {Raise(20), Raise(30), Raise(40)}, Raise(50),
       "hand: illegal action: cannot raise to 50: the raise cap has been reached"},
      {"completion is exact", StudBringIn(), {}, Raise(9), "hand: illegal action: raise to 9 is outside [10, 10]"},
      {"fixed raise is exact", FixedBlinds(), {}, Raise(30), "hand: illegal action: raise to 30 is outside [20, 20]"},
      {"pot-limit raise above the pot", PotLimit30(), {Bet(30)}, Raise(121),
       "hand: illegal action: raise to 121 is outside [60, 120]"},
      {"no raise with a short stack", ShortStack(), {Bet(100)}, Raise(50),
       "hand: illegal action: cannot raise to 50: no raise is available"},
      {"no raise against all-in seats", AllInHeadsUp(), {Bet(100)}, Raise(300),
       "hand: illegal action: cannot raise to 300: no raise is available"},
      {"unknown kind", NoLimitBlinds(), {}, {"shove", 100, false}, "hand: illegal action: unknown action \"shove\""},
      {"round complete", NoLimitBlinds(), {Call(), Call(), Check()}, Check(),
       "hand: illegal action: the round is complete"},
  };
  for (const Case& c : cases) {
    Round r = Play(c.params, c.before);
    const Round before = r;
    auto got = r.Act(c.action);
    ASSERT_FALSE(got.has_value()) << c.name;
    EXPECT_EQ(got.error().message(), c.want) << c.name;
    EXPECT_TRUE(base::Is(got.error(), ErrIllegalAction)) << c.name;
    // The comparison covers the private fields too, such as the bet count and the seats' acted
    // marks, which no accessor shows. The options kept by Legal are left out of it by design.
    EXPECT_TRUE(r == before) << c.name << ": a refused action changed the round";
  }
}

TEST(Legal, CompleteRound) {
  Round r = Play(NoLimitBlinds(), {Call(), Call(), Check()});
  ASSERT_TRUE(r.Complete());
  auto l = r.Legal();
  ASSERT_FALSE(l.has_value());
  EXPECT_EQ(l.error().message(), "hand: the round is complete");
  // Asking for options too late is a plain error, whereas Act on the same finished round wraps
  // ErrIllegalAction.
  EXPECT_FALSE(base::Is(l.error(), ErrIllegalAction));
}

TEST(NewRound, FixedCapDefaultsToFour) {
  for (int64_t cap : {0, -3}) {
    // The big blind plus three raises makes four bets, so the next seat is capped only if both 0
    // and -3 were replaced by 4.
    Round r = Play(FixedBlinds(cap), {Raise(20), Raise(30), Raise(40)});
    auto l = r.Legal();
    ASSERT_TRUE(l.has_value());
    EXPECT_TRUE(l->Capped) << cap;
  }
  // An explicit cap of 5 leaves one more raise.
  Round r = Play(FixedBlinds(5), {Raise(20), Raise(30), Raise(40)});
  auto l = r.Legal();
  ASSERT_TRUE(l.has_value());
  EXPECT_TRUE(l->CanRaise);
  EXPECT_EQ(l->RaiseMin, 50);
}

TEST(Round, AllInSeatIsNotAskedAndMatchedSeatIsNotAskedAgain) {
  // Three seats: A bets all-in 100, B calls, C (all chips behind) calls; the
  // round completes without asking anybody again.
  Params s;
  s.minBet = 10;
  s.stacks = {100, 500, 500};
  // Seat 1 has 400 left after calling. That is what separates this from the heads-up all-in case,
  // where nobody remains who could call a raise and the option is closed.
  Round r = Play(s, {Bet(100), Call()});
  EXPECT_EQ(r.Next(), 2);
  auto l = r.Legal();
  ASSERT_TRUE(l.has_value());
  EXPECT_TRUE(l->CanRaise);  // B could still call a raise
  ASSERT_TRUE(r.Act(Call()).has_value());
  EXPECT_TRUE(r.Complete());
}

TEST(Round, SeatOpeningAboveTheBetIsAskedOnce) {
  // Seat 0 opened with a forced post of 3 over a standing bet of 2: it owes
  // nothing, may check once, and the round then completes.
  Params s = NoLimitBlinds();
  s.commits = {3, 1, 2};
  s.stacks = {97, 99, 98};
  s.order = {1, 2, 0};
  Round r = Play(s, {Call(), Check()});
  // Seats 1 and 2 have settled at 2, while seat 0 has 3 in. The round ends with these unequal
  // commitments, a state the random test does not produce because its forced posts stay at or
  // below the standing bet.
  ASSERT_EQ(r.Next(), 0);
  ASSERT_TRUE(r.Act(Check()).has_value());
  EXPECT_TRUE(r.Complete());
}

// Random legal (and illegal) action sequences over random structures and
// stacks: chips are conserved, refusals change nothing, every offered option
// is accepted, a complete round has every live seat matched, and the pots
// built from the round hold everything committed.
TEST(Round, RandomSequencesKeepInvariants) {
  // The seed is fixed and the engine's output is defined by the standard, so a failure comes back
  // on each run. Adding or removing a single draw changes the cases that follow it.
  std::mt19937_64 rng(0xCA4D04A);
  auto pick = [&](int64_t lo, int64_t hi) {  // inclusive
    // Needs lo <= hi. The + 1 includes the upper end: pick(-5, 450) chooses among 456 values.
    return lo + static_cast<int64_t>(rng() % static_cast<uint64_t>(hi - lo + 1));
  };
  const char* structures[] = {"fixed", "no_limit", "pot_limit"};
  int rounds = 0;
  for (int iter = 0; iter < 10000; ++iter) {
    Params s;
    s.structure = structures[rng() % 3];
    s.unit = pick(2, 20);
    s.minBet = pick(1, 20);
    // -1 and 0 exercise the default cap, 1 to 5 an explicit one.
    s.cap = pick(-1, 5);
    const int n = static_cast<int>(pick(2, 9));
    std::vector<int64_t> prior(n, 0);  // chips from earlier streets
    for (int i = 0; i < n; ++i) {
      // About one seat in eight starts with nothing behind, so rounds with all-in seats, or
      // already complete at the start, come up regularly.
      s.stacks.push_back(rng() % 8 == 0 ? 0 : pick(1, 400));
      prior[i] = pick(0, 30);
      if (rng() % 6 == 0) s.folded.push_back(i);
    }
    s.carried = std::accumulate(prior.begin(), prior.end(), int64_t{0});
    s.commits.assign(n, 0);
    const int forced = static_cast<int>(rng() % 3);
    const int64_t first = pick(0, n - 1);
    auto live = [&](int64_t i) { return std::find(s.folded.begin(), s.folded.end(), i) == s.folded.end(); };
    if (forced == 1) {  // blinds on the first two live seats after `first`
      const int64_t bb = s.structure == "fixed" ? s.unit : s.minBet;
      int posted = 0;
      for (int k = 0; k < n && posted < 2; ++k) {
        const int64_t i = (first + k) % n;
        if (!live(i)) continue;
        // Half the big blind rounded down, but at least 1: a big blind of 7 gives 3, and one of 1
        // gives 1.
        const int64_t blind = posted == 0 ? std::max<int64_t>(1, bb / 2) : bb;
        s.commits[i] = std::min(blind, s.stacks[i]);
        s.stacks[i] -= s.commits[i];
        ++posted;
      }
      // The full blind stands as the bet even when its poster was too short to pay it, or when
      // fewer than two live seats were there to post.
      s.currentBet = bb;
      s.lastRaise = bb;
      s.bets = 1;
    } else if (forced == 2 && s.structure == "fixed") {  // a bring-in
      const int64_t bringIn = pick(1, s.unit);
      if (live(first)) {
        s.commits[first] = std::min(bringIn, s.stacks[first]);
        s.stacks[first] -= s.commits[first];
      }
      s.currentBet = bringIn;
      // A bring-in equal to the unit leaves a difference of 0, which NewRound would refuse beside
      // a standing bet, so the step is held at 1 or more.
      s.lastRaise = std::max<int64_t>(1, s.unit - bringIn);
      s.completion = s.unit;
    }
    // Starting one past `first` and running to n puts that seat last, which is where a bring-in
    // seat belongs. With blinds the big blind may then be asked early; the rules checked below do
    // not depend on the order.
    for (int k = 1; k <= n; ++k) {
      const int64_t i = (first + k) % n;
      if (live(i)) s.order.push_back(i);
    }

    // Not Make(): an empty order (everybody folded) must stay empty.
    auto made = NewRound(s.structure, s.unit, s.minBet, s.cap, s.carried, s.currentBet, s.lastRaise, s.bets,
                         s.completion, s.order, SeatsOf(s));
    ASSERT_TRUE(made.has_value()) << made.error();
    Round r = *made;
    // Takes the same actions without ever being asked for its options: what
    // Legal() keeps for the following Act must not change any outcome.
    Round twin = *made;
    // Must run after r has taken the same action, because it compares the two rounds as well as
    // the two results. A failed ASSERT in here leaves only the lambda, not the test.
    auto mirror = [&](const Action& a, const base::Result<Applied>& got) {
      auto same = twin.Act(a);
      ASSERT_EQ(same.has_value(), got.has_value()) << a.Kind << " " << a.To;
      if (got.has_value()) {
        ASSERT_EQ(*same, *got);
      } else {
        ASSERT_EQ(same.error().message(), got.error().message());
      }
      ASSERT_TRUE(twin == r);
    };
    ++rounds;
    // Folded seats are included, since their chips stay committed. Carried chips are left out
    // because they belong to no seat in the round.
    auto chips = [](const Round& round) {
      int64_t sum = 0;
      for (const RoundSeat& seat : round.Seats()) sum += seat.Stack + seat.Commit;
      return sum;
    };
    const int64_t total = chips(r);

    int steps = 0;
    while (!r.Complete()) {
      // Refused actions use up steps as well. Without the limit, a round that kept asking the same
      // seat would hang the test instead of failing it.
      ASSERT_LT(++steps, 2000) << "round does not finish";
      const int64_t seat = r.Next();
      ASSERT_GE(seat, 0);
      // A copy, so its stack and reach remain those from before the action.
      const RoundSeat me = r.Seat(seat);
      ASSERT_TRUE(me.Eligible && !me.AllIn);
      // Now and then a bet or raise without asking for the options first.
      if (rng() % 4 == 0) {
        // The range runs past both ends of what is possible: negative and zero totals, and totals
        // above the largest stack of 400. Acceptance and refusal are both fine here, as long as
        // twin agrees and a refusal changes nothing.
        Action a{rng() % 2 == 0 ? "bet" : "raise", pick(-5, 450), false};
        const Round before = r;
        auto got = r.Act(a);
        mirror(a, got);
        if (!got.has_value()) {
          ASSERT_TRUE(r == before);
        }
        ASSERT_EQ(chips(r), total);
        continue;
      }
      auto legal = r.Legal();
      ASSERT_TRUE(legal.has_value());
      const hand::Legal l = *legal;
      ASSERT_EQ(l.Seat, seat);
      ASSERT_LE(l.Call, me.Stack);
      // Exactly one of the two is offered: a seat either owes chips and may call, or owes nothing
      // and may check.
      ASSERT_NE(l.CanCheck, l.CanCall);
      if (l.CanBet) {
        // Also holds for a stack below the minimum bet: if a bet is offered there, its lower end
        // must have come down to what the seat can reach.
        ASSERT_LE(l.BetMin, l.BetMax);
        ASSERT_GT(l.BetMin, r.CurrentBet());
        ASSERT_LE(l.BetMax, me.MaxCommit());
      }
      if (l.CanRaise) {
        ASSERT_FALSE(l.Capped);
        ASSERT_LE(l.RaiseMin, l.RaiseMax);
        ASSERT_GT(l.RaiseMin, r.CurrentBet());
        ASSERT_LE(l.RaiseMax, me.MaxCommit());
      }

      // Now and then an arbitrary action, which may be refused.
      if (rng() % 3 == 0) {
        const char* kinds[] = {"fold", "check", "call", "bet", "raise", "muck"};
        Action a{kinds[rng() % 6], pick(-5, 450), rng() % 2 == 0};
        // A check with an amount is refused, so without this nearly all arbitrary checks would
        // fail for that reason alone.
        if (rng() % 2 == 0 && a.Kind == "check") a.To = 0;
        const Round before = r;
        auto got = r.Act(a);
        mirror(a, got);
        if (!got.has_value()) {
          ASSERT_TRUE(base::Is(got.error(), ErrIllegalAction)) << got.error();
          ASSERT_TRUE(r == before) << "refused " << a.Kind << " " << a.To << " changed the round";
          continue;
        }
      } else {
        std::vector<Action> options;
        if (l.CanFold) options.push_back(Fold());
        if (l.CanCheck) options.push_back(Check());
        if (l.CanCall) options.push_back(Call());
        if (l.CanBet) options.push_back(Bet(pick(l.BetMin, l.BetMax)));
        if (l.CanRaise) options.push_back(Raise(pick(l.RaiseMin, l.RaiseMax)));
        // A seat that is asked must have at least one thing it can do, or the round could not go
        // on.
        ASSERT_FALSE(options.empty());
        const Action a = options[rng() % options.size()];
        const RoundSeat was = r.Seat(seat);
        auto got = r.Act(a);
        mirror(a, got);
        // Legal and Act have to agree: any amount drawn from an offered range must be accepted,
        // not just its ends.
        ASSERT_TRUE(got.has_value()) << "offered " << a.Kind << " " << a.To << " refused: " << got.error();
        const RoundSeat now = r.Seat(seat);
        ASSERT_EQ(got->Seat, seat);
        ASSERT_EQ(got->Amount, now.Commit - was.Commit);
        ASSERT_EQ(got->To, now.Commit);
        // The seat had chips when it was asked, so being all-in now is the effect of this action;
        // a fold must not report it.
        ASSERT_EQ(got->AllIn, now.AllIn && a.Kind != "fold");
        if (got->Kind == "bet" || got->Kind == "raise") {
          ASSERT_EQ(r.CurrentBet(), a.To);
          ASSERT_EQ(r.LastAggressor(), seat);
        }
      }
      ASSERT_EQ(chips(r), total);
      ASSERT_EQ(r.Complete(), r.Next() < 0);
    }

    // A complete round with two or more live seats has every live seat with
    // chips behind matched to the bet; nobody ever owes more than the bet.
    if (r.LiveCount() > 1) {
      for (const RoundSeat& seat : r.Seats()) {
        if (seat.Eligible && !seat.AllIn) {
          ASSERT_EQ(seat.Commit, r.CurrentBet());
        }
        if (seat.Eligible) {
          // An all-in seat may be in for less than the bet, but not for more.
          ASSERT_LE(seat.Commit, r.CurrentBet());
        }
      }
    }
    auto again = r.Legal();
    ASSERT_FALSE(again.has_value());

    std::vector<Contribution> contributions;
    std::vector<bool> allIn;
    int64_t committed = 0;
    for (const RoundSeat& seat : r.Seats()) {
      // Pots are built from the whole hand, so the chips of earlier streets are added to this
      // round's commitment. Folded seats are passed too, marked as not eligible, because their
      // chips still belong to the pots.
      contributions.push_back({seat.Seat, prior[seat.Seat] + seat.Commit, seat.Eligible});
      allIn.push_back(seat.AllIn);
      committed += seat.Commit;
    }
    ASSERT_EQ(r.Pot(), s.carried + committed);
    // Both ways of splitting the pots must account for each chip, including those of folded seats
    // and of all-in seats that are in for less.
    ASSERT_EQ(Total(BuildPots(contributions)), r.Pot());
    ASSERT_EQ(Total(LivePots(contributions, allIn)), r.Pot());
  }
  EXPECT_EQ(rounds, 10000);
}

}  // namespace
}  // namespace cardora::hand
