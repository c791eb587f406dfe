// Hand start (identifiers, the context), moves, and settlement: stacks,
// deltas, history, button, orbit, rotation, busted seats, pot averages.
#include <gtest/gtest.h>

#include "table/table.h"
#include "table/table_test_util.h"

namespace cardora::table {
namespace {

using tabletest::BaseConfig;
using tabletest::Msg;
using tabletest::MustNew;

// Plays real hands through the public Table interface and checks what the start, the moves and the
// settlement leave behind. Most tests build a table from BaseConfig, seat players, start a hand,
// drive it with Act or the passive and folding helpers, and then settle it. Cards come from a
// fresh server seed, so expected values rest on betting and seat order, and a test that reaches a
// showdown must accept either winner. A new hand can only follow a Settle, which is why the loops
// settle each round.
bool IsHex(std::string_view s) { return s.find_first_not_of("0123456789abcdef") == std::string_view::npos; }

// Checks whose turn it is before moving, so a wrong acting order fails here with the seat number.
// A failed ASSERT leaves only this helper, and the calling test carries on.
void Act(Table& t, int64_t seat, const char* kind, int64_t to = 0) {
  auto d = t.Next();
  ASSERT_TRUE(d && d->Seat == seat) << "expected seat " << seat << " to act";
  auto ok = t.Act(hand::Action{.Kind = kind, .To = to});
  ASSERT_TRUE(ok) << ok.error().message();
}

TEST(StartHandTest, BuildsTheContextFromTheSeats) {
  Config cfg = BaseConfig();
  cfg.RakeBasisPoints = 500;
  cfg.PacedStreets = true;
  Table t = MustNew(cfg);
  tabletest::SeatAll(t, {1, 3, 4});
  ASSERT_TRUE(t.SetRunItTwice(3, true));
  // Seat 4 keeps its chips and its place but misses this one deal, which lets the test tell
  // occupied seats from dealt ones.
  ASSERT_TRUE(t.SitOutNext(4));
  auto h = t.StartHand();
  ASSERT_TRUE(h) << h.error().message();
  const hand::Context& ctx = (*h)->Context();
  EXPECT_EQ(t.HandNumber(), 1);
  EXPECT_EQ(ctx.HandID, t.HandID());
  // The prefix is the table ID and the hand number; the other 64 characters are the generated
  // entropy, checked below to be lowercase hex.
  ASSERT_EQ(ctx.HandID.size(), std::string("t1-h1-").size() + 64);
  EXPECT_EQ(ctx.HandID.substr(0, 6), "t1-h1-");
  EXPECT_TRUE(IsHex(ctx.HandID.substr(6)));
  EXPECT_EQ(ctx.TableID, "t1");
  EXPECT_TRUE(ctx.PacedStreets);
  EXPECT_FALSE(ctx.Tournament);
  EXPECT_EQ(ctx.Button, 1);
  EXPECT_EQ(ctx.RakeBasisPoints, 500);
  // Three times the big blind of 10.
  EXPECT_EQ(ctx.RakeCap, 30);
  // The whole six-seat layout is passed on, including empty seats, so seat numbers serve as
  // indices.
  ASSERT_EQ(ctx.Seats.size(), 6u);
  EXPECT_TRUE(ctx.Seats[1].In);
  EXPECT_TRUE(ctx.Seats[3].In);
  EXPECT_TRUE(ctx.Seats[3].RunItTwice);
  EXPECT_FALSE(ctx.Seats[4].In) << "left out of this deal";
  EXPECT_EQ(ctx.Seats[4].Stack, 1000);
  EXPECT_EQ(ctx.Seats[4].AccountID, "p4");
  EXPECT_FALSE(t.SeatRef(4)->SittingOutNext()) << "cleared at every hand start";
  EXPECT_EQ(ctx.Seed.Version, 0);
  EXPECT_EQ(ctx.Seed.ServerSeed.size(), 64u);
  EXPECT_EQ(ctx.Seed.TableSalt, "salt");
  // Seat 4 is occupied but not dealt in, so its entropy must be absent.
  EXPECT_EQ(ctx.Seed.PlayerEntropy,
            (std::vector<std::string>{t.SeatRef(1)->Entropy, t.SeatRef(3)->Entropy}));
  EXPECT_EQ(t.HandSeats(), (std::vector<int64_t>{1, 3}));
  EXPECT_EQ(Msg(t.StartHand()), "table: a hand is already running");
}

// Covers the three answers an allocator can give. The table may ask only once per start, and a
// refusal must leave neither a hand nor a used hand number.
TEST(StartHandTest, AllocatedHandIDs) {
  struct Case {
    std::string name;
    base::Result<std::string> allocated;
    std::string error;
  };
  const base::Error dbDown = base::Error::Fixed("store: database is locked");
  const std::vector<Case> cases = {
      {"used as it comes back", std::string("000123"), ""},
      {"error wrapped", std::unexpected(dbDown), "table: allocate hand ID: store: database is locked"},
      {"empty refused", std::string(""), "table: allocated an empty hand ID"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Config cfg = BaseConfig();
    int calls = 0;
    cfg.AllocateHandID = [&]() -> base::Result<std::string> {
      ++calls;
      // The stored result is handed out unchanged, so the leading zeros of "000123" show that the
      // ID is kept as text.
      return c.allocated;
    };
    Table t = MustNew(cfg);
    tabletest::SeatAll(t, {0, 1});
    auto h = t.StartHand();
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(Msg(h), c.error);
    if (c.error.empty()) {
      EXPECT_EQ((*h)->HandID(), "000123");
      EXPECT_EQ(t.HandNumber(), 1);
    } else {
      EXPECT_EQ(t.Hand(), nullptr);
      EXPECT_EQ(t.HandNumber(), 0);
      // The wrapped message must still match the allocator's own error by identity. The empty ID
      // has no underlying error to look for.
      if (!c.allocated) {
        EXPECT_TRUE(base::Is(h.error(), dbDown));
      }
    }
  }
}

// Each move looks for a hand before it looks at its arguments, so even an empty draw gets the same
// refusal.
TEST(MovesTest, WithoutAHand) {
  Table t = MustNew(BaseConfig());
  EXPECT_EQ(Msg(t.Act(hand::Action{.Kind = "fold"})), "table: no hand is running");
  EXPECT_EQ(Msg(t.Draw({})), "table: no hand is running");
  EXPECT_EQ(Msg(t.AdvanceDeal()), "table: no hand is running");
  EXPECT_EQ(Msg(t.Timeout()), "table: no hand is running");
  EXPECT_EQ(Msg(t.Settle()), "table: no hand is running");
  EXPECT_FALSE(t.Next().has_value());
}

TEST(MovesTest, RefusedMoveRunsNoPendingSitOut) {
  Table t = MustNew(BaseConfig());
  tabletest::SeatAll(t, {0, 1, 2});
  ASSERT_TRUE(t.StartHand());
  // Button 0 acts first three-handed; seat 1 is not live-pending yet.
  ASSERT_TRUE(t.QueueAllSitOut(0, true));
  EXPECT_TRUE(t.SeatRef(0)->SitOutAllPending) << "still live in the hand";
  // Seat 0 faces the big blind and cannot check. The refusal must come back before the pending
  // sit-outs run, so the seat keeps playing.
  auto bad = t.Act(hand::Action{.Kind = "check"});
  ASSERT_FALSE(bad);
  EXPECT_TRUE(base::Is(bad.error(), hand::ErrIllegalAction));
  EXPECT_EQ(t.SeatRef(0)->State, SeatState::kPlaying);
  // The accepted fold ends the seat's part in the hand, and the queued sit-out takes effect within
  // the same call.
  Act(t, 0, "fold");
  EXPECT_EQ(t.SeatRef(0)->State, SeatState::kSittingOut);
  // Two players are still in, so the hand cannot be settled yet.
  EXPECT_EQ(Msg(t.Settle()), "table: the hand is not complete");
}

TEST(MovesTest, TimeoutFacingABetSitsTheSeatOut) {
  Table t = MustNew(BaseConfig());
  tabletest::SeatAll(t, {0, 1, 2});
  ASSERT_TRUE(t.StartHand());
  ASSERT_TRUE(t.Timeout());  // seat 0 had to call the big blind: folded and sat out
  EXPECT_EQ(t.SeatRef(0)->State, SeatState::kSittingOut);
  // Seat 1 only completes the small blind, which leaves the big blind free to check when its own
  // time runs out.
  Act(t, 1, "call");
  ASSERT_TRUE(t.Timeout());  // the big blind could check: it checks and stays
  EXPECT_EQ(t.SeatRef(2)->State, SeatState::kPlaying);
  // The big blind's timeout counted as a check, so two players go on to another betting round.
  EXPECT_EQ(t.Hand()->Phase(), hand::kPhaseBetting);
}

TEST(SettleTest, RebuyDuringTheHandIsKept) {
  Table t = MustNew(BaseConfig("nlhe", 2));
  tabletest::SeatAll(t, {0, 1});
  ASSERT_TRUE(t.StartHand());
  // Heads-up: button 0 posts 5 and acts first.
  Act(t, 0, "raise", 200);
  // Made while the hand runs, so the engine still works with the 1000 chips seat 1 was dealt in
  // with.
  ASSERT_TRUE(t.Rebuy(1, 500));
  EXPECT_EQ(t.SeatRef(1)->Stack, 1500);
  Act(t, 1, "raise", 400);
  // Seat 0 loses the 200 it had put in. The unmatched part of the raise to 400 goes back to seat
  // 1, so the pot is 200 + 200 = 400.
  Act(t, 0, "fold");
  auto st = t.Settle();
  ASSERT_TRUE(st) << st.error().message();
  EXPECT_EQ(t.SeatRef(1)->Stack, 1000 + 500 + 200);
  EXPECT_EQ(t.SeatRef(1)->BoughtIn, 1500);
  EXPECT_EQ(t.SeatRef(0)->Stack, 800);
  // Each entry holds seat, account, change and new stack. The rebuy raises seat 1's stack to 1700
  // but is no part of its change of 200.
  EXPECT_EQ(st->Deltas, (std::vector<SeatDelta>{{0, "p0", -200, 800}, {1, "p1", 200, 1700}}));
  EXPECT_EQ(st->TotalDelta(), 0);
  EXPECT_EQ(st->HandNumber, 1);
  EXPECT_EQ(st->VariantID, "nlhe");
  EXPECT_EQ(st->Button, 0);
  EXPECT_EQ(st->CurrencyID, "PLAY");
  EXPECT_EQ(hand::Total(st->Pots), 400);
  EXPECT_EQ(st->Reveal.TableSalt, "salt");
  // Settle has already moved the button to the next playing seat, while the settlement still names
  // the button of the hand played.
  EXPECT_EQ(t.Button(), 1);
  EXPECT_EQ(t.Hand(), nullptr);
}

TEST(SettleTest, HistoryAndAveragePot) {
  Table t = MustNew(BaseConfig("nlhe", 2));
  tabletest::SeatAll(t, {0, 1});
  EXPECT_EQ(t.AveragePot(), 0);
  // A folded small blind (pot 10), then two hands checked down (pot 20 each).
  ASSERT_TRUE(t.StartHand());
  Act(t, 0, "fold");
  ASSERT_TRUE(t.Settle());
  for (int i = 0; i < 2; ++i) {
    ASSERT_TRUE(t.StartHand());
    tabletest::PlayPassive(t);
    ASSERT_TRUE(t.Settle());
  }
  EXPECT_EQ(t.AveragePot(), 16);  // 50 / 3 rounded toward zero
  auto hist = t.History();
  ASSERT_EQ(hist.size(), 3u);
  EXPECT_EQ(hist[0].HandNumber, 1);
  EXPECT_EQ(hist[0].Button, 0);
  EXPECT_EQ(hist[0].Seats, (std::vector<int64_t>{0, 1}));
  EXPECT_EQ(hist[0].TextHistory, nullptr);
  EXPECT_FALSE(hist[0].Events().empty());
  EXPECT_TRUE(hist[0].Hand().Uncontested);
  EXPECT_EQ(hist[0].Rabbit().size(), 3u) << "flop, turn and river never dealt";
  EXPECT_EQ(hist[0].Settlement.HandID, hist[0].HandID);
  // The first call hands over all three entries and empties the table's list, so the second
  // returns nothing.
  EXPECT_EQ(t.TakeHistory().size(), 3u);
  EXPECT_TRUE(t.History().empty());
  EXPECT_TRUE(t.TakeHistory().empty());
}

TEST(SettleTest, BustedSeatSitsOutAfterTheButtonMoves) {
  Table t = MustNew(BaseConfig("nlhe", 4));
  tabletest::SeatAll(t, {0, 2});
  // Ten chips are one big blind, so calling the raise puts this player all in.
  ASSERT_TRUE(t.RestorePlayer(1, "short", 10));
  ASSERT_TRUE(t.StartHand());
  // Button 0, small blind 1 (5 of 10), big blind 2: seat 0 raises, seat 1
  // goes all in, seat 2 folds, seat 0 calls; seat 1 loses or wins at showdown.
  Act(t, 0, "raise", 100);
  Act(t, 1, "call");
  Act(t, 2, "fold");
  tabletest::PlayPassive(t);
  auto st = t.Settle();
  ASSERT_TRUE(st);
  // The button moved to seat 1 before seats were checked for chips.
  EXPECT_EQ(t.Button(), 1);
  // The cards are random, so seat 1 may win or lose. Each branch checks the state that belongs to
  // its outcome.
  if (t.SeatRef(1)->Stack == 0) {
    EXPECT_EQ(t.SeatRef(1)->State, SeatState::kSittingOut);
    EXPECT_TRUE(t.SeatRef(1)->Busted());
    // The next deal moves the button on to seat 2.
    auto h = t.StartHand();
    ASSERT_TRUE(h);
    EXPECT_EQ(t.Button(), 2);
  } else {
    EXPECT_EQ(t.SeatRef(1)->State, SeatState::kPlaying);
  }
}

// Settles n hands folded around at a table of the given rotation; returns
// the game of every hand.
std::vector<std::string> GamesDealt(std::optional<variant::Rotation> rotation, int64_t players, int hands) {
  Config cfg = BaseConfig();
  cfg.Rotation = std::move(rotation);
  Table t = MustNew(cfg);
  std::vector<int64_t> seats;
  for (int64_t i = 0; i < players; ++i) seats.push_back(i);
  tabletest::SeatAll(t, seats);
  std::vector<std::string> out;
  for (int i = 0; i < hands; ++i) {
    auto h = t.StartHand();
    EXPECT_TRUE(h) << h.error().message();
    // Stops before the failed result is dereferenced below.
    if (!h) break;
    // Recorded before the settlement, which may already move the rotation to the next game.
    out.push_back((*h)->Spec().ID);
    tabletest::FoldOut(t);
    EXPECT_TRUE(t.Settle());
  }
  return out;
}

TEST(SettleTest, Rotation) {
  auto every8 = variant::HORSE();
  every8.HandsPerGame = 8;
  // Seventeen hands reach past two changes: hands 0 to 7 are the first game, 8 to 15 the second,
  // and hand 16 opens the third.
  auto games = GamesDealt(every8, 3, 17);
  for (int i = 0; i < 17; ++i) {
    EXPECT_EQ(games[i], (std::vector<std::string>{"lhe", "omaha_hilo", "razz"})[i / 8]) << "hand " << i;
  }
  auto perOrbit = variant::HORSE();
  // Zero switches the rotation to once per orbit. Three players make an orbit of three hands, so
  // the seventh hand is the first of the third game.
  perOrbit.HandsPerGame = 0;
  games = GamesDealt(perOrbit, 3, 7);
  EXPECT_EQ(games, (std::vector<std::string>{"lhe", "lhe", "lhe", "omaha_hilo", "omaha_hilo", "omaha_hilo", "razz"}));
  // Without a rotation there is a single game, and the settlement leaves the index alone.
  games = GamesDealt(std::nullopt, 3, 4);
  EXPECT_EQ(games, (std::vector<std::string>(4, "nlhe")));
}

TEST(SettleTest, RotationIndexWrapsAround) {
  Config cfg = BaseConfig();
  // One hand per game moves the index at every settlement, so five hands are enough to pass the
  // end of a three-game list.
  cfg.Rotation = variant::Rotation{.ID = "three", .Games = {"nlhe", "plo", "razz"}, .HandsPerGame = 1};
  Table t = MustNew(cfg);
  tabletest::SeatAll(t, {0, 1, 2});
  std::vector<int64_t> seen;
  for (int i = 0; i < 5; ++i) {
    // Read before the deal, so it is the index the coming hand uses: 0, 1, 2, then 0 again.
    seen.push_back(t.RotationIndex());
    ASSERT_TRUE(t.StartHand());
    tabletest::FoldOut(t);
    ASSERT_TRUE(t.Settle());
  }
  EXPECT_EQ(seen, (std::vector<int64_t>{0, 1, 2, 0, 1}));
}

}  // namespace
}  // namespace cardora::table
