// Deals: the chip-equity split on records, and the settled state, payment,
// pause and administrator's deal on real sessions and a real file.
#include "tournament/deals.h"

#include <gtest/gtest.h>

#include "base/sha256.h"
#include "harness/session.h"
#include "tournament/clock.h"
#include "tournament/deal_table_test_util.h"
#include "tournament/names.h"
#include "tournament/sng_play_test_util.h"

namespace cardora::tournament {
namespace {

using namespace std::chrono_literals;
using testing::AccountID;

// Builds a bare entrant for tests that work on a record alone. The name and account are derived
// from the entrant id, so entrant "a" is named "Na" with account "aa". Place 0 stands for a player
// not yet placed.
SNGPlayer Entrant(std::string entrant, int64_t stack, int64_t place = 0, int64_t prize = 0) {
  SNGPlayer p;
  p.EntrantID = entrant;
  p.Name = "N" + entrant;
  p.AccountID = "a" + entrant;
  p.Stack = stack;
  p.Place = place;
  p.Prize = prize;
  return p;
}

// Each case is a record without tables, since ChipEquity works from the guarantee, the entry, the
// stacks and the prizes already given. Entries count once per player, busted ones included.
TEST(ChipEquity, Splits) {
  struct Row {
    std::string entrant;
    int64_t amount;
  };
  struct Case {
    const char* name;
    int64_t guarantee;
    int64_t entry;
    std::vector<SNGPlayer> players;
    int64_t pool;
    std::vector<Row> rows;  // in the split's order
  };
  // First case: 1000 over 6000 chips gives a 500, b 333 with remainder 2000 and c 166 with
  // remainder 4000, so the spare unit makes c 167. Second: 1001 over two equal stacks is 500 each
  // with equal remainders, and x sorts before y. Third: the guarantee 5000 beats 4 x 100 in
  // entries, and less 700 leaves 4300, split 300 to 100. Fourth: 3 x 400 is 1200, above the
  // guarantee of 100, and less 300 leaves 900, split 2 to 1.
  const std::vector<Case> cases = {
      {"remainders give the leftover unit", 1000, 0,
       {Entrant("c", 1000), Entrant("a", 3000), Entrant("b", 2000)},
       1000,
       {{"a", 500}, {"b", 333}, {"c", 167}}},
      {"equal stacks and remainders: the smaller entrant id", 1001, 0,
       {Entrant("y", 500), Entrant("x", 500)},
       1001,
       {{"x", 501}, {"y", 500}}},
      {"a guarantee less the prizes awarded", 5000, 100,
       {Entrant("a", 0, 3, 700), Entrant("b", 300), Entrant("c", 100), Entrant("d", 0, 4, 0)},
       4300,
       {{"b", 3225}, {"c", 1075}}},
      {"entries above the guarantee, busted rows left out", 100, 400,
       {Entrant("a", 0, 3, 300), Entrant("b", 1), Entrant("c", 2)},
       900,
       {{"c", 600}, {"b", 300}}},
  };
  for (const auto& c : cases) {
    SNGTournament t;
    t.Guarantee = c.guarantee;
    t.Config.Entry = c.entry;
    t.Players = c.players;
    auto split = ChipEquity(t);
    ASSERT_TRUE(split) << c.name << ": " << split.error();
    EXPECT_EQ(split->Pool, c.pool) << c.name;
    // Stops the case on a wrong row count, because the loop below indexes the split by the
    // expected rows.
    ASSERT_EQ(split->Rows.size(), c.rows.size()) << c.name;
    int64_t sum = 0;
    for (size_t i = 0; i < c.rows.size(); ++i) {
      const TournamentEquity& row = split->Rows[i];
      // Row.Player is an index into the unsorted Players, so it has to survive the sorting of the
      // rows. A wrong index would pay the right amount to the wrong entrant.
      EXPECT_EQ(t.Players[row.Player].EntrantID, c.rows[i].entrant) << c.name << " row " << i;
      EXPECT_EQ(row.Amount, c.rows[i].amount) << c.name << " row " << i;
      EXPECT_EQ(row.Name, t.Players[row.Player].Name);
      EXPECT_EQ(row.Stack, t.Players[row.Player].Stack);
      sum += row.Amount;
    }
    // Rounding may neither lose nor create a unit: the shares have to add up to the pool exactly.
    EXPECT_EQ(sum, c.pool) << c.name;
  }
}

TEST(ChipEquity, NothingToShare) {
  SNGTournament t;
  t.Config.Entry = 100;
  // Two entries of 100 make a pool of 200 and the prizes 150 and 50 use it up. With both stacks at
  // zero there is also no chip total to divide by.
  t.Players = {Entrant("a", 0, 1, 150), Entrant("b", 0, 2, 50)};
  EXPECT_TRUE(base::Is(ChipEquity(t).error(), kNoSettledPrizePool));  // no chips left
  // Here b does hold chips, but 200 in entries less 300 already awarded is -100, so the negative
  // pool alone causes the refusal.
  t.Players = {Entrant("a", 0, 2, 300), Entrant("b", 10)};
  EXPECT_TRUE(base::Is(ChipEquity(t).error(), kNoSettledPrizePool));  // more paid than the pool held
}

TEST(EquityQuote, TextAndRevision) {
  SNGTournament t;
  t.ID = "t1";
  t.Revision = 4;
  std::vector<TournamentEquity> rows = {{"Ann <1>", 300, 200, 0, 0}};
  const std::string quote = EquityQuote(t, rows);
  EXPECT_EQ(quote, base::Sha256Hex(R"({"ID":"t1","Revision":4,"Rows":[{"name":"Ann \u003c1\u003e","stack":300,"amount":200}]})"));
  // The rows stay the same, so the different quote comes from the revision alone. This is what
  // makes a quote go stale after any save that moves the revision.
  t.Revision = 5;
  EXPECT_NE(EquityQuote(t, rows), quote);
}

// A six-seat play-money sit-and-go built in the middle of its play: places
// and prizes as the table paid them, the stacks of the rest at their seats,
// and its table opened from that checkpoint.
class DealTest : public testing::SNGFixture {
 protected:
  // One seat of the table under construction. Place 0 leaves the player unplaced, whether with
  // chips or freshly busted, and an empty entrant gets the id "e" plus the seat index.
  struct Seat {
    int64_t stack;
    int64_t place = 0;
    int64_t prize = 0;
    std::string entrant;
  };
  // Reaches the middle of play in two saves: first the registering record with its entries, then
  // the running one with stacks, places and paid prizes. The money rows of each save go with it,
  // so the escrow is the entries less the prizes, for example 6 x 333 - 399 = 1599. The table is
  // opened last, from the saved checkpoint.
  void Build(const std::string& id, int64_t entry, std::vector<int64_t> payouts, const std::vector<Seat>& seats) {
    SNGTournament t = Play(id, entry, std::move(payouts));
    t.Status = std::string(kRegistering);
    std::vector<store::TournamentMoney> rows;
    for (size_t i = 0; i < seats.size(); ++i) {
      SNGPlayer p = testing::Member(static_cast<int>(i), entry);
      // Entrant ids normally rise with the seats. A seat can override its id so that id order and
      // seat order disagree, which the tie test depends on.
      p.EntrantID = seats[i].entrant.empty() ? fmt::format("e{}", i) : seats[i].entrant;
      t.Players.push_back(p);
      // Money rows are signed from the player's side: an entry is negative, a prize positive.
      rows.push_back({p.AccountID, -entry, "sng_entry"});
    }
    ASSERT_TRUE(Save(t, rows));
    // Goes on from the record as held after the first save rather than from the local copy made
    // before it.
    t = Held(id);
    t.Status = std::string(kRunning);
    t.StartsAt = clock_->Now();
    rows.clear();
    for (size_t i = 0; i < seats.size(); ++i) {
      SNGPlayer& p = t.Players[i];
      p.Seat = static_cast<int64_t>(i);
      p.Stack = seats[i].stack;
      p.Place = seats[i].place;
      p.Prize = seats[i].prize;
      p.StartAck = true;
      // A zero prize is not booked, so the count of prize rows equals the count of players paid.
      if (p.Prize > 0) rows.push_back({p.AccountID, p.Prize, "sng_prize"});
      // The checkpoint lists a stack and a time bank for each seat, busted ones included, so that
      // a player's Seat is also the index into both lists.
      t.Snapshot.Stacks.push_back(seats[i].stack);
      t.Snapshot.Banks.push_back(30000);
    }
    t.Snapshot.HandNumber = 7;
    ASSERT_TRUE(Save(t, rows));
    // Both locks are held while the table opens, the manager's taken first.
    auto lock = manager_->lock();
    auto arrivals = tables_->lockArrivals();
    auto opened = manager_->openTable(*manager_->find(id));
    ASSERT_TRUE(opened) << opened.error();
  }
  // Pause and unpause share one key text and a deal has another. A test that has to tell two
  // actions of the same kind apart sets Key itself.
  TournamentAdminAction Action(const std::string& kind, const std::string& quote = "") {
    return {"0xadmin", std::string(64, kind == "deal" ? 'd' : 'p'), kind, quote, clock_->Now()};
  }
  // Takes the manager's lock itself, so the tests call it outside their own locked scopes.
  base::Result<void> Pause(const std::string& id, bool pause) {
    auto lock = manager_->lock();
    return manager_->adminPause(*manager_->find(id), Action(pause ? "pause" : "unpause"), pause, clock_->Now());
  }
  // The administrator's deal with the quote of the current split.
  base::Result<void> Deal(const std::string& id) {
    // One lock covers the split, the quote and the confirmation, so neither the revision nor the
    // stacks can move between them. The quote is hashed from the record's own revision but from
    // the settled rows. An error of SettledDealState or ChipEquity returns before the manager is
    // asked, so this helper can fail with another refusal than a direct call to
    // forceTournamentDeal.
    auto lock = manager_->lock();
    const SNGTournament& t = *manager_->find(id);
    auto settled = SettledDealState(t);
    if (!settled) return base::Fail(settled.error());
    auto split = ChipEquity(*settled);
    if (!split) return base::Fail(split.error());
    return manager_->forceTournamentDeal(t, Action("deal", EquityQuote(t, split->Rows)), clock_->Now());
  }
  // Sums the booked rows in the database instead of reading Prize from the record, so a prize
  // booked twice would show as a doubled amount. No rows give 0.
  int64_t Paid(int m, const std::string& id) {
    return raw_->Int(fmt::format(
        "SELECT COALESCE(SUM(amount), 0) FROM sng_money WHERE tournament_id = '{}' AND account_id = '{}' AND "
        "kind = 'sng_prize'",
        id, AccountID(m)));
  }
};

// The table paid a tie for 3rd by seat (the odd unit to the lower seat, whose
// entrant id is the higher); awarding the tie again by entrant id would pay it
// one unit less and refuse every deal.
TEST_F(DealTest, ATieThePlayersTablePaidStandsAndTheDealPaysOnce) {
  // 6 x 333 = 1998 over 50/30/20: 1000, 599, 399; 3rd and 4th share 399.
  Build("tie", 333, {50, 30, 20},
        {{4500}, {0, 3, 200, "e9"}, {0, 3, 199, "e1"}, {0, 5, 0}, {0, 6, 0}, {4500}});
  // The lambda limits the lock to this one call. The result is a deep copy and can be read after
  // the lock is released, and Pause below can then take the lock.
  auto settled = [&] {
    auto lock = manager_->lock();
    return SettledDealState(*manager_->find("tie"));
  }();
  ASSERT_TRUE(settled) << settled.error();
  EXPECT_EQ(settled->Players[1].Prize, 200);
  EXPECT_EQ(settled->Players[2].Prize, 199);
  auto split = ChipEquity(*settled);
  ASSERT_TRUE(split);
  // Entries of 1998 less the 200 and 199 already paid.
  EXPECT_EQ(split->Pool, 1599);
  ASSERT_TRUE(Pause("tie", true));
  auto dealt = Deal("tie");
  ASSERT_TRUE(dealt) << dealt.error();
  const SNGTournament t = Held("tie");
  EXPECT_EQ(t.Status, kFinished);
  EXPECT_TRUE(t.AdminDeal);
  EXPECT_FALSE(t.AdminPaused);
  EXPECT_EQ(t.Players[0].Place, 1);  // equal stacks: entrant e0 before e5
  // 1599 over two stacks of 4500 is 799 each with equal remainders, and the spare unit goes to the
  // smaller entrant id, e0.
  EXPECT_EQ(t.Players[0].Prize, 800);
  EXPECT_EQ(t.Players[5].Place, 2);
  EXPECT_EQ(t.Players[5].Prize, 799);
  // The tied players keep the sums the table paid them: the deal books differences, and theirs is
  // zero.
  EXPECT_EQ(Paid(1, "tie"), 200);
  EXPECT_EQ(Paid(2, "tie"), 199);
  EXPECT_EQ(Paid(0, "tie"), 800);
  EXPECT_EQ(Paid(5, "tie"), 799);
  // 200 + 199 + 800 + 799 is 1998, the whole of the entries.
  EXPECT_EQ(Escrow("tie"), 0);
  // Paid once: a second deal is refused and books nothing.
  {
    auto lock = manager_->lock();
    auto again = manager_->forceTournamentDeal(*manager_->find("tie"), Action("deal", std::string(64, 'e')),
                                               clock_->Now());
    // The made-up quote is not what refuses this call: the deal cleared AdminPaused, and the pause
    // is checked before the quote.
    EXPECT_TRUE(base::Is(again.error(), kPauseBeforeDeal));
  }
  EXPECT_EQ(Escrow("tie"), 0);
  // The table ends with the result lines and closes two minutes on.
  floor::TableEntryPtr entry = TableOf("tie");
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(entry->sess->View(-1).TableCloseAtMs, (t.FinishedAt + 120s).UnixMilli());
  const auto lines = entry->sess->LogLines();
  EXPECT_NE(std::find(lines.begin(), lines.end(), "Dealer: " + t.Players[0].Name + " has been awarded 800 play chips."),
            lines.end());
  EXPECT_TRUE(entry->owners.empty());
  // Every later pass leaves the closing table alone.
  const size_t before = entry->sess->LogLines().size();
  // A repeated announcement would make the log longer, so an unchanged line count shows the pass
  // wrote nothing.
  Pass();
  EXPECT_EQ(entry->sess->LogLines().size(), before);
}

// Two survivors and the stored places 5 and 6 leave 3rd and 4th for the new busts. The pool is 6 x
// 500 = 3000, paying 1500, 900 and 600, so the pair shares 600 + 0 as 300 each.
TEST_F(DealTest, BustsAtTheBoundaryArePlacedBelowTheSurvivorsAndPaidFirst) {
  // Seats 2 and 3 lost their chips in the last hand; the pass has not
  // settled it. Equal start stacks (none known): they share 3rd and 4th.
  Build("bust", 500, {50, 30, 20}, {{6000}, {3000}, {0}, {0}, {0, 5, 0}, {0, 6, 0}});
  auto lock = manager_->lock();
  const SNGTournament& t = *manager_->find("bust");
  auto settled = SettledDealState(t);
  ASSERT_TRUE(settled) << settled.error();
  EXPECT_EQ(settled->Players[2].Place, 3);
  EXPECT_EQ(settled->Players[3].Place, 3);
  EXPECT_EQ(settled->Players[2].Prize + settled->Players[3].Prize, 600);  // 3rd pays 600, 4th nothing
  EXPECT_EQ(settled->Players[2].Prize, 300);
  EXPECT_EQ(t.Players[2].Place, 0);  // the record itself is unchanged
  auto split = ChipEquity(*settled);
  ASSERT_TRUE(split);
  // 3000 less the 600 that goes to the two busts. The busts are awarded before the split,
  // otherwise the survivors would share their prize too. Stacks of 6000 and 3000 then take 1600
  // and 800.
  EXPECT_EQ(split->Pool, 2400);
  ASSERT_EQ(split->Rows.size(), 2u);
  EXPECT_EQ(split->Rows[0].Amount, 1600);
  EXPECT_EQ(split->Rows[1].Amount, 800);
}

TEST_F(DealTest, MidHandNothingChanges) {
  Build("mid", 100, {60, 40}, {{1500}, {1500}, {0, 5, 0}, {1500}, {0, 6, 0}, {4500}});
  floor::TableEntryPtr entry = TableOf("mid");
  ASSERT_TRUE(Pause("mid", false));  // recorded, nothing paused
  {
    auto lock = manager_->lock();
    // Hand 7 is the hand number Build wrote into the checkpoint.
    entry->sess->AcknowledgeTournamentSave(7);
  }
  // Steps the session until a hand is in progress. The clock moves by 250 ms when a step had
  // nothing to do, so 200 rounds cover at most 50 seconds of table time and a stuck table cannot
  // hang the test.
  for (int i = 0; i < 200 && entry->sess->Table().Hand() == nullptr; ++i) {
    if (!entry->sess->StepAt(clock_->Now())) clock_->Advance(250ms);
  }
  ASSERT_NE(entry->sess->Table().Hand(), nullptr);
  // A pause is accepted in the middle of a hand; it is the deal that has to wait for the hand to
  // end.
  ASSERT_TRUE(Pause("mid", true));
  // Taken after the pause, whose own save moves the revision, so that the comparison below
  // measures the refused deal alone.
  const SNGTournament before = Held("mid");
  auto lock = manager_->lock();
  const SNGTournament& t = *manager_->find("mid");
  EXPECT_TRUE(base::Is(SettledDealState(t).error(), kWaitingForCurrentHands));
  // The quote is arbitrary: the unfinished hand is reported before any quote is compared.
  auto dealt = manager_->forceTournamentDeal(t, Action("deal", std::string(64, 'a')), clock_->Now());
  EXPECT_TRUE(base::Is(dealt.error(), kWaitingForCurrentHands));
  EXPECT_EQ(manager_->find("mid")->Revision, before.Revision);
  EXPECT_EQ(manager_->find("mid")->Status, kRunning);
}

TEST_F(DealTest, AStaleQuoteAndALoweredPrizeAreRefused) {
  Build("stale", 100, {60, 40}, {{3000}, {0, 6, 0}, {2000}, {0, 5, 0}, {0, 4, 0}, {4000}});
  std::string quote;
  {
    auto lock = manager_->lock();
    const SNGTournament& t = *manager_->find("stale");
    auto settled = SettledDealState(t);
    ASSERT_TRUE(settled);
    // Hashed with the revision before the pause. The stacks do not change afterwards, so the
    // revision is the one thing that makes this quote stale.
    quote = EquityQuote(t, ChipEquity(*settled)->Rows);
  }
  ASSERT_TRUE(Pause("stale", true));  // a save: the revision moves on
  {
    auto lock = manager_->lock();
    const SNGTournament& t = *manager_->find("stale");
    // The tournament is paused by now, so the call gets past that check and fails on the quote. An
    // empty quote is treated as a wrong one, not as consent to whatever the split is.
    EXPECT_TRUE(base::Is(manager_->forceTournamentDeal(t, Action("deal", quote), clock_->Now()).error(), kEquityChanged));
    EXPECT_TRUE(base::Is(manager_->forceTournamentDeal(t, Action("deal", ""), clock_->Now()).error(), kEquityChanged));
    // A settled copy that pays a placed player less than the table did.
    const int64_t revision = t.Revision;
    // Both arguments are clones, so the held record stays as it was. The drop from 50 to 0 for
    // player 3 is made by raising the earlier prize in one clone and clearing it in the other.
    SNGTournament lowered = CloneSNG(t);
    lowered.Players[3].Prize = 0;
    lowered.Players[3].Place = 5;
    SNGTournament paidBefore = CloneSNG(t);
    paidBefore.Players[3].Prize = 50;  // as if the table had paid 5th
    // Hand-written shares that add up to 600 but do not follow the stacks. The fourth value is the
    // index into Players, the leader being at 5.
    std::vector<TournamentEquity> rows = {{"x", 4000, 360, 5, 0}, {"y", 3000, 240, 0, 0}, {"z", 2000, 0, 2, 0}};
    auto paid = manager_->payTournamentDeal(paidBefore, std::move(lowered), rows, std::nullopt, clock_->Now());
    EXPECT_TRUE(base::Is(paid.error(), kDealReducesPaidAward));
    EXPECT_EQ(manager_->find("stale")->Revision, revision);
    EXPECT_EQ(manager_->find("stale")->Status, kRunning);
  }
  // Six entries of 100 are still there: none of the refused deals booked a payment.
  EXPECT_EQ(Escrow("stale"), 600);
}

// Timeline, with the first pause at 0: a second pause at 30 seconds, a purchase round placed from
// -20 to +40, and the unpause at 120 seconds.
TEST_F(DealTest, PauseRecordsEveryActionAndUnpauseMovesTheRound) {
  Build("pause", 100, {60, 40}, {{3000}, {0, 6, 0}, {2000}, {0, 5, 0}, {0, 4, 0}, {4000}});
  floor::TableEntryPtr entry = TableOf("pause");
  const base::Time pausedAt = clock_->Now();
  ASSERT_TRUE(Pause("pause", true));
  SNGTournament t = Held("pause");
  EXPECT_TRUE(t.AdminPaused);
  EXPECT_EQ(t.AdminPausedAt, pausedAt);
  EXPECT_TRUE(entry->sess->View(-1).TournamentPaused);
  const std::string paused =
      "Dealer: The administrator has paused this tournament. Current hands will finish; the level timer is paused.";
  EXPECT_EQ(entry->sess->LogLines().back(), paused);
  // Again: the action is recorded and announced, the pause time kept.
  clock_->Advance(30s);
  TournamentAdminAction again = Action("pause");
  // A key of its own makes the second pause distinguishable from the first in the stored action.
  again.Key = std::string(64, 'b');
  {
    auto lock = manager_->lock();
    ASSERT_TRUE(manager_->adminPause(*manager_->find("pause"), again, true, clock_->Now()));
  }
  t = Held("pause");
  EXPECT_EQ(t.AdminAction->Key, again.Key);
  // If the repeated pause restarted the time, the first 30 seconds would be lost and the unpause
  // would add 90000 ms instead of 120000.
  EXPECT_EQ(t.AdminPausedAt, pausedAt);
  const auto lines = entry->sess->LogLines();
  EXPECT_EQ(std::count(lines.begin(), lines.end(), paused), 2);
  // A purchase round open through the pause (as one left from before it).
  t.PurchaseRound = TournamentPurchaseRound{0, "round1", "rebuy", pausedAt - 20s, pausedAt + 40s, 1500};
  ASSERT_TRUE(Save(t));
  clock_->Advance(90s);  // paused for two minutes
  ASSERT_TRUE(Pause("pause", false));
  t = Held("pause");
  EXPECT_FALSE(t.AdminPaused);
  EXPECT_TRUE(t.AdminPausedAt.IsZero());
  // The whole pause is credited to the level timer: 30 + 90 seconds.
  EXPECT_EQ(t.LevelPauseMs, 120000);
  ASSERT_TRUE(t.PurchaseRound);
  // The 20 seconds the round had already run when the pause began are carried here, since
  // StartedAt is then reset to the moment of the unpause.
  EXPECT_EQ(t.PurchaseRound->PriorLevelPauseMs, 20000);
  EXPECT_EQ(t.PurchaseRound->StartedAt, clock_->Now());
  // The deadline moves by the length of the pause, from +40 to +160 seconds. At the unpause, at
  // +120, players have the same 40 seconds left as when the pause began.
  EXPECT_EQ(t.PurchaseRound->Until, pausedAt + 40s + 120s);
  EXPECT_FALSE(entry->sess->View(-1).TournamentPaused);
  EXPECT_EQ(entry->sess->LogLines().back(),
            "Dealer: The administrator has unpaused this tournament. Play and the level timer will resume.");
  // Unpausing again only records and announces.
  ASSERT_TRUE(Pause("pause", false));
  // With no pause running there is nothing to add, so the credited time stays at two minutes.
  EXPECT_EQ(Held("pause").LevelPauseMs, 120000);
}

TEST_F(DealTest, Refusals) {
  Build("no", 100, {60, 40}, {{3000}, {0, 6, 0}, {2000}, {0, 5, 0}, {0, 4, 0}, {4000}});
  auto lock = manager_->lock();
  // The cases below alter a clone and pass it in directly, which leaves the manager's own record
  // untouched.
  SNGTournament t = CloneSNG(*manager_->find("no"));
  EXPECT_TRUE(base::Is(manager_->forceTournamentDeal(t, Action("deal", "x"), clock_->Now()).error(), kPauseBeforeDeal));
  // The tournament is not paused either, yet the deal is refused for the negotiation: that check
  // comes before the pause check.
  t.Negotiation = TournamentNegotiation{};
  EXPECT_TRUE(base::Is(manager_->adminPause(t, Action("pause"), true, clock_->Now()).error(), kPlayerDealNegotiating));
  EXPECT_TRUE(base::Is(manager_->forceTournamentDeal(t, Action("deal", "x"), clock_->Now()).error(),
                       kPlayerDealNegotiating));
  // The negotiation has to go first, or it could hide the refusal for the finished status.
  t.Negotiation.reset();
  t.Status = std::string(kFinished);
  EXPECT_TRUE(base::Is(manager_->adminPause(t, Action("pause"), true, clock_->Now()).error(), kOnlyRunningCanPause));
  // A player whose seat is outside the checkpoint.
  t = CloneSNG(*manager_->find("no"));
  // Build makes six seats, 0 to 5, so seat 9 has no stack to read in the checkpoint.
  t.Players[0].Seat = 9;
  EXPECT_TRUE(base::Is(SettledDealState(t).error(), kInvalidTournamentAssignment));
  // The seat is put right again so that the chip count is reached. Six entries of 1400 account for
  // 8400 chips, while the seats hold 9000.
  t.Players[0].Seat = 0;
  t.Config.StartingChips = 1400;
  EXPECT_TRUE(base::Is(SettledDealState(t).error(), kChipConservationFailed));
  // The starting chips are still wrong here, which shows that a missing table is reported before
  // the chips are counted.
  t.Table = nullptr;
  EXPECT_TRUE(base::Is(SettledDealState(t).error(), kTournamentTablesUnavailable));
}

}  // namespace
}  // namespace cardora::tournament

