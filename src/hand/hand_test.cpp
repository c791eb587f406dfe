// Scripted hands with fixed seeds: construction and validation, forced bets,
// dealing, acting order, draws and reshuffles, the uncontested end.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <set>

#include "hand/hand.h"
#include "hand/hand_errors.h"
#include "hand/hand_test_util.h"

namespace cardora::hand {
namespace {

using namespace handtest;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

// EXPECT is used instead of ASSERT because ASSERT macros end in a plain return, which does not
// compile in a function that returns a Hand. Pass only contexts that should be accepted; refusals
// are checked by calling New directly.
Hand MustNew(Context ctx) {
  auto h = New(std::move(ctx));
  EXPECT_TRUE(h.has_value()) << h.error().message();
  return std::move(*h);
}

// For a bet or raise, To is the seat's total for the street and not the chips added: a raise to
// 500 from the 5-chip small blind leaves 500 committed, not 505. Calls, checks and folds leave it
// at 0.
Action Do(const char* kind, int64_t to = 0) {
  Action a;
  a.Kind = kind;
  a.To = to;
  return a;
}

// Act is given no seat, so it applies to whichever seat is next, and a script must list its
// actions in turn order. The ASSERT leaves only this helper; the calling test carries on after a
// refusal.
void MustAct(Hand& h, const char* kind, int64_t to = 0) {
  auto ok = h.Act(Do(kind, to));
  ASSERT_TRUE(ok.has_value()) << ok.error().message();
}

// Each row breaks one rule of an otherwise accepted context, so the message shows which check
// fired. The "rake first" row breaks two rules at once, rake cap and hand id, and so pins that the
// rake policy is checked before the id.
TEST(HandContext, ValidationInOrder) {
  struct Case {
    const char* name;
    std::function<void(Context&)> edit;
    std::string want;  // empty: accepted
  };
  // Messages are compared whole, so a change of wording in New fails here. The last row expects
  // two spaces after "hand:" because with no game rules there is no game id to print between them.
  const std::vector<Case> cases = {
      {"rake above 10000", [](Context& c) { c.RakeBasisPoints = 10001; }, "hand: invalid rake policy"},
      {"negative rake", [](Context& c) { c.RakeBasisPoints = -1; }, "hand: invalid rake policy"},
      {"negative cap", [](Context& c) { c.RakeCap = -1; }, "hand: invalid rake policy"},
      {"rake first", [](Context& c) { c.RakeCap = -1; c.HandID.clear(); }, "hand: invalid rake policy"},
      {"full rake", [](Context& c) { c.RakeBasisPoints = 10000; c.RakeCap = 5; }, ""},
      {"missing id", [](Context& c) { c.HandID.clear(); }, "hand: missing hand id"},
      {"one seat", [](Context& c) { c.Seats.resize(1); }, "hand: need at least two seats, got 1"},
      {"button outside", [](Context& c) { c.Button = 3; }, "hand: button seat 3 is outside a 3-seat table"},
      {"negative button", [](Context& c) { c.Button = -1; }, "hand: button seat -1 is outside a 3-seat table"},
      {"missing seed", [](Context& c) { c.Seed.ServerSeed.clear(); }, "hand: missing shuffle seed"},
      {"negative stack", [](Context& c) { c.Seats[1].Stack = -1; }, "hand: seat 1 has a negative stack"},
      {"one dealt in", [](Context& c) { c.Seats[0].In = c.Seats[2].In = false; },
       "hand: need at least two players dealt in, got 1"},
      {"no blinds", [](Context& c) { c.Stakes.SmallBlind = 0; }, "hand: nlhe posts blinds but the stakes have none"},
      {"dead blind not dealt in", [](Context& c) { c.Seats[2].In = false; c.Seats[2].DeadBlind = 5; },
       "hand: seat 2 owes a dead blind but is not dealt in"},
      {"negative dead blind", [](Context& c) { c.Seats[0].DeadBlind = -5; }, "hand: seat 0 owes a negative dead blind"},
      {"negative live blind", [](Context& c) { c.Seats[1].LiveBlind = -1; }, "hand: seat 1 has an invalid live blind"},
      {"live blind not dealt in", [](Context& c) { c.Seats[2].In = false; c.Seats[2].LiveBlind = 10; },
       "hand: seat 2 has an invalid live blind"},
      {"seed version 1", [](Context& c) { c.Seed.Version = 1; }, "hand: unsupported shuffle seed version: 1"},
      {"seed version 3", [](Context& c) { c.Seed.Version = 3; }, "hand: unsupported shuffle seed version: 3"},
      {"seed version 2", [](Context& c) { c.Seed.Version = 2; }, ""},
      {"repeated card", [](Context& c) { c.Deck = Cards("As Kd As 2c 3c 4c 5c 6c 7c"); },
       "hand: invalid deck: card As appears twice"},
      {"no card", [](Context& c) { c.Deck = {Card(53)}; }, "hand: invalid deck: card value 53 is not a card"},
      {"zero card", [](Context& c) { c.Deck = {Card(0)}; }, "hand: invalid deck: card value 0 is not a card"},
      {"no streets", [](Context& c) { EditSpec(c, [](variant::Spec& s) { s.Streets.clear(); }); }, "hand: nlhe has no streets"},
      {"no game rules", [](Context& c) { c.Spec = nullptr; }, "hand:  has no streets"},
  };
  for (const auto& tc : cases) {
    // The context is rebuilt for each row so that one edit cannot leak into the next.
    Context ctx = MakeContext("nlhe", {100, 100, 100});
    tc.edit(ctx);
    auto h = New(ctx);
    if (tc.want.empty()) {
      // The streamed message is evaluated only when the expectation fails, so error() is not read
      // on a context that was accepted.
      EXPECT_TRUE(h.has_value()) << tc.name << ": " << h.error().message();
    } else {
      ASSERT_FALSE(h.has_value()) << tc.name;
      EXPECT_EQ(h.error().message(), tc.want) << tc.name;
    }
  }

  // These rows need different games, since the same stakes can be valid in one and not in another:
  // a missing bet size is refused for fixed-limit lhe but accepted for nlhe.
  struct GameCase {
    const char* game;
    std::function<void(Context&)> edit;
    std::string want;
  };
  const std::vector<GameCase> games = {
      {"stud", [](Context& c) { c.Seats[0].DeadBlind = 5; }, "hand: seat 0 owes a dead blind but stud posts no blinds"},
      {"stud", [](Context& c) { c.Seats[0].LiveBlind = 5; }, "hand: seat 0 has an invalid live blind"},
      {"stud", [](Context& c) { c.Stakes.BringIn = 0; }, "hand: stud has a bring-in but the stakes have none"},
      {"lhe", [](Context& c) { c.Stakes.BigBet = 0; }, "hand: lhe is fixed limit but the stakes have no bet sizes"},
      {"nlhe", [](Context& c) { c.Stakes.SmallBet = c.Stakes.BigBet = 0; }, ""},
  };
  for (const auto& tc : games) {
    Context ctx = MakeContext(tc.game, {100, 100, 100});
    tc.edit(ctx);
    auto h = New(ctx);
    if (tc.want.empty()) {
      EXPECT_TRUE(h.has_value()) << h.error().message();
    } else {
      ASSERT_FALSE(h.has_value()) << tc.want;
      EXPECT_EQ(h.error().message(), tc.want);
    }
  }
  // Two seats satisfy the seat count, so this reaches the separate count of players dealt in,
  // which is one once seat 1 sits out.
  Context two = MakeContext("nlhe", {100, 100});
  two.Seats[1].In = false;
  EXPECT_EQ(New(two).error().message(), "hand: need at least two players dealt in, got 1");
}

TEST(HandDeck, PositionsOfTheShuffle) {
  Hand h = MustNew(MakeContext("nlhe", {100, 100}));
  std::set<uint8_t> seen;
  // DeckCard and DeckIndex must be inverses over positions 0 to 51. The set then proves that the
  // 52 positions hold 52 different cards.
  for (int64_t p = 0; p < 52; ++p) {
    auto c = h.DeckCard(p);
    ASSERT_TRUE(c.has_value());
    seen.insert(c->value);
    EXPECT_EQ(h.DeckIndex(*c), p);
  }
  EXPECT_EQ(seen.size(), 52u);
  // Positions and card values outside the deck give an empty result. Positions count from 0, so 52
  // is the first one past the end, while card value 0 is not a card at all.
  EXPECT_FALSE(h.DeckCard(52));
  EXPECT_FALSE(h.DeckCard(-1));
  EXPECT_FALSE(h.DeckIndex(Card(0)));
  EXPECT_FALSE(h.DeckIndex(Card(53)));
  // The deck is the committed shuffle of the fresh deck.
  const auto want = MakeContext("nlhe", {100, 100}).Seed.Shuffle(cards::NewDeck());
  for (int64_t p = 0; p < 52; ++p) EXPECT_EQ(*h.DeckCard(p), want[p]);
  // HandStarted has to be the first event, as std::get throws for any other type. It carries the
  // shuffle commitment, so the deck order is fixed before a card is dealt.
  const auto& started = std::get<HandStarted>(h.Events()[0]);
  EXPECT_EQ(started.ShuffleCommit, MakeContext("nlhe", {100, 100}).Seed.Commitment());
  EXPECT_EQ(started.VariantID, "nlhe");
}

TEST(HandHoldem, HeadsUpBlindsOrderAndUncontestedEnd) {
  Hand h = MustNew(MakeContext("nlhe", {1000, 1000}, 0));
  // The number after # is the deck position. Dealing starts left of the button and goes round one
  // card at a time, so seat 1 gets positions 0 and 2 and the button gets 1 and 3.
  EXPECT_THAT(Describe(h.Events()), ElementsAre("started b0", "post 0 small_blind 5", "post 1 big_blind 10",
                                                "deal 1 hole 0 #0", "deal 0 hole 0 #1", "deal 1 hole 1 #2",
                                                "deal 0 hole 1 #3", "street preflop"));
  EXPECT_EQ(h.Phase(), kPhaseBetting);
  EXPECT_EQ(h.Next()->Seat, 0);  // the button posts the small blind and acts first preflop
  EXPECT_EQ(h.Committed(0), 5);
  EXPECT_EQ(h.StreetCommitted(1), 10);
  EXPECT_EQ(h.Stack(1), 990);
  EXPECT_EQ(h.PotTotal(), 15);
  MustAct(h, kActionCall);
  EXPECT_EQ(h.Next()->Seat, 1);
  MustAct(h, kActionCheck);
  EXPECT_EQ(h.StreetName(), "flop");
  EXPECT_EQ(h.Next()->Seat, 1);  // after the flop the big blind acts first
  // Both seats now have 10 in. Committed counts the whole hand and keeps that 10, while
  // StreetCommitted starts again at 0 on the flop, so the next bet to 20 adds a full 20 chips.
  EXPECT_EQ(h.PotTotal(), 20);
  EXPECT_EQ(h.Committed(0), 10);
  EXPECT_EQ(h.StreetCommitted(0), 0);
  MustAct(h, kActionBet, 20);
  MustAct(h, kActionFold);
  // Skips the eight opening events already matched above. The flop bet of 20 is never matched, so
  // it goes back to seat 1 first and only the 20 chips from preflop are awarded.
  EXPECT_THAT(Describe(h.Events(), 8),
              ElementsAre("act 0 call 10 +5", "act 1 check 10 +0", "street flop", "burn #4", "deal board 0 #5",
                          "deal board 1 #6", "deal board 2 #7", "act 1 bet 20 +20", "act 0 fold 0 +0",
                          "uncalled 1 20", "award 0 main uncontested 1 20", "ended"));
  ASSERT_TRUE(h.Complete());
  EXPECT_EQ(h.Phase(), kPhaseComplete);
  const auto r = h.Result();
  EXPECT_TRUE(r.Uncontested);
  EXPECT_FALSE(r.Showdown);
  // Seat 0 loses its 10 preflop chips. Seat 1 pays 10, gets its bet of 20 back and wins the pot of
  // 20: 1000 - 10 + 20 = 1010.
  EXPECT_THAT(r.Stacks, ElementsAre(990, 1010));
  ASSERT_EQ(r.Awards.size(), 1u);
  EXPECT_EQ(r.Awards[0], (Award{.Runout = 0, .Seat = 1, .Amount = 20, .Pot = 0, .Kind = "uncontested", .Label = "uncontested"}));
  // The seed revealed at the end must match the commitment given at the start, and the result and
  // the final event must carry the same reveal.
  EXPECT_EQ(r.Reveal.Commitment, h.ShuffleCommit());
  EXPECT_TRUE(r.Reveal.Verify());
  EXPECT_EQ(std::get<HandEnded>(h.Events().back()).Reveal, r.Reveal);

  // A finished hand refuses further actions, timeouts and deals, each with its own message.
  // base::Is checks the kind of the error, which stays recognisable behind the added detail in the
  // text.
  auto again = h.Act(Do(kActionCheck));
  ASSERT_FALSE(again);
  EXPECT_TRUE(base::Is(again.error(), ErrIllegalAction));
  EXPECT_EQ(again.error().message(), "hand: illegal action: the hand is not in a betting round");
  EXPECT_EQ(h.Timeout().error().message(), "hand: nothing is waiting on a decision");
  EXPECT_EQ(h.AdvanceDeal().error().message(), "hand: no pending deal");

  // The turn and river that would have come: burns skipped.
  const auto rabbit = h.RabbitHunt();
  // The flop used position 4 as a burn and 5 to 7 for the board. Position 8 would be burned before
  // the turn at 9, and position 10 before the river at 11.
  ASSERT_EQ(rabbit.size(), 2u);
  EXPECT_EQ(rabbit[0].Street, "turn");
  EXPECT_THAT(rabbit[0].Cards, ElementsAre(RabbitCard{*h.DeckCard(9), 9}));
  EXPECT_EQ(rabbit[1].Street, "river");
  EXPECT_THAT(rabbit[1].Cards, ElementsAre(RabbitCard{*h.DeckCard(11), 11}));
  EXPECT_EQ(h.BoardWouldHaveBeen().size(), 5u);
}

TEST(HandHoldem, EmptyButtonSeatHeadsUp) {
  Context ctx = MakeContext("nlhe", {100, 100, 100}, 0);
  ctx.Seats[0].In = false;
  Hand h = MustNew(ctx);
  // With the button seat empty, seat 2 takes over what the button does heads-up: it posts the
  // small blind, is dealt to last and acts first preflop. The button itself stays recorded at seat
  // 0.
  EXPECT_THAT(Describe(h.Events()), ElementsAre("started b0", "post 2 small_blind 5", "post 1 big_blind 10",
                                                "deal 1 hole 0 #0", "deal 2 hole 0 #1", "deal 1 hole 1 #2",
                                                "deal 2 hole 1 #3", "street preflop"));
  EXPECT_EQ(h.Next()->Seat, 2);
  EXPECT_TRUE(h.Hole(0).empty());
}

TEST(HandHoldem, DeadAndLiveBlinds) {
  Context ctx = MakeContext("nlhe", {100, 100, 100, 100, 30}, 0);
  ctx.Seats[1].LiveBlind = 10;  // in the small blind: tops up
  ctx.Seats[2].DeadBlind = 50;  // in the big blind: pays no dead blind
  ctx.Seats[3].DeadBlind = 5;
  ctx.Seats[3].LiveBlind = 10;
  ctx.Seats[4].DeadBlind = 50;  // more than it has
  Hand h = MustNew(ctx);
  const auto ev = Describe(h.Events());
  // Skips the start event and takes the six posts. The regular blinds come first, then what each
  // seat owes in seat order, with a seat's dead blind before its live one.
  EXPECT_THAT(std::vector<std::string>(ev.begin() + 1, ev.begin() + 7),
              ElementsAre("post 1 small_blind 5", "post 2 big_blind 10", "post 1 missed_blind 5",
                          "post 3 dead_blind 5", "post 3 big_blind 10", "post 4 dead_blind 30 allin"));
  EXPECT_EQ(h.Committed(1), 10);
  EXPECT_EQ(h.Committed(2), 10);
  // Seat 3 pays 5 dead and 10 live. The dead 5 counts towards the hand total but not towards the
  // street, so the seat has 10 against the big blind and owes nothing more to stay in.
  EXPECT_EQ(h.Committed(3), 15);
  EXPECT_EQ(h.StreetCommitted(3), 10);
  EXPECT_EQ(h.Committed(4), 30);
  EXPECT_TRUE(h.AllIn(4));
  // Seats 1 to 4 put in 10, 10, 15 and 30. Seat 4 owes 50 but has only 30, so it is all in for its
  // stack.
  EXPECT_EQ(h.PotTotal(), 65);
  EXPECT_EQ(h.Next()->Seat, 3);  // after the big blind
}

TEST(HandHoldem, TimeoutChecksElseFolds) {
  Hand h = MustNew(MakeContext("nlhe", {100, 100, 100}, 0));
  // Seat 0 faces the big blind: the default is a fold.
  ASSERT_TRUE(h.Timeout());
  const auto& fold = std::get<ActionTaken>(h.Events().back());
  // Seat 0's fold leaves the betting round open, so no street follows and the fold is the last
  // event.
  EXPECT_EQ(Describe(h.Events().back()), "act 0 fold 0 +0 auto");
  EXPECT_TRUE(fold.Auto);
  EXPECT_TRUE(h.Folded(0));
  MustAct(h, kActionCall);
  ASSERT_TRUE(h.Timeout());  // the big blind may check
  // This check closes the preflop round and the flop is dealt at once, so the action has to be
  // looked for among all events and is no longer the last one.
  EXPECT_THAT(Describe(h.Events()), ::testing::Contains("act 2 check 10 +0 auto"));
  EXPECT_EQ(h.StreetName(), "flop");
}

TEST(HandHoldem, PacedStreetsWaitForAdvanceDeal) {
  Context ctx = MakeContext("nlhe", {100, 100}, 0);
  ctx.PacedStreets = true;
  Hand h = MustNew(ctx);
  MustAct(h, kActionCall);
  MustAct(h, kActionCheck);
  // Each closed round stops in the dealing phase with no seat to act, and a timeout cannot push
  // the hand on. One AdvanceDeal deals one street, and two checks close it again.
  for (const char* street : {"flop", "turn", "river"}) {
    EXPECT_EQ(h.Phase(), kPhaseDealing) << street;
    EXPECT_FALSE(h.Next());
    EXPECT_EQ(h.Timeout().error().message(), "hand: nothing is waiting on a decision");
    ASSERT_TRUE(h.AdvanceDeal());
    EXPECT_EQ(h.StreetName(), street);
    EXPECT_EQ(h.Phase(), kPhaseBetting);
    MustAct(h, kActionCheck);
    MustAct(h, kActionCheck);
  }
  EXPECT_EQ(h.Phase(), kPhaseDealing);  // the showdown waits too
  EXPECT_FALSE(h.Complete());
}

TEST(HandStud, BringInByLowestUpCardWithSuitOrder) {
  // 2c, 2h and Ks as the three up cards: the 2 of clubs brings in.
  const auto want = Cards("2c 2h Ks");
  // Three seats take two hole cards each from positions 0 to 5, so the up cards are positions 6 to
  // 8. Accepting the three cards in any order makes a match six times as likely; the seat that got
  // the 2 of clubs is looked up afterwards.
  const std::string seed = FindSeed({}, [&](const std::vector<Card>& d) {
    return std::is_permutation(d.begin() + 6, d.begin() + 9, want.begin());
  });
  ASSERT_FALSE(seed.empty());
  Hand h = MustNew(MakeContext("stud", {100, 100, 100}, 0, seed));
  int64_t clubs = -1;
  for (int64_t s = 0; s < 3; ++s) {
    ASSERT_EQ(h.Up(s).size(), 1u);
    EXPECT_EQ(h.Hole(s).size(), 2u);
    if (h.Up(s)[0] == Cards("2c")[0]) clubs = s;
  }
  const auto ev = Describe(h.Events());
  EXPECT_THAT(std::vector<std::string>(ev.begin() + 1, ev.begin() + 4),
              ElementsAre("post 0 ante 1", "post 1 ante 1", "post 2 ante 1"));
  EXPECT_THAT(ev, ::testing::Contains(fmt::format("post {} bring_in 3", clubs)));
  // The bring-in is a forced bet and not a turn, so the first decision belongs to the next seat,
  // wrapping from seat 2 to seat 0.
  EXPECT_EQ(h.Next()->Seat, (clubs + 1) % 3);
  // The bring-in round: call 3 or complete to the small bet.
  const auto legal = *h.Next()->Bet;
  EXPECT_EQ(legal.Call, 3);
  EXPECT_EQ(legal.CompletesTo, 10);
  // Three antes of 1 plus the bring-in of 3. The antes do not count towards the price of a call,
  // which is why Call is 3.
  EXPECT_EQ(h.PotTotal(), 6);
}

TEST(HandRazz, BringInByHighestUpCardAceLow) {
  // Kc, Ks and Ah: the ace counts low, the king of spades brings in.
  const auto want = Cards("Kc Ks Ah");
  // The two kings make the suit decide, and the ace would bring in if it counted high. As in stud,
  // positions 6 to 8 are the up cards.
  const std::string seed = FindSeed({}, [&](const std::vector<Card>& d) {
    return std::is_permutation(d.begin() + 6, d.begin() + 9, want.begin());
  });
  ASSERT_FALSE(seed.empty());
  Hand h = MustNew(MakeContext("razz", {100, 100, 100}, 1, seed));
  int64_t spades = -1;
  for (int64_t s = 0; s < 3; ++s) {
    if (h.Up(s)[0] == Cards("Ks")[0]) spades = s;
  }
  EXPECT_THAT(Describe(h.Events()), ::testing::Contains(fmt::format("post {} bring_in 3", spades)));
  EXPECT_EQ(h.Next()->Seat, (spades + 1) % 3);
}

// Plays the third street passively and returns the seat asked first on 4th.
int64_t FourthStreetFirst(const std::string& game, const std::string& seed) {
  Hand h = MustNew(MakeContext(game, {100, 100}, 0, seed));
  // Street index 0 is third street, and the passive actions run until it closes. A refused action
  // returns -2, which matches no seat, so the caller's comparison fails.
  while (h.Street() == 0) {
    if (!Passive(h)) return -2;
  }
  EXPECT_EQ(h.StreetName(), "4th");
  return h.Next()->Seat;
}

TEST(HandStud, BoardOrderOnFourthStreet) {
  // Two seats, button 0: seat 1 gets positions 4 and 6 up, seat 0 positions 5 and 7.
  auto ranksOf = [](Card a, Card b) {
    // A multiset compares a board whatever order its two cards came in and still keeps pairs, so
    // {5, 5} differs from {5}. Aces are rank 14 here even for razz; counting them low is left to
    // the hand.
    std::multiset<int> r{a.Rank().value, b.Rank().value};
    return r;
  };
  struct Case {
    const char* game;
    std::multiset<int> first;   // acts first
    std::multiset<int> second;
  };
  const std::vector<Case> cases = {
      {"stud", {5, 5}, {14, 13}},  // a pair before ace-king
      {"razz", {7, 6}, {13, 4}},   // the lowest high card first
      {"razz", {14, 2}, {3, 2}},   // the ace counts one: A-2 before 3-2
      {"razz", {9, 8}, {4, 4}},    // a pair after any unpaired hand
  };
  for (const auto& tc : cases) {
    // Each pair of boards is tried both ways round. Seat 1, left of the button, would also be
    // first on a tie, so only the run where seat 0 has to act first shows that the boards decide.
    for (int firstSeat = 0; firstSeat < 2; ++firstSeat) {
      const std::string seed = FindSeed({}, [&](const std::vector<Card>& d) {
        const auto s1 = ranksOf(d[4], d[6]);
        const auto s0 = ranksOf(d[5], d[7]);
        return firstSeat == 1 ? (s1 == tc.first && s0 == tc.second) : (s0 == tc.first && s1 == tc.second);
      });
      ASSERT_FALSE(seed.empty()) << tc.game;
      EXPECT_EQ(FourthStreetFirst(tc.game, seed), firstSeat) << tc.game << " seed " << seed;
    }
  }
}

TEST(HandStud, IdenticalBoardsGoToTheSeatLeftOfTheButton) {
  // Both boards have the same two different ranks, so neither is ahead and neither is a pair.
  // Suits decide the bring-in but not this order, so the tie goes to seat 1, left of button 0.
  const std::string seed = FindSeed({}, [](const std::vector<Card>& d) {
    return d[4].Rank() == d[5].Rank() && d[6].Rank() == d[7].Rank() && d[4].Rank() != d[6].Rank();
  });
  ASSERT_FALSE(seed.empty());
  EXPECT_EQ(FourthStreetFirst("stud", seed), 1);
  EXPECT_EQ(FourthStreetFirst("razz", seed), 1);
}

TEST(HandDraw, TripleDrawReshufflesTheMuck) {
  // Eleven cards: ten are dealt, one stays in the stub.
  Context ctx = MakeContext("lowball_triple", {1000, 1000}, 0);
  ctx.Deck = Cards("2c 3c 4c 5c 6c 7c 8c 9c Tc Jc Qc");
  const deck::Seed seed = ctx.Seed;
  Hand h = MustNew(ctx);
  const auto stub = *h.DeckCard(10);
  MustAct(h, kActionCall);
  MustAct(h, kActionCheck);
  ASSERT_EQ(h.Phase(), kPhaseDrawing);
  EXPECT_EQ(h.Next()->Seat, 1);
  EXPECT_EQ(*h.Next()->Draw, (DrawRequest{.Held = 5, .Min = 0, .Max = 5}));
  // A betting action is refused while a draw is pending, and the draw stays open for the attempts
  // below.
  EXPECT_EQ(h.Act(Do(kActionCheck)).error().message(), "hand: illegal action: the hand is not in a betting round");
  // This list is too long and also repeats index 0. The message names the length, so the count is
  // checked before duplicates.
  const std::vector<int64_t> six = {0, 1, 2, 3, 4, 0};
  EXPECT_EQ(h.Draw(six).error().message(), "hand: illegal action: cannot discard 6 of 5 cards");
  const std::vector<int64_t> twice = {0, 0, 0};
  EXPECT_EQ(h.Draw(twice).error().message(), "hand: illegal action: card index 0 discarded twice");
  // Indexes count from 0, so 5 is one past the last of five cards. One bad index refuses the whole
  // draw, including the valid 1.
  const std::vector<int64_t> outside = {1, 5};
  EXPECT_EQ(h.Draw(outside).error().message(), "hand: illegal action: card index 5 is out of range");
  // One start, two blinds, ten cards dealt, one street, a call and a check make 16.
  EXPECT_EQ(h.Events().size(), 16u);  // refusals change nothing

  // Draw 1: seat 1 discards two; the stub gives one, then only this round's
  // discards are in the muck and they are reshuffled (at index 1).
  const auto s1 = h.Hole(1);
  const std::vector<int64_t> two = {0, 1};
  ASSERT_TRUE(h.Draw(two));
  // Index 0 belongs to the opening shuffle, so reshuffles count on from 1. Each one has its own
  // index, which lets the whole hand be replayed from a single seed.
  const auto r1 = seed.ShuffleAt(std::vector<Card>{s1[0], s1[1]}, 1);
  // Kept cards move up in their old order and new ones are added at the end. Seat 1 gets the stub
  // card and then r1[0], which leaves r1[1] as the only card for seat 0.
  EXPECT_THAT(h.Hole(1), ElementsAre(s1[2], s1[3], s1[4], stub, r1[0]));
  const auto s0 = h.Hole(0);
  const std::vector<int64_t> one = {0};
  ASSERT_TRUE(h.Draw(one));
  EXPECT_THAT(h.Hole(0), ElementsAre(s0[1], s0[2], s0[3], s0[4], r1[1]));
  EXPECT_THAT(Describe(h.Events(), 16), ElementsAre("drew 1 2/2", "drew 0 1/1", "street predraw2"));

  // Draw 2: the earlier discard is reshuffled (index 2), this round's stays.
  MustAct(h, kActionCheck);
  MustAct(h, kActionCheck);
  const auto t1 = h.Hole(1);
  ASSERT_TRUE(h.Draw(one));
  // The stub is empty when seat 1 draws. Only s0[0] was discarded in an earlier round, so the
  // reshuffle holds that one card and the replacement is certain.
  EXPECT_THAT(h.Hole(1), ElementsAre(t1[1], t1[2], t1[3], t1[4], s0[0]));
  // Seat 0: the muck holds only this round's discards: all are reshuffled (index 3).
  const auto t0 = h.Hole(0);
  ASSERT_TRUE(h.Draw(one));
  const auto r3 = seed.ShuffleAt(std::vector<Card>{t1[0], t0[0]}, 3);
  // Both of this round's discards were shuffled and seat 0 took r3[0], so r3[1] stays in the stub
  // for the final draw.
  EXPECT_THAT(h.Hole(0), ElementsAre(t0[1], t0[2], t0[3], t0[4], r3[0]));

  // Draw 3, the final one: the rule forbids the partial reshuffle, so this
  // round's discards go back (index 4) after the last stub card.
  MustAct(h, kActionCheck);
  MustAct(h, kActionCheck);
  const auto u1 = h.Hole(1);
  ASSERT_TRUE(h.Draw(two));
  const auto r4 = seed.ShuffleAt(std::vector<Card>{u1[0], u1[1]}, 4);
  EXPECT_THAT(h.Hole(1), ElementsAre(u1[2], u1[3], u1[4], r3[1], r4[0]));
  ASSERT_TRUE(h.Timeout());  // seat 0 stands pat
  EXPECT_EQ(Describe(h.Events().back()), "street final");
  // The final street opens right after this draw, so the entry is no longer the last event. A
  // timeout on a draw counts as discarding nothing, hence 0/0.
  EXPECT_THAT(Describe(h.Events()), ::testing::Contains("drew 0 0/0"));
  EXPECT_EQ(h.Phase(), kPhaseBetting);
}

TEST(HandDraw, FoldedSeatIsNeverAskedToDraw) {
  Hand h = MustNew(MakeContext("lowball_triple", {1000, 1000, 1000}, 0));
  MustAct(h, kActionFold);  // seat 0, left of the big blind
  MustAct(h, kActionCall);
  MustAct(h, kActionCheck);
  ASSERT_EQ(h.Phase(), kPhaseDrawing);
  EXPECT_EQ(h.Next()->Seat, 1);
  // An empty list stands pat, which is allowed because the minimum discard is 0. The requests go
  // to seats 1 and 2, and betting resumes without one for seat 0.
  ASSERT_TRUE(h.Draw({}));
  EXPECT_EQ(h.Next()->Seat, 2);
  ASSERT_TRUE(h.Draw({}));
  EXPECT_EQ(h.Phase(), kPhaseBetting);
  EXPECT_EQ(h.StreetName(), "predraw2");
}

TEST(HandDraw, FoldBeforeAnyDrawTakesNoRake) {
  Context ctx = MakeContext("nlhe", {100, 100}, 0);
  ctx.RakeBasisPoints = 500;
  ctx.RakeCap = 300;
  Hand h = MustNew(ctx);
  // The big blind folds, so 30 of the 40 goes back and a pot of 20 is left. Five percent of that
  // is exactly 1, so a rake of 0 shows that none was taken and is not a result of rounding.
  MustAct(h, kActionRaise, 40);
  MustAct(h, kActionFold);
  EXPECT_EQ(h.Result().Rake, 0);
  for (const auto& e : h.Events()) EXPECT_FALSE(std::holds_alternative<RakeTaken>(e));
}

TEST(HandHoldem, RakeOnceThePotSawAFlop) {
  Context ctx = MakeContext("nlhe", {1000, 1000}, 0);
  ctx.RakeBasisPoints = 500;
  ctx.RakeCap = 300;
  Hand h = MustNew(ctx);
  MustAct(h, kActionRaise, 500);
  MustAct(h, kActionCall);
  MustAct(h, kActionBet, 100);
  MustAct(h, kActionFold);
  const auto r = h.Result();
  // The uncalled 100 is returned before the rake is worked out, otherwise it would be 55. The cap
  // of 300 is not reached.
  EXPECT_EQ(r.Rake, 50);  // 5 % of 1000
  EXPECT_EQ(r.Pots[0].Amount, 1000);
  // Seat 1 has 500 left after the call, gets its bet back and wins 1000 - 50 = 950, ending on
  // 1450. The pot keeps its amount before rake; only the award is reduced.
  EXPECT_THAT(r.Stacks, ElementsAre(500, 1450));
  EXPECT_THAT(Describe(h.Events(), h.Events().size() - 4),
              ElementsAre("uncalled 1 100", "rake 50", "award 0 main uncontested 1 950", "ended"));
}

}  // namespace
}  // namespace cardora::hand

