// A single-table sit-and-go from its start to its removal, played hand by
// hand on a real session with the pass between hands, on a real file.
#include "tournament/sng_play.h"

#include <algorithm>
#include <numeric>
#include <set>

#include <gtest/gtest.h>

#include "tournament/sng_play_test_util.h"

namespace cardora::tournament {
namespace {

using namespace std::chrono_literals;
using harness::TournamentFinish;
using testing::AccountID;
using testing::PlayHand;

// Checks the prize, ordinal and listing rules as plain functions, then drives whole tournaments
// through the manager on a fixture with a manual clock and a database. A test saves a record with
// its entry rows, lets a pass start it and open its table, then alternates hands with passes,
// since the session deals no further hand until a pass has stored and acknowledged the last one.
// Results are read back from three places that must agree: the held record, the live session and
// the money rows. Time moves only through the manual clock, so exact deadlines can be tested on
// both sides.
class SNGPlayTest : public testing::SNGFixture {};

// Six entrants make the pool. At 333 it is 1998: 65% gives 1298 and 35% gives 699, so one unit is
// left over and first place rises to 1299.
TEST(SNGPrizes, PlacesAndTies) {
  struct Case {
    const char* name;
    int64_t entry;
    std::vector<int64_t> payouts;
    std::vector<int64_t> list;
    // Each finisher is written by position as seat, place, tie count and a last value that the
    // prize rules don't read.
    std::vector<TournamentFinish> finishers;
    std::vector<int64_t> prizes;  // by finisher
  };
  // In the odd tie, 60/40 of 1998 pays 1199 and 799. Two players sharing 2nd cover places 2 and 3,
  // but the list ends at 2, so they split 799: 399 each with one unit over, which goes to seat 2
  // rather than seat 5. The expected prizes follow the finishers' order, hence 399 before 400.
  const std::vector<Case> cases = {
      {"60/40 at 500", 500, {60, 40}, {1800, 1200}, {{4, 2, 1, 0}, {1, 1, 1, 0}}, {1200, 1800}},
      {"65/35 at 333: first takes the rounding", 333, {65, 35}, {1299, 699}, {{0, 2, 1, 0}, {5, 1, 1, 0}},
       {699, 1299}},
      {"a tie for 2nd of 60/40, odd: the lower seat gets the unit", 333, {60, 40}, {1199, 799},
       {{5, 2, 2, 0}, {2, 2, 2, 0}}, {399, 400}},
      {"50/30/20 tie for 2nd shares 900 + 600", 500, {50, 30, 20}, {1500, 900, 600},
       {{3, 2, 2, 0}, {1, 2, 2, 0}}, {750, 750}},
      {"a tie past the paid places wins nothing", 500, {60, 40}, {1800, 1200}, {{0, 3, 2, 0}, {1, 3, 2, 0}},
       {0, 0}},
      {"three tie for 1st of 50/30/20", 100, {50, 30, 20}, {300, 180, 120}, {{4, 1, 3, 0}, {0, 1, 3, 0}, {2, 1, 3, 0}},
       {200, 200, 200}},
  };
  for (const auto& c : cases) {
    SNGTournament t = testing::SixMax("p", c.entry);
    t.Config.Payouts = c.payouts;
    const std::vector<int64_t> list = SNGPrizeList(t);
    EXPECT_EQ(list, c.list) << c.name;
    std::vector<int64_t> got;
    // The whole finisher list goes in with each finisher, because the leftover units are handed
    // out by counting the tied players in lower seats.
    for (const auto& f : c.finishers) got.push_back(FinisherPrize(list, c.finishers, f));
    EXPECT_EQ(got, c.prizes) << c.name;
  }
}

// 11, 12, 13, 111 and 112 guard the check on the last two digits; by the last digit alone 111
// would end in "st".
TEST(SNGWords, Ordinal) {
  const std::vector<std::pair<int64_t, std::string>> cases = {
      {1, "1st"},   {2, "2nd"},   {3, "3rd"},   {4, "4th"},     {11, "11th"},   {12, "12th"},   {13, "13th"},
      {21, "21st"}, {22, "22nd"}, {23, "23rd"}, {101, "101st"}, {102, "102nd"}, {111, "111th"}, {112, "112th"},
  };
  for (const auto& [n, want] : cases) EXPECT_EQ(Ordinal(n), want) << n;
}

TEST(SNGWords, Listed) {
  const base::Time end = base::Time::Date(2026, 12, 1, 12, 0, 0);
  struct Case {
    std::string_view status;
    base::Duration after;
    bool listed;
  };
  // Both limits are exclusive: a voided record shows at 59 minutes and is gone at exactly one
  // hour, a finished one at exactly 24. Running and registering ignore FinishedAt, so 48 hours
  // changes nothing for them.
  const std::vector<Case> cases = {
      {kVoided, 59min, true},  {kVoided, 1h, false},   {kFinished, 23h + 59min, true},
      {kFinished, 24h, false}, {kRunning, 48h, true}, {kRegistering, 48h, true},
  };
  for (const auto& c : cases) {
    SNGTournament t;
    t.Status = std::string(c.status);
    t.FinishedAt = end;
    EXPECT_EQ(TournamentListed(t, end + c.after), c.listed) << c.status << " " << c.after.count();
  }
}

TEST_F(SNGPlayTest, SixPlayersPlayToTheEndAndTheTableGoes) {
  Enter(Play("six", 500, {60, 40}), 6);
  // The entry leaves the balance when the player registers, before the pass starts anything: 10000
  // - 500 = 9500.
  for (int m = 0; m < 6; ++m) EXPECT_EQ(Chips(m), 9500);
  Pass();
  SNGTournament t = Held("six");
  ASSERT_EQ(t.Status, kRunning);
  ASSERT_NE(t.Table, nullptr);
  // StartsAt is the time of the pass plus the configured start delay, so equality also shows that
  // this format has no delay.
  EXPECT_EQ(t.StartsAt, clock_->Now());
  std::set<std::string> accounts;
  for (size_t i = 0; i < t.Players.size(); ++i) {
    // Starting shuffles the entrants and then numbers the seats in the new order, so index and
    // seat must match while which account sits where is random. The set below checks that the
    // shuffle lost or doubled nobody.
    EXPECT_EQ(t.Players[i].Seat, static_cast<int64_t>(i));
    EXPECT_EQ(t.Players[i].Stack, 1500);
    accounts.insert(t.Players[i].AccountID);
    EXPECT_EQ(t.Table->ownerOf(static_cast<int64_t>(i)), t.Players[i].AccountID);
  }
  EXPECT_EQ(accounts.size(), 6u);
  EXPECT_EQ(t.Snapshot.Stacks, std::vector<int64_t>(6, 1500));
  EXPECT_EQ(t.Table->name, t.Name + " Table 1");
  EXPECT_EQ(t.Table->cfg.CurrencyID, "TOURNAMENT");

  // Every bust is placed and announced, and its seat is freed.
  bool sawPopup = false;
  testing::SNGFixture::PlayUntil("six", [&](const SNGTournament& now) {
    for (size_t i = 0; i < now.Players.size(); ++i) {
      const SNGPlayer& p = now.Players[i];
      if (p.Place == 0) continue;
      // Settling drops the owner of every placed seat, but unseats only players whose stack is 0;
      // a winner still holding chips stays in the seat.
      EXPECT_EQ(now.Table->ownerOf(p.Seat), std::nullopt) << p.Name;
      EXPECT_FALSE(now.Table->sess->Table().SeatRef(p.Seat)->Occupied()) << p.Name;
      for (const auto& n : now.Table->sess->View(-1).TableNotices) {
        // The notice's id ends in the player's index, which equals the seat. Notices show for only
        // six seconds, so sightings are gathered over the whole run and asserted once afterwards.
        sawPopup |= n.ID == fmt::format("eliminated:six:{}", i) && n.Kind == "eliminated" && n.Place == p.Place;
      }
    }
    // Never asking to stop lets play run on to the finish, which the status check below depends
    // on.
    return false;
  });
  EXPECT_TRUE(sawPopup);
  t = Held("six");
  ASSERT_EQ(t.Status, kFinished);
  EXPECT_EQ(t.FinishedAt, clock_->Now());
  std::vector<int64_t> places, prizes;
  for (const auto& p : t.Players) {
    places.push_back(p.Place);
    prizes.push_back(p.Prize);
  }
  std::sort(places.begin(), places.end());
  // Six distinct places also mean that no two players went out tied, since a tie gives the same
  // place number twice.
  EXPECT_EQ(places, (std::vector<int64_t>{1, 2, 3, 4, 5, 6}));
  // The pool is 6 x 500 = 3000, split 1800 and 1200. The winner's 9000 chips are all six starting
  // stacks of 1500.
  EXPECT_EQ(std::accumulate(prizes.begin(), prizes.end(), int64_t{0}), 3000);
  const auto winner = std::find_if(t.Players.begin(), t.Players.end(), [](const SNGPlayer& p) { return p.Place == 1; });
  const auto second = std::find_if(t.Players.begin(), t.Players.end(), [](const SNGPlayer& p) { return p.Place == 2; });
  EXPECT_EQ(winner->Prize, 1800);
  EXPECT_EQ(winner->Stack, 9000);
  EXPECT_EQ(second->Prize, 1200);
  const auto lines = t.Table->sess->LogLines();
  auto logged = [&](const std::string& line) { return std::find(lines.begin(), lines.end(), line) != lines.end(); };
  EXPECT_TRUE(logged("Dealer: " + winner->Name + " finished in 1st place and won 1800 play chips."));
  EXPECT_TRUE(logged("Dealer: " + second->Name + " finished in 2nd place and won 1200 play chips."));
  EXPECT_EQ(t.Table->sess->View(-1).TableCloseAtMs, (t.FinishedAt + 120s).UnixMilli());

  // Paid once, whatever the passes after.
  const base::Time end = t.FinishedAt;
  // A finished record leaves the pass before the checkpoint step, so these passes have nothing to
  // settle again.
  for (int i = 0; i < 3; ++i) Pass();
  EXPECT_EQ(Rows("six", "sng_prize"), 2);
  int64_t total = 0;
  for (int m = 0; m < 6; ++m) total += Chips(m);
  // Entries took 3000 out and prizes put 3000 back, so the six accounts again sum to 6 x 10000.
  // The winner has 9500 + 1800 = 11300 and the second 9500 + 1200 = 10700.
  EXPECT_EQ(total, 60000);
  const auto chipsOf = [&](const SNGPlayer& p) { return *db_->Balance(p.AccountID); };
  EXPECT_EQ(chipsOf(*winner), 11300);
  EXPECT_EQ(chipsOf(*second), 10700);

  // The table stays until 120 s after the finish.
  clock_->Set(end + 119s);
  Pass();
  EXPECT_NE(TableOf("six"), nullptr);
  clock_->Set(end + 120s);
  Pass();
  EXPECT_EQ(TableOf("six"), nullptr);
  EXPECT_EQ(Held("six").Table, nullptr);
  EXPECT_GT(raw_->Int("SELECT COUNT(*) FROM hands"), 0);

  // Listed for 24 hours, in memory until every member has seen the result.
  clock_->Set(end + 24h);
  Pass();
  t = Held("six");
  for (size_t i = 0; i < t.Players.size(); ++i) {
    // One member without an acknowledgement is enough to keep the record in memory, even though it
    // is no longer listed and has no table.
    t.Players[i].ResultAck = i != 3;
  }
  ASSERT_TRUE(Save(t));
  Pass();
  {
    auto lock = manager_->lock();
    EXPECT_NE(manager_->find("six"), nullptr);
  }
  t = Held("six");
  t.Players[3].ResultAck = true;
  ASSERT_TRUE(Save(t));
  Pass();
  auto lock = manager_->lock();
  EXPECT_EQ(manager_->find("six"), nullptr);
}

TEST_F(SNGPlayTest, AFailedSaveHoldsTheTableAndNothingIsPaidTwice) {
  Enter(Play("held", 500, {60, 40}), 6);
  Pass();
  floor::TableEntryPtr entry = TableOf("held");
  ASSERT_NE(entry, nullptr);
  harness::Session& s = *entry->sess;
  // The trigger refuses only updates of existing records, so it is created after the tournament
  // has been stored and started.
  const std::string refuse =
      "CREATE TRIGGER refuse_save BEFORE UPDATE ON sng_records BEGIN SELECT RAISE(ABORT, 'disk full'); END";
  const std::string allow = "DROP TRIGGER refuse_save";

  // A failed save after a hand: the hand stays owed and nothing is dealt.
  ASSERT_TRUE(PlayHand(s, *clock_));
  const int64_t hand = s.Table().HandNumber();
  // The revision shows whether a save took hold: it must stay put on the refused one and rise by
  // exactly one on the next.
  const int64_t revision = Held("held").Revision;
  raw_->Exec(refuse);
  Pass();
  EXPECT_NE(std::find_if(logs_.begin(), logs_.end(),
                         [](const std::string& l) { return l.starts_with("SNG checkpoint: ") && l.ends_with("disk full"); }),
            logs_.end());
  EXPECT_EQ(Held("held").Revision, revision);
  // The session is offered times up to 19 seconds ahead and still must not deal, because the
  // refused save returned before the acknowledgement.
  for (int i = 0; i < 20; ++i) s.StepAt(clock_->Now() + std::chrono::seconds(i));
  EXPECT_EQ(s.Table().Hand(), nullptr);
  EXPECT_EQ(s.Table().HandNumber(), hand);
  EXPECT_TRUE(s.TournamentSnapshot().AwaitingSave);
  // The next pass stores it and the table deals on.
  raw_->Exec(allow);
  Pass();
  EXPECT_EQ(Held("held").Revision, revision + 1);
  EXPECT_EQ(Held("held").Snapshot.HandNumber, hand);
  EXPECT_FALSE(s.TournamentSnapshot().AwaitingSave);
  ASSERT_TRUE(PlayHand(s, *clock_));
  EXPECT_EQ(s.Table().HandNumber(), hand + 1);
  Pass();

  // The finishing save fails once: the prizes are paid by the next one only.
  for (int guard = 0; guard < 400 && Held("held").Status == kRunning; ++guard) {
    // The loop must end with the finishing hand played but not yet settled, so both breaks come
    // before the pass that would store it.
    if (s.TournamentSnapshot().AwaitingSave && s.TournamentSnapshot().Finished) break;
    ASSERT_TRUE(PlayHand(s, *clock_));
    if (s.TournamentSnapshot().Finished) break;
    Pass();
  }
  ASSERT_TRUE(s.TournamentSnapshot().Finished);
  raw_->Exec(refuse);
  Pass();
  // Settling works on a copy of the record, so the places, prizes and finished status it had
  // decided are dropped along with the refused save.
  EXPECT_EQ(Held("held").Status, kRunning);
  EXPECT_EQ(Rows("held", "sng_prize"), 0);
  raw_->Exec(allow);
  Pass();
  Pass();
  const SNGTournament done = Held("held");
  EXPECT_EQ(done.Status, kFinished);
  // Counting the players with a prize, rather than expecting two, keeps the check right if a tie
  // shares the paid places.
  EXPECT_EQ(Rows("held", "sng_prize"),
            std::count_if(done.Players.begin(), done.Players.end(), [](const SNGPlayer& p) { return p.Prize > 0; }));
  EXPECT_EQ(raw_->Int("SELECT SUM(amount) FROM sng_money WHERE tournament_id = 'held' AND kind = 'sng_prize'"), 3000);
}

TEST_F(SNGPlayTest, MaxRunningHoldsAFullSNGUntilOneEnds) {
  SetMaxRunning(1);
  Enter(Play("a", 100, {60, 40}), 6, 0);
  Pass();
  ASSERT_EQ(Held("a").Status, kRunning);
  // Four entrants come in here and members 0 and 1, who also play in "a", are added by hand to
  // fill the six seats.
  Enter(Play("b", 100, {60, 40}), 4, 6);
  SNGTournament b = Held("b");
  b.Players.push_back(testing::Member(0, 100));
  b.Players.push_back(testing::Member(1, 100));
  ASSERT_TRUE(Save(b, {{AccountID(0), -100, "sng_entry"}, {AccountID(1), -100, "sng_entry"}}));
  for (int i = 0; i < 3; ++i) Pass();
  EXPECT_EQ(Held("b").Status, kRegistering);
  EXPECT_EQ(TableOf("b"), nullptr);
  {
    auto lock = manager_->lock();
    // Called directly, the start reports success and leaves the status alone, because one
    // tournament is already running and the limit is one.
    EXPECT_TRUE(manager_->startIfFull(*manager_->find("b")));
    EXPECT_EQ(manager_->find("b")->Status, kRegistering);
  }
  PlayUntil("a", [](const SNGTournament&) { return false; });
  ASSERT_EQ(Held("a").Status, kFinished);
  // Only records with running status count against the limit, so "b" can start although the table
  // of "a" stays open for two more minutes.
  Pass();
  EXPECT_EQ(Held("b").Status, kRunning);
  EXPECT_NE(TableOf("b"), nullptr);
}

TEST_F(SNGPlayTest, StoppingStartsNothingAndCancelsRegisteringRealMoney) {
  // Six entrants fill this one, so nothing but the stop keeps it registering. The real-money one
  // has a single entrant and is voided, leaving none of its 500000 in escrow.
  Enter(Play("play", 100, {60, 40}), 6);
  SNGTournament real = Play("real", 500000, {60, 40});
  real.RealMoney = true;
  std::vector<store::TournamentMoney> rows = {{AccountID(0), -500000, "sng_entry"}};
  real.Players.push_back(testing::Member(0, 500000));
  ASSERT_TRUE(Save(real, rows));
  manager_->SetStopping();
  Pass();
  EXPECT_EQ(Held("play").Status, kRegistering);
  EXPECT_EQ(Held("real").Status, kVoided);
  EXPECT_EQ(Escrow("real"), 0);
}

TEST_F(SNGPlayTest, ATableThatFailedToOpenIsOpenedByALaterPass) {
  // Another table holds the id, so the first opening fails.
  harness::Config squat;
  // A single table's id is the tournament's id plus "-table", so this name collides with the one
  // "late" will ask for.
  squat.Table.ID = "late-table";
  squat.Table.Layout = 6;
  squat.Table.Spec = *variant::BuiltinRegistry().Find("nlhe");
  squat.OpenHumanSeat = true;
  auto squatter = std::make_shared<floor::TableEntry>();
  squatter->id = "late-table";
  auto made = harness::New(squat, clock_);
  ASSERT_TRUE(made) << made.error();
  squatter->sess = std::move(*made);
  ASSERT_TRUE(tables_->registerTable(squatter));
  Enter(Play("late", 500, {60, 40}), 6);
  Pass();
  // The running status is saved before the table is opened, so a failed opening leaves a running
  // record without a table.
  EXPECT_EQ(Held("late").Status, kRunning);
  EXPECT_EQ(Held("late").Table, nullptr);
  EXPECT_NE(std::find(logs_.begin(), logs_.end(), "SNG start: two tables would both be called \"late-table\""),
            logs_.end());
  // This pass takes the branch for a running record with no table, which logs "SNG restore" where
  // the first attempt logged "SNG start".
  Pass();
  EXPECT_EQ(Held("late").Table, nullptr);
  EXPECT_NE(std::find(logs_.begin(), logs_.end(), "SNG restore: two tables would both be called \"late-table\""),
            logs_.end());
  tables_->remove(squatter);
  Pass();
  floor::TableEntryPtr entry = TableOf("late");
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(Held("late").Table, entry);
  // The late table is built from the checkpoint saved at the start, so all six stacks are still
  // 1500.
  EXPECT_EQ(entry->sess->TournamentSnapshot().Stacks, std::vector<int64_t>(6, 1500));
  ASSERT_TRUE(PlayHand(*entry->sess, *clock_));
}

TEST_F(SNGPlayTest, BotsOfAnIneligibleFormatKeepTheTableShut) {
  SNGTournament t = Play("nobots", 100, {60, 40});
  std::vector<store::TournamentMoney> rows;
  for (int m = 0; m < 5; ++m) {
    t.Players.push_back(testing::Member(m, 100));
    rows.push_back({AccountID(m), -100, "sng_entry"});
  }
  t.Players.push_back(testing::BotEntrant(IssueBot(), 100));
  rows.push_back({"", -100, "sng_bot_entry"});
  ASSERT_TRUE(Save(t, rows));
  // Running with a format that no longer admits bots: the opening fails.
  SNGTournament running = Held("nobots");
  running.Status = std::string(kRunning);
  // The change is made to a local copy handed straight to openTable, and the stored record keeps
  // 60/40. The bot check comes before the table is built, so no table is left behind.
  running.Config.Payouts = {50, 30, 20};
  {
    auto lock = manager_->lock();
    auto opened = manager_->openTable(running);
    ASSERT_FALSE(opened);
    EXPECT_TRUE(base::Is(opened.error(), kBotsOnlyEligibleSNGs)) << opened.error();
  }
  EXPECT_EQ(TableOf("nobots"), nullptr);
}

TEST_F(SNGPlayTest, RealMoneyWithClubBotsPaysOnlyAtTheFinish) {
  const std::string treasury = "0x1111111111111111111111111111111111111111";
  // The ledger gets 10000000 before the save, against bot entries of 4 x 500000 = 2000000.
  raw_->Exec(fmt::format("INSERT INTO treasury_club_ledger(treasury, available_delta, committed_delta, "
                         "reserved_delta, kind, ref, actor, created_at) VALUES ('{}', 10000000, 0, 0, "
                         "'club_deposit', 'funding:1', '0xpayer', '2026-01-01T00:00:00Z')",
                         treasury));
  constexpr int64_t kEntry = 500000;
  SNGTournament t = Play("rm", kEntry, {50, 30, 20});
  t.RealMoney = true;
  t.Treasury = treasury;
  // Steep levels, so the bots left among themselves soon play all in.
  t.Config.Levels = {{10, 20}, {50, 100}, {200, 400}, {1000, 2000}, {4000, 8000}};
  t.Config.LevelDuration = 1min;
  std::vector<store::TournamentMoney> rows;
  for (int m = 0; m < 2; ++m) {
    t.Players.push_back(testing::Member(m, kEntry));
    rows.push_back({AccountID(m), -kEntry, "sng_entry"});
  }
  for (int b = 0; b < 4; ++b) {
    t.Players.push_back(testing::BotEntrant(IssueBot(), kEntry));
    rows.push_back({"", -kEntry, "sng_bot_entry"});
  }
  auto saved = Save(t, rows);
  ASSERT_TRUE(saved) << saved.error();
  Pass();
  ASSERT_EQ(Held("rm").Status, kRunning);
  const floor::TableEntryPtr entry = TableOf("rm");
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(entry->botPlayerIDs.size(), 4u);
  // Members and bots are paid under different kinds, so both must be counted to see every prize.
  auto prizeRows = [&] { return Rows("rm", "sng_prize") + Rows("rm", "sng_bot_prize"); };
  // Places paid on paper while the table still runs (third place, unless it
  // falls in the finishing hand) have no money row yet.
  PlayUntil("rm", [&](const SNGTournament& now) {
    const bool onPaper = std::any_of(now.Players.begin(), now.Players.end(), [](const SNGPlayer& p) { return p.Prize > 0; });
    EXPECT_EQ(prizeRows(), 0) << onPaper;
    return false;
  }, 2000);
  const SNGTournament done = Held("rm");
  ASSERT_EQ(done.Status, kFinished);
  const int64_t paid =
      std::count_if(done.Players.begin(), done.Players.end(), [](const SNGPlayer& p) { return p.Prize > 0; });
  // Three places are paid, but a tie for third shares its prize among more players, so the count
  // can exceed three.
  EXPECT_GE(paid, 3);
  EXPECT_EQ(prizeRows(), paid);
  // The pool is 6 x 500000 = 3000000, paid as 1500000, 900000 and 600000; the sum holds whether
  // members or bots win it.
  EXPECT_EQ(raw_->Int("SELECT SUM(amount) FROM sng_money WHERE tournament_id = 'rm' AND kind IN ('sng_prize', "
                      "'sng_bot_prize')"),
            6 * kEntry);
  EXPECT_EQ(Escrow("rm"), 0);
  for (int m = 0; m < 2; ++m) {
    // What each member had committed must net to zero once the tournament is settled, whether or
    // not they won.
    EXPECT_EQ(raw_->Int(fmt::format("SELECT SUM(committed_delta) FROM usdc_ledger WHERE account_id = '{}'",
                                    AccountID(m))),
              0);
  }
  // One more pass over the finished record must add no prize rows.
  Pass();
  EXPECT_EQ(prizeRows(), paid);
}

}  // namespace
}  // namespace cardora::tournament
