// Coordinated tournaments on real table sessions and a real database file,
// driven by the manager's pass at a manual clock: the seating of a start,
// busts placed across tables, the hold that a failed step leaves, broken and
// finished tables closing, and a guaranteed real-money tournament played out.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "harness/session.h"
#include "store/tournament_test_util.h"
#include "tournament/coordinator.h"
#include "tournament/sng_play_test_util.h"

namespace cardora::tournament::testing {
namespace coordinator_scenario_test {

class CoordinatedPlay : public SNGFixture {
 protected:
  static constexpr int kExtra = 10;  // members 10 .. 19 beside the fixture's ten

  void SetUp() override {
    SNGFixture::SetUp();
    for (int m = kMembers; m < kMembers + kExtra; ++m) {
      raw_->Exec(fmt::format("INSERT INTO accounts(id, name, email, salt, hash, iterations, created_at) VALUES "
                             "('{0}', '{1}', '{0}@example.com', 's', 'h', 1, '2026-01-01T00:00:00Z')",
                             AccountID(m), AccountName(m)));
      ASSERT_TRUE(db_->Adjust(AccountID(m), 10000, "grant", fmt::format("seed{}", m)));
      store::testing::Deposit(*raw_, AccountID(m), 100000000, fmt::format("137:seed:{}", m));
    }
  }

