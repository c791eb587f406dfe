// The start of coordinated tournaments by the manager's pass, on a real
// database file: who starts, who waits and who is voided with refunds.
#include <set>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "store/tournament_test_util.h"
#include "tournament/coordinator.h"
#include "tournament/sng_play_test_util.h"

namespace cardora::tournament::testing {
namespace coordinator_start_test {

// Each test here builds a record with Scheduled, enters members, moves the clock and calls Pass,
// then reads the stored tournament back through Held.
class CoordinatedStart : public SNGFixture {
 protected:
  // A play-money "mtt" at entry 100, four seats a table, scheduled at `at`.
  static SNGTournament Scheduled(const std::string& id, base::Time at) {
    SNGTournament t = Play(id, 100, {});
    t.Kind = "mtt";
    t.MaxPlayers = 0;
    t.SeatsPerTable = 4;
    t.ScheduledAt = at;
    t.MinPlayers = 2;
    t.PaidPlacesFirstTable = 3;
    t.PaidPlacesExtraTable = 1;
    t.Config.StartDelay = 30s;
    return t;
  }
};

TEST_F(CoordinatedStart, ShortOrOddFieldsAreVoidedWithEveryEntryBack) {
  struct Case {
    const char* name;
    int players;
    int64_t minPlayers;
    const char* payoutMode;
  };
  const Case cases[] = {
      {"below MinPlayers", 4, 5, ""},
      {"odd double or nothing", 5, 2, "double_or_nothing"},
      {"a lone player", 1, 0, ""},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh id per case keeps the three tournaments apart in one database.
    const std::string id = fmt::format("mtt-void-{}", n++);
    SNGTournament t = Scheduled(id, clock_->Now() + 1min);
    t.MinPlayers = c.minPlayers;
    t.PayoutMode = c.payoutMode;
    Enter(t, c.players);
    // Each entry takes 100 of a member's 10,000 chips. The same members return in the next case,
    // so that case also relies on the full refund checked below.
    for (int m = 0; m < c.players; ++m) EXPECT_EQ(Chips(m), 10000 - 100);
    Pass();
    EXPECT_EQ(Held(id).Status, kRegistering) << "voided before its time";
    clock_->Advance(1min);
    Pass();
    const SNGTournament voided = Held(id);
    EXPECT_EQ(voided.Status, kVoided);
    for (int m = 0; m < c.players; ++m) EXPECT_EQ(Chips(m), 10000) << m;
    EXPECT_EQ(Escrow(id), 0);
    EXPECT_TRUE(voided.Tables.empty());
  }
}

TEST_F(CoordinatedStart, AStartGivesIdsBanksAssignmentsAndAFreshDraw) {
  const std::string id = "mtt-start";
  SNGTournament t = Scheduled(id, clock_->Now() + 1min);
  Enter(t, 10);
  clock_->Advance(1min);
  // Read before the pass so that StartsAt can be compared exactly: it must be this instant plus
  // the 30 second StartDelay.
  const base::Time at = clock_->Now();
  Pass();
  const SNGTournament s = Held(id);
  ASSERT_EQ(s.Status, kRunning);
  EXPECT_EQ(s.StartsAt, at + 30s);
  // The overlay is the guarantee less ten entries of 100, held at 0 when the entries cover it.
  EXPECT_EQ(s.HouseOverlay, 0);
  ASSERT_EQ(s.Tables.size(), 3u);  // 10 players at 4 seats: 4, 3, 3
  std::set<std::string> ids;
  std::set<std::pair<std::string, int64_t>> seats;
  for (const auto& p : s.Players) {
    EXPECT_EQ(p.EntrantID.size(), 26u);
    ids.insert(p.EntrantID);
    EXPECT_EQ(p.Assignment, 1);
    // The setting is in seconds and the stored bank in milliseconds.
    EXPECT_EQ(p.Bank, tables_->app().Pacing.TimeBankSeconds * 1000);
    EXPECT_FALSE(p.StartAck);
    // emplace reports false for a pair already present, so two players drawn to one seat fail
    // here.
    EXPECT_TRUE(seats.emplace(p.TableID, p.Seat).second);
  }
  EXPECT_EQ(ids.size(), 10u);
  for (int n = 1; n <= 3; ++n) EXPECT_EQ(s.Tables[static_cast<size_t>(n - 1)].ID, fmt::format("{}-table-{}", id, n));
}

TEST_F(CoordinatedStart, NothingStartsBeforeItsTimeOrBeyondMaxRunning) {
  const std::string id = "mtt-wait";
  Enter(Scheduled(id, clock_->Now() + 1min), 4);
  Pass();
  EXPECT_EQ(Held(id).Status, kRegistering);
  // With no running slot the due tournament stays in registration instead of being voided, and the
  // first pass after the limit rises starts it.
  SetMaxRunning(0);
  clock_->Advance(2min);
  Pass();
  EXPECT_EQ(Held(id).Status, kRegistering);
  SetMaxRunning(10);
  Pass();
  EXPECT_EQ(Held(id).Status, kRunning);
}

TEST_F(CoordinatedStart, AGuaranteeTheClubCannotCoverVoidsTheTournament) {
  const std::string id = "mtt-funds";
  SNGTournament t = Scheduled(id, clock_->Now() + 1min);
  t.RealMoney = true;
  t.Treasury = std::string(store::testing::kTreasury);
  t.Config.Entry = 10'000'000;
  // Four entries of 10,000,000 bring 40,000,000, which leaves 60,000,000 of the guarantee for the
  // club to find.
  t.Guarantee = 100'000'000;
  t.AllowUnderfunded = true;
  std::vector<store::TournamentMoney> rows;
  for (int m = 0; m < 4; ++m) {
    t.Players.push_back(Member(m, t.Config.Entry));
    // The negative rows charge the entries along with the saved record, which is why the escrow
    // holds 40,000,000 before the pass.
    rows.push_back({store::testing::AccountID(m), -t.Config.Entry, "sng_entry"});
  }
  auto saved = Save(t, rows);
  ASSERT_TRUE(saved) << saved.error();
  const int64_t before = Escrow(id);
  EXPECT_EQ(before, 40'000'000);
  clock_->Advance(1min);
  Pass();
  EXPECT_EQ(Held(id).Status, kVoided);
  // The void has to empty the escrow as well as change the status.
  EXPECT_EQ(Escrow(id), 0);
}

}  // namespace coordinator_start_test
}  // namespace cardora::tournament::testing
