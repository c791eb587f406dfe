// The manager's save, void and start-up on a real SQLite file.
#include "tournament/manager.h"

#include <gtest/gtest.h>

#include "tournament/manager_test_util.h"
#include "tournament/record_json.h"

namespace cardora::tournament {
namespace {

using testing::AccountID;
using testing::BotEntrant;
using testing::Member;
using testing::SixMax;
using store::TournamentMoney;

// Each test begins with a running manager built from an empty record table. The base class only
// prepares the store, the members (10000 play chips and 100000000 USDC units each) and the table
// manager, so Save and Held have no manager to work on until Start has run.
class ManagerTest : public testing::ManagerFixture {
 protected:
  void SetUp() override {
    ManagerFixture::SetUp();
    ASSERT_TRUE(Start());
  }
  // A registering tournament with members 0..n-1 entered at entry each.
  SNGTournament Entered(const std::string& id, int n, int64_t entry) {
    SNGTournament t = SixMax(id, entry);
    std::vector<TournamentMoney> rows;
    for (int m = 0; m < n; ++m) {
      t.Players.push_back(Member(m, entry));
      rows.push_back({AccountID(m), -entry, "sng_entry"});
    }
    // Every entrant's negative row matches the EntryPaid in the record, so record and ledger agree
    // from the first save.
    EXPECT_TRUE(Save(t, rows));
    // Save stores a clone, so the local t keeps its old revision. Returning the held copy gives
    // the caller the revision its next save has to match.
    return Held(id);
  }
  // A member's USDC as "available|committed", summed from all their ledger deltas. With 500000
  // staked out of the seeded 100000000 it reads "99500000|500000".
  std::string Buckets(int m) {
    std::string row = raw_->Query(fmt::format(
        "SELECT SUM(available_delta), SUM(committed_delta) FROM usdc_ledger WHERE account_id = '{}'", AccountID(m)));
    // The raw query ends each row with a newline, which is cut off so tests can compare plain
    // strings.
    return row.substr(0, row.size() - 1);
  }
  // Play chips only, read through the store; USDC goes through Buckets.
  int64_t Chips(int m) { return *db_->Balance(AccountID(m)); }
};

TEST_F(ManagerTest, TwoSavesFromOneRevisionKeepTheFirst) {
  SNGTournament t = Entered("race", 1, 100);
  ASSERT_EQ(t.Revision, 1);
  // Both clones carry revision 1. The first save moves the record to 2, so the second no longer
  // matches what is held and is refused.
  SNGTournament first = CloneSNG(t);
  first.Players.push_back(Member(1, 100));
  SNGTournament second = CloneSNG(t);
  second.Players.push_back(Member(2, 100));
  ASSERT_TRUE(Save(first, {{AccountID(1), -100, "sng_entry"}}));
  auto refused = Save(second, {{AccountID(2), -100, "sng_entry"}});
  ASSERT_FALSE(refused);
  EXPECT_TRUE(base::Is(refused.error(), store::kTournamentChanged)) << refused.error();
  const SNGTournament held = Held("race");
  EXPECT_EQ(held.Revision, 2);
  ASSERT_EQ(held.Players.size(), 2u);
  EXPECT_EQ(held.Players[1].AccountID, AccountID(1));
  // The refused save's entry row must not reach the ledger either: member 2 still has the full
  // seed.
  EXPECT_EQ(Chips(2), 10000);
  EXPECT_EQ(held.Number, 1);
  EXPECT_EQ(raw_->Int("SELECT revision FROM sng_records WHERE id = 'race'"), 2);
}

// For real money the payout comes from the prizes in the finished record, not from the rows passed
// to Save. The prize rows below carry amounts that match no prize, so any that got through would
// show in the balances.
TEST_F(ManagerTest, RealMoneyFinishPaysOnceAndIgnoresCallerPrizes) {
  SNGTournament t = SixMax("usd", 500000);
  t.RealMoney = true;
  t.Players = {Member(0, 500000), Member(1, 500000)};
  ASSERT_TRUE(Save(t, {{AccountID(0), -500000, "sng_entry"}, {AccountID(1), -500000, "sng_entry"}}));
  // An entry moves from available to committed; it doesn't leave the account until the finish
  // settles it.
  EXPECT_EQ(Buckets(0), "99500000|500000");
  t = Held("usd");
  t.Status = std::string(kRunning);
  t.Players[0].Prize = 1;  // not paid while running
  // Neither the 700000 row nor the Prize of 1 is paid, since the record is still running.
  ASSERT_TRUE(Save(t, {{AccountID(0), 700000, "sng_prize"}}));
  t = Held("usd");
  t.Status = std::string(kFinished);
  t.Players[0].Place = 1;
  t.Players[0].Prize = 600000;
  t.Players[1].Place = 2;
  t.Players[1].Prize = 400000;
  ASSERT_TRUE(Save(t, {{AccountID(0), 999, "sng_prize"}}));
  // 99500000 available plus the 600000 prize, with the committed 500000 released into the pool.
  // Member 1 likewise goes from 99500000 to 99900000.
  EXPECT_EQ(Buckets(0), "100100000|0");
  EXPECT_EQ(Buckets(1), "99900000|0");
  // Saving a finished record again is allowed and raises the revision, but pays nothing more:
  // there are still two prize rows after four saves.
  ASSERT_TRUE(Save(Held("usd"), {{AccountID(1), 5, "sng_prize"}}));
  EXPECT_EQ(Buckets(0), "100100000|0");
  EXPECT_EQ(raw_->Int("SELECT COUNT(*) FROM sng_money WHERE kind = 'sng_prize'"), 2);
  EXPECT_EQ(Held("usd").Revision, 4);
}

// While rebuys are configured, a prize sent with a running record is dropped from both the record
// and the ledger, yet the save itself succeeds.
TEST_F(ManagerTest, PurchasesHoldPrizesUntilTheFinish) {
  SNGTournament t = Entered("rebuy", 2, 100);
  t.Config.Purchases.Rebuys = 1;
  t.Status = std::string(kRunning);
  ASSERT_TRUE(Save(t));
  t = Held("rebuy");
  EXPECT_EQ(t.Config.Purchases.DecisionSeconds, 30);  // defaults filled in by the save
  t.Players[1].Place = 2;
  t.Players[1].Prize = 80;
  // Accepted without an error, so a caller learns that the prize was held back only by reading the
  // record again.
  ASSERT_TRUE(Save(t, {{AccountID(1), 80, "sng_prize"}}));
  EXPECT_EQ(Held("rebuy").Players[1].Prize, 0);
  EXPECT_EQ(raw_->Int("SELECT COUNT(*) FROM sng_money WHERE kind = 'sng_prize'"), 0);
  t = Held("rebuy");
  t.Status = std::string(kFinished);
  t.Players[0].Place = 1;
  // The whole pool of two entries at 100. Member 0 ends at 10000 - 100 + 200 = 10100.
  t.Players[0].Prize = 200;
  ASSERT_TRUE(Save(t, {{AccountID(0), 200, "sng_prize"}}));
  EXPECT_EQ(Held("rebuy").Players[0].Prize, 200);
  EXPECT_EQ(Chips(0), 10100);
}

// Three cases: an identity the bot pool never issued is refused while the tournament is open, the
// same record passes once finished, and an issued identity still needs an eligible tournament.
TEST_F(ManagerTest, BotsNeedAnIssuedIdentityWhileOpen) {
  SNGTournament t = SixMax("bots");
  SNGPlayer stranger = BotEntrant({"Stranger", "bot:NotIssued"}, 100);
  t.Players = {stranger};
  auto refused = Save(t, {{"", -100, "sng_bot_entry"}});
  ASSERT_FALSE(refused);
  EXPECT_TRUE(base::Is(refused.error(), kBotsNeedEligibleSNG));
  {
    // find needs the manager's mutex. The braces release it before the next Save, which takes the
    // mutex itself.
    auto lock = manager_->lock();
    EXPECT_EQ(manager_->find("bots"), nullptr);
  }

  // The refused save left no record behind, so this one is a first save. Only the status differs.
  t.Status = std::string(kFinished);
  EXPECT_TRUE(Save(t));

  SNGTournament issued = SixMax("bots2");
  issued.Players = {BotEntrant(IssueBot(), 100)};
  EXPECT_TRUE(Save(issued, {{"", -100, "sng_bot_entry"}}));
  SNGTournament wrongShape = SixMax("bots3");
  // The bot here is properly issued; the 70/30 payout in place of SixMax's 60/40 is what makes the
  // save fail.
  wrongShape.Config.Payouts = {70, 30};
  wrongShape.Players = {BotEntrant(IssueBot(), 100)};
  EXPECT_FALSE(Save(wrongShape, {{"", -100, "sng_bot_entry"}}));
}

// The table manager's count per account follows each save: a registering entry counts, and so does
// a late entrant waiting for a seat in a running event. Starting the event or seating the entrant
// takes the count off again.
TEST_F(ManagerTest, RegistrationCountsFollowTheSaves) {
  SNGTournament a = Entered("a", 1, 100);
  Entered("b", 1, 100);
  EXPECT_EQ(tables_->sngReservationCount(AccountID(0)), 2);
  // Only tournament a starts, so the entry in b keeps the count at 1.
  a.Status = std::string(kRunning);
  ASSERT_TRUE(Save(a));
  EXPECT_EQ(tables_->sngReservationCount(AccountID(0)), 1);

  SNGTournament mtt = SixMax("late");
  mtt.Kind = "mtt";
  mtt.Status = std::string(kRunning);
  SNGPlayer late = Member(1, 100);
  late.PendingSeat = true;
  mtt.Players = {late};
  ASSERT_TRUE(Save(mtt, {{AccountID(1), -100, "sng_entry"}}));
  EXPECT_EQ(tables_->sngReservationCount(AccountID(1)), 1);
  mtt = Held("late");
  // Clearing PendingSeat in a saved record is what releases the late entrant; the event's status
  // stays running.
  mtt.Players[0].PendingSeat = false;
  mtt.Players[0].Seat = 0;
  ASSERT_TRUE(Save(mtt));
  EXPECT_EQ(tables_->sngReservationCount(AccountID(1)), 0);
}

// 6-max 50/30/20, third place paid 600, then voided: the 2,400 left go back
// 400 each, and the record's refunds are the ledger's.
TEST_F(ManagerTest, VoidAfterAPaidPrizeRefundsWhatThePoolHolds) {
  SNGTournament t = SixMax("paid", 500);
  t.Config.Payouts = {50, 30, 20};
  std::vector<TournamentMoney> rows;
  for (int m = 0; m < 6; ++m) {
    t.Players.push_back(Member(m, 500));
    rows.push_back({AccountID(m), -500, "sng_entry"});
  }
  ASSERT_TRUE(Save(t, rows));
  t = Held("paid");
  t.Status = std::string(kRunning);
  ASSERT_TRUE(Save(t));
  t = Held("paid");
  t.Players[5].Place = 3;
  t.Players[5].Prize = 600;
  ASSERT_TRUE(Save(t, {{AccountID(5), 600, "sng_prize"}}));
  // Chips in accounts plus chips held for the tournament. A void may only move chips between the
  // two, so this total must be the same afterwards. Escrow is 3000 - 600 = 2400 at this point.
  const int64_t before = raw_->Int("SELECT SUM(amount) FROM ledger") + Escrow("paid");
  {
    auto lock = manager_->lock();
    // The void works on the held record itself, under the lock, not on a clone as Save does.
    ASSERT_TRUE(manager_->cancelTournament(*manager_->find("paid")));
  }
  EXPECT_EQ(raw_->Int("SELECT SUM(amount) FROM ledger") + Escrow("paid"), before);
  EXPECT_EQ(Escrow("paid"), 0);
  const SNGTournament voided = Held("paid");
  EXPECT_EQ(voided.Status, kVoided);
  for (int m = 0; m < 6; ++m) {
    const auto& p = voided.Players[static_cast<size_t>(m)];
    EXPECT_EQ(p.Refund, 400) << m;
    // The query needs no tournament id because this file holds a single tournament, so each
    // account has one refund row.
    EXPECT_EQ(p.Refund, raw_->Int(fmt::format("SELECT amount FROM sng_money WHERE kind = 'sng_refund' "
                                              "AND account_id = '{}'",
                                              AccountID(m))));
    EXPECT_TRUE(p.StartAck);
    EXPECT_FALSE(p.ResultAck);
  }
  EXPECT_EQ(Chips(5), 10000 - 500 + 600 + 400);
}

// The running event's late entrant still counts as a reservation, so a void that released only
// registering entries would leave the count at 1.
TEST_F(ManagerTest, VoidReleasesRunningLateEntrantsToo) {
  SNGTournament mtt = SixMax("late2");
  mtt.Kind = "mtt";
  mtt.Status = std::string(kRunning);
  SNGPlayer late = Member(3, 100);
  late.PendingSeat = true;
  mtt.Players = {late};
  ASSERT_TRUE(Save(mtt, {{AccountID(3), -100, "sng_entry"}}));
  EXPECT_EQ(tables_->sngReservationCount(AccountID(3)), 1);
  {
    auto lock = manager_->lock();
    ASSERT_TRUE(manager_->cancelTournament(*manager_->find("late2")));
  }
  EXPECT_EQ(tables_->sngReservationCount(AccountID(3)), 0);
  EXPECT_EQ(Chips(3), 10000);
}

// Fills the file through one manager, then builds a second from it. An empty weekly event survives
// untouched, an empty ordinary one is deleted, and anything holding entries is voided and
// refunded, whether registering or running.
TEST_F(ManagerTest, StartUpVoidsWhatTheLastStopLeftOpen) {
  const base::Time now = clock_->Now();
  SNGTournament weekly = SixMax("weekly-empty");
  weekly.WeeklySlot = "sun";
  weekly.ScheduledAt = now + std::chrono::hours(48);
  ASSERT_TRUE(Save(weekly));
  // weekly still has its unsaved revision, because Save cloned it, so the copy can be stored as a
  // new record under its own ID.
  SNGTournament weeklyEntered = weekly;
  weeklyEntered.ID = "weekly-one";
  weeklyEntered.Players = {Member(0, 100)};
  ASSERT_TRUE(Save(weeklyEntered, {{AccountID(0), -100, "sng_entry"}}));
  ASSERT_TRUE(Save(SixMax("empty")));
  // The record lost its entry figure; the ledger holds the entry.
  SNGTournament unpaid = SixMax("unpaid", 250);
  SNGPlayer p = Member(1, 0);
  p.ExtraPaid = 0;
  unpaid.Players = {p};
  ASSERT_TRUE(Save(unpaid, {{AccountID(1), -250, "sng_entry"}}));
  EXPECT_EQ(Chips(0), 9900);
  SNGTournament running = SixMax("running", 100);
  running.Players = {Member(2, 100), Member(3, 100)};
  ASSERT_TRUE(Save(running, {{AccountID(2), -100, "sng_entry"}, {AccountID(3), -100, "sng_entry"}}));
  running = Held("running");
  running.Status = std::string(kRunning);
  ASSERT_TRUE(Save(running));
  // Drops the lines from the set-up saves so that only the second start's are examined.
  logs_.clear();

  const int64_t countBefore = tables_->sngReservationCount(AccountID(1));
  // Moves the clock off the time of the saves, so FinishedAt below can only match if the void
  // stamped it.
  clock_->Advance(std::chrono::minutes(1));
  ASSERT_TRUE(Start());
  const SNGTournament kept = Held("weekly-empty");
  EXPECT_EQ(kept.Status, kRegistering);
  // Still 1: the kept event isn't even written again.
  EXPECT_EQ(kept.Revision, 1);
  EXPECT_EQ(Held("weekly-one").Status, kVoided);
  EXPECT_EQ(Chips(0), 10000);
  {
    auto lock = manager_->lock();
    EXPECT_EQ(manager_->find("empty"), nullptr);
  }
  EXPECT_EQ(raw_->Int("SELECT COUNT(*) FROM sng_records WHERE id = 'empty'"), 0);
  const SNGTournament voided = Held("unpaid");
  EXPECT_EQ(voided.Status, kVoided);
  EXPECT_EQ(voided.Revision, 2);
  EXPECT_EQ(voided.FinishedAt, clock_->Now());
  ASSERT_EQ(voided.Players.size(), 1u);
  // The record said 0. The void takes the 250 from the ledger row, refunds that amount and writes
  // the figure back into the record.
  EXPECT_EQ(voided.Players[0].EntryPaid, 250);
  EXPECT_EQ(voided.Players[0].Refund, 250);
  EXPECT_TRUE(voided.Players[0].StartAck);
  EXPECT_FALSE(voided.Players[0].ResultAck);
  EXPECT_EQ(Chips(1), 10000);
  // Loading neither counts nor releases: the counts stand as the first
  // manager's saves left them in this table manager.
  EXPECT_EQ(tables_->sngReservationCount(AccountID(1)), countBefore);
  // SixMax sets no name, so this one was filled in by the manager.
  EXPECT_EQ(voided.Name, "250 6-max");
  // One line for each voided tournament that held entries; the empty ones
  // leave nothing behind and go unmentioned.
  std::vector<std::string> lines;
  for (const std::string& line : logs_) {
    if (line.find("voided at start") != std::string::npos) lines.push_back(line);
  }
  // The comparison covers order too: the lines come sorted by ID, not in the order the records
  // were saved.
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "tournament running (" + Held("running").Name +
                           "): voided at start, running when the last run ended; 2 of 2 entries refunded, 200 chips "
                           "in total",
                       "tournament unpaid (250 6-max): voided at start, registering when the last run ended; 1 of 1 "
                       "entries refunded, 250 chips in total",
                       "tournament weekly-one (" + Held("weekly-one").Name +
                           "): voided at start, registering when the last run ended; 1 of 1 entries refunded, 100 "
                           "chips in total",
                   }));
  EXPECT_EQ(Chips(2), 10000);
}