namespace cardora::tournament {
namespace {

// Units in one USDC. Amounts of a real-money record are whole units, so an entry of 10 USDC is
// 10000000.
constexpr int64_t kUSDC = 1000000;
// The ledger deposit and the record's Treasury both use this text; they must agree for the overlay
// to be drawn from the deposited funds.
constexpr std::string_view kClubTreasury = "0x00000000000000000000000000000000000000aa";

// A guaranteed real-money multi-table tournament of eight members on two
// tables of a real file: the guarantee's overlay comes from the club's
// funds, and the administrator's deal pays the guarantee out exactly once.
TEST_F(DealTest, AdminDealOnAPausedGuaranteedMTTPaysOnce) {
  // Gives the club 1000 USDC available before the first save. The guarantee needs 120 of it: 200
  // less eight entries of 10.
  raw_->Exec(fmt::format("INSERT INTO treasury_club_ledger(treasury, available_delta, committed_delta, reserved_delta, "
                         "kind, ref, actor, created_at) VALUES ('{}', {}, 0, 0, 'club_deposit', 'funding:1', "
                         "'0xpayer', '2026-01-01T00:00:00Z')",
                         kClubTreasury, 1000 * kUSDC));
  SNGTournament t;
  t.ID = "mtt1";
  t.Game = "nlhe";
  t.Kind = "mtt";
  t.SeatsPerTable = 4;
  t.RealMoney = true;
  t.Treasury = std::string(kClubTreasury);
  t.Guarantee = 200 * kUSDC;
  t.AllowUnderfunded = true;
  t.Payouts = {50, 30, 20};
  t.Status = std::string(kRegistering);
  t.Config.Entry = 10 * kUSDC;
  t.Config.StartingChips = 1500;
  t.Config.Levels = {{10, 20}, {15, 30}};
  t.Config.LevelDuration = 10min;
  t.ScheduledAt = clock_->Now();
  t.CreatedAt = clock_->Now();
  std::vector<store::TournamentMoney> rows;
  for (int m = 0; m < 8; ++m) {
    SNGPlayer p = testing::Member(m, t.Config.Entry);
    p.EntrantID = fmt::format("m{}", m);
    t.Players.push_back(p);
    rows.push_back({p.AccountID, -t.Config.Entry, "sng_entry"});
  }
  auto saved = Save(t, rows);
  ASSERT_TRUE(saved) << saved.error();
  // Running on two tables; members 6 and 7 went out earlier, unpaid.
  t = Held("mtt1");
  t.Status = std::string(kRunning);
  t.StartsAt = clock_->Now();
  // The stacks add up to 12000, which is eight times the 1500 starting chips. Any change here has
  // to keep that sum or the settled state is refused.
  const std::vector<int64_t> stacks = {3000, 2000, 1500, 1000, 2500, 2000, 0, 0};
  for (int m = 0; m < 8; ++m) {
    SNGPlayer& p = t.Players[m];
    p.TableID = fmt::format("mtt1-table-{}", m < 4 ? 1 : 2);
    // Members 0 to 3 sit at table 1 and 4 to 7 at table 2, each in seats 0 to 3. The seat lists
    // built below follow the same order, so each player's stack is read from the right seat.
    p.Seat = m % 4;
    p.Stack = stacks[m];
    p.StartAck = true;
  }
  // The two players without chips need places before the deal, or they would be taken for busts of
  // the last hands and placed anew.
  t.Players[6].Place = 8;
  t.Players[7].Place = 7;
  std::string error;
  for (int n = 1; n <= 2; ++n) {
    std::vector<testing::DealTableSeat> seats;
    for (int m = (n - 1) * 4; m < n * 4; ++m) {
      // A seat without chips is passed with no account, as its player has left.
      seats.push_back({stacks[m] > 0 ? t.Players[m].AccountID : "", stacks[m]});
    }
    TableState state;
    state.ID = fmt::format("mtt1-table-{}", n);
    state.Number = n;
    // Both tables get the completed order 0, which is enough because no new bust has to be ranked
    // between them.
    state.Entry = testing::OpenDealTable(state.ID, seats, clock_, 0, &error);
    ASSERT_NE(state.Entry, nullptr) << error;
    t.Tables.push_back(std::move(state));
  }
  saved = Save(t);
  ASSERT_TRUE(saved) << saved.error();
  EXPECT_EQ(Escrow("mtt1"), 200 * kUSDC);  // entries and the overlay

  // No deal before the pause; then the one the administrator confirms.
  EXPECT_TRUE(base::Is(Deal("mtt1").error(), kPauseBeforeDeal));
  ASSERT_TRUE(Pause("mtt1", true));
  // One pause has to reach both tables, since a hand running on either would hold up the deal.
  for (const auto& table : Held("mtt1").Tables) EXPECT_TRUE(table.Entry->sess->View(-1).TournamentPaused);
  auto dealt = Deal("mtt1");
  ASSERT_TRUE(dealt) << dealt.error();
  // Further passes over the finished tournament must neither pay again nor disturb its tables; the
  // sums checked below would show it.
  for (int pass = 0; pass < 3; ++pass) Pass();
  // The helper fails in ChipEquity: with everyone placed, no unplaced player holds chips. The
  // direct call after it gets as far as the manager's pause check.
  EXPECT_TRUE(base::Is(Deal("mtt1").error(), kNoSettledPrizePool));
  {
    auto lock = manager_->lock();
    auto again = manager_->forceTournamentDeal(*manager_->find("mtt1"), Action("deal", std::string(64, 'e')),
                                               clock_->Now());
    EXPECT_TRUE(base::Is(again.error(), kPauseBeforeDeal));
  }

  const SNGTournament done = Held("mtt1");
  EXPECT_EQ(done.Status, kFinished);
  EXPECT_EQ(done.AdminAction->Kind, "deal");
  // 200 USDC by chips 12000: the chip leader first.
  const std::vector<int64_t> places = {1, 3, 5, 6, 2, 4, 8, 7};
  // The two units left over go to the largest remainders (8000 of 12000), m3 and m4.
  const std::vector<int64_t> prizes = {50000000, 33333333, 25000000, 16666667, 41666667, 33333333, 0, 0};
  // The rounded-down shares add up to 199999998, which leaves the two spare units. Members 1 and 5
  // both hold 2000 chips, and the smaller entrant id puts m1 3rd and m5 4th, with equal prizes.
  for (int m = 0; m < 8; ++m) {
    EXPECT_EQ(done.Players[m].Place, places[m]) << m;
    EXPECT_EQ(done.Players[m].Prize, prizes[m]) << m;
    EXPECT_EQ(Paid(m, "mtt1"), prizes[m]) << m;
  }
  // Six players were paid, one row each; the two who went out unpaid get no row.
  EXPECT_EQ(Rows("mtt1", "sng_prize"), 6);
  EXPECT_EQ(Escrow("mtt1"), 0);
  // The club's reservation of the overlay has ended.
  EXPECT_EQ(raw_->Int(fmt::format("SELECT COALESCE(SUM(committed_delta), 0) FROM treasury_club_ledger WHERE treasury = "
                                  "'{}'",
                                  kClubTreasury)),
            0);
  // Both tables end with their own players' lines and close.
  for (const auto& table : done.Tables) {
    EXPECT_EQ(table.Entry->sess->View(-1).TableCloseAtMs, (done.FinishedAt + 120s).UnixMilli());
    const auto lines = table.Entry->sess->LogLines();
    // Index of the player in the table's first seat. 4 - first is then the first player of the
    // other table: 4 for table 1 and 0 for table 2.
    const int first = table.ID == "mtt1-table-1" ? 0 : 4;
    EXPECT_NE(std::find(lines.begin(), lines.end(),
                        fmt::format("Dealer: {} has been awarded {}.", done.Players[first].Name,
                                    TournamentPrizeLabel(done, done.Players[first].Prize))),
              lines.end());
    // The other table's winner must be absent from this log, as each table announces its own
    // players.
    EXPECT_EQ(std::find(lines.begin(), lines.end(),
                        fmt::format("Dealer: {} has been awarded {}.", done.Players[4 - first].Name,
                                    TournamentPrizeLabel(done, done.Players[4 - first].Prize))),
              lines.end());
  }
}

}  // namespace
}  // namespace cardora::tournament