namespace cardora::hand {
namespace {

TEST(HandStakes, JSONLeavesOutAZeroBlindAnte) {
  Stakes s{.BlindAnte = 0, .SmallBlind = 1, .BigBlind = 2, .Ante = 0, .BringIn = 0, .SmallBet = 2, .BigBet = 4};
  // ordered_json keeps the order in which keys were written, so the text can be compared exactly.
  // Only BlindAnte is dropped at zero; the other amounts are written even when they are 0.
  nlohmann::ordered_json j = s;
  EXPECT_EQ(j.dump(), R"({"SmallBlind":1,"BigBlind":2,"Ante":0,"BringIn":0,"SmallBet":2,"BigBet":4})");
  s.BlindAnte = 2;
  j = s;
  EXPECT_EQ(j.dump(), R"({"BlindAnte":2,"SmallBlind":1,"BigBlind":2,"Ante":0,"BringIn":0,"SmallBet":2,"BigBet":4})");
  EXPECT_EQ(j.get<Stakes>(), s);
}

// Amounts are read only as JSON integers within range; 1e19 used to be a
// float-to-integer conversion out of range (undefined behaviour).
TEST(HandStakes, JSONReadsOnlyIntegers) {
  // 9223372036854775808 is one above the largest int64_t, and -0.0 is parsed as a float although
  // its value is whole. Both must be refused, like strings, booleans and objects.
  for (const char* amount : {"1e19", "1.5", "-0.0", "9223372036854775808", "\"7\"", "true", "{}"}) {
    const auto j = nlohmann::ordered_json::parse(std::string(R"({"BigBlind":)") + amount + "}");
    EXPECT_THROW((void)j.get<Stakes>(), nlohmann::json::type_error) << amount;
  }
  // The smallest int64_t is still in range and is accepted. A null amount and absent keys both
  // leave the default value.
  const auto ok = nlohmann::json::parse(R"({"BigBlind":-9223372036854775808,"SmallBlind":null,"Ante":3})");
  EXPECT_EQ(ok.get<Stakes>(), (Stakes{.BigBlind = INT64_MIN, .Ante = 3}));
}

}  // namespace
}  // namespace cardora::hand