// Needs no store or manager, as the line is built from the record and the earlier status alone.
// Players with a refund are counted against all players, giving 2 of 3, and the sum is 5000000 +
// 4999999 = 9999999. The status is printed in lower case.
TEST(VoidedAtStartLineTest, RealMoneyInUSDCUnits) {
  SNGTournament t;
  t.ID = "real-7";
  t.Name = "$5 6-max";
  t.RealMoney = true;
  t.Players.resize(3);
  t.Players[0].Refund = 5'000'000;
  t.Players[1].Refund = 4'999'999;
  t.Players[2].Bot = true;  // nothing left for it
  EXPECT_EQ(VoidedAtStartLine(t, "Running"),
            "tournament real-7 ($5 6-max): voided at start, running when the last run ended; 2 of 3 entries "
            "refunded, 9999999 USDC units in total");
}

TEST_F(ManagerTest, StartUpFailsWhenAVoidIsRefused) {
  // A real-money record whose player has no account: the store refuses it.
  raw_->Exec(
      "INSERT INTO sng_records(id, game, status, revision, data, updated_at) VALUES ('bad', 'nlhe', 'Running', 1, "
      "'{\"id\":\"bad\",\"realMoney\":true,\"status\":\"Running\",\"players\":[{\"name\":\"x\",\"bot\":false}]}', "
      "'2026-12-01T11:00:00Z')");
  // Start drops the old manager before building the new one, so after this failure there is none,
  // and the check below has to read the file directly.
  auto started = Start();
  ASSERT_FALSE(started);
  EXPECT_TRUE(started.error().message().starts_with("void bad: ")) << started.error();
  // The refused void leaves the row as it was, with neither status nor revision changed.
  EXPECT_EQ(raw_->Query("SELECT status, revision FROM sng_records WHERE id = 'bad'"), "Running|1\n");
}

