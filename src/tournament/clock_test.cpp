/*
 * Checks the late registration window and the level clock on fixed instants of one day, so the
 * results depend on no real clock. lateMTT builds a record that meets every condition for late
 * entry inside its window, and the tests change copies of it. The expected times rest on
 * five-minute breaks that begin at 12:55 and 13:55.
 */
#include "tournament/clock.h"

#include <chrono>

#include <gtest/gtest.h>

namespace cardora::tournament {
namespace {

using std::chrono::minutes;

base::Time clockAt(int hour, int minute, int second = 0, int64_t nanos = 0) {
  return base::Time::Date(2026, 12, 16, hour, minute, second, nanos);
}

// A running "mtt" that started at 12:30 with a 60-minute late window and 20
// players, paying 3 + 1 per extra table of six: 6 places for the field.
SNGTournament lateMTT() {
  SNGTournament t;
  t.ID = "late";
  t.Kind = "mtt";
  t.Status = std::string(kRunning);
  t.StartsAt = clockAt(12, 30);
  t.Config.LateRegMinutes = 60;
  t.Config.Entry = 100;
  t.PaidPlacesFirstTable = 3;
  t.PaidPlacesExtraTable = 1;
  // 20 players fill three tables of six and part of a fourth: 3 places for the first and 1 for
  // each of the three others make 6.
  t.Players.resize(20);
  for (auto& p : t.Players) p.Stack = 1500;
  return t;
}

TEST(LateRegistration, EndsOnTheWallClock) {
  // The window contains the break at 12:55-13:00 and still ends at 13:30.
  EXPECT_EQ(LateRegistrationEnds(lateMTT()), clockAt(13, 30));
  SNGTournament sng = lateMTT();
  sng.Kind = "sng";
  EXPECT_TRUE(LateRegistrationEnds(sng).IsZero());
  SNGTournament noWindow = lateMTT();
  noWindow.Config.LateRegMinutes = 0;
  EXPECT_TRUE(LateRegistrationEnds(noWindow).IsZero());
  SNGTournament notStarted = lateMTT();
  notStarted.StartsAt = {};
  EXPECT_TRUE(LateRegistrationEnds(notStarted).IsZero());
}

TEST(LateRegistration, OpenOnlyWhileEveryConditionHolds) {
  struct Case {
    const char* name;
    void (*change)(SNGTournament&);
    base::Time now;
    bool open;
  };
  const Case cases[] = {
      {"inside the window", [](SNGTournament&) {}, clockAt(13, 0), true},
      {"inside a break", [](SNGTournament&) {}, clockAt(12, 57), true},
      {"one nanosecond before the end", [](SNGTournament&) {}, clockAt(13, 29, 59, 999'999'999), true},
      {"at the end exactly", [](SNGTournament&) {}, clockAt(13, 30), false},
      {"closed for good", [](SNGTournament& t) { t.LateRegClosed = true; }, clockAt(13, 0), false},
      {"a seating plan pending", [](SNGTournament& t) { t.SeatingPending = true; }, clockAt(13, 0), false},
      {"a deal negotiation open", [](SNGTournament& t) { t.Negotiation.emplace(); }, clockAt(13, 0), false},
      {"a purchase round open", [](SNGTournament& t) { t.PurchaseRound.emplace(); }, clockAt(13, 0), false},
      {"still registering", [](SNGTournament& t) { t.Status = std::string(kRegistering); }, clockAt(13, 0), false},
      {"finished", [](SNGTournament& t) { t.Status = std::string(kFinished); }, clockAt(13, 0), false},
      {"a sit-and-go", [](SNGTournament& t) { t.Kind = "sng"; }, clockAt(13, 0), false},
      {"no window", [](SNGTournament& t) { t.Config.LateRegMinutes = 0; }, clockAt(13, 0), false},
      {"seven left for six places",
       [](SNGTournament& t) {
         // Gives 13 players the places 20 down to 8; 7 stay unplaced, one more than the 6 slots.
         for (int i = 0; i < 13; ++i) t.Players[static_cast<size_t>(i)].Place = 20 - i;
       },
       clockAt(13, 0), true},
      {"six left for six places",
       [](SNGTournament& t) {
         // Places 20 down to 7 leave 6 unplaced, which is no longer more than the slots.
         for (int i = 0; i < 14; ++i) t.Players[static_cast<size_t>(i)].Place = 20 - i;
       },
       clockAt(13, 0), false},
      {"a pool that cannot be computed", [](SNGTournament& t) { t.Config.Entry = INT64_MAX; }, clockAt(13, 0), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SNGTournament t = lateMTT();
    c.change(t);
    EXPECT_EQ(LateRegistrationOpen(t, c.now), c.open);
  }
}

TEST(LevelClock, SkipsSynchronizedBreaksOnlyWhenTheTournamentHasThem) {
  SNGTournament mtt = lateMTT();
  // Five minutes before a break, so short spans already reach it.
  mtt.StartsAt = clockAt(12, 50);
  SNGTournament sng = mtt;
  sng.Kind = "sng";
  sng.MaxPlayers = 6;
  // The rest compares the two records, which only means something if they differ in having breaks.
  ASSERT_TRUE(SynchronizedBreaks(mtt));
  ASSERT_FALSE(SynchronizedBreaks(sng));

  // 12:50 + 70 minutes of play across the breaks at 12:55 and 13:55.
  EXPECT_EQ(LevelDeadline(mtt, minutes(70)), clockAt(14, 10));
  // Above, play ran 5 minutes to 12:55, 55 from 13:00 and 10 from 14:00; with no breaks the same
  // 70 end at 14:00.
  EXPECT_EQ(LevelDeadline(sng, minutes(70)), clockAt(14, 0));
  // A level ending at a break's start ends there, not after the break.
  EXPECT_EQ(LevelDeadline(mtt, minutes(5)), clockAt(12, 55));

  // The inverse of the deadline above: 80 minutes of wall time less two breaks of 5.
  EXPECT_EQ(PauseDuration(mtt, clockAt(12, 50), clockAt(14, 10)), minutes(70));
  EXPECT_EQ(PauseDuration(sng, clockAt(12, 50), clockAt(14, 10)), minutes(80));
  EXPECT_EQ(PauseDuration(mtt, clockAt(14, 10), clockAt(12, 50)), base::Duration(0));

  mtt.LevelPauseMs = 10 * 60 * 1000;
  EXPECT_EQ(LevelClock(mtt, clockAt(14, 10)), minutes(60));
  // Play stood still at 5 minutes once the break began at 12:55, and 10 minutes of pause are taken
  // off that.
  EXPECT_EQ(LevelClock(mtt, clockAt(12, 57)), minutes(-5));
  // The pause saturates to the lowest duration; subtracting it from 70 minutes would overflow, so
  // LevelClock returns the maximum.
  mtt.LevelPauseMs = INT64_MIN;
  EXPECT_EQ(LevelClock(mtt, clockAt(14, 10)), base::Duration::max());
}

}  // namespace
}  // namespace cardora::tournament
