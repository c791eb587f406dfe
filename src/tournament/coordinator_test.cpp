/*
 * Drives the coordinated step against a fake world that holds the record, the tables and a log of
 * saves, money rows and announcements. A typical test starts a field, ends hands by editing the
 * fake tables' stacks, calls the step and checks the record it saved. Some flows take several
 * steps, since a purchase round opens in one, closes in the next and lets play go on in a third.
 * The first tests cover the pure helpers, and the last plays many random tournaments to the end
 * while checking chips, seats, balance and prizes.
 */
#include "tournament/coordinator.h"

#include <map>
#include <numeric>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "base/test_loops.h"
#include "tournament/coordinator_test_util.h"
#include "tournament/prizes.h"

namespace cardora::tournament {
namespace coordinator_test {

using testing::FakeTable;
using testing::FakeWorld;
using namespace std::chrono_literals;

// A fixed instant keeps the tests independent of the wall clock.
const base::Time kNow = base::Time::Date(2026, 12, 1, 12, 0, 0);

// A play-money "mtt" of n members, 6 seats a table, 1000 chips, entry 10.
SNGTournament Field(int n, int64_t seats = 6) {
  SNGTournament t;
  t.ID = "mtt-coord";
  t.Name = "Coordinated";
  t.Kind = "mtt";
  t.Game = "nlhe";
  t.SeatsPerTable = seats;
  t.Status = std::string(kRegistering);
  t.PaidPlacesFirstTable = 3;
  t.PaidPlacesExtraTable = 1;
  t.Config.Entry = 10;
  // The starting chips must match the stack given to each player below, or the conservation check
  // fails on the first save.
  t.Config.StartingChips = 1000;
  t.Config.Levels = {{10, 20}, {20, 40}, {40, 80}};
  for (int i = 0; i < n; ++i) {
    SNGPlayer p;
    p.AccountID = fmt::format("m-{:03d}", i);
    p.Name = fmt::format("Player{}", i);
    // Ids set here survive the start, which fills in only empty ones, so they stay predictable.
    p.EntrantID = fmt::format("E{:03d}", i);
    p.EntryPaid = 10;
    p.Stack = 1000;
    t.Players.push_back(p);
  }
  return t;
}

// The indexes of the players at a table, in seat order.
std::vector<size_t> AtTable(const SNGTournament& t, const std::string& table) {
  std::vector<size_t> out;
  for (size_t i = 0; i < t.Players.size(); ++i) {
    // Eliminated players may still carry an old table id, so the place is checked too.
    if (t.Players[i].Place == 0 && t.Players[i].TableID == table) out.push_back(i);
  }
  std::sort(out.begin(), out.end(), [&](size_t a, size_t b) { return t.Players[a].Seat < t.Players[b].Seat; });
  return out;
}

// Ends a hand at a table: each (loser seat, winner seat) pair moves all the
// loser's chips; the hand gets the completion order given.
void EndHand(FakeTable& f, std::vector<std::pair<int64_t, int64_t>> moves, uint64_t order) {
  // The stacks are copied before any chips move, because ties between busts are settled by what
  // each loser held when the hand began.
  f.starts = f.stacks;
  // Moves run in order and keep the table's total. Two losers naming the same winner both add to
  // that winner's stack.
  for (auto [from, to] : moves) {
    f.stacks.at(static_cast<size_t>(to)) += f.stacks.at(static_cast<size_t>(from));
    f.stacks.at(static_cast<size_t>(from)) = 0;
  }
  ++f.hand;
  f.order = order;
  // Without this flag the step sees no ended hand and ignores the zero stacks.
  f.awaiting = true;
}

class CoordinatorStep : public ::testing::Test {
 protected:
  void Begin(SNGTournament t) {
    w.t = std::move(t);
    ASSERT_TRUE(w.Start(kNow));
    // The first seating must be fully applied, or the test's first step would go into ApplyPlan
    // and never reach the hands.
    ASSERT_FALSE(w.t.SeatingPending);
  }
  // The world is both the source of the record and the port that stores it, so after a successful
  // save w.t already shows the result.
  base::Result<void> Step() { return RunCoordinatedStep(w.t, now, w); }
  FakeTable& Table(int n) { return w.tables.at(fmt::format("{}-table-{}", w.t.ID, n)); }
  std::string TableID(int n) { return fmt::format("{}-table-{}", w.t.ID, n); }

