/*
 * Exercises the purchase rules through a table of settings, each with either the wanted message or
 * the wanted completed settings. The second test covers the offer check and the add-on stack
 * directly. Both use artificial blind levels that are identical, so only the number of levels and
 * the second blind matter.
 */
#include "config/purchase_settings.h"

#include <gtest/gtest.h>

namespace cardora::config {
namespace {

// Each level is half the big blind and the big blind, so the add-on amount is the same after
// whichever level it is sold.
SNGSettings purchaseLevels(size_t count, int64_t bigBlind = 20) {
  SNGSettings s;
  for (size_t i = 0; i < count; ++i) s.Levels.push_back({bigBlind / 2, bigBlind});
  return s;
}

TEST(ValidatePurchasesTest, RulesInOrder) {
  struct Case {
    const char* name;
    TournamentPurchaseSettings in;
    const char* mode;
    size_t levels;
    int64_t bigBlind;
    std::string want;                  // "" passes
    TournamentPurchaseSettings filled;  // after a pass
  };
  // The oversized add-on case multiplies 1000 BB by 20000, which is 20 million and over the limit
  // without overflowing.
  const Case cases[] = {
      {"no purchases", {}, "double_or_nothing", 0, 20, "", {}},
      {"rebuys on 12 levels", {.Rebuys = 2}, "standard", 12, 20, "",
       {.Rebuys = 2, .RebuyThroughLevel = 10, .DecisionSeconds = 30}},
      {"rebuys on 8 levels", {.Rebuys = 2}, "standard", 8, 20, "",
       {.Rebuys = 2, .RebuyThroughLevel = 8, .DecisionSeconds = 30}},
      {"eleven rebuys", {.Rebuys = 11}, "standard", 12, 20, "invalid rebuy/add-on settings", {}},
      {"add-on at the last level", {.AddonAfterLevel = 8}, "standard", 8, 20,
       "rebuy/add-on level outside the blind structure", {}},
      {"add-on before the rebuys end", {.Rebuys = 1, .RebuyThroughLevel = 6, .AddonAfterLevel = 4}, "standard", 12,
       20, "rebuys must end no later than the add-on break", {}},
      {"double or nothing with rebuys", {.Rebuys = 1}, "double_or_nothing", 12, 20,
       "Double or Nothing tournaments must be freezeouts", {}},
      {"decision 0 becomes 30", {.AddonAfterLevel = 3}, "standard", 12, 20, "",
       {.AddonAfterLevel = 3, .AddonBB = 25, .DecisionSeconds = 30}},
      {"decision 5", {.AddonAfterLevel = 3, .DecisionSeconds = 5}, "standard", 12, 20,
       "rebuy/add-on decisions require 10 to 120 seconds", {}},
      {"both add-on kinds", {.AddonAfterLevel = 3, .AddonBB = 10, .AddonChips = 1000}, "standard", 12, 20,
       "choose add-on BB or chips, not both", {}},
      {"add-on chips", {.AddonAfterLevel = 3, .AddonChips = 1000, .DecisionSeconds = 60}, "standard", 12, 20, "",
       {.AddonAfterLevel = 3, .AddonChips = 1000, .DecisionSeconds = 60}},
      {"add-on of ten million chips", {.AddonAfterLevel = 3, .AddonBB = 1000}, "standard", 12, 20000,
       "add-on stack exceeds ten million chips", {}},
      {"rebuys through the add-on", {.Rebuys = 1, .RebuyThroughLevel = 4, .AddonAfterLevel = 4}, "standard", 12, 20,
       "", {.Rebuys = 1, .RebuyThroughLevel = 4, .AddonAfterLevel = 4, .AddonBB = 25, .DecisionSeconds = 30}},
  };
  for (const Case& c : cases) {
    // validate fills defaults in place, so it works on a copy and the table stays constant.
    TournamentPurchaseSettings p = c.in;
    auto got = validate(p, c.mode, purchaseLevels(c.levels, c.bigBlind));
    if (c.want.empty()) {
      ASSERT_TRUE(got.has_value()) << c.name << ": " << got.error();
      // Comparing the whole struct also proves that no other field was changed.
      EXPECT_EQ(p, c.filled) << c.name;
    } else {
      ASSERT_FALSE(got.has_value()) << c.name;
      EXPECT_EQ(got.error().message(), c.want) << c.name;
    }
  }
}

TEST(ValidatePurchasesTest, EnabledAndAddonStack) {
  // An add-on size alone offers nothing; a level to sell it after is needed.
  EXPECT_FALSE(enabled(TournamentPurchaseSettings{.AddonBB = 25}));
  EXPECT_TRUE(enabled(TournamentPurchaseSettings{.Rebuys = 1}));
  EXPECT_TRUE(enabled(TournamentPurchaseSettings{.AddonAfterLevel = 1}));
  SNGSettings s = purchaseLevels(3);
  // Tripling this blind exceeds int64_t, so the first check below must fail through the overflow
  // test and not wrap round.
  s.Levels[2] = {100, INT64_MAX / 2};
  EXPECT_FALSE(addonStack({.AddonAfterLevel = 2, .AddonBB = 3}, s, "nlhe").has_value());
  // Three levels have indexes 0 to 2, so index 3 has no row.
  EXPECT_FALSE(addonStack({.AddonAfterLevel = 3, .AddonBB = 3}, s, "nlhe").has_value());
  // Fixed chips skip the level lookup, so the huge blind does no harm.
  EXPECT_EQ(addonStack({.AddonAfterLevel = 2, .AddonChips = 700}, s, "nlhe").value(), 700);
}

}  // namespace
}  // namespace cardora::config
