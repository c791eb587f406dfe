/*
 * Checks the names and the keys that tables get from their settings. One test passes a list of
 * offerings to a single TableNaming and compares the id, name and display name returned for each,
 * then the keys the object recorded. The other compares combination keys and the list index of
 * each combination. The order of the calls matters, since an expected name depends on the
 * offerings named earlier on the same object.
 */
#include "floor/table_naming.h"

#include <gtest/gtest.h>

namespace cardora::floor {
namespace {

config::TableSettings offering(std::string game, int64_t stakes, bool real = false, bool fast = false) {
  config::TableSettings t;
  t.Game = std::move(game);
  t.Stakes = stakes;
  t.RealMoney = real;
  t.Fast = fast;
  return t;
}

TEST(TableNaming, OneSequenceAcrossCurrencies) {
  TableNaming naming;
  struct Step {
    config::TableSettings offering;
    const char* id;
    const char* name;
    const char* display;
  };
  const Step steps[] = {
      {offering("nlhe", 2), "mercury-i", "Mercury I", "Outback"},
      {offering(" nlhe\t", 2), "mercury-ii", "Mercury II", "Riverbend"},
      {offering("nlhe", 2, true), "real-mercury-i", "Mercury I", "Copper Cove"},
      {offering("plo", 2), "venus-i", "Venus I", "Silver Creek"},
      {offering("plo", 2, false, true), "earth-i", "Earth I", "Harbour Lights Fast"},
      {offering("nlhe", 2, true), "real-mercury-ii", "Mercury II", "Highland"},
  };
  for (const Step& s : steps) {
    CashTableName got = naming.next(s.offering);
    EXPECT_EQ(got.ID, s.id);
    EXPECT_EQ(got.Name, s.name);
    EXPECT_EQ(got.DisplayName, s.display);
  }
  // The padded game name is trimmed into the same key, so six offerings leave three play-money
  // keys and one real-money key.
  EXPECT_EQ(naming.provisioned(), (std::vector<std::string>{"nlhe|2falsefalse", "plo|2falsefalse", "plo|2truefalse"}));
  EXPECT_EQ(naming.realProvisioned(), (std::vector<std::string>{"nlhe|2falsetrue"}));
}

TEST(TableNaming, CombinationKeys) {
  config::TableSettings blinds = offering("nlhe", 0, true);
  blinds.Blinds = "0.02/0.05";
  EXPECT_EQ(combinationKey(offering(" nlhe ", 2)), "nlhe|2falsefalse");
  EXPECT_EQ(combinationKey(blinds), "nlhe|2/5falsetrue");
  EXPECT_EQ(combinationKey(offering("horse", 5, false, true)), "horse|5truefalse");

  TableNaming naming;
  EXPECT_EQ(naming.combination(offering("nlhe", 2)), 0);
  EXPECT_EQ(naming.combination(offering("plo", 2)), 1);
  EXPECT_EQ(naming.combination(offering("nlhe", 2)), 0);
  EXPECT_EQ(naming.combination(blinds), 0);  // the real-money list is apart
}

}  // namespace
}  // namespace cardora::floor
