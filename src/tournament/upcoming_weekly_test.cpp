/*
 * Checks the labels as plain functions with tables of inputs, and the selection against a started
 * manager. The fixture's Weekly builds a record that the selection would list, and tests change
 * one field of it to see it left out. Names reduces a result to "name/game" strings, so that one
 * comparison covers both membership and order.
 */
#include "tournament/upcoming_weekly.h"

#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tournament/manager_test_util.h"

namespace cardora::tournament {
namespace {

using namespace std::chrono_literals;

TEST(UpcomingLabelsTest, AmountsDropTheRoundSuffixOfTheirCurrency) {
  struct Case {
    bool realMoney;
    int64_t amount;
    std::string want;
  };
  // Real-money amounts are in millionths of a dollar, so 5'500'000 is "$5.50". Play-money amounts
  // are whole chips.
  const std::vector<Case> cases = {
      {true, 5'000'000, "$5"},       {true, 5'500'000, "$5.50"}, {true, 1'234'567, "$1.234567"},
      {true, 500'000, "$0.50"},      {false, 1000, "1000"},      {false, 50000, "50000"},
      {false, 500, "500"},
  };
  for (const auto& c : cases) {
    SNGTournament t;
    t.RealMoney = c.realMoney;
    EXPECT_EQ(UpcomingAmountLabel(t, c.amount), c.want) << c.amount;
  }
}

TEST(UpcomingLabelsTest, CountdownUnderTwelveHoursElseTheDate) {
  const base::Time start = base::Time::Date(2026, 11, 7, 18, 0, 0);
  struct Case {
    base::Duration ahead;
    std::string want;
  };
  const std::vector<Case> cases = {
      {11h + 59min, "11h 59m"},
      {3h + 7min + 59s, "3h 07m"},
      {59s, "0h 00m"},
      {12h, "Sat 07 Nov · 18:00 UTC"},
      {0s, "Sat 07 Nov · 18:00 UTC"},
      {-5min, "Sat 07 Nov · 18:00 UTC"},
      {72h, "Sat 07 Nov · 18:00 UTC"},
  };
  // The start is fixed and `now` moves: a negative `ahead` puts `now` after the start, which must
  // give the date.
  for (const auto& c : cases) EXPECT_EQ(UpcomingStartLabel(start, start - c.ahead), c.want) << c.ahead.count();
  EXPECT_EQ(UpcomingDateLabel(base::Time::Date(2027, 1, 3, 9, 5, 0)), "Sun 03 Jan · 09:05 UTC");
}

class UpcomingWeeklyTest : public testing::ManagerFixture {
 protected:
  void SetUp() override {
    ManagerFixture::SetUp();
    // The base SetUp has to run first. A failed start is fatal here, and googletest then skips the
    // test body.
    ASSERT_TRUE(Start());
  }
  // A registering weekly play-money "mtt" named name starting at start.
  SNGTournament Weekly(const std::string& id, const std::string& name, base::Time start) {
    SNGTournament t = testing::SixMax(id, 1000);
    t.Kind = "mtt";
    t.WeeklySlot = "slot-" + id;
    t.Name = name;
    t.ScheduledAt = start;
    return t;
  }
  std::vector<std::string> Names() {
    std::vector<std::string> out;
    for (const auto& w : UpcomingWeeklyTournaments(manager_.get(), clock_->Now())) out.push_back(w.name + "/" + w.game);
    return out;
  }
};

TEST_F(UpcomingWeeklyTest, ListsTheSixSoonestRegisteringWeeklyTournaments) {
  const base::Time now = clock_->Now();
  for (int i = 0; i < 7; ++i) {
    // Saved latest first: i = 0 starts in 7 hours and i = 6 in 1 hour. The expected list is
    // therefore the reverse of the saving order, and "Weekly 0" is the seventh that falls off.
    ASSERT_TRUE(Save(Weekly("w" + std::to_string(i), "Weekly " + std::to_string(i), now + std::chrono::hours(7 - i))));
  }
  EXPECT_EQ(Names(), (std::vector<std::string>{"Weekly 6/nlhe", "Weekly 5/nlhe", "Weekly 4/nlhe", "Weekly 3/nlhe",
                                                "Weekly 2/nlhe", "Weekly 1/nlhe"}));
}

TEST_F(UpcomingWeeklyTest, LeavesOutStartedSitAndGoAndUnscheduledOnesAndOrdersTies) {
  const base::Time now = clock_->Now();
  const base::Time later = now + 24h;
  // A start equal to `now` must be left out as well as one in the past.
  ASSERT_TRUE(Save(Weekly("due", "Due now", now)));
  ASSERT_TRUE(Save(Weekly("past", "Past", now - 1min)));
  SNGTournament sng = Weekly("sng", "Sit and go", later);
  sng.Kind = "sng";
  ASSERT_TRUE(Save(sng));
  SNGTournament plain = Weekly("plain", "Not weekly", later);
  plain.WeeklySlot.clear();
  ASSERT_TRUE(Save(plain));
  SNGTournament running = Weekly("running", "Running", later);
  running.Status = std::string(kRunning);
  ASSERT_TRUE(Save(running));
  // The last three share one start, so name decides between Alpha and Bravo, and game between the
  // two Alphas. They are saved out of the expected order, so saving order cannot pass for sorting.
  ASSERT_TRUE(Save(Weekly("b", "Bravo", later)));
  SNGTournament razz = Weekly("a2", "Alpha", later);
  razz.Game = "razz";
  ASSERT_TRUE(Save(razz));
  ASSERT_TRUE(Save(Weekly("a1", "Alpha", later)));
  EXPECT_EQ(Names(), (std::vector<std::string>{"Alpha/nlhe", "Alpha/razz", "Bravo/nlhe"}));
}

TEST_F(UpcomingWeeklyTest, LabelsEachListedTournament) {
  const base::Time now = clock_->Now();
  // The extra 30 seconds must vanish from the countdown, and the expected date label of 15:07
  // depends on the fixture's clock standing at about 12:00 UTC on 1 December.
  SNGTournament t = Weekly("g", "Guaranteed", now + 3h + 7min + 30s);
  t.Guarantee = 50000;
  ASSERT_TRUE(Save(t));
  // More than 12 hours ahead of the fixture's clock, so its start label falls back to the date. It
  // has no guarantee, which leaves that label empty.
  ASSERT_TRUE(Save(Weekly("n", "Plain", base::Time::Date(2026, 12, 5, 18, 0, 0))));
  const auto got = UpcomingWeeklyTournaments(manager_.get(), now);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].buyinLabel, "1000");
  EXPECT_EQ(got[0].guaranteeLabel, "50000");
  EXPECT_EQ(got[0].startLabel, "3h 07m");
  EXPECT_EQ(got[0].dateLabel, "Tue 01 Dec · 15:07 UTC");
  EXPECT_EQ(got[0].startsAt, now + 3h + 7min + 30s);
  EXPECT_EQ(got[1].guaranteeLabel, "");
  EXPECT_EQ(got[1].startLabel, "Sat 05 Dec · 18:00 UTC");
  EXPECT_TRUE(UpcomingWeeklyTournaments(nullptr, now).empty());
}

}  // namespace
}  // namespace cardora::tournament
