/*
 * Checks the answers worked out from a tournament record: its capacity, seats per table,
 * coordination, synchronized breaks, whether bots may play, and whether an empty weekly tournament
 * is kept. pushFoldSNG gives a record that allows bots, and the tests change a member or two of it
 * to see which answers flip. The current time is passed in, so no clock or store is involved.
 */
#include "tournament/record.h"

#include <gtest/gtest.h>

#include "tournament/names.h"

namespace cardora::tournament {
namespace {

SNGTournament pushFoldSNG() {
  SNGTournament t;
  t.Kind = "sng";
  t.Game = "nlhe";
  t.MaxPlayers = 6;
  t.Status = std::string(kRegistering);
  t.Config.Payouts = {60, 40};
  return t;
}

TEST(Record, DerivedProperties) {
  // change edits a fresh base record, and the columns after it are the answers expected then. A
  // capacity of 0 stands for no limit, which is how RegisterInto reads it.
  struct Case {
    const char* name;
    void (*change)(SNGTournament&);
    int64_t capacity, seats;
    bool coordinated, breaks, pushFold;
  };
  // Eighteen players give a capacity of 18 on tables of six. Nine players, or five seats in an
  // mtt, are not taken as given and count as six.
  const Case cases[] = {
      {"six-max 60/40", [](SNGTournament&) {}, 6, 6, false, false, true},
      {"no kind is a sit-and-go", [](SNGTournament& t) { t.Kind.clear(); }, 6, 6, false, false, true},
      {"zero max players counts six", [](SNGTournament& t) { t.MaxPlayers = 0; }, 6, 6, false, false, true},
      {"nine max players counts six", [](SNGTournament& t) { t.MaxPlayers = 9; }, 6, 6, false, false, false},
      {"heads-up", [](SNGTournament& t) { t.MaxPlayers = 2; }, 2, 2, false, false, false},
      {"eighteen", [](SNGTournament& t) { t.MaxPlayers = 18; }, 18, 6, true, true, false},
      {"mtt", [](SNGTournament& t) { t.Kind = "mtt"; }, 0, 6, true, true, false},
      {"mtt four-max", [](SNGTournament& t) { t.Kind = "mtt"; t.SeatsPerTable = 4; }, 0, 4, true, true, false},
      {"mtt odd seats", [](SNGTournament& t) { t.Kind = "mtt"; t.SeatsPerTable = 5; }, 0, 6, true, true, false},
      {"70/30", [](SNGTournament& t) { t.Config.Payouts = {70, 30}; }, 6, 6, false, false, false},
      {"own payouts win", [](SNGTournament& t) { t.Payouts = {60, 40}; t.Config.Payouts = {100}; }, 6, 6, false,
       false, true},
      {"with rebuys", [](SNGTournament& t) { t.Config.Purchases.Rebuys = 1; }, 6, 6, true, false, false},
      {"with an add-on", [](SNGTournament& t) { t.Config.Purchases.AddonAfterLevel = 2; }, 6, 6, true, false, false},
      {"double or nothing", [](SNGTournament& t) { t.PayoutMode = "double_or_nothing"; }, 6, 6, true, false, false},
      {"stud", [](SNGTournament& t) { t.Game = "stud"; }, 6, 6, false, false, false},
  };
  for (const auto& c : cases) {
    SNGTournament t = pushFoldSNG();
    c.change(t);
    EXPECT_EQ(Capacity(t), c.capacity) << c.name;
    EXPECT_EQ(TableSeats(t), c.seats) << c.name;
    EXPECT_EQ(Coordinated(t), c.coordinated) << c.name;
    EXPECT_EQ(SynchronizedBreaks(t), c.breaks) << c.name;
    EXPECT_EQ(BotPushFold6040(t), c.pushFold) << c.name;
    // One column serves both functions: in these cases bots are allowed exactly where the 60/40
    // push-fold rule holds.
    EXPECT_EQ(TournamentBotsAllowed(&t), c.pushFold) << c.name;
  }
  SNGTournament t = pushFoldSNG();
  EXPECT_EQ(ProfileIDOf(t), "standard");
  t.ProfileID = "turbo";
  EXPECT_EQ(ProfileIDOf(t), "turbo");
  EXPECT_FALSE(TournamentBotsAllowed(nullptr));
}

TEST(Record, PreserveEmptyWeekly) {
  const base::Time now = base::Time::Date(2026, 12, 1, 12, 0, 0);
  SNGTournament t = pushFoldSNG();
  t.WeeklySlot = "sun-20";
  t.ScheduledAt = now + std::chrono::hours(24);
  EXPECT_TRUE(PreserveEmptyWeekly(t, now));
  // The scheduled time itself is already too late; the record is kept only strictly before it.
  EXPECT_FALSE(PreserveEmptyWeekly(t, t.ScheduledAt));
  SNGTournament entered = t;
  entered.Players.emplace_back();
  EXPECT_FALSE(PreserveEmptyWeekly(entered, now));
  SNGTournament running = t;
  running.Status = std::string(kRunning);
  EXPECT_FALSE(PreserveEmptyWeekly(running, now));
  // Cleared last, because the two copies above must still carry the slot name to fail for their
  // own reason alone.
  t.WeeklySlot.clear();
  EXPECT_FALSE(PreserveEmptyWeekly(t, now));
}

}  // namespace
}  // namespace cardora::tournament