  // A play-money "mtt" at entry 100, due now.
  SNGTournament Scheduled(const std::string& id, int64_t seats) {
    SNGTournament t = Play(id, 100, {});
    t.Kind = "mtt";
    t.MaxPlayers = 0;
    t.SeatsPerTable = seats;
    t.ScheduledAt = clock_->Now();
    t.MinPlayers = 2;
    t.PaidPlacesFirstTable = 3;
    t.PaidPlacesExtraTable = 1;
    return t;
  }
  floor::TableEntryPtr Tab(const std::string& id, int n) { return tables_->get(fmt::format("{}-table-{}", id, n)); }
  // Players with chips at the table, by its session.
  static int Seated(const floor::TableEntryPtr& entry) {
    int n = 0;
    for (int64_t s : entry->sess->TournamentSnapshot().Stacks) n += s > 0 ? 1 : 0;
    return n;
  }
  static bool HasBust(const floor::TableEntryPtr& entry) {
    const harness::TournamentSnapshot s = entry->sess->TournamentSnapshot();
    for (size_t i = 0; i < s.Stacks.size() && i < s.StartStacks.size(); ++i) {
      if (s.StartStacks[i] > 0 && s.Stacks[i] == 0) return true;
    }
    return false;
  }
  // Plays hands at the table, each stored by a pass, until one ends with a
  // bust; that hand is left owing its save.
  void PlayUntilBust(const floor::TableEntryPtr& entry, int guard = 40) {
    for (int hand = 0; hand < guard; ++hand) {
      ASSERT_TRUE(PlayHand(*entry->sess, *clock_)) << entry->id;
      if (HasBust(entry)) return;
      Pass();
      ASSERT_FALSE(entry->sess->TournamentSnapshot().AwaitingSave) << "not released";
    }
    FAIL() << "no bust at " << entry->id;
  }
  bool HasLog(const std::string& line) { return std::find(logs_.begin(), logs_.end(), line) != logs_.end(); }
  int CountLog(const std::string& line) { return static_cast<int>(std::count(logs_.begin(), logs_.end(), line)); }
};

TEST_F(CoordinatedPlay, ThirteenPlayersSitFiveFourFourAtTheirSessions) {
  const std::string id = "mtt-13";
  Enter(Scheduled(id, 6), 13);
  Pass();
  const SNGTournament t = Held(id);
  ASSERT_EQ(t.Status, kRunning);
  EXPECT_FALSE(t.SeatingPending);
  std::vector<int> seated;
  for (int n = 1; n <= 3; ++n) {
    floor::TableEntryPtr entry = Tab(id, n);
    ASSERT_NE(entry, nullptr) << n;
    seated.push_back(Seated(entry));
  }
  std::sort(seated.begin(), seated.end());
  EXPECT_EQ(seated, (std::vector<int>{4, 4, 5}));
}

TEST_F(CoordinatedPlay, BustsAtTwoTablesArePlacedByTheLaterHandFirst) {
  // The second table must bust someone in the very hand it plays while the
  // first still owes its bust: a pass after a hand without one would place
  // the first bust alone. A chopped all-in leaves everyone standing, so such
  // a run starts over with a fresh tournament (each try fails about one time
  // in twenty).
  for (int attempt = 0; attempt < 8; ++attempt) {
    const std::string id = fmt::format("mtt-two-busts-{}", attempt);
    Enter(Scheduled(id, 6), 13);
    Pass();
    ASSERT_EQ(Held(id).Status, kRunning);
    floor::TableEntryPtr first = Tab(id, 1), second = Tab(id, 2);
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    PlayUntilBust(first);
    ASSERT_TRUE(PlayHand(*second->sess, *clock_));
    if (!HasBust(second)) continue;
    auto bustedAt = [&](const floor::TableEntryPtr& entry) {
      const SNGTournament t = Held(id);
      const harness::TournamentSnapshot s = entry->sess->TournamentSnapshot();
      for (size_t i = 0; i < t.Players.size(); ++i) {
        const SNGPlayer& p = t.Players[i];
        if (p.TableID == entry->id && p.Place == 0 && s.Stacks.at(static_cast<size_t>(p.Seat)) == 0) return i;
      }
      return t.Players.size();
    };
    const size_t early = bustedAt(first), late = bustedAt(second);
    ASSERT_LT(early, 13u);
    ASSERT_LT(late, 13u);
    Pass();
    const SNGTournament t = Held(id);
    EXPECT_EQ(t.Players[late].Place, 12);
    EXPECT_EQ(t.Players[early].Place, 13);
    EXPECT_FALSE(t.SeatingPending);
    return;
  }
  FAIL() << "every try chopped the second table's pot";
}

TEST_F(CoordinatedPlay, AConservationFailureKeepsEveryTableHeldAndIsLoggedEachSecond) {
  const std::string id = "mtt-conserve";
  Enter(Scheduled(id, 6), 12);
  Pass();
  floor::TableEntryPtr first = Tab(id, 1), second = Tab(id, 2);
  ASSERT_NE(second, nullptr);
  PlayUntilBust(first);
  // A stored total that the tables' chips no longer match.
  SNGTournament bad = Held(id);
  bad.Players[0].AddedChips += 1;
  ASSERT_TRUE(Save(bad));
  const std::string line = fmt::format("tournament {}: tournament chip conservation failed; tables remain paused", id);
  for (int tick = 1; tick <= 3; ++tick) {
    Pass();
    clock_->Advance(1s);
    EXPECT_EQ(CountLog(line), tick);
  }
  // Neither table deals: the one owes its save, the other is held.
  EXPECT_TRUE(first->sess->TournamentSnapshot().AwaitingSave);
  const int64_t hand = second->sess->TournamentSnapshot().HandNumber;
  for (int i = 0; i < 40; ++i) {
    second->sess->StepAt(clock_->Now());
    clock_->Advance(500ms);
  }
  EXPECT_EQ(second->sess->TournamentSnapshot().HandNumber, hand);
  EXPECT_EQ(second->sess->Table().Hand(), nullptr);
}

TEST_F(CoordinatedPlay, ABrokenTableClosesAtOneHundredTwentySeconds) {
  const std::string id = "mtt-break";
  Enter(Scheduled(id, 6), 13);
  Pass();
  PlayUntilBust(Tab(id, 1));
  Pass();  // 12 left: two tables of six, one broken
  const SNGTournament t = Held(id);
  const TableState* broken = nullptr;
  for (const auto& table : t.Tables) {
    if (!table.RetiredAt.IsZero()) broken = &table;
  }
  ASSERT_NE(broken, nullptr);
  const std::string tableID = broken->ID;
  EXPECT_NE(tables_->get(tableID), nullptr);
  clock_->Set(broken->RetiredAt + 119s);
  Pass();
  EXPECT_NE(tables_->get(tableID), nullptr) << "closed at 119 s";
  clock_->Set(broken->RetiredAt + 120s);
  Pass();
  EXPECT_EQ(tables_->get(tableID), nullptr) << "still open at 120 s";
}

class RealMoneyCoordinated : public CoordinatedPlay {
 protected:
  void FundClub(int64_t units) {
    raw_->Exec(fmt::format("INSERT INTO treasury_club_ledger(treasury, available_delta, committed_delta, "
                           "reserved_delta, kind, ref, actor, created_at) VALUES ('{}', {}, 0, 0, 'club_deposit', "
                           "'funding:1', '0xpayer', '2026-01-01T00:00:00Z')",
                           store::testing::kTreasury, units));
  }
  // Every USDC unit of the members and the club, whatever its bucket.
  int64_t AllUSDC() {
    return raw_->Int("SELECT COALESCE(SUM(available_delta + committed_delta + reserved_delta), 0) FROM usdc_ledger") +
           raw_->Int(
               "SELECT COALESCE(SUM(available_delta + committed_delta + reserved_delta), 0) FROM treasury_club_ledger");
  }
};

TEST_F(RealMoneyCoordinated, AGuaranteedTournamentPlayedOutBooksItsOverlayOnceAndEmptiesItsEscrow) {
  constexpr int64_t kEntry = 10'000'000;
  FundClub(500'000'000);
  const std::string id = "mtt-real";
  SNGTournament t = Scheduled(id, 2);
  t.RealMoney = true;
  t.Treasury = std::string(store::testing::kTreasury);
  t.Config.Entry = kEntry;
  t.Guarantee = 100'000'000;
  t.AllowUnderfunded = true;
  std::vector<store::TournamentMoney> rows;
  for (int m = 0; m < 4; ++m) {
    t.Players.push_back(Member(m, kEntry));
    rows.push_back({AccountID(m), -kEntry, "sng_entry"});
  }
  const int64_t before = AllUSDC();
  ASSERT_TRUE(Save(t, rows));
  Pass();
  ASSERT_EQ(Held(id).Status, kRunning);
  EXPECT_EQ(Held(id).HouseOverlay, 60'000'000);
  // Play every table that can deal until the tournament finishes.
  for (int round = 0; round < 200 && Held(id).Status == kRunning; ++round) {
    const SNGTournament now = Held(id);
    bool played = false;
    for (const auto& table : now.Tables) {
      if (!table.RetiredAt.IsZero() || table.Entry == nullptr || Seated(table.Entry) < 2) continue;
      ASSERT_TRUE(PlayHand(*table.Entry->sess, *clock_)) << table.ID;
      played = true;
      break;
    }
    ASSERT_TRUE(played) << "no table can deal";
    Pass();
  }
  const SNGTournament done = Held(id);
  ASSERT_EQ(done.Status, kFinished);
  EXPECT_EQ(Escrow(id), 0);
  EXPECT_EQ(raw_->Int(fmt::format("SELECT COUNT(*) FROM sng_money WHERE tournament_id = '{}' AND kind = '{}'", id,
                                  store::sng::kHouseOverlay)),
            1);
  int64_t prizes = 0;
  for (const auto& p : done.Players) prizes += p.Prize;
  EXPECT_EQ(prizes, 100'000'000);
  EXPECT_EQ(AllUSDC(), before);
  // Every table closes two minutes after the finish.
  clock_->Set(done.FinishedAt + 119s);
  Pass();
  int open = 0;
  for (const auto& table : done.Tables) open += tables_->get(table.ID) != nullptr ? 1 : 0;
  EXPECT_GT(open, 0);
  clock_->Set(done.FinishedAt + 120s);
  Pass();
  for (const auto& table : done.Tables) EXPECT_EQ(tables_->get(table.ID), nullptr) << table.ID;
}

}  // namespace coordinator_scenario_test
}  // namespace cardora::tournament::testing