TEST_F(ManagerTest, StopRefundsUnstartedRealMoney) {
  SNGTournament t = SixMax("real-reg", 500000);
  t.RealMoney = true;
  t.Players = {Member(2, 500000)};
  ASSERT_TRUE(Save(t, {{AccountID(2), -500000, "sng_entry"}}));
  SNGTournament running = SixMax("real-run", 500000);
  running.RealMoney = true;
  running.Status = std::string(kRunning);
  running.Players = {Member(3, 500000)};
  ASSERT_TRUE(Save(running, {{AccountID(3), -500000, "sng_entry"}}));
  // The pair is running first, then unstarted events that hold entries.
  EXPECT_EQ(manager_->PendingRealTournaments(), (std::pair<int, int>{1, 1}));
  manager_->Pass();  // not stopping: nothing
  EXPECT_EQ(Held("real-reg").Status, kRegistering);
  floor::StopHold seen;
  // The hold is copied out of the callback so it can be checked after the call. From here on the
  // manager is paused, and the next Pass acts where the earlier one did nothing.
  manager_->WhileStopping([&](const floor::StopHold& hold) { seen = hold; });
  EXPECT_EQ(seen.running, 1);
  EXPECT_EQ(seen.unstarted, 1);
  // Only the running event's table has to go on dealing; the unstarted one is refunded instead.
  EXPECT_EQ(seen.keepDealing, (std::vector<std::string>{"real-run-table"}));
  EXPECT_TRUE(manager_->paused());
  manager_->Pass();
  EXPECT_EQ(Held("real-reg").Status, kVoided);
  EXPECT_EQ(Buckets(2), "100000000|0");
  EXPECT_EQ(manager_->PendingRealTournaments(), (std::pair<int, int>{1, 0}));
  // The voided event's table is still listed next to the running one.
  EXPECT_EQ(manager_->RealTournamentTables(), (std::vector<std::string>{"real-reg-table", "real-run-table"}));
}

