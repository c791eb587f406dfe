/*
 * Checks table configurations end to end against the built-in registry, from a game text or a cash
 * offering to the finished config. The first test runs a table of game texts through one loop,
 * covering rotations, single games and exact error messages. The second follows stakes into the
 * buy-in bounds, which are 60, 100 and 150 units.
 */
#include "config/table_config.h"

#include <gtest/gtest.h>

namespace cardora::config {
namespace {

TEST(TableConfigTest, GameTexts) {
  const variant::Registry& reg = variant::BuiltinRegistry();
  struct Case {
    const char* game;
    int64_t seats;
    std::vector<std::string> rotation;  // empty: one game
    const char* spec;
    const char* error;
  };
  // A row with an error text checks only that text. A lone "," selects Dealer's Choice but splits
  // into no games, so the five default ones are expected. "Horse" fails because rotation names are
  // matched exactly.
  const Case cases[] = {
      {"nlhe, plo", 6, {"nlhe", "plo"}, "", ""},
      {",", 6, {"lhe", "omaha_hilo", "razz", "stud", "stud_hilo"}, "", ""},
      {"Horse", 6, {}, "", "unknown game \"Horse\": try horse, nlhe, or a game id"},
      {"HORSE", 6, {"lhe", "omaha_hilo", "razz", "stud", "stud_hilo"}, "", ""},
      {"8-game", 4, {"lhe", "omaha_hilo", "razz", "stud", "stud_hilo", "nlhe", "plo", "lowball_triple"}, "", ""},
      {"nlhe", 3, {}, "", "seats must be one of [2 4 6], got 3"},
      {"razz", 2, {}, "razz", ""},
      {"nlhe, bogus", 6, {}, "", "variant: rotation dealers_choice names unknown game bogus"},
  };
  for (const Case& c : cases) {
    auto got = tableConfig(reg, c.game, c.seats, 5, table::Clock{15, 60, 5}, 3);
    if (*c.error) {
      ASSERT_FALSE(got.has_value()) << c.game;
      EXPECT_EQ(got.error().message(), c.error) << c.game;
      continue;
    }
    ASSERT_TRUE(got.has_value()) << c.game << ": " << got.error();
    EXPECT_EQ(got->Config.ID, "table-1");
    EXPECT_EQ(got->Config.CurrencyID, "PLAY");
    EXPECT_EQ(got->Config.Layout, c.seats);
    // The unit passed above is 5, and the other amounts are its multiples 10 and 20.
    EXPECT_EQ(got->Config.Stakes, (hand::Stakes{0, 5, 10, 5, 10, 10, 20}));
    EXPECT_EQ(got->Config.MaxSitOutOrbits, 3);
    if (c.rotation.empty()) {
      EXPECT_FALSE(got->Rotation.has_value());
      EXPECT_EQ(got->Config.Spec.ID, c.spec);
    } else {
      ASSERT_TRUE(got->Rotation.has_value()) << c.game;
      EXPECT_EQ(got->Rotation->Games, c.rotation) << c.game;
      // The rotation is held twice, in the config and beside it, and both must agree.
      EXPECT_EQ(got->Config.Rotation, got->Rotation);
    }
  }
  // Replacing the games of a comma list leaves the rotation's own ID and Name in place.
  auto dc = tableConfig(reg, "nlhe, plo", 6, 1, {}, 0);
  EXPECT_EQ(dc->Rotation->ID, "dealers_choice");
  EXPECT_EQ(dc->Rotation->Name, "Dealer's Choice");
}

TEST(TableConfigTest, CashTables) {
  const variant::Registry& reg = variant::BuiltinRegistry();
  PacingSettings pacing;
  pacing.ActionSeconds = 15;
  // Seats is left at 0, which becomes the 6 checked below. The big blind of 200 gives 60 × 200 =
  // 12000 as the minimum buy-in.
  auto real = cashTableConfig(reg, {.RealMoney = true, .Game = "nlhe", .Stakes = 1}, pacing);
  ASSERT_TRUE(real.has_value()) << real.error();
  EXPECT_EQ(real->Config.Stakes.BigBlind, 200);
  EXPECT_EQ(real->Config.MinBuyIn, 12000);
  EXPECT_EQ(real->Config.DefaultBuyIn, 20000);
  EXPECT_EQ(real->Config.MaxBuyIn, 30000);
  EXPECT_EQ(real->Config.Layout, 6);

  // The big blind of 0.05 is 5 in stake amounts, so the bounds are 300, 500 and 750.
  auto play = cashTableConfig(reg, {.Blinds = "0.02/0.05", .Game = "nlhe"}, pacing);
  ASSERT_TRUE(play.has_value());
  EXPECT_EQ(play->Config.MinBuyIn, 300);
  EXPECT_EQ(play->Config.DefaultBuyIn, 500);
  EXPECT_EQ(play->Config.MaxBuyIn, 750);
  EXPECT_EQ(play->Config.CurrencyID, "PLAY");

  // Stud has no blinds, so its unit is the big bet: 60 × 50 = 3000 and 150 × 50 = 7500.
  auto stud = cashTableConfig(reg, {.Blinds = "0.10/0.25", .RealMoney = true, .Game = "stud"}, pacing);
  ASSERT_TRUE(stud.has_value());
  EXPECT_EQ(stud->Config.Stakes.Ante, 10);
  EXPECT_EQ(stud->Config.Stakes.BringIn, 25);
  EXPECT_EQ(stud->Config.Stakes.BigBet, 50);
  EXPECT_EQ(stud->Config.MinBuyIn, 3000);
  EXPECT_EQ(stud->Config.MaxBuyIn, 7500);

  // The big blind is twice the unit, here 61489146912365174. Times 150 that passes the int64_t
  // maximum, while 61489146912365172 × 150 = 9223372036854775800 would still fit.
  auto huge = tableConfig(reg, "nlhe", 6, 61489146912365172 / 2 + 1, {}, 0);
  ASSERT_FALSE(huge.has_value());
  EXPECT_EQ(huge.error().message(), "cash buy-in unit exceeds supported range");
}

}  // namespace
}  // namespace cardora::config