namespace cardora::tournament {
namespace {

// Busts at two held tables of a coordinated tournament: the table whose hand
// completed later ranks its bust higher; both go below the survivors.
TEST(SettledDealState, BustsRankByTheTablesCompletedOrder) {
  auto clock = std::make_shared<base::ManualClock>(base::Time::Date(2026, 12, 1, 12, 0, 0));
  SNGTournament t;
  t.ID = "c";
  t.Kind = "mtt";
  t.Game = "nlhe";
  t.Status = std::string(kRunning);
  t.Payouts = {50, 30, 20};
  t.Config.Entry = 100;
  t.Config.StartingChips = 1000;
  // The total of 6000 equals six starting stacks of 1000, as chip conservation requires. Players 1
  // and 3 are the unplaced busts, one at each table.
  const std::vector<int64_t> stacks = {3000, 0, 1000, 0, 0, 2000};  // three players at each table
  std::string error;
  for (int n = 1; n <= 2; ++n) {
    std::vector<testing::DealTableSeat> seats;
    for (int k = 0; k < 3; ++k) {
      // Players are numbered across the tables: table 2, seat 0 is (2 - 1) x 3 + 0 = 3.
      const int i = (n - 1) * 3 + k;
      SNGPlayer p = Entrant(fmt::format("e{}", i), stacks[i]);
      p.TableID = fmt::format("c-table-{}", n);
      p.Seat = k;
      t.Players.push_back(p);
      seats.push_back({p.Name, stacks[i]});
    }
    seats.push_back({});  // a four-seat table
    TableState state;
    state.ID = fmt::format("c-table-{}", n);
    // Table 1 completed its last hand at order 12, table 2 at order 30. These two numbers alone
    // decide which bust ranks higher.
    state.Entry = testing::OpenDealTable(state.ID, seats, clock, n == 1 ? 12 : 30, &error);
    ASSERT_NE(state.Entry, nullptr) << error;
    t.Tables.push_back(std::move(state));
  }
  // Player 4 went out before, at 6th.
  t.Players[4].Place = 6;
  // Three survivors take up places 1 to 3 and the stored 6th stays, so the busts fall on 4th and
  // 5th, below the three paid places.
  auto settled = SettledDealState(t);
  ASSERT_TRUE(settled) << settled.error();
  EXPECT_EQ(settled->Players[3].Place, 4);  // table 2 completed its hand later
  EXPECT_EQ(settled->Players[1].Place, 5);
  EXPECT_EQ(settled->Players[3].Prize, 0);
  EXPECT_EQ(settled->Players[0].Place, 0);
  // The records were built without a time bank, so this value can only have come from the seat.
  EXPECT_EQ(settled->Players[0].Bank, 30000);
  // A retired table is no longer read: its players' seats are then unknown.
  t.Tables[1].RetiredAt = clock->Now();
  EXPECT_TRUE(base::Is(SettledDealState(t).error(), kInvalidTournamentAssignment));
}

}  // namespace
}  // namespace cardora::tournament

