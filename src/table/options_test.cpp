// Top-ups, the rabbit hunt, run it twice and the tournament rules.
#include <gtest/gtest.h>

#include "table/table.h"
#include "table/table_test_util.h"

namespace cardora::table {
namespace {

using tabletest::BaseConfig;
using tabletest::Msg;
using tabletest::MustNew;

// Checks the optional table rules by calling them on small tables and comparing exact error texts
// and the state left behind. The case tables build a fresh table per row, so one row cannot affect
// the next, and refusals are followed by a check that nothing changed. Where a rule depends on a
// hand, the tests play one through this helper or the shared ones and settle it first, because
// top-ups, stakes and rabbit hunts work from the table between hands. The helper confirms the
// acting seat before each move.
void OptionsAct(Table& t, int64_t seat, const char* kind, int64_t to = 0) {
  auto d = t.Next();
  ASSERT_TRUE(d && d->Seat == seat) << "expected seat " << seat << " to act";
  auto ok = t.Act(hand::Action{.Kind = kind, .To = to});
  ASSERT_TRUE(ok) << ok.error().message();
}

// The player starts with 80 at a table that allows 40 to 100. The targets 80 and 60 lie inside
// that range, so they reach the check for an increase, while 120 is stopped by the range check
// before it.
TEST(TopUpTest, Cases) {
  struct Case {
    std::string name;
    int64_t seat;
    int64_t target;
    std::string error;
    int64_t wantStack;
    int64_t wantBoughtIn;
  };
  for (const auto& c : std::vector<Case>{
           {"80 to 100", 0, 100, "", 100, 100},
           {"above the maximum", 0, 120,
            "table: the buy-in is outside the table's range: 120 is above the maximum of 100", 80, 80},
           {"same stack", 0, 80, "table: top-up must increase the stack", 80, 80},
           {"lower stack", 0, 60, "table: top-up must increase the stack", 80, 80},
           {"empty seat", 2, 100, "table: the seat is empty", 0, 0},
           {"no such seat", 6, 100, "table: no such seat", 0, 0},
       }) {
    SCOPED_TRACE(c.name);
    Config cfg = BaseConfig();
    cfg.MinBuyIn = 40;
    cfg.MaxBuyIn = 100;
    Table t = MustNew(cfg);
    ASSERT_TRUE(t.SeatPlayer(0, "ann", 80));
    EXPECT_EQ(Msg(t.TopUpTo(c.seat, c.target)), c.error);
    // Seat 6 does not exist at this table, so SeatRef gives null and only the error text is
    // checked. The empty seat 2 does exist and must still show zeros.
    if (const auto* s = t.SeatRef(c.seat)) {
      EXPECT_EQ(s->Stack, c.wantStack);
      EXPECT_EQ(s->BoughtIn, c.wantBoughtIn);
    }
  }
}

TEST(TopUpTest, RefusedDuringAHandAndAtTournaments) {
  Table t = MustNew(BaseConfig());
  tabletest::SeatAll(t, {0, 1}, 80);
  ASSERT_TRUE(t.StartHand());
  EXPECT_EQ(Msg(t.TopUpTo(0, 100)), "table: cannot do that during a hand");
  tabletest::FoldOut(t);
  EXPECT_EQ(Msg(t.TopUpTo(0, 100)), "table: cannot do that during a hand") << "complete but not settled";
  ASSERT_TRUE(t.Settle());
  // Once the settlement has removed the hand, the same seat may be topped up.
  EXPECT_TRUE(t.TopUpTo(0, 1000));

  Config cfg = BaseConfig();
  cfg.Tournament = true;
  Table tour = MustNew(cfg);
  // One player and no hand are enough, because the tournament check comes before the seat and the
  // amount are looked at.
  tabletest::SeatAll(tour, {0});
  EXPECT_EQ(Msg(tour.TopUpTo(0, 2000)), "table: automatic top-ups are cash-game only");
}

TEST(RabbitHuntTest, Cases) {
  // Heads-up hold'em (seat 2 sits out): the button calls, the big blind
  // checks, bets the flop and the button folds.
  Config cfg = BaseConfig("nlhe", 4);
  cfg.AllowRabbitHunt = true;
  Table t = MustNew(cfg);
  tabletest::SeatAll(t, {0, 1, 2});
  // Seat 2 stays seated but is not dealt in, which gives the later refusal an occupied seat to
  // name.
  ASSERT_TRUE(t.SitOut(2));
  // Seat 0 is valid, so the refusal comes from the empty history.
  EXPECT_EQ(Msg(t.RabbitHunt(0)), "table: no hand has been settled yet");
  ASSERT_TRUE(t.StartHand());
  OptionsAct(t, 0, "call");
  OptionsAct(t, 1, "check");
  OptionsAct(t, 1, "bet", 20);
  OptionsAct(t, 0, "fold");
  // Taken now because Settle moves the hand out of the table, after which Hand() returns null.
  const auto wouldHaveBeen = t.Hand()->BoardWouldHaveBeen();
  const auto board = t.Hand()->Board();
  ASSERT_TRUE(t.Settle());

  auto r = t.RabbitHunt(0);
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(r->HandID, t.HandID());
  EXPECT_EQ(r->AskedBy, 0);
  // The hand ended on the flop, so two streets are left.
  ASSERT_EQ(r->Streets.size(), 2u);
  EXPECT_EQ(r->Streets[0].Street, "turn");
  EXPECT_EQ(r->Streets[1].Street, "river");
  ASSERT_EQ(r->Cards().size(), 2u);
  // Three board cards were dealt, so the undealt ones stand at positions 3 and 4 of the full
  // board.
  EXPECT_EQ(r->Cards()[0].Card, wouldHaveBeen[board.size()]);
  EXPECT_EQ(r->Cards()[1].Card, wouldHaveBeen[board.size() + 1]);
  EXPECT_EQ(r->Streets, t.History().back().Rabbit());

  auto notDealt = t.RabbitHunt(2);
  EXPECT_EQ(Msg(notDealt), "table: only a player dealt into the hand may rabbit hunt: seat 2");
  EXPECT_TRUE(base::Is(notDealt.error(), ErrRabbitNotDealt));
  // The table has four seats. The number is checked before the history, so the answer is about the
  // seat and not the hand.
  EXPECT_EQ(Msg(t.RabbitHunt(7)), "table: no such seat: 7");

  // A showdown leaves nothing undealt.
  ASSERT_TRUE(t.StartHand());
  tabletest::PlayPassive(t);
  ASSERT_TRUE(t.Settle());
  // Seat 0 was dealt in, so the refusal is due to the showdown and not to the player.
  EXPECT_TRUE(base::Is(t.RabbitHunt(0).error(), ErrNothingUndealt));
  EXPECT_EQ(Msg(t.RabbitHunt(1)),
            "table: there is nothing undealt to show, because the hand reached showdown, ended on the last street, "
            "or is a game with no community board");

  // Taking the history also takes away what the rabbit hunt reads, so the table answers as if no
  // hand had been played.
  t.TakeHistory();
  EXPECT_EQ(Msg(t.RabbitHunt(0)), "table: no hand has been settled yet");
}

TEST(RabbitHuntTest, StudAndDisabled) {
  Config cfg = BaseConfig("stud");
  cfg.AllowRabbitHunt = true;
  Table t = MustNew(cfg);
  tabletest::SeatAll(t, {0, 1, 2});
  ASSERT_TRUE(t.StartHand());
  tabletest::FoldOut(t);
  ASSERT_TRUE(t.Settle());
  // Makes sure the hand ended by folds. The refusal below then comes from stud having no community
  // cards, not from a showdown.
  ASSERT_TRUE(t.History().back().Hand().Uncontested);
  EXPECT_TRUE(base::Is(t.RabbitHunt(0).error(), ErrNothingUndealt));

  Table off = MustNew(BaseConfig());
  // The option is checked first, so a table that has not played a hand reports the disabled option
  // and not the missing hand.
  EXPECT_EQ(Msg(off.RabbitHunt(0)), "table: rabbit hunting is disabled here");
}

// The first part checks which games allow a second board, and that a tournament turns it off even
// for a game that has it. The second part follows a player's consent from the seat into the
// running hand.
TEST(RunItTwiceTest, SupportAndConsent) {
  struct Case {
    std::string game;
    bool tournament;
    bool want;
  };
  for (const auto& c : std::vector<Case>{{"nlhe", false, true},
                                         {"plo", false, true},
                                         {"plo8", false, true},
                                         {"lhe", false, false},
                                         {"stud", false, false},
                                         {"razz", false, false},
                                         {"lowball_triple", false, false},
                                         {"nlhe", true, false}}) {
    Config cfg = BaseConfig(c.game);
    cfg.Tournament = c.tournament;
    EXPECT_EQ(MustNew(cfg).SupportsRunItTwice(), c.want) << c.game << (c.tournament ? " tournament" : "");
  }

  Table t = MustNew(BaseConfig());
  tabletest::SeatAll(t, {0, 1});
  EXPECT_EQ(Msg(t.SetRunItTwice(3, true)), "table: the seat is empty");
  EXPECT_EQ(Msg(t.SetRunItTwice(8, true)), "table: no such seat");
  ASSERT_TRUE(t.SetRunItTwice(0, true));
  EXPECT_TRUE(t.SeatRef(0)->RunItTwice);
  ASSERT_TRUE(t.StartHand());
  // The context keeps the choices as they stood at the deal: seat 0 had agreed, seat 1 had not
  // yet.
  EXPECT_TRUE(t.Hand()->Context().Seats[0].RunItTwice);
  EXPECT_FALSE(t.Hand()->Context().Seats[1].RunItTwice);
  // Consent during the hand reaches the hand: both all in, the board runs twice.
  ASSERT_TRUE(t.SetRunItTwice(1, true));
  // A raise to 1000 is seat 0's whole stack, so the call leaves both players all in with the board
  // still to come.
  OptionsAct(t, 0, "raise", 1000);
  OptionsAct(t, 1, "call");
  tabletest::PlayPassive(t);
  EXPECT_EQ(t.Hand()->Boards().size(), 2u);
}

// Each row sets the games through a rotation, because the new stakes are checked against all of
// them. The pair of hold'em and stud shows that blinds that suit one game are refused when the
// other lacks its ante and bring-in.
TEST(TournamentStakesTest, Cases) {
  struct Case {
    std::string name;
    std::vector<std::string> games;
    hand::Stakes stakes;
    std::string error;
  };
  // The limits are tested from both sides: an ante of 100 with a big blind of 100 passes and 150
  // does not, and a bring-in of 15 passes with a small bet of 50 while 60 fails.
  const std::vector<Case> cases = {
      {"blind-game ante above the big blind", {"nlhe"}, {.BlindAnte = 150, .SmallBlind = 50, .BigBlind = 100},
       "invalid tournament blind-game ante"},
      {"blind-game ante equal to the big blind", {"nlhe"}, {.BlindAnte = 100, .SmallBlind = 50, .BigBlind = 100}, ""},
      {"negative blind-game ante", {"nlhe"}, {.BlindAnte = -1, .SmallBlind = 50, .BigBlind = 100},
       "invalid tournament blind-game ante"},
      {"no small blind", {"nlhe"}, {.SmallBlind = 0, .BigBlind = 100}, "invalid tournament blinds"},
      {"big below small", {"nlhe"}, {.SmallBlind = 50, .BigBlind = 40}, "invalid tournament blinds"},
      {"hold'em and stud without a bring-in", {"nlhe", "stud"}, {.SmallBlind = 50, .BigBlind = 100},
       "invalid tournament ante, bring-in or limits"},
      {"hold'em and stud", {"nlhe", "stud"},
       {.SmallBlind = 50, .BigBlind = 100, .Ante = 10, .BringIn = 15, .SmallBet = 50, .BigBet = 100}, ""},
      {"stud bets below the bring-in", {"nlhe", "stud"},
       {.SmallBlind = 50, .BigBlind = 100, .Ante = 10, .BringIn = 60, .SmallBet = 50, .BigBet = 100},
       "invalid tournament ante, bring-in or limits"},
      {"limit hold'em without bets", {"lhe"}, {.SmallBlind = 50, .BigBlind = 100}, "invalid tournament limits"},
      {"limit hold'em", {"lhe"}, {.SmallBlind = 50, .BigBlind = 100, .SmallBet = 100, .BigBet = 200}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Config cfg = BaseConfig();
    cfg.Tournament = true;
    cfg.Rotation = variant::Rotation{.ID = "r", .Games = c.games};
    Table t = MustNew(cfg);
    // Kept to show that a refused level leaves the old stakes in force as a whole.
    const hand::Stakes before = t.Stakes();
    EXPECT_EQ(Msg(t.SetTournamentStakes(c.stakes)), c.error);
    if (c.error.empty()) {
      EXPECT_EQ(t.Stakes().BigBlind, c.stakes.BigBlind);
      // Stakes() reports a positive BlindAnte as the ante: 100 shows as 100. In the rows with no
      // blind ante, the plain Ante is expected.
      EXPECT_EQ(t.Stakes().Ante, c.stakes.BlindAnte > 0 ? c.stakes.BlindAnte : c.stakes.Ante);
    } else {
      EXPECT_EQ(t.Stakes(), before);
    }
  }
  Table cash = MustNew(BaseConfig());
  EXPECT_EQ(Msg(cash.SetTournamentStakes({.SmallBlind = 1, .BigBlind = 2})), "table: cannot do that during a hand");
}

TEST(TournamentStakesTest, NewLevelAppliesToTheNextHand) {
  Config cfg = BaseConfig();
  cfg.Tournament = true;
  Table t = MustNew(cfg);
  tabletest::SeatAll(t, {0, 1, 2});
  ASSERT_TRUE(t.StartHand());
  // The level cannot change under a running hand; the same blinds are accepted below, after the
  // settlement.
  EXPECT_EQ(Msg(t.SetTournamentStakes({.SmallBlind = 10, .BigBlind = 20})), "table: cannot do that during a hand");
  tabletest::FoldOut(t);
  ASSERT_TRUE(t.Settle());
  ASSERT_TRUE(t.SetTournamentStakes({.BlindAnte = 3, .SmallBlind = 10, .BigBlind = 20}));
  auto h = t.StartHand();
  ASSERT_TRUE(h);
  // The blind ante of 3 reaches the hand as its ante, and the game dealt is marked as having a
  // forced ante.
  EXPECT_EQ((*h)->Stakes().Ante, 3);
  EXPECT_TRUE((*h)->Spec().Forced.Ante);
  EXPECT_EQ((*h)->Stakes().BigBlind, 20);
}

TEST(TournamentRulesTest, SitIn) {
  Config cfg = BaseConfig();
  cfg.Tournament = true;
  Table t = MustNew(cfg);
  tabletest::SeatAll(t, {0, 1, 2});
  ASSERT_TRUE(t.SitOut(0));
  // A queued sit-out and manual blinds are added to the sit-out, so the test can see that sitting
  // in clears them as well as the state.
  ASSERT_TRUE(t.SetSitOutNextBigBlind(0, true));
  ASSERT_TRUE(t.SetAutoPostBlinds(0, false));
  t.TournamentSitIn(0);
  const auto& s = *t.SeatRef(0);
  EXPECT_EQ(s.State, SeatState::kPlaying);
  EXPECT_FALSE(s.SitOutNextBigBlind);
  EXPECT_FALSE(s.ManualBlinds);
  EXPECT_EQ(s.SatOutAtOrbit(), 0) << "left as it was";

  Table cash = MustNew(BaseConfig());
  tabletest::SeatAll(cash, {0});
  ASSERT_TRUE(cash.SitOut(0));
  // At a cash table the call returns without doing anything, and since it reports no error, the
  // unchanged state is the only sign.
  cash.TournamentSitIn(0);
  EXPECT_EQ(cash.SeatRef(0)->State, SeatState::kSittingOut);
}

TEST(RestoreTournamentTest, Cases) {
  Config cfg = BaseConfig("nlhe", 4);
  cfg.Tournament = true;
  // The bank of 60 seconds is what the restored values are clamped to, 60000 milliseconds.
  cfg.Clock = {20, 60, 0};
  auto fresh = [&]() {
    Table t = MustNew(cfg);
    tabletest::SeatAll(t, {0, 1, 2});
    // Seat 2 starts out sitting out, so the successful restore can show that chips bring a seat
    // back into play.
    EXPECT_TRUE(t.SitOut(2));
    return t;
  };
  struct Case {
    std::string name;
    std::vector<int64_t> stacks;
    std::vector<int64_t> banks;
    int64_t handNumber;
    int64_t button;
    std::string error;
  };
  // Each row breaks one rule and keeps the rest valid. In the negative stack row the first entry
  // is fine, so a restore that wrote while checking would leave seat 0 with 1 chip and fail the
  // comparison below.
  for (const auto& c : std::vector<Case>{
           {"wrong length", {1, 2, 3}, {}, 5, 1, "invalid tournament checkpoint"},
           {"bad button", {1, 2, 3, 0}, {}, 5, 4, "invalid tournament checkpoint"},
           {"negative hand number", {1, 2, 3, 0}, {}, -1, 1, "invalid tournament checkpoint"},
           {"negative stack", {1, -2, 3, 0}, {}, 5, 1, "negative stack"},
           {"chips to an empty seat", {1, 2, 3, 500}, {}, 5, 1, "checkpoint assigns chips to an empty seat"},
       }) {
    SCOPED_TRACE(c.name);
    Table t = fresh();
    const auto before = t.Seats();
    EXPECT_EQ(Msg(t.RestoreTournament(c.stacks, c.banks, c.handNumber, c.button)), c.error);
    // Compares whole seats, which covers states and time banks as well as stacks.
    EXPECT_EQ(t.Seats(), before);
    EXPECT_EQ(t.HandNumber(), 0);
  }

  Table t = fresh();
  // Seat 0 is out of chips, its bank is above the full amount, seat 1's bank is negative, and the
  // list ends before seat 2. One call therefore covers both clamps and a missing entry.
  ASSERT_TRUE(t.RestoreTournament(std::vector<int64_t>{0, 700, 1500, 0}, std::vector<int64_t>{90000, -5}, 41, 2));
  EXPECT_EQ(t.SeatRef(0)->State, SeatState::kSittingOut);
  EXPECT_EQ(t.SeatRef(0)->Stack, 0);
  EXPECT_EQ(t.SeatRef(1)->State, SeatState::kPlaying);
  EXPECT_EQ(t.SeatRef(1)->Stack, 700);
  EXPECT_EQ(t.SeatRef(2)->State, SeatState::kPlaying) << "chips sit the seat in";
  EXPECT_EQ(t.SeatRef(3)->State, SeatState::kEmpty);
  EXPECT_EQ(t.TimeBankMilliseconds(0), 60000);
  EXPECT_EQ(t.TimeBankMilliseconds(1), 0);
  EXPECT_EQ(t.TimeBankMilliseconds(2), 60000) << "no entry: unchanged";
  EXPECT_EQ(t.HandNumber(), 41);
  EXPECT_EQ(t.Button(), 2);
  auto h = t.StartHand();
  ASSERT_TRUE(h);
  // The checkpoint's 41 is the last hand played, so the first deal after it is 42.
  EXPECT_EQ(t.HandNumber(), 42);
  EXPECT_TRUE(t.SeatInCurrentHand(1));
  // Seat 0 still has its player but no chips, so it is not dealt in.
  EXPECT_FALSE(t.SeatInCurrentHand(0));

  Table cash = MustNew(BaseConfig("nlhe", 4));
  // The stacks, number and button would all pass here, so the refusal is due to the table not
  // being a tournament.
  EXPECT_EQ(Msg(cash.RestoreTournament(std::vector<int64_t>{0, 0, 0, 0}, {}, 0, 0)), "invalid tournament checkpoint");
}

}  // namespace
}  // namespace cardora::table