  FakeWorld w{7};
  base::Time now = kNow + 10min;
};

TEST(PlaceBusts, LaterHandsThenLargerStartStacksPlaceBetter) {
  struct Case {
    const char* name;
    std::vector<Bust> busts;
    int64_t alive;
    std::vector<std::pair<int64_t, std::vector<size_t>>> want;
  };
  // In the second case order 11 beats order 10 although its start stack is 100 against 900, so
  // with 3 alive it takes place 4. Start stacks decide only when the orders are equal, as in the
  // third case.
  const std::vector<Case> cases = {
      {"one bust", {{4, 9, 300}}, 5, {{6, {4}}}},
      {"later table first", {{1, 10, 900}, {2, 11, 100}}, 3, {{4, {2}}, {5, {1}}}},
      {"same hand, larger start first", {{1, 0, 100}, {2, 0, 900}}, 3, {{4, {2}}, {5, {1}}}},
      {"equal start stacks share", {{1, 0, 500}, {2, 0, 500}, {3, 0, 200}}, 2, {{3, {1, 2}}, {5, {3}}}},
      {"equal stacks, other hands", {{1, 5, 500}, {2, 6, 500}}, 1, {{2, {2}}, {3, {1}}}},
      {"none", {}, 4, {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(PlaceBusts(c.busts, c.alive), c.want) << c.name;
  }
}

TEST(RebalanceMessage, MovedAndLateTexts) {
  EXPECT_EQ(RebalanceMessage(true, "Sunday Table 3", 0),
            "Tournament tables have been rebalanced. You have been moved to Sunday Table 3, seat 1. Your chips and "
            "time bank have been transferred.");
  EXPECT_EQ(RebalanceMessage(false, "Sunday Table 2", 4), "Your late registration has been seated at Sunday Table 2, seat 5.");
}

TEST(ConservedChips, EntrantsTimesStartPlusAdded) {
  SNGTournament t = Field(5);
  t.Players[2].AddedChips = 1000;
  t.Players[4].AddedChips = 2500;
  EXPECT_EQ(static_cast<int64_t>(ConservedChips(t)), 5 * 1000 + 3500);
}

TEST_F(CoordinatorStep, ThirteenPlayersSitFiveFourFour) {
  Begin(Field(13));
  std::vector<size_t> counts;
  for (int n = 1; n <= 3; ++n) counts.push_back(AtTable(w.t, TableID(n)).size());
  // The draw decides which table gets five players, so only the sorted sizes are compared.
  std::sort(counts.begin(), counts.end());
  EXPECT_EQ(counts, (std::vector<size_t>{4, 4, 5}));
  for (const auto& p : w.t.Players) {
    EXPECT_EQ(p.Assignment, 1);
    EXPECT_EQ(p.Bank, 30000);
  }
  EXPECT_EQ(w.t.Status, kRunning);
}

TEST_F(CoordinatorStep, NothingEndedNothingHappens) {
  Begin(Field(12));
  // Starting saves too, so the count is taken afterwards and the step must leave it alone.
  const int saves = w.saves;
  ASSERT_TRUE(Step());
  EXPECT_EQ(w.saves, saves);
}

TEST_F(CoordinatorStep, PlainSaveStoresOwingTableAndReleasesIt) {
  // Thirty players are far from the paid places and nobody loses all their chips, so this step
  // takes the plain save.
  Begin(Field(30));
  FakeTable& one = Table(1);
  const auto seats = AtTable(w.t, TableID(1));
  const int64_t a = w.t.Players[seats[0]].Seat, b = w.t.Players[seats[1]].Seat;
  one.starts = one.stacks;
  // Chips move between two seats of one table, which keeps the total at 30,000.
  one.stacks[static_cast<size_t>(a)] -= 300;
  one.stacks[static_cast<size_t>(b)] += 300;
  one.awaiting = true;
  ++one.hand;
  one.away.insert(b);
  Table(2).held = false;
  const int64_t round = w.t.Round;
  ASSERT_TRUE(Step());
  // Exactly one round is added per stored step.
  EXPECT_EQ(w.t.Round, round + 1);
  EXPECT_EQ(w.t.Players[seats[0]].Stack, 700);
  EXPECT_EQ(w.t.Players[seats[1]].Stack, 1300);
  EXPECT_TRUE(w.t.Players[seats[1]].Away);
  // The table is released only after the save, so a cleared flag also shows that the save went
  // through.
  EXPECT_FALSE(one.awaiting);
  EXPECT_FALSE(one.held);
  EXPECT_EQ(w.t.Tables[0].Snapshot.HandNumber, one.hand);
  EXPECT_TRUE(w.rows.empty());
}

TEST_F(CoordinatorStep, ConservationFailureKeepsEveryTableHeldAndStoresNothing) {
  Begin(Field(12));
  const auto one = AtTable(w.t, TableID(1));
  // A bust, and a chip that came from nowhere.
  EndHand(Table(1), {{w.t.Players[one[0]].Seat, w.t.Players[one[1]].Seat}}, 5);
  // The tables now show 12,001 chips against 12,000 conserved. The bust sends the step through the
  // synchronized stop, whose message speaks of tables in the plural.
  Table(1).stacks[static_cast<size_t>(w.t.Players[one[1]].Seat)] += 1;
  const SNGTournament before = CloneSNG(w.t);
  // Repeating the step shows that the failure does not wear off and that no attempt releases a
  // table.
  for (int second = 0; second < 3; ++second) {
    auto r = Step();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "tournament chip conservation failed; tables remain paused");
    EXPECT_TRUE(Table(1).held);
    EXPECT_TRUE(Table(2).held);
    EXPECT_TRUE(Table(1).awaiting);
  }
  // Comparing the encoded records covers all stored fields at once, not just the stacks.
  EXPECT_EQ(EncodeTournament(w.t), EncodeTournament(before));
}

TEST_F(CoordinatorStep, PlainSaveConservationFailureKeepsTheTablePaused) {
  Begin(Field(30));
  FakeTable& one = Table(1);
  const auto seats = AtTable(w.t, TableID(1));
  one.starts = one.stacks;
  // Seven extra chips without a bust reach the check in the plain save, which words its message
  // for a single table.
  one.stacks[static_cast<size_t>(w.t.Players[seats[0]].Seat)] += 7;
  one.awaiting = true;
  ++one.hand;
  auto r = Step();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "tournament chip conservation failed; table remains paused");
  EXPECT_TRUE(one.awaiting);
}

TEST_F(CoordinatorStep, ARunningHandElsewhereMakesEveryTableWait) {
  Begin(Field(12));
  const auto one = AtTable(w.t, TableID(1));
  EndHand(Table(1), {{w.t.Players[one[0]].Seat, w.t.Players[one[1]].Seat}}, 5);
  // Table 1 has a bust to settle while table 2 is in mid-hand, so the step may hold the tables but
  // must not place anyone yet.
  Table(2).inHand = true;
  Table(2).starts = Table(2).stacks;
  const int saves = w.saves;
  ASSERT_TRUE(Step());
  EXPECT_EQ(w.saves, saves);
  EXPECT_TRUE(Table(1).held && Table(2).held);
  EXPECT_TRUE(Table(1).waiting && Table(2).waiting);
  // The hand ends; the next step places the bust and rebalances.
  Table(2).inHand = false;
  ++Table(2).hand;
  Table(2).awaiting = true;
  ASSERT_TRUE(Step());
  EXPECT_FALSE(Table(1).waiting || Table(2).waiting);
  // Twelve entered and eleven still have chips, so the bust is 12th.
  EXPECT_EQ(w.t.Players[one[0]].Place, 12);
  EXPECT_EQ(w.announced, (std::vector<std::string>{fmt::format("Player{} finished in 12th place and won 0 play chips.", one[0])}));
  EXPECT_EQ(w.popups, (std::vector<std::string>{fmt::format("eliminated:mtt-coord:{}", one[0])}));
}

TEST_F(CoordinatorStep, BustsAtTwoTablesArePlacedByCompletedOrder) {
  Begin(Field(12));
  const auto one = AtTable(w.t, TableID(1));
  const auto two = AtTable(w.t, TableID(2));
  // Table 2's hand ended later, so its bust places better, whatever the
  // start stacks.
  EndHand(Table(1), {{w.t.Players[one[0]].Seat, w.t.Players[one[1]].Seat}}, 20);
  EndHand(Table(2), {{w.t.Players[two[0]].Seat, w.t.Players[two[1]].Seat}}, 21);
  ASSERT_TRUE(Step());
  EXPECT_EQ(w.t.Players[two[0]].Place, 11);
  EXPECT_EQ(w.t.Players[one[0]].Place, 12);
  // Both busts are settled by one save, so the round counter moves only once.
  EXPECT_EQ(w.t.Round, 1);
  EXPECT_TRUE(w.t.SeatingPending == false);  // applied by the step
}

TEST_F(CoordinatorStep, HandForHandEqualStartStacksSharePlaceAndPrizes) {
  // 8 players, 4 paid places: hand-for-hand with 2 tables at 5 left.
  SNGTournament t = Field(8, 4);
  // The eight entries of 10 bring just 80, so the guarantee sets the pool to 1,000 and the shared
  // prize is large enough to check.
  t.Guarantee = 1000;
  Begin(t);
  // Bring the field to 5 alive players in the record: three placed already.
  for (int k = 0; k < 3; ++k) {
    const auto one = AtTable(w.t, TableID(1));
    const auto two = AtTable(w.t, TableID(2));
    // Taking each bust from the fuller table ensures that it has both a loser and a winner.
    const auto& at = one.size() >= two.size() ? one : two;
    const int n = one.size() >= two.size() ? 1 : 2;
    EndHand(Table(n), {{w.t.Players[at[0]].Seat, w.t.Players[at[1]].Seat}}, 100 + k);
    ASSERT_TRUE(Step());
  }
  // Five players do not fit at one table of four, so both tables remain and hand-for-hand applies.
  ASSERT_EQ(w.t.Tables.size(), 2u);
  const auto one = AtTable(w.t, TableID(1));
  const auto two = AtTable(w.t, TableID(2));
  ASSERT_EQ(one.size() + two.size(), 5u);
  // One bust at each table, both from equal start stacks of 1000: the tables
  // were rebalanced and the stacks may differ, so make them equal.
  FakeTable& f1 = Table(1);
  FakeTable& f2 = Table(2);
  const int64_t s1 = w.t.Players[one[0]].Seat, s2 = w.t.Players[two[0]].Seat;
  const int64_t w1 = w.t.Players[one[1]].Seat, w2 = w.t.Players[two[1]].Seat;
  // Even out: the losers both start the hand with 500.
  const int64_t d1 = f1.stacks[static_cast<size_t>(s1)] - 500, d2 = f2.stacks[static_cast<size_t>(s2)] - 500;
  f1.stacks[static_cast<size_t>(s1)] -= d1;
  f1.stacks[static_cast<size_t>(w1)] += d1;
  f2.stacks[static_cast<size_t>(s2)] -= d2;
  f2.stacks[static_cast<size_t>(w2)] += d2;
  // The two hands get different orders, 500 and 501, on purpose: hand-for-hand must ignore them
  // and let the equal stacks of 500 share.
  EndHand(f1, {{s1, w1}}, 500);
  EndHand(f2, {{s2, w2}}, 501);
  ASSERT_TRUE(Step());
  const SNGPlayer& a = w.t.Players[one[0]];
  const SNGPlayer& b = w.t.Players[two[0]];
  // Three players are alive, so the tied pair starts at place 4 and also uses up place 5.
  EXPECT_EQ(a.Place, 4);
  EXPECT_EQ(b.Place, 4);
  // 4 paid places 40/30/20/10 of 1000: places 4 and 5 cover 100.
  EXPECT_EQ(a.Prize + b.Prize, 100);
  // Place 4 pays 100 and place 5 nothing, so each of the two gets half.
  EXPECT_EQ(a.Prize, 50);
}

TEST_F(CoordinatorStep, HandForHandDifferentStartStacksTakeDifferentPlaces) {
  SNGTournament t = Field(8, 4);
  Begin(t);
  for (int k = 0; k < 3; ++k) {
    const auto one = AtTable(w.t, TableID(1));
    const auto two = AtTable(w.t, TableID(2));
    const auto& at = one.size() >= two.size() ? one : two;
    const int n = one.size() >= two.size() ? 1 : 2;
    EndHand(Table(n), {{w.t.Players[at[0]].Seat, w.t.Players[at[1]].Seat}}, 100 + k);
    ASSERT_TRUE(Step());
  }
  const auto one = AtTable(w.t, TableID(1));
  const auto two = AtTable(w.t, TableID(2));
  FakeTable& f1 = Table(1);
  FakeTable& f2 = Table(2);
  const int64_t s1 = w.t.Players[one[0]].Seat, s2 = w.t.Players[two[0]].Seat;
  // Table 1's loser is the shorter stack; hand order must not matter.
  ASSERT_NE(f1.stacks[static_cast<size_t>(s1)], 0);
  const int64_t w1 = w.t.Players[one[1]].Seat, w2 = w.t.Players[two[1]].Seat;
  // The losers are brought to 100 and 900 chips before the hand, with the difference going to or
  // coming from the winner at the same table.
  int64_t move1 = f1.stacks[static_cast<size_t>(s1)] - 100, move2 = f2.stacks[static_cast<size_t>(s2)] - 900;
  f1.stacks[static_cast<size_t>(s1)] -= move1;
  f1.stacks[static_cast<size_t>(w1)] += move1;
  f2.stacks[static_cast<size_t>(s2)] -= move2;
  f2.stacks[static_cast<size_t>(w2)] += move2;
  // If table 2's loser had to be topped up to 900, the winner must still have chips left.
  ASSERT_GT(f2.stacks[static_cast<size_t>(w2)], 0);
  EndHand(f1, {{s1, w1}}, 900);  // later hand, smaller start stack
  EndHand(f2, {{s2, w2}}, 800);
  ASSERT_TRUE(Step());
  // The start stack of 900 beats 100 although its hand has the lower order, so this player is 4th
  // and the other 5th.
  EXPECT_EQ(w.t.Players[two[0]].Place, 4);
  EXPECT_EQ(w.t.Players[one[0]].Place, 5);
}

TEST_F(CoordinatorStep, DoubleOrNothingWithTenEndsAtFiveOrFewer) {
  SNGTournament t = Field(10);
  // Ten entries of 10 make a pool of 100, which pays five players 20 each.
  t.PayoutMode = "double_or_nothing";
  Begin(t);
  // Three busts first: 7 left.
  for (int k = 0; k < 3; ++k) {
    const auto one = AtTable(w.t, TableID(1));
    const auto two = AtTable(w.t, TableID(2));
    const auto& at = one.size() >= two.size() ? one : two;
    const int n = one.size() >= two.size() ? 1 : 2;
    EndHand(Table(n), {{w.t.Players[at[0]].Seat, w.t.Players[at[1]].Seat}}, 10 + k);
    ASSERT_TRUE(Step());
    // With at least seven players left the field is still larger than the five paid places, so
    // none of these busts may end the tournament.
    ASSERT_EQ(w.t.Status, kRunning);
  }
  // Table 2's bust comes from the later hand: 5th, paid; table 1's two go
  // out in an earlier hand, 6th or below, unpaid.
  const auto one = AtTable(w.t, TableID(1));
  const auto two = AtTable(w.t, TableID(2));
  // Table 1 needs two losers and a winner for the next hand.
  ASSERT_GE(one.size(), 3u);
  // Together with table 2's bust this takes the field from seven to four, past the limit of five
  // in a single step.
  EndHand(Table(1), {{w.t.Players[one[0]].Seat, w.t.Players[one[2]].Seat},
                     {w.t.Players[one[1]].Seat, w.t.Players[one[2]].Seat}}, 50);
  EndHand(Table(2), {{w.t.Players[two[0]].Seat, w.t.Players[two[1]].Seat}}, 60);
  ASSERT_TRUE(Step());
  ASSERT_EQ(w.t.Status, kFinished);
  int64_t winners = 0;
  for (const auto& p : w.t.Players) {
    if (p.Stack > 0) {
      ++winners;
      // The four survivors share place 1 whatever their stacks.
      EXPECT_EQ(p.Place, 1);
      EXPECT_EQ(p.Prize, 20) << p.Name;
    }
  }
  EXPECT_EQ(winners, 4);
  // Four are alive, so the best bust is 5th and takes the last paid place.
  EXPECT_EQ(w.t.Players[two[0]].Place, 5);
  EXPECT_EQ(w.t.Players[two[0]].Prize, 20);
  for (size_t i : {one[0], one[1]}) {
    // If the two began the hand with equal stacks they share 6th, otherwise they are 6th and 7th,
    // so only the lower bound is checked.
    EXPECT_GE(w.t.Players[i].Place, 6);
    EXPECT_EQ(w.t.Players[i].Prize, 0);
  }
  int64_t paid = 0;
  for (const auto& m : w.rows) paid += m.Amount;
  // Four winners and the 5th place at 20 each add up to the whole pool.
  EXPECT_EQ(paid, 100);
  EXPECT_TRUE(Table(1).finished && Table(2).finished);
}

TEST_F(CoordinatorStep, RebalanceMovesPlayersWithNoticesAndNewAssignments) {
  Begin(Field(12));
  // Two busts at table 1: 4 against 6, so table 2 gives a player.
  const auto one = AtTable(w.t, TableID(1));
  EndHand(Table(1), {{w.t.Players[one[0]].Seat, w.t.Players[one[2]].Seat},
                     {w.t.Players[one[1]].Seat, w.t.Players[one[2]].Seat}}, 9);
  ASSERT_TRUE(Step());
  EXPECT_EQ(AtTable(w.t, TableID(1)).size(), 5u);
  EXPECT_EQ(AtTable(w.t, TableID(2)).size(), 5u);
  int moved = 0;
  for (const auto& p : w.t.Players) {
    // Everyone starts with assignment 1, so a higher number picks out those who were moved.
    if (p.Place != 0 || p.Assignment == 1) continue;
    ++moved;
    EXPECT_EQ(p.Assignment, 2);
    EXPECT_FALSE(p.StartAck);
    EXPECT_EQ(p.MoveMessage, RebalanceMessage(true, w.TableName(w.t, p.TableID), p.Seat));
  }
  // Going from 4 and 6 to 5 and 5 takes one move, and nobody else may be disturbed.
  EXPECT_EQ(moved, 1);
}

// A late entrant pending when a hand end opens a rebuy round stays pending in
// the record the round saves, and is seated once the round has closed.
TEST_F(CoordinatorStep, LateEntrantSurvivesARebuyRound) {
  SNGTournament t = Field(12);
  t.Config.Purchases.Rebuys = 1;
  // The limit lies well above the level the test plays at, so the bust qualifies for an offer.
  t.Config.Purchases.RebuyThroughLevel = 5;
  Begin(t);
  w.LateEntry(1);
  // The late entrant is taken to be the last player in the list, so the index is read right after
  // the entry.
  const size_t late = w.t.Players.size() - 1;
  const auto one = AtTable(w.t, TableID(1));
  EndHand(Table(1), {{w.t.Players[one[0]].Seat, w.t.Players[one[1]].Seat}}, 9);
  // The offer comes before seating and placing, so this step ends with the round open and the
  // entrant still without a table.
  ASSERT_TRUE(Step());
  ASSERT_TRUE(w.t.PurchaseRound.has_value());
  EXPECT_TRUE(w.t.Players[late].PendingSeat);
  // The busted player declines; the round closes.
  w.acceptRate = 0;
  // This step only closes the round. The one after it places the bust and seats the entrant.
  ASSERT_TRUE(Step());
  ASSERT_FALSE(w.t.PurchaseRound.has_value());
  ASSERT_TRUE(Step());
  const SNGPlayer& p = w.t.Players[late];
  EXPECT_FALSE(p.PendingSeat);
  EXPECT_FALSE(p.TableID.empty());
  // The entrant had no assignment before, so the first seat makes it 1.
  EXPECT_EQ(p.Assignment, 1);
  EXPECT_EQ(p.MoveMessage, RebalanceMessage(false, w.TableName(w.t, p.TableID), p.Seat));
  // The late entry makes thirteen entrants, twelve of them alive.
  EXPECT_EQ(w.t.Players[one[0]].Place, 13);
  EXPECT_EQ(w.roundsOpened, 1);  // no second offer for the same hand
  // Play goes on: the next hand end is stored.
  EXPECT_TRUE(Step());
}

TEST_F(CoordinatorStep, ARebuyRestoresTheStartingStackAndKeepsThePlayerIn) {
  SNGTournament t = Field(12);
  t.Config.Purchases.Rebuys = 1;
  t.Config.Purchases.RebuyThroughLevel = 5;
  Begin(t);
  const auto one = AtTable(w.t, TableID(1));
  EndHand(Table(1), {{w.t.Players[one[0]].Seat, w.t.Players[one[1]].Seat}}, 9);
  ASSERT_TRUE(Step());
  w.acceptRate = 1;
  ASSERT_TRUE(Step());
  // Three steps are needed: the first opens the round, the second settles it and this one goes on
  // with the hand.
  ASSERT_TRUE(Step());
  const SNGPlayer& p = w.t.Players[one[0]];
  EXPECT_EQ(p.Place, 0);
  // The winner keeps the chips won, and the busted player gets 1,000 new ones.
  EXPECT_EQ(p.Stack, 1000);
  EXPECT_EQ(p.Rebuys, 1);
  // Twelve starting stacks plus the 1,000 bought make 13,000, so the purchase raises the conserved
  // total as well.
  EXPECT_EQ(static_cast<int64_t>(ConservedChips(w.t)), 13000);
}

TEST_F(CoordinatorStep, AddonRoundOffersEveryAlivePlayerOnce) {
  SNGTournament t = Field(12);
  t.Config.Purchases.AddonAfterLevel = 1;
  t.Config.Purchases.AddonChips = 2000;
  Begin(t);
  // No hand has ended here; the due add-on alone is enough to start a synchronized stop.
  w.addonDue = true;
  ASSERT_TRUE(Step());
  EXPECT_TRUE(Table(1).held && Table(2).held);
  ASSERT_TRUE(w.t.PurchaseRound.has_value());
  EXPECT_EQ(w.t.PurchaseRound->Kind, "addon");
  // Everyone carries the id of the open round, so nobody alive was left out.
  for (const auto& p : w.t.Players) EXPECT_EQ(p.PurchaseOffer, w.t.PurchaseRound->ID);
  ASSERT_TRUE(Step());
  EXPECT_TRUE(w.t.AddonDone);
  // With the add-on done, this step finds no reason to stop again and the tables are released.
  ASSERT_TRUE(Step());
  EXPECT_FALSE(Table(1).held || Table(2).held);
  EXPECT_EQ(w.roundsOpened, 1);
}

TEST_F(CoordinatorStep, AFailedSaveLeavesRecordAndHolds) {
  Begin(Field(12));
  const auto one = AtTable(w.t, TableID(1));
  EndHand(Table(1), {{w.t.Players[one[0]].Seat, w.t.Players[one[1]].Seat}}, 9);
  const std::string before = EncodeTournament(w.t);
  w.failSave = true;
  EXPECT_FALSE(Step());
  // The step works on a copy, so the places and prizes it had worked out disappear with the failed
  // save.
  EXPECT_EQ(EncodeTournament(w.t), before);
  EXPECT_TRUE(Table(1).held && Table(2).held);
  // Announcements follow the save, so a failed one must tell players nothing.
  EXPECT_TRUE(w.announced.empty());
  w.failSave = false;
  // The tables still show the same ended hand, so the retry reaches the result the first attempt
  // would have stored.
  ASSERT_TRUE(Step());
  EXPECT_EQ(w.t.Players[one[0]].Place, 12);
}

TEST_F(CoordinatorStep, AMissingActiveTableFailsTheStep) {
  Begin(Field(12));
  // Table 1 owes a save, but the step has to fail for the absent table 2 rather than store half
  // the field.
  Table(1).awaiting = true;
  w.tables.erase(TableID(2));
  auto r = Step();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "active tournament table missing");
}

// ---- The property test ----

struct Shape {
  int64_t seats;
  bool doubleOrNothing;
  bool rebuys;
  bool addon;
  bool late;
};

TEST(CoordinatorProperty, ChipsSeatsBalanceAndPrizesHoldOverManyTournaments) {
  // The constant seed makes a failing tournament come up again under the same number.
  base::Pcg rng(0x73b, 115);
  int64_t stepsRun = 0;
  const int tournaments = base::TestLoops(200);
  for (int n = 0; n < tournaments; ++n) {
    const int64_t seatOptions[] = {2, 4, 6};
    // The separate remainders mix the options: tournament 6 has 2 seats with rebuys, add-on and
    // late entry, and tournament 5 has 6 seats with double or nothing. Add-ons appear only with
    // rebuys, and every fourth tournament takes no latecomers.
    Shape shape{seatOptions[n % 3], n % 5 == 0, n % 5 == 1 || n % 5 == 2, n % 5 == 1, n % 4 != 3};
    int entrants = 2 + static_cast<int>(rng.IntBelow(299));
    // Double or nothing needs an even field, so an odd count gains one entrant.
    if (shape.doubleOrNothing && entrants % 2 != 0) ++entrants;
    SCOPED_TRACE(fmt::format("tournament {}: {} entrants at {} seats", n, entrants, shape.seats));
    FakeWorld w(static_cast<uint64_t>(n) + 1);
    w.t = Field(entrants, shape.seats);
    w.t.ID = fmt::format("mtt-{}", n);
    if (shape.doubleOrNothing) w.t.PayoutMode = "double_or_nothing";
    // Every seventh tournament guarantees 5,000 more than its entries bring, which takes the prize
    // checks through an overlay.
    if (n % 7 == 0) w.t.Guarantee = 10 * entrants + 5000;
    if (shape.rebuys) {
      w.t.Config.Purchases.Rebuys = 2;
      w.t.Config.Purchases.RebuyThroughLevel = 3;
    }
    if (shape.addon) {
      w.t.Config.Purchases.AddonAfterLevel = 3;
      w.t.Config.Purchases.AddonChips = 1500;
    }
    base::Time now = kNow;
    ASSERT_TRUE(w.Start(now));
    int lateEntries = 0;
    // The cap turns a tournament that never ends into a failed check after the loop instead of a
    // hung test.
    const int limit = 20000;
    int i = 0;
    for (; i < limit && w.t.Status == kRunning; ++i) {
      // A synchronized break: nobody deals for a few seconds every minute.
      const bool onBreak = i % 60 >= 56;
      w.PlayRound(rng, onBreak ? 0.0 : 0.9, 0.4);
      if (shape.addon && i == 40) w.addonDue = true;
      // Latecomers while late registration would be open.
      if (shape.late && !w.t.LateRegClosed && !w.t.SeatingPending && !w.t.PurchaseRound && i < 300 &&
          rng.Float64() < 0.05) {
        int64_t unplaced = 0;
        for (const auto& p : w.t.Players) unplaced += p.Place == 0 ? 1 : 0;
        // The paid places are worked out for the field with the latecomer already in it, since one
        // more entrant can add a place. The entry is made only while more players are left than
        // places.
        auto slots = PrizeSlotsForField(w.t, static_cast<int64_t>(w.t.Players.size()) + 1);
        ASSERT_TRUE(slots);
        if (!shape.doubleOrNothing && unplaced > static_cast<int64_t>(slots->size())) w.LateEntry(++lateEntries);
      }
      auto r = RunCoordinatedStep(w.t, now, w);
      ASSERT_TRUE(r) << "step " << i << ": " << r.error();
      ++stepsRun;
      now += 1s;
      // Chips: every stack of the record adds up to the conserved total.
      __int128 sum = 0;
      for (const auto& p : w.t.Players) {
        ASSERT_GE(p.Stack, 0);
        sum += p.Stack;
      }
      // This holds after each step, including those in the middle of a purchase round or a
      // reseating, so it stands before the early continue.
      ASSERT_TRUE(sum == ConservedChips(w.t)) << "step " << i;
      // Until a plan has been applied the recorded seats are in transition, so the seat and
      // balance checks wait.
      if (w.t.Status != kRunning || w.t.SeatingPending) continue;
      // Seats: each player in play holds one seat of an active table.
      std::map<std::string, int64_t> activeCount;
      for (const auto& table : w.t.Tables) {
        // Each active table starts at 0, so one left without players shows up in the balance check
        // instead of being missed.
        if (table.RetiredAt.IsZero()) activeCount[table.ID] = 0;
      }
      std::set<std::pair<std::string, int64_t>> taken;
      bool unplacedBust = false;
      for (const auto& p : w.t.Players) {
        if (p.Place != 0 || p.PendingSeat) continue;
        if (p.Stack == 0) {
          // A player without chips or a place is still waiting for a rebuy or the next stop. The
          // tables may be uneven until then, so the balance check is skipped.
          unplacedBust = true;
          continue;
        }
        ASSERT_TRUE(activeCount.contains(p.TableID)) << p.Name << " at " << p.TableID;
        ASSERT_TRUE(p.Seat >= 0 && p.Seat < shape.seats) << p.Name;
        // The insert fails when another player already has that seat.
        ASSERT_TRUE(taken.emplace(p.TableID, p.Seat).second) << p.TableID << " seat " << p.Seat;
        ++activeCount[p.TableID];
      }
      // Balance: once every bust is placed, active tables differ by one at most.
      if (!unplacedBust && !w.t.PurchaseRound) {
        int64_t lo = INT64_MAX, hi = 0;
        for (const auto& [id, c] : activeCount) {
          lo = std::min(lo, c);
          hi = std::max(hi, c);
        }
        ASSERT_LE(hi - lo, 1) << "step " << i;
      }
    }
    ASSERT_EQ(w.t.Status, kFinished) << "not finished after " << i << " steps";
    // Prizes: they add up to the pool, one row per paid player.
    auto pool = PrizePool(w.t, static_cast<int64_t>(w.t.Players.size()));
    ASSERT_TRUE(pool);
    int64_t prizes = 0;
    std::map<std::string, int64_t> rowsBy;
    int64_t rowSum = 0;
    for (const auto& m : w.rows) {
      ASSERT_EQ(m.Kind, "sng_prize");
      // Counting inside the check means the second row for an account fails at once.
      ASSERT_EQ(++rowsBy[m.AccountID], 1) << "second prize row for " << m.AccountID;
      rowSum += m.Amount;
    }
    for (const auto& p : w.t.Players) {
      ASSERT_GT(p.Place, 0) << p.Name;
      prizes += p.Prize;
      if (p.Prize > 0) {
        // An account without a row reads as 0 here, so a prize in the record that was never paid
        // out fails too.
        ASSERT_EQ(rowsBy[p.AccountID], 1) << p.Name;
      }
    }
    ASSERT_EQ(prizes, *pool);
    // The prizes in the record and the money rows are summed separately, so either one drifting
    // from the pool is caught.
    ASSERT_EQ(rowSum, *pool);
  }
  RecordProperty("steps", static_cast<int>(stepsRun));
}

}  // namespace coordinator_test
}  // namespace cardora::tournament