namespace cardora::tournament {
namespace {

// Sets up a finished player deal by hand and calls finishAdminDealTables directly, to check the
// closing announcements apart from the payment.
TEST_F(DealTest, APlayerDealsTablesShowTheSummaryAndThePopup) {
  Build("pd", 100, {60, 40}, {{3000}, {0, 6, 0}, {2000}, {0, 5, 0}, {0, 4, 0}, {4000}});
  SNGTournament t = Held("pd");
  t.Status = std::string(kFinished);
  t.FinishedAt = clock_->Now();
  t.AdminDeal = true;
  // Both flags are set: AdminDeal marks the tournament as ended by a deal, and PlayerDeal goes
  // with the wording that the remaining players accepted it.
  t.PlayerDeal = true;
  t.DealSummary = {"Ann takes 300.", "Bob takes 200."};
  t.DealAgreement = TournamentNegotiation{};
  t.DealAgreement->Votes = {{"a", "yes"}, {"b", "yes"}, {"c", "yes"}};
  // Place and prize by player index. The prizes 200, 100 and 300 use up the six entries of 100.
  const std::vector<std::pair<int64_t, int64_t>> result = {{2, 200}, {6, 0}, {3, 100}, {5, 0}, {4, 0}, {1, 300}};
  std::vector<store::TournamentMoney> prizes;
  for (size_t i = 0; i < result.size(); ++i) {
    std::tie(t.Players[i].Place, t.Players[i].Prize) = result[i];
    if (result[i].second > 0) prizes.push_back({t.Players[i].AccountID, result[i].second, "sng_prize"});
  }
  auto saved = Save(t, prizes);
  ASSERT_TRUE(saved) << saved.error();
  {
    auto lock = manager_->lock();
    manager_->finishAdminDealTables(*manager_->find("pd"));
    manager_->finishAdminDealTables(*manager_->find("pd"));  // closing already: nothing again
  }
  floor::TableEntryPtr entry = TableOf("pd");
  const harness::View view = entry->sess->View(-1);
  EXPECT_EQ(view.TableCloseAtMs, (t.FinishedAt + 120s).UnixMilli());
  const harness::TableNotice* popup = nullptr;
  // Picks the popup by its id, which carries the tournament's id. The pointer refers into view, so
  // view has to outlive it.
  for (const auto& n : view.TableNotices) popup = n.ID == "deal:pd" ? &n : popup;
  ASSERT_NE(popup, nullptr);
  EXPECT_EQ(popup->Kind, "deal");
  // The lines follow the players' order in the record, not their places: the winner, player 5,
  // comes last. Players without a prize get no line.
  const std::vector<std::string> lines = {"Deal accepted — prizes awarded", t.Players[0].Name + ": 200 play chips",
                                          t.Players[2].Name + ": 100 play chips",
                                          t.Players[5].Name + ": 300 play chips"};
  EXPECT_EQ(popup->Lines, lines);
  auto log = entry->sess->LogLines();
  // Guards the index below: with fewer than three lines the unsigned subtraction would wrap
  // around.
  ASSERT_GE(log.size(), 3u);
  // Third from the end, because the two summary lines follow the announcement.
  EXPECT_EQ(log[log.size() - 3],
            "Dealer: All remaining players accepted a deal. The tournament has ended and prizes have been credited. "
            "This table will close in 2 minutes.");
  EXPECT_EQ(log.back(), "Dealer: Bob takes 200.");
}

}  // namespace
}  // namespace cardora::tournament
