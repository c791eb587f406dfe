// Showdowns, awards and runouts: who shows and in which order, split pots
// with odd chips, the closed runout, run it twice, evaluator failures, and a
// random-action property check of every game.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <random>
#include <set>

#include "hand/hand.h"
#include "hand/hand_errors.h"
#include "hand/hand_test_util.h"

namespace cardora::hand {
namespace {

using namespace handtest;
using ::testing::Contains;
using ::testing::ElementsAre;

// Starts a hand and moves it out of the Result that New returns. The check is EXPECT_TRUE because
// gtest's ASSERT macros compile only in functions returning void, and this one returns a Hand.
Hand ShowdownNew(Context ctx) {
  auto h = New(std::move(ctx));
  EXPECT_TRUE(h.has_value()) << h.error().message();
  return std::move(*h);
}

// Plays one action for whichever seat is to act. ASSERT_TRUE returns from this helper alone, so
// the calling test carries on after a refused action and fails again at its own later checks.
void ShowdownAct(Hand& h, const char* kind, int64_t to = 0) {
  Action a;
  a.Kind = kind;
  a.To = to;
  auto ok = h.Act(a);
  ASSERT_TRUE(ok.has_value()) << ok.error().message();
}

size_t Count(const Hand& h, std::string_view type) {
  size_t n = 0;
  for (const auto& e : h.Events()) n += EventType(e) == type ? 1 : 0;
  return n;
}

// Seat 0 calls, seat 1 (small blind) folds, seat 2 checks, then all check.
Hand ThreeWayCheckDown(Context ctx) {
  // With the blinds of 5 and 10 the pot ends at 25: 10 from seat 0, 10 from seat 2 and the 5 that
  // seat 1 leaves behind by folding. Two seats can win it, so the odd amount forces an odd chip
  // whenever the pot is shared.
  Hand h = ShowdownNew(std::move(ctx));
  ShowdownAct(h, kActionCall);
  ShowdownAct(h, kActionFold);
  ShowdownAct(h, kActionCheck);
  while (!h.Complete()) {
    auto ok = Passive(h);
    EXPECT_TRUE(ok.has_value()) << ok.error().message();
    // EXPECT_TRUE does not stop the function, so without this break a refused action would repeat
    // forever.
    if (!ok) break;
  }
  return h;
}

TEST(HandShowdown, BothAllInFromTheBlindsCompleteInsideNew) {
  // The stacks equal the blinds or less, so posting puts both seats all-in and leaves no decision
  // to wait for. Heads-up the button, seat 0, posts the small blind and receives its cards second.
  Hand h = ShowdownNew(MakeContext("nlhe", {5, 10}, 0));
  ASSERT_TRUE(h.Complete());
  const auto ev = Describe(h.Events());
  // Guards the fixed range of 25 events below, plus at least one closing event, before iterators
  // are formed from it.
  ASSERT_GE(ev.size(), 26u);
  // The deck positions run from #0 to #11 without a gap: 4 hole cards, 3 burns and 5 board cards.
  // Seat 1 posted 10 against 5, so 5 comes back as uncalled. The comparison stops before the
  // awards, since who wins depends on the shuffle.
  EXPECT_THAT(std::vector<std::string>(ev.begin(), ev.begin() + 25),
              ElementsAre("started b0", "post 0 small_blind 5 allin", "post 1 big_blind 10 allin", "deal 1 hole 0 #0",
                          "deal 0 hole 0 #1", "deal 1 hole 1 #2", "deal 0 hole 1 #3", "street preflop",
                          "reveal 0 0 #1", "reveal 0 1 #3", "reveal 1 0 #0", "reveal 1 1 #2", "street flop", "burn #4",
                          "deal board 0 #5", "deal board 1 #6", "deal board 2 #7", "street turn", "burn #8",
                          "deal board 3 #9", "street river", "burn #10", "deal board 4 #11", "uncalled 1 5",
                          "shown [1 0] mucked []"));
  EXPECT_EQ(ev.back(), "ended");
  EXPECT_EQ(Count(h, "hand_ended"), 1u);
  const auto r = h.Result();
  EXPECT_TRUE(r.Showdown);
  // Holds whoever wins: 5 + 10 chips came in and nothing is raked. The pot below is 10, not 15,
  // because the uncalled 5 never belongs to it.
  EXPECT_EQ(r.Stacks[0] + r.Stacks[1], 15);
  EXPECT_EQ(r.Pots.size(), 1u);
  EXPECT_EQ(r.Pots[0].Amount, 10);
}

TEST(HandShowdown, TiedWinnersSplitWithTheOddChipLeftOfTheButton) {
  // The board is a royal flush, so every hand ties.
  const auto deckCards = Cards("As Ks Qs Js Ts 2c 3c 4c 2d 3d 4d 2h 3h 4h");
  const auto royal = Cards("As Ks Qs Js Ts");
  // Three seats use exactly these 14 cards: positions 0 to 5 are hole cards, 6, 10 and 12 are
  // burns, and 7, 8, 9, 11 and 13 are the board. The royal cards may land there in any order,
  // hence is_permutation. One shuffle in 2002 (14 choose 5) fits on average, so the search needs a
  // small deck.
  const std::string seed = FindSeed(deckCards, [&](const std::vector<Card>& d) {
    const std::vector<Card> board = {d[7], d[8], d[9], d[11], d[13]};
    return std::is_permutation(board.begin(), board.end(), royal.begin());
  });
  ASSERT_FALSE(seed.empty());
  Context ctx = MakeContext("nlhe", {100, 100, 100}, 0, seed);
  ctx.Deck = deckCards;
  // 1000 basis points are 10 percent: 25 gives 2.5, which is rounded down to a rake of 2. The cap
  // of 100 is too high to matter here.
  ctx.RakeBasisPoints = 1000;
  ctx.RakeCap = 100;
  Hand h = ThreeWayCheckDown(ctx);
  ASSERT_TRUE(h.Complete());
  const auto ev = Describe(h.Events());
  // Nobody bet the river: seat 2, nearer the button's left, is revealed first.
  EXPECT_THAT(std::vector<std::string>(ev.end() - 9, ev.end()),
              ElementsAre("reveal 2 0 #1", "reveal 2 1 #4", "reveal 0 0 #2", "reveal 0 1 #5", "shown [2 0] mucked []",
                          "rake 2", "award 0 main high 0 11", "award 0 main high 2 12", "ended"));
  const auto r = h.Result();
  ASSERT_EQ(r.Pots.size(), 1u);
  EXPECT_EQ(r.Pots[0].Amount, 25);  // before the rake
  EXPECT_THAT(r.PotRake, ElementsAre(2));
  // The 23 chips left after the rake split into 11 and 12. Seat 0 ends with 100 - 10 + 11 = 101,
  // seat 2 with 100 - 10 + 12 = 102, and seat 1 has lost its blind of 5. With the rake of 2 the
  // sum is 300 again.
  EXPECT_THAT(r.Stacks, ElementsAre(101, 95, 102));
  ASSERT_EQ(r.Awards.size(), 2u);
  EXPECT_EQ(r.Awards[0].Label, r.Evals.at(0).HiLabel);
  EXPECT_FALSE(r.Awards[0].Label.empty());
}

TEST(HandShowdown, HighLowSplitAndScoop) {
  bool sawSplit = false, sawScoop = false;
  // Tries successive seeds until one hand of each kind has come up. Each case is checked once, and
  // the two flags tested after the loop keep the test from passing without having met both.
  for (int i = 0; i < 200 && !(sawSplit && sawScoop); ++i) {
    Context ctx = MakeContext("omaha_hilo", {100, 100, 100}, 0, fmt::format("hilo-{}", i));
    Hand h = ThreeWayCheckDown(ctx);
    ASSERT_TRUE(h.Complete());
    const auto r = h.Result();
    ASSERT_EQ(r.Pots.size(), 1u);
    ASSERT_EQ(r.Pots[0].Amount, 25);
    const auto& e0 = r.Evals.at(0);
    const auto& e2 = r.Evals.at(2);
    const bool anyLow = e0.HasLow || e2.HasLow;
    // Both seats must hold a low, and neither the highs nor the lows may tie, so that each half
    // has one clear winner. Smaller Hi and Lo values are the better hands, which is why the seats
    // below are picked with a less-than.
    if (anyLow && r.Awards.size() == 2 && e0.Hi != e2.Hi && e0.HasLow && e2.HasLow && e0.Lo != e2.Lo &&
        !sawSplit) {
      sawSplit = true;
      const int64_t hiSeat = e0.Hi < e2.Hi ? 0 : 2;
      const int64_t loSeat = e0.Lo < e2.Lo ? 0 : 2;
      // The pot of 25 does not halve evenly: the high side gets 13 and the low side 12, so the odd
      // chip goes to the high hand.
      EXPECT_EQ(r.Awards[0], (Award{.Runout = 0, .Seat = hiSeat, .Amount = 13, .Pot = 0, .Kind = "high",
                                    .Label = r.Evals.at(hiSeat).HiLabel}));
      EXPECT_EQ(r.Awards[1], (Award{.Runout = 0, .Seat = loSeat, .Amount = 12, .Pot = 0, .Kind = "low",
                                    .Label = r.Evals.at(loSeat).LoLabel}));
      const auto ev = Describe(h.Events());
      // The log closes with the high award, the low award and the ended event, so the awards are
      // third and second from the end.
      EXPECT_EQ(ev[ev.size() - 3], fmt::format("award 0 main high {} 13", hiSeat));
      EXPECT_EQ(ev[ev.size() - 2], fmt::format("award 0 main low {} 12", loSeat));
    }
    // When neither seat has a low there is no low half, and the better high hand takes all 25
    // chips as one award of kind "scoop".
    if (!anyLow && e0.Hi != e2.Hi && !sawScoop) {
      sawScoop = true;
      const int64_t hiSeat = e0.Hi < e2.Hi ? 0 : 2;
      EXPECT_THAT(r.Awards, ElementsAre(Award{.Runout = 0, .Seat = hiSeat, .Amount = 25, .Pot = 0, .Kind = "scoop",
                                              .Label = r.Evals.at(hiSeat).HiLabel}));
      // Only the winner shows; the loser mucks.
      const auto& shown = std::get<Shown>(h.Events()[h.Events().size() - 3]);
      ASSERT_EQ(shown.Hands.size(), 1u);
      EXPECT_EQ(shown.Hands[0].Seat, hiSeat);
      // The two seats left are 0 and 2, so 2 - hiSeat names the other one.
      EXPECT_THAT(shown.Mucked, ElementsAre(2 - hiSeat));
    }
  }
  EXPECT_TRUE(sawSplit);
  EXPECT_TRUE(sawScoop);
}

TEST(HandShowdown, CalledRiverBetLoserMucks) {
  // A tie has no loser to muck, so tied seeds are skipped. The first seed with a clear winner runs
  // the checks and returns; reaching the end of the loop is a failure.
  for (int i = 0; i < 50; ++i) {
    Hand h = ShowdownNew(MakeContext("nlhe", {1000, 1000}, 0, fmt::format("river-{}", i)));
    ShowdownAct(h, kActionCall);
    ShowdownAct(h, kActionCheck);
    while (h.StreetName() != "river") ASSERT_TRUE(Passive(h));
    // After the flop the seat left of the button acts first, so heads-up seat 1 bets and seat 0
    // calls.
    ShowdownAct(h, kActionBet, 20);  // seat 1 bets
    ShowdownAct(h, kActionCall);
    ASSERT_TRUE(h.Complete());
    const auto r = h.Result();
    if (r.Evals.at(0).Hi == r.Evals.at(1).Hi) continue;
    const int64_t winner = r.Evals.at(0).Hi < r.Evals.at(1).Hi ? 0 : 1;
    // The last three events are the shown record, a single award and the end of the hand. std::get
    // throws if the event at this place is of another type.
    const auto& shown = std::get<Shown>(h.Events()[h.Events().size() - 3]);
    ASSERT_EQ(shown.Hands.size(), 1u);
    EXPECT_EQ(shown.Hands[0].Seat, winner);
    EXPECT_THAT(shown.Mucked, ElementsAre(1 - winner));
    // The shown record is not the only place where cards could leak: a CardRevealed event for the
    // loser would make its cards public as well, so the whole log is searched.
    for (const auto& e : h.Events()) {
      if (auto* rv = std::get_if<CardRevealed>(&e)) {
        EXPECT_EQ(rv->Seat, winner);
      }
    }
    // The loser may still turn its cards up after the hand, once. The winner may not, because its
    // cards already lie face up.
    EXPECT_TRUE(h.CanShowCards(1 - winner));
    EXPECT_FALSE(h.CanShowCards(winner));
    ASSERT_TRUE(h.ShowCards(1 - winner));
    EXPECT_FALSE(h.CanShowCards(1 - winner));
    EXPECT_EQ(h.ShowCards(1 - winner).error().message(), "these cards cannot be shown");
    // A late show is appended after the end of the hand, so here the last event is a Shown. It
    // carries the label from the loser's own evaluation, which the result keeps although the hand
    // was mucked.
    const auto& late = std::get<Shown>(h.Events().back());
    EXPECT_EQ(late.Hands[0].HighLabel, r.Evals.at(1 - winner).HiLabel);
    return;
  }
  FAIL() << "no seed without a tie";
}

// Seat 0 (button) shoves 100, seat 1 (small blind) folds, seat 2 calls all-in.
Hand AllInPreflop(Context ctx) {
  Hand h = ShowdownNew(std::move(ctx));
  ShowdownAct(h, kActionRaise, 100);
  // The 5 chips left here make the pot 100 + 100 + 5 = 205, an odd amount that two boards cannot
  // share equally.
  ShowdownAct(h, kActionFold);
  ShowdownAct(h, kActionCall);
  return h;
}

TEST(HandRunout, RunItTwiceSplitsEveryPot) {
  Context ctx = MakeContext("nlhe", {100, 100, 100}, 0);
  for (auto& s : ctx.Seats) s.RunItTwice = true;
  ctx.Seats[1].RunItTwice = false;  // folds: its consent does not matter
  Hand h = AllInPreflop(ctx);
  // Agreeing to two runouts stops the hand in the dealing phase. No seat has a decision there, so
  // Next fails and AdvanceDeal is what moves the hand on.
  EXPECT_EQ(h.Phase(), kPhaseDealing);
  EXPECT_FALSE(h.Next());
  auto ev = Describe(h.Events());
  EXPECT_THAT(std::vector<std::string>(ev.end() - 5, ev.end()),
              ElementsAre("reveal 0 0 #2", "reveal 0 1 #5", "reveal 2 0 #1", "reveal 2 1 #4",
                          "runouts 2 shared 0 seats [0 2]"));
  h.SetRunItTwice(0, false);  // decided already: ignored
  // The six hole cards took #0 to #5. The first board uses #6 to #13 and the second carries on at
  // #14 with its own burns, so both boards come from one deck without reusing a card. "shared 0"
  // above means no board card was out before the all-in.
  const std::vector<std::vector<std::string>> streets = {
      {"street r1 flop", "burn #6", "deal r1 board 0 #7", "deal r1 board 1 #8", "deal r1 board 2 #9"},
      {"street r1 turn", "burn #10", "deal r1 board 3 #11"},
      {"street r1 river", "burn #12", "deal r1 board 4 #13"},
      {"street r2 flop", "burn #14", "deal r2 board 0 #15", "deal r2 board 1 #16", "deal r2 board 2 #17"},
      {"street r2 turn", "burn #18", "deal r2 board 3 #19"},
      {"street r2 river", "burn #20", "deal r2 board 4 #21"},
  };
  // One AdvanceDeal deals exactly one street. The phase is still dealing after the sixth, because
  // the showdown takes a further call.
  for (const auto& want : streets) {
    const size_t from = h.Events().size();
    ASSERT_TRUE(h.AdvanceDeal());
    EXPECT_THAT(Describe(h.Events(), from), ::testing::ElementsAreArray(want));
    EXPECT_EQ(h.Phase(), kPhaseDealing);
    // A flop lands as a whole, so a caller never finds one or two board cards between steps.
    EXPECT_TRUE(h.Board().empty() || h.Board().size() >= 3);
  }
  const size_t from = h.Events().size();
  ASSERT_TRUE(h.AdvanceDeal());
  ASSERT_TRUE(h.Complete());
  ev = Describe(h.Events(), from);
  EXPECT_EQ(ev[0], "shown r1 [0 2] mucked []");
  EXPECT_EQ(ev[1], "shown r2 [0 2] mucked []");
  EXPECT_EQ(ev.back(), "ended");
  const auto r = h.Result();
  ASSERT_EQ(r.Boards.size(), 2u);
  EXPECT_EQ(r.Boards[0].size(), 5u);
  EXPECT_EQ(r.Boards[1].size(), 5u);
  EXPECT_EQ(h.Board(), r.Boards[0]);
  EXPECT_EQ(h.Boards(), r.Boards);
  ASSERT_EQ(r.RunoutEvals.size(), 2u);
  int64_t first = 0, second = 0;
  // Runouts are numbered from 1 when there are two; in a hand with a single board the awards carry
  // 0.
  for (const auto& a : r.Awards) (a.Runout == 1 ? first : second) += a.Amount;
  EXPECT_EQ(first, 103);  // the pot of 205: the odd chip on board 1
  EXPECT_EQ(second, 102);
  EXPECT_EQ(r.Stacks[0] + r.Stacks[1] + r.Stacks[2], 300);
  EXPECT_EQ(h.AdvanceDeal().error().message(), "hand: no pending deal");
  EXPECT_FALSE(h.CanShowCards(0));  // already face up
}

TEST(HandRunout, NoConsentMeansOneBoardDealtFaceUpStreetByStreet) {
  Context ctx = MakeContext("nlhe", {100, 100, 100}, 0);
  // Without pacing a single board runs out inside the call that closes the betting. With it the
  // hand waits in the dealing phase before each street.
  ctx.PacedStreets = true;
  // One consent among the two seats still in the hand is not enough, so a single board is dealt.
  ctx.Seats[0].RunItTwice = true;
  Hand h = AllInPreflop(ctx);
  EXPECT_EQ(Count(h, "runouts_started"), 0u);
  EXPECT_EQ(Count(h, "card_revealed"), 4u);
  for (const char* street : {"flop", "turn", "river"}) {
    EXPECT_EQ(h.Phase(), kPhaseDealing);
    ASSERT_TRUE(h.AdvanceDeal());
    EXPECT_EQ(h.StreetName(), street);
  }
  EXPECT_FALSE(h.Complete());
  // The river is out after three steps; the fourth runs the showdown. It adds no reveals, since
  // the four hole cards were turned up at the all-in.
  ASSERT_TRUE(h.AdvanceDeal());
  EXPECT_TRUE(h.Complete());
  EXPECT_EQ(Count(h, "card_revealed"), 4u);
}

TEST(HandRunout, AllInOnTheRiverIsNeverRunTwice) {
  Context ctx = MakeContext("nlhe", {100, 100}, 0);
  for (auto& s : ctx.Seats) s.RunItTwice = true;
  Hand h = ShowdownNew(ctx);
  ShowdownAct(h, kActionCall);
  ShowdownAct(h, kActionCheck);
  while (h.StreetName() != "river") ASSERT_TRUE(Passive(h));
  // The preflop call took 10 of the 100 chips, so 90 is all-in. The board is already full at that
  // point, which leaves nothing to run twice although both seats agreed, and nothing for the
  // rabbit hunt.
  ShowdownAct(h, kActionBet, 90);
  ShowdownAct(h, kActionCall);
  EXPECT_TRUE(h.Complete());
  EXPECT_EQ(Count(h, "runouts_started"), 0u);
  EXPECT_TRUE(h.RabbitHunt().empty());
}

TEST(HandRunout, SupportsRunItTwiceOnlyForCashBoardGamesWithoutFixedLimit) {
  // The same nlhe spec passes with false and fails with true, so the flag alone is enough to
  // refuse. The last three games are refused even with the flag off.
  EXPECT_TRUE(SupportsRunItTwice(SpecOf("nlhe"), false));
  EXPECT_TRUE(SupportsRunItTwice(SpecOf("plo8"), false));
  EXPECT_FALSE(SupportsRunItTwice(SpecOf("nlhe"), true));
  EXPECT_FALSE(SupportsRunItTwice(SpecOf("lhe"), false));
  EXPECT_FALSE(SupportsRunItTwice(SpecOf("stud"), false));
  EXPECT_FALSE(SupportsRunItTwice(SpecOf("lowball_triple"), false));
}

TEST(HandStudShowdown, AllInCardsAreDealtDownAndRevealedAtOnce) {
  Hand h = ShowdownNew(MakeContext("stud", {24, 24}, 0));
  while (!h.Complete()) {
    auto d = h.Next();
    ASSERT_TRUE(d);
    // Takes the largest raise or bet on offer, and calls or checks when neither is allowed, so the
    // 24-chip stacks are all-in while third street is still being bet.
    const auto& l = *d->Bet;
    Action a;
    if (l.CanRaise) {
      a.Kind = kActionRaise;
      a.To = l.RaiseMax;
    } else if (l.CanBet) {
      a.Kind = kActionBet;
      a.To = l.BetMax;
    } else {
      a.Kind = l.CanCheck ? kActionCheck : kActionCall;
    }
    ASSERT_TRUE(h.Act(a));
  }
  const auto& events = h.Events();
  size_t streetsAfter = 0;
  bool allIn = false;
  for (size_t i = 0; i < events.size(); ++i) {
    // Before the all-in no hole card is turned up in this hand, so the first CardRevealed marks
    // the moment from which the dealing changes.
    if (std::holds_alternative<CardRevealed>(events[i]) && !allIn) allIn = true;
    if (!allIn) continue;
    if (std::holds_alternative<StreetAdvanced>(events[i])) ++streetsAfter;
    if (const auto* d = std::get_if<Dealt>(&events[i])) {
      EXPECT_EQ(d->Place, "hole");
      // Each later card goes to the hole and is turned up by the very next event, with the same
      // deck position and slot. Reading i + 1 relies on a Dealt event not being the last one in
      // the log.
      const auto* rv = std::get_if<CardRevealed>(&events[i + 1]);
      ASSERT_NE(rv, nullptr);
      EXPECT_EQ(rv->Deck, d->Deck);
      EXPECT_EQ(rv->Slot, d->Slot);
    }
  }
  EXPECT_EQ(streetsAfter, 4u);  // 4th to 7th street
  // Two hole cards from the start plus one on each of the four later streets make 6. The up cards
  // stay at the single one from third street.
  EXPECT_EQ(h.Hole(0).size(), 6u);
  EXPECT_EQ(h.Up(0).size(), 1u);
  EXPECT_TRUE(h.Result().Showdown);
}

TEST(HandShowdown, EvaluatorErrorLeavesTheHandIncomplete) {
  Context ctx = MakeContext("nlhe", {100, 100}, 0);
  // The hand deals two hole cards; omaha needs four.
  EditSpec(ctx, [](variant::Spec& s) { s.Showdown = "omaha"; });
  Hand h = ShowdownNew(ctx);
  ShowdownAct(h, kActionCall);
  ShowdownAct(h, kActionCheck);
  // Starts out as a success, so the check after the loop fails if the hand ends without an error
  // being reported.
  base::Result<void> last;
  while (h.Next()) {
    last = Passive(h);
    if (!last) break;
  }
  ASSERT_FALSE(last);
  EXPECT_EQ(last.error().message(), "eval: omaha: got 2 pocket card(s), need 4");
  // The error comes back from the action that closed the river betting. The hand then stays in the
  // showdown phase with no hand_ended in the log, so a caller must not wait for it to complete.
  EXPECT_FALSE(h.Complete());
  EXPECT_EQ(h.Phase(), kPhaseShowdown);
  EXPECT_EQ(Count(h, "hand_ended"), 0u);
}

// Random legal moves in every game: chips are conserved, the log ends with
// exactly one HandEnded, no deck position is dealt twice, and the revealed
// seed recomputes every dealt card.
TEST(HandProperty, RandomPlayConservesChipsAndDealsEachCardOnce) {
  // A fixed seed makes each run play the same hands, and the game ID and index in the messages
  // identify a failing one. Taking the remainder instead of a standard distribution keeps the
  // numbers equal across library implementations.
  std::mt19937_64 rng(20261214);
  for (const auto& spec : variant::Starting()) {
    for (int i = 0; i < 400; ++i) {
      const int seats = 2 + static_cast<int>(rng() % 5);  // tables seat 2 to 6
      std::vector<int64_t> stacks;
      for (int s = 0; s < seats; ++s) stacks.push_back(static_cast<int64_t>(rng() % 400));
      // Stacks run from 0 to 399, so seats may be broke. Seat 0 always gets a chip.
      stacks[0] = std::max<int64_t>(stacks[0], 1);
      Context ctx = MakeContext(spec.ID, stacks, static_cast<int64_t>(rng() % seats), fmt::format("p-{}-{}", spec.ID, i));
      ctx.PacedStreets = rng() % 3 == 0;
      ctx.RakeBasisPoints = 500;
      ctx.RakeCap = static_cast<int64_t>(rng() % 20);
      for (auto& s : ctx.Seats) {
        s.RunItTwice = rng() % 2 == 0;
        // A seat with chips is always in; a broke one is marked in one time out of four, and New
        // has to accept that. Seats 0 and 1 are forced in below so that two seats are always
        // entered.
        s.In = s.Stack > 0 || rng() % 4 == 0;
      }
      ctx.Seats[1].In = true;
      ctx.Seats[0].In = true;
      if (spec.Forced.Blinds && rng() % 5 == 0 && ctx.Seats[seats - 1].In) ctx.Seats[seats - 1].DeadBlind = 5;
      int64_t start = 0;
      for (const auto& s : ctx.Seats) start += s.Stack;
      auto made = New(ctx);
      ASSERT_TRUE(made) << made.error().message();
      Hand h = std::move(*made);
      // The step limit turns a hand that never finishes into a failed Complete check instead of an
      // endless loop.
      for (int step = 0; step < 500 && !h.Complete(); ++step) {
        // The dealing phase has no decision, so it must be handled before Next is asked for one.
        if (h.Phase() == kPhaseDealing) {
          ASSERT_TRUE(h.AdvanceDeal());
          continue;
        }
        auto d = h.Next();
        ASSERT_TRUE(d) << spec.ID << " " << h.Phase();
        if (rng() % 10 == 0) {
          ASSERT_TRUE(h.Timeout());
          continue;
        }
        if (d->Draw) {
          std::vector<int64_t> idx;
          for (int64_t k = 0; k < d->Draw->Held; ++k) {
            // Picks positions in rising order without repeats and stops at Max, which keeps the
            // draw legal. An empty list is possible and has to be accepted too.
            if (static_cast<int64_t>(idx.size()) < d->Draw->Max && rng() % 2) idx.push_back(k);
          }
          ASSERT_TRUE(h.Draw(idx));
          continue;
        }
        const auto& l = *d->Bet;
        Action a;
        // Of the six outcomes, 0 folds and 1 bets or raises where that is allowed. The other four,
        // and the cases where it is not allowed, check or call, so many hands last to later
        // streets.
        const int roll = static_cast<int>(rng() % 6);
        if (roll == 0 && l.CanFold) {
          a.Kind = kActionFold;
        } else if (roll == 1 && l.CanBet) {
          a.Kind = kActionBet;
          // The + 1 makes BetMax reachable and prevents a remainder by zero when both limits are
          // equal: with 10 and 10 the remainder is taken by 1 and the bet is 10.
          a.To = l.BetMin + static_cast<int64_t>(rng() % static_cast<uint64_t>(l.BetMax - l.BetMin + 1));
        } else if (roll == 1 && l.CanRaise) {
          a.Kind = kActionRaise;
          a.To = l.RaiseMin + static_cast<int64_t>(rng() % static_cast<uint64_t>(l.RaiseMax - l.RaiseMin + 1));
        } else {
          a.Kind = l.CanCheck ? kActionCheck : kActionCall;
        }
        auto ok = h.Act(a);
        ASSERT_TRUE(ok) << spec.ID << " " << i << ": " << ok.error().message();
      }
      ASSERT_TRUE(h.Complete()) << spec.ID << " seed " << i;
      const auto r = h.Result();
      // The rake is the only way chips leave the table, so rake plus final stacks must equal the
      // stacks at the start, seats not dealt in included.
      int64_t end = r.Rake;
      for (const int64_t s : r.Stacks) end += s;
      EXPECT_EQ(end, start) << spec.ID << " " << i;
      int64_t awarded = 0;
      for (const auto& a : r.Awards) awarded += a.Amount;
      // Pot amounts are stated before the rake, so awards and rake together must fill them
      // exactly.
      EXPECT_EQ(awarded + r.Rake, Total(r.Pots)) << spec.ID << " " << i;
      EXPECT_EQ(Count(h, "hand_ended"), 1u);
      EXPECT_TRUE(std::holds_alternative<HandEnded>(h.Events().back()));
      const auto deckCards = r.Reveal.Deck(cards::NewDeck());
      std::set<int64_t> used;
      for (const auto& e : h.Events()) {
        // Stays -1 for events that take no card from the deck. CardRevealed is left out on
        // purpose: it names a position already dealt and would count as a duplicate.
        int64_t pos = -1;
        if (const auto* d = std::get_if<Dealt>(&e)) pos = d->Deck;
        if (const auto* b = std::get_if<Burned>(&e)) pos = b->Deck;
        if (pos < 0) continue;
        EXPECT_TRUE(used.insert(pos).second) << spec.ID << " " << i << " position " << pos;
        EXPECT_EQ(deckCards[pos], *h.DeckCard(pos));
      }
      EXPECT_TRUE(r.Reveal.Verify());
    }
  }
}

}  // namespace
}  // namespace cardora::hand
