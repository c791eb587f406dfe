// Settings applied while running, on a real SQLite file: which registering
// tournaments a new catalogue voids, keeps and provisions, a save that leaves
// the four tournament parts alone, and the refusal during the stop.
#include <gtest/gtest.h>

#include "config/rules.h"
#include "config/tournament_catalogue.h"
#include "tournament/manager_test_util.h"

namespace cardora::tournament {
namespace {

using testing::AccountID;
using testing::Member;

config::TournamentOffering sixMax(std::string game) {
  config::TournamentOffering g;
  g.Format = "6-max";
  g.Games = {std::move(game)};
  return g;
}

config::WeeklyTournamentEntry weekly(std::string buyin) {
  config::WeeklyTournamentEntry e;
  e.ID = "sunday-major";
  e.Enabled = true;
  e.Day = 7;
  e.Time = "18:00";
  e.Name = "Sunday Major";
  e.Game = "nlhe";
  e.Profile = "normal";
  e.Buyin = std::move(buyin);
  e.MinimumPlayers = 2;
  e.SeatsPerTable = 6;
  return e;
}

config::Config catalogueOf(std::vector<std::string> games, std::string weeklyBuyin) {
  config::Config c = config::Default();
  c.modernTournaments = true;
  for (auto& game : games) c.TournamentOffers.push_back(sixMax(std::move(game)));
  c.WeeklySchedule = {"UTC", {weekly(std::move(weeklyBuyin))}};
  auto compiled = config::compileTournamentOfferings(c);
  EXPECT_TRUE(compiled) << compiled.error();
  return c;
}

class ApplyConfigurationTest : public testing::ManagerFixture {
 protected:
  void SetUp() override {
    clock_->Set(base::Time::Date(2026, 12, 1, 12, 0));  // a Tuesday
    ManagerFixture::SetUp();
    ASSERT_TRUE(Start());
    manager_->setRuntimeConfig(std::make_shared<const config::Config>(catalogueOf({"nlhe", "razz"}, "100")));
    auto lock = manager_->lock();
    ASSERT_TRUE(manager_->ensureRegistering());
  }
  // Registering ids by what they are: "game/weekly/entrants".
  std::map<std::string, std::string> Registering() {
    auto lock = manager_->lock();
    std::map<std::string, std::string> out;
    for (const auto& [id, t] : manager_->items()) {
      if (t.Status != kRegistering) continue;
      out[id] = fmt::format("{}/{}/{}", t.Game, t.WeeklySlot.empty() ? "-" : "weekly", t.Players.size());
    }
    return out;
  }
  std::string IdOf(const std::map<std::string, std::string>& list, const std::string& what) {
    for (const auto& [id, shape] : list) {
      if (shape == what) return id;
    }
    ADD_FAILURE() << "no " << what;
    return "";
  }
};

TEST_F(ApplyConfigurationTest, ANewCatalogueVoidsTheEmptyAndKeepsTheEnteredTheWeeklyAndTheAdministrators) {
  auto before = Registering();
  const std::string razz = IdOf(before, "razz/-/0");
  const std::string nlhe = IdOf(before, "nlhe/-/0");
  const std::string sunday = IdOf(before, "nlhe/weekly/0");
  {
    SNGTournament t = Held(razz);
    t.Players.push_back(Member(0, t.Config.Entry));
    ASSERT_TRUE(Save(t, {{AccountID(0), -t.Config.Entry, "sng_entry"}}));
  }
  SNGTournament club = testing::SixMax("sng-club-night");
  club.CustomName = "Club Night";
  ASSERT_TRUE(Save(club));
  ASSERT_TRUE(Save(testing::SixMax("sng-stray")));
  {
    auto lock = manager_->lock();
    ASSERT_TRUE(manager_->ensureRegistering());
  }
  before = Registering();
  const std::string razzRefill = IdOf(before, "razz/-/0");  // opened beside the entered one

  // razz leaves the catalogue, plo joins it; the weekly entry stays.
  ASSERT_TRUE(manager_->applyConfiguration(catalogueOf({"nlhe", "plo"}, "100")));
  auto after = Registering();
  struct Case {
    std::string id;
    bool kept;
  } cases[] = {
      {razz, true},            // has a player
      {sunday, true},          // its weekly row keeps its key
      {"sng-club-night", true},  // the administrator's
      {nlhe, true},            // empty, but its row is still offered
      {razzRefill, false},     // empty, and its row is gone
      {"sng-stray", false},    // empty, from no row
  };
  for (const auto& c : cases) EXPECT_EQ(after.contains(c.id), c.kept) << c.id;
  EXPECT_FALSE(IdOf(after, "plo/-/0").empty());
  EXPECT_EQ(after.size(), 5u);
  EXPECT_EQ(raw_->Int("SELECT count(*) FROM sng_records WHERE id = '" + razz + "' AND status = 'Registering'"), 1);

  // The same catalogue again, or other sections alone: nothing moves.
  config::Config same = catalogueOf({"nlhe", "plo"}, "100");
  same.SNG.Enabled = !same.SNG.Enabled;
  same.StartingBalance = 1;
  const auto live = manager_->liveConfig();
  ASSERT_TRUE(manager_->applyConfiguration(same));
  EXPECT_EQ(manager_->liveConfig(), live);
  EXPECT_EQ(Registering(), after);

  // The weekly entry's buy-in changes: a new key, so its empty occurrence goes.
  ASSERT_TRUE(manager_->applyConfiguration(catalogueOf({"nlhe", "plo"}, "200")));
  EXPECT_FALSE(Registering().contains(sunday));
  EXPECT_EQ(manager_->liveConfig()->WeeklySchedule.Entries.at(0).Buyin, "200");
  EXPECT_EQ(manager_->liveConfig()->StartingBalance, live->StartingBalance);
}

TEST_F(ApplyConfigurationTest, RefusedWhileTheServerStops) {
  const auto before = Registering();
  manager_->SetStopping();
  auto applied = manager_->applyConfiguration(catalogueOf({"plo"}, "100"));
  ASSERT_FALSE(applied);
  EXPECT_EQ(applied.error().message(), "server is draining");
  EXPECT_EQ(Registering(), before);
  EXPECT_EQ(manager_->liveConfig()->TournamentOffers.size(), 2u);
}

}  // namespace
}  // namespace cardora::tournament
