// The dashboard's active tournaments, read from a manager on a real file.
#include "tournament/admin_rows.h"

#include <gtest/gtest.h>

#include "tournament/manager_test_util.h"

namespace cardora::tournament {
namespace {

class AdminRowsTest : public testing::ManagerFixture {
 protected:
  void SetUp() override {
    ManagerFixture::SetUp();
    ASSERT_TRUE(Start());
  }
  // Saves a tournament with `members` entered at 100 each.
  void Put(SNGTournament t, int members, int firstMember = 0) {
    // t is a copy, so the caller's tournament stays as it was. Each entrant gets a matching -100
    // money row; with members 0 nobody is added and no money moves.
    std::vector<store::TournamentMoney> rows;
    for (int m = firstMember; m < firstMember + members; ++m) {
      t.Players.push_back(testing::Member(m, 100));
      rows.push_back({testing::AccountID(m), -100, "sng_entry"});
    }
    ASSERT_TRUE(Save(t, rows)) << t.ID;
  }
};

TEST_F(AdminRowsTest, RunningFirstThenIdAndTheFieldLimit) {
  SNGTournament nine = testing::SixMax("a-nine");
  // The row is expected to report 6 for this 9, since maxPlayers comes from Capacity and not from
  // the stored field.
  nine.MaxPlayers = 9;
  nine.Name = "Nine";
  nine.ScheduledAt = base::Time::Date(2026, 12, 2, 18, 30, 0);
  Put(nine, 1);
  Put(testing::SixMax("b-empty"), 0);  // registering without a player: left out
  SNGTournament eighteen = testing::SixMax("z-eighteen");
  eighteen.MaxPlayers = 18;
  eighteen.Status = std::string(kRunning);
  // Starting at member 1 here and at 4 below gives the tournaments separate accounts: 0, then 1 to
  // 3, then 4 and 5.
  Put(eighteen, 3, 1);
  SNGTournament mtt = testing::SixMax("m-mtt");
  mtt.Kind = "mtt";
  mtt.MaxPlayers = 100;
  mtt.Status = std::string(kRunning);
  Put(mtt, 2, 4);

  // One player of the running 18-max has finished.
  SNGTournament held = Held("z-eighteen");
  // Three entered and one now has a place, so registered stays 3 while remaining drops to 2.
  held.Players[2].Place = 3;
  held.Players[2].Stack = 0;
  ASSERT_TRUE(Save(held));

  const auto rows = adminActiveTournaments(*manager_);
  ASSERT_EQ(rows.size(), 3u);
  std::vector<std::string> dumped;
  for (const auto& row : rows) dumped.push_back(ToJson(row).dump());
  // a-nine sorts first by id but comes last, as it is only registering; the two running ones
  // precede it in id order. The mtt reports 0 instead of its 100.
  EXPECT_EQ(dumped[0],
            R"({"id":"m-mtt","name":"","game":"nlhe","status":"Running","realMoney":false,"registered":2,)"
            R"("remaining":2,"maxPlayers":0,"scheduledAt":"0001-01-01T00:00:00Z"})");
  EXPECT_EQ(dumped[1],
            R"({"id":"z-eighteen","name":"","game":"nlhe","status":"Running","realMoney":false,"registered":3,)"
            R"("remaining":2,"maxPlayers":18,"scheduledAt":"0001-01-01T00:00:00Z"})");
  EXPECT_EQ(dumped[2],
            R"({"id":"a-nine","name":"Nine","game":"nlhe","status":"Registering","realMoney":false,"registered":1,)"
            R"("remaining":1,"maxPlayers":6,"scheduledAt":"2026-12-02T18:30:00Z"})");
}

}  // namespace
}  // namespace cardora::tournament