// What a stop would refund: the registering real-money events holding
// entries. The catalogue's standing offers on an idle club owe nothing.
TEST_F(ManagerTest, UnstartedRefundsAreEventsHoldingEntries) {
  const base::Time now = clock_->Now();
  struct Case {
    std::string id;
    bool real, weekly;
    int members;
    bool owed;
  } cases[] = {
      {"real-empty", true, false, 0, false},
      {"real-weekly-empty", true, true, 0, false},
      {"play-entered", false, false, 1, false},
      {"real-entered", true, false, 1, true},
      {"real-weekly-entered", true, true, 2, true},
  };
  // member runs on across the cases, so no account enters twice; the four entries use members 0 to
  // 3 of the ten.
  int owed = 0, member = 0;
  for (const Case& c : cases) {
    const int64_t entry = c.real ? 500000 : 100;
    SNGTournament t = SixMax(c.id, entry);
    t.RealMoney = c.real;
    if (c.weekly) {
      t.WeeklySlot = "sun";
      t.ScheduledAt = now + std::chrono::hours(48);
    }
    std::vector<TournamentMoney> rows;
    for (int i = 0; i < c.members; ++i, ++member) {
      t.Players.push_back(Member(member, entry));
      rows.push_back({AccountID(member), -entry, "sng_entry"});
    }
    ASSERT_TRUE(Save(t, rows)) << c.id;
    owed += c.owed;
    // Checked after every save, so a wrong count points to the case that caused it. The second
    // number goes 0, 0, 0, 1, 2.
    EXPECT_EQ(manager_->PendingRealTournaments(), (std::pair<int, int>{0, owed})) << c.id;
  }
  floor::StopHold seen;
  manager_->WhileStopping([&](const floor::StopHold& hold) { seen = hold; });
  // Counts events, not entries: three members are entered in the two.
  EXPECT_EQ(seen.unstarted, 2);
  // The stop's pass voids what it refunds; nothing is owed after it.
  manager_->Pass();
  EXPECT_EQ(Held("real-entered").Status, kVoided);
  EXPECT_EQ(Held("real-weekly-entered").Status, kVoided);
  EXPECT_EQ(manager_->PendingRealTournaments(), (std::pair<int, int>{0, 0}));
}

}  // namespace
}  // namespace cardora::tournament
