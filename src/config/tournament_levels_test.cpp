/*
 * Pins the stakes that stakes() derives from each kind of level table, and the plain level list
 * that forGame() puts into its copy of the settings. The stakes cases share one table of settings,
 * game and expected first level. The second test ties the copied list to addonStack(), whose price
 * in big blinds follows the same list.
 */
#include "config/tournament_levels.h"

#include <gtest/gtest.h>

#include "config/formats.h"
#include "config/purchase_settings.h"

namespace cardora::config {
namespace {

SNGSettings levelSettings(std::vector<std::vector<int64_t>> blinds) {
  SNGSettings s;
  s.Levels = std::move(blinds);
  return s;
}

TEST(StakesTest, FirstRuleThatApplies) {
  struct Case {
    const char* name;
    SNGSettings settings;
    const char* game;
    hand::Stakes want;  // {BlindAnte, SmallBlind, BigBlind, Ante, BringIn, SmallBet, BigBet}
  };
  // Stud reads a plain row as small bet and big bet: 100/10 gives the ante 10 and 100/4 the
  // bring-in 25.
  SNGSettings studDivisors = levelSettings({{100, 200}});
  studDivisors.StudAnteDivisor = 10;
  studDivisors.StudBringInDivisor = 4;
  SNGSettings lhe = levelSettings({{10, 20}});
  lhe.FixedLimitLevels = {{20, 40, 0, 0}};
  // Half of the small bet 1 rounds down to 0, so this row reaches the floor of 1 for the small
  // blind.
  SNGSettings lheSmall = levelSettings({{10, 20}});
  lheSmall.FixedLimitLevels = {{1, 2, 0, 0}};
  SNGSettings studFixed = levelSettings({{10, 20}});
  studFixed.FixedLimitLevels = {{20, 40, 4, 5, 3}};
  SNGSettings mixed = levelSettings({{10, 20, 2}});
  mixed.MixedLevels = {{10, 20, 20, 40, 4, 5}, {15, 30, 30, 60, 6, 8, 3}};
  mixed.FixedLimitLevels = {{20, 40, 4, 5}};
  // Without a mixed table the row stays blinds 100/200, the bets become 200/400, and the ante is
  // 200/5 = 40.
  SNGSettings eightPlain = levelSettings({{100, 200, 20}});
  eightPlain.StudAnteDivisor = 5;
  const Case cases[] = {
      {"nlhe", levelSettings({{100, 200, 25}}), "nlhe", {25, 100, 200, 0, 0, 200, 400}},
      {"stud from blinds, zero divisors", levelSettings({{100, 200}}), "stud", {0, 0, 0, 100, 50, 100, 200}},
      {"stud from blinds, divisors 10 and 4", studDivisors, "stud", {0, 0, 0, 10, 25, 100, 200}},
      {"lhe from blinds", levelSettings({{20, 40, 10}}), "lhe", {5, 10, 20, 20, 10, 20, 40}},
      {"lhe fixed", lhe, "lhe", {0, 10, 20, 0, 0, 20, 40}},
      {"lhe fixed small blind at least 1", lheSmall, "lhe", {0, 1, 1, 0, 0, 1, 2}},
      {"stud fixed", studFixed, "stud", {0, 0, 0, 4, 5, 20, 40}},
      {"horse fixed with blind ante", studFixed, "horse", {3, 10, 20, 4, 5, 20, 40}},
      {"8-game mixed", mixed, "8-game", {0, 10, 20, 4, 5, 20, 40}},
      {"8-game without mixed", eightPlain, "8-game", {20, 100, 200, 40, 100, 200, 400}},
  };
  for (const Case& c : cases) {
    auto got = stakes(c.settings, c.game);
    ASSERT_FALSE(got.empty()) << c.name;
    EXPECT_EQ(got.front(), c.want) << c.name;
  }
  // Two rows can come only from the mixed table, as the blinds and the fixed-limit table here have
  // one row each.
  auto mixedAll = stakes(mixed, "8-game");
  ASSERT_EQ(mixedAll.size(), 2u);
  EXPECT_EQ(mixedAll[1], (hand::Stakes{3, 15, 30, 6, 8, 30, 60}));
}

TEST(ForGameTest, StudWithFixedLevelsLeavesItsArgument) {
  SNGSettings s = levelSettings({{10, 20, 0}, {20, 40, 0}});
  s.FixedLimitLevels = {{20, 40, 4, 5}, {40, 80, 8, 10}};
  const SNGSettings before = s;
  SNGSettings stud = forGame(s, "stud");
  EXPECT_EQ(s, before);
  EXPECT_EQ(stud.Levels, (std::vector<std::vector<int64_t>>{{20, 40}, {40, 80}}));
  EXPECT_EQ(stud.FixedLimitLevels, s.FixedLimitLevels);
  EXPECT_EQ(forGame(s, "nlhe"), s);

  // An add-on of 25 big blinds at the stud game is 25 big bets of level 2.
  TournamentPurchaseSettings p{.AddonAfterLevel = 1, .AddonBB = 25};
  // 25 × 80 = 2000 from the second fixed-limit row, and 25 × 40 = 1000 from the second blinds row.
  EXPECT_EQ(addonStack(p, s, "stud").value(), 2000);
  EXPECT_EQ(addonStack(p, s, "nlhe").value(), 1000);
}

}  // namespace
}  // namespace cardora::config
