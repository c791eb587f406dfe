#include <chrono>

#include <gtest/gtest.h>

#include "config/config_decode.h"
#include "config/rules.h"
#include "config/tournament_settings.h"

namespace cardora::config {
namespace {

using namespace std::chrono_literals;

TEST(CatalogueBuyinsTest, ListsAndMessages) {
  struct Case {
    std::vector<std::string> list;
    std::vector<int64_t> want;
    std::string error;  // "" passes
  };
  const std::string cents = "real_tournaments.sng_buyins_usdc amounts must be between 0.01 and 1000000.00 USDC in "
                            "whole cents";
  const Case cases[] = {
      {{"10.50", "5"}, {5'000'000, 10'500'000}, ""},
      {{"0.01", "1000000.00"}, {10'000, 1'000'000'000'000}, ""},
      {{}, {}, ""},
      {{"1.005"}, {}, cents},
      {{"0.001"}, {}, cents},
      {{"1000000.01"}, {}, cents},
      {{"-1"}, {}, cents},
      {{"1"}, {}, ""},
      {{"1", "1.00"}, {}, "real_tournaments.sng_buyins_usdc contains a duplicate buy-in"},
      {std::vector<std::string>(33, "1"), {}, "real_tournaments.sng_buyins_usdc supports at most 32 buy-ins"},
  };
  for (const Case& c : cases) {
    auto got = buyins(RealTournamentSettings{.SNGBuyinsUSDC = c.list}, "sng");
    if (c.error.empty()) {
      ASSERT_TRUE(got.has_value()) << got.error();
      if (!c.want.empty()) {
        EXPECT_EQ(*got, c.want);
      }
    } else {
      ASSERT_FALSE(got.has_value()) << c.list.size();
      EXPECT_EQ(got.error().message(), c.error);
    }
  }
  auto mtt = buyins(RealTournamentSettings{.MTTBuyinsUSDC = {"1.001"}}, "mtt");
  ASSERT_FALSE(mtt.has_value());
  EXPECT_TRUE(mtt.error().message().starts_with("real_tournaments.mtt_buyins_usdc amounts")) << mtt.error();
}

TEST(OfferingProfileTest, BaseOverrideAndRefusals) {
  Config c = Default();
  auto normal = offeringProfile(c, "normal");
  ASSERT_TRUE(normal.has_value()) << normal.error();
  EXPECT_EQ(normal->ID, "standard");
  EXPECT_TRUE(normal->Games.empty());
  EXPECT_EQ(normal->StartingBB, 100);
  EXPECT_EQ(normal->LevelDuration, 5min);

  EXPECT_EQ(offeringProfile(c, "nope").error().message(), "unknown profile \"nope\"");

  c.Profiles["fresh"] = OfferingProfile{.MTTMinutesPerLevel = 12, .StartingChips = 3000, .Speed = "turbo"};
  auto fresh = offeringProfile(c, "fresh");
  ASSERT_TRUE(fresh.has_value()) << fresh.error();
  EXPECT_EQ(fresh->ID, "fresh");
  EXPECT_EQ(fresh->PayoutMode, "standard");
  EXPECT_EQ(fresh->LevelDuration, 5min);
  EXPECT_EQ(fresh->MTTLevelDuration, 12min);
  EXPECT_EQ(fresh->StartingChips, 3000);
  EXPECT_EQ(fresh->StartingBB, 0);
  EXPECT_EQ(fresh->Speed, "turbo");

  c.Profiles["turbo"] = OfferingProfile{.MinutesPerLevel = 2, .StartingBB = 60};
  auto turbo = offeringProfile(c, "turbo");
  ASSERT_TRUE(turbo.has_value()) << turbo.error();
  EXPECT_EQ(turbo->LevelDuration, 2min);
  EXPECT_EQ(turbo->StartingBB, 60);
  EXPECT_EQ(turbo->Label, "Turbo");

  struct Refusal {
    OfferingProfile override;
    std::string want;
  };
  const Refusal refusals[] = {
      {{.StartingBB = 100, .StartingChips = 5000}, "invalid profile \"x\" timing/stack"},
      {{.MinutesPerLevel = 3, .LevelDuration = 3min}, "invalid profile \"x\" timing/stack"},
      {{.LevelDuration = 500ms}, "invalid profile \"x\" timing/stack"},
      {{.MTTMinutesPerLevel = 1441}, "invalid profile \"x\" timing/stack"},
      {{.PayoutMode = "winner_takes_all"}, "invalid profile \"x\""},
      {{.Speed = "warp"}, "invalid profile \"x\""},
      {{.Label = "a\tb"}, "invalid profile \"x\""},
  };
  for (const Refusal& r : refusals) {
    c.Profiles["x"] = r.override;
    auto got = offeringProfile(c, "x");
    ASSERT_FALSE(got.has_value()) << r.want;
    EXPECT_EQ(got.error().message(), r.want);
  }
}

TEST(ApplyTournamentDefaultsTest, WrittenKeysOverSNGAndMTT) {
  const std::string modern =
      "tournaments = []\n[provisioning]\ngames = [\"nlhe\"]\n[tournament_defaults]\nblinds = []\n";
  auto empty = decodeConfiguration(modern, "src", false);
  ASSERT_FALSE(empty.has_value());
  EXPECT_EQ(empty.error().message(), "config: src: SNG/MTT needs 1\u2013256 NL/PL blind levels");

  Config c = Default();
  c.SNG.FillBots = true;
  c.TournamentDefaults = TournamentDefaultSettings{.StartDelay = 10s,
                                                   .MaxRunning = 0,
                                                   .FillBots = false,
                                                   .FixedLimitLevels = std::vector<std::vector<int64_t>>{},
                                                   .StudAnteDivisor = 0,
                                                   .StudBringInDivisor = 4,
                                                   .PaidPlacesFirstTable = 0,
                                                   .PaidPlacesExtraTable = 0};
  c.SNG.FixedLimitLevels = {{20, 40, 4, 5}};
  applyTournamentDefaults(c);
  EXPECT_EQ(c.SNG.StartDelay, 10s);
  EXPECT_EQ(c.MTT.StartDelay, 10s);
  EXPECT_EQ(c.SNG.MaxRunning, 32);
  EXPECT_FALSE(c.SNG.FillBots);
  EXPECT_TRUE(c.SNG.FixedLimitLevels.empty());
  EXPECT_EQ(c.SNG.StudAnteDivisor, 5);
  EXPECT_EQ(c.SNG.StudBringInDivisor, 4);
  EXPECT_EQ(c.MTT.PaidPlacesFirstTable, 2);
  EXPECT_EQ(c.MTT.PaidPlacesExtraTable, 0);
  EXPECT_EQ(c.SNG.Levels, Default().SNG.Levels);
}

}  // namespace
}  // namespace cardora::config