namespace cardora::hand {
namespace {

// The flop's acting order under the other FirstToAct rules, on a copy of nlhe
// where the big blind (seat 2) raised preflop; the button is seat 0.
TEST(HandOrder, LastAggressorAndUnknownRules) {
  struct Case {
    const char* first;
    int64_t want;
  };
  // The first rule expects seat 3, the seat after the raiser and not the raiser itself. A rule
  // name the hand does not know gives the same seat as left_of_button and is not refused.
  for (const Case tc : {Case{"last_aggressor_else_left_of_button", 3}, Case{"left_of_button", 1},
                        Case{"something_else", 1}, Case{"left_of_big_blind", 3}}) {
    Context ctx = handtest::MakeContext("nlhe", {100, 100, 100, 100}, 0);
    // Streets[0] is preflop, so index 1 changes the flop alone and the preflop script below runs
    // the same for each rule.
    handtest::EditSpec(ctx, [&](variant::Spec& s) { s.Streets[1].First = tc.first; });
    auto h = New(ctx);
    ASSERT_TRUE(h);
    // Preflop: seats 3, 0 and 1 call, seat 2 raises to 30, everybody calls.
    for (const auto& [kind, to] : std::vector<std::pair<const char*, int64_t>>{{kActionCall, 0},
                                                                               {kActionCall, 0},
                                                                               {kActionCall, 0},
                                                                               {kActionRaise, 30},
                                                                               {kActionCall, 0},
                                                                               {kActionCall, 0},
                                                                               {kActionCall, 0}}) {
      Action a;
      a.Kind = kind;
      a.To = to;
      ASSERT_TRUE(h->Act(a));
    }
    ASSERT_EQ(h->StreetName(), "flop");
    EXPECT_EQ(h->Next()->Seat, tc.want) << tc.first;
  }
}

}  // namespace
}  // namespace cardora::hand
