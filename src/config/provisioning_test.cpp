/*
 * Checks how configurations become cash offerings, and how tables and stakes are named. The
 * offering tests flatten each row into a short string, so a whole expansion can be compared as one
 * ordered list. Wanted strings therefore depend on the exact format of describe. The later tests
 * cover name sequences, slugs, stake labels and the bands that stakes fall into.
 */
#include "config/provisioning.h"

#include <set>

#include <gtest/gtest.h>

#include "config/stakes_labels.h"
#include "config/table_names.h"

namespace cardora::config {
namespace {

// A row reads as game, blinds or stake, "fast" if set, currency and seats, such as "nlhe 1 real 6
// -play". The last part appears only when PlayMoney was written, so unset and true stay
// distinguishable.
std::string describe(const TableSettings& t) {
  return fmt::format("{} {}{}{} {}{}", t.Game, t.Blinds.empty() ? fmt::format("{}", t.Stakes) : t.Blinds,
                     t.Fast ? " fast" : "", t.RealMoney ? " real" : " play", t.Seats,
                     t.PlayMoney.has_value() ? (*t.PlayMoney ? " +play" : " -play") : "");
}

std::vector<std::string> describeAll(const std::vector<TableSettings>& rows) {
  std::vector<std::string> out;
  for (const TableSettings& t : rows) out.push_back(describe(t));
  return out;
}

// Two games at two stakes give four play rows, or eight once real money is switched on.
Config provisioningOnly() {
  Config c;
  c.Provisioning.Games = {"nlhe", "plo"};
  c.Provisioning.Stakes = {1, 2};
  return c;
}

TEST(ProvisionTest, Rows) {
  struct Case {
    const char* name;
    std::function<void(Config&)> apply;
    std::vector<std::string> want;
    const char* error;
  };
  // An empty error means the case must succeed and its rows are compared, even when the wanted
  // list is empty as with both flags off.
  const Case cases[] = {
      {"real money, play absent",
       [](Config& c) { c.Provisioning.RealMoney = true; },
       {"nlhe 1 play 6", "nlhe 1 real 6", "nlhe 2 play 6", "nlhe 2 real 6", "plo 1 play 6", "plo 1 real 6",
        "plo 2 play 6", "plo 2 real 6"},
       ""},
      {"stake zero",
       [](Config& c) {
         // The bad stake comes second, which shows that the key counts from one.
         c.Provisioning.Stakes = {1, 0};
       },
       {},
       "provisioning.stakes[2]: provisioning: stakes must be positive, got 0"},
      {"levels ignore stakes",
       [](Config& c) {
         // This zero would be refused if it were read; the written blind level keeps it out of the
         // check. The blanks around the game below must vanish as well.
         c.Provisioning.Stakes = {0};
         c.Provisioning.BlindLevels = std::vector<std::string>{"0.02/0.05"};
         c.Provisioning.Games = {" nlhe\t"};
         c.Provisioning.Seats = 4;
       },
       {"nlhe 0.02/0.05 play 4"},
       ""},
      {"blank game",
       [](Config& c) {
         // The second name holds only blanks, so it is empty after trimming and is refused,
         // although the first game already gave rows.
         c.Provisioning.Games = {"nlhe", " \t"};
       },
       {},
       "provisioning.games[2]: provisioning names an empty game"},
      {"no games",
       [](Config& c) { c.Provisioning.Games.clear(); },
       {},
       "provisioning.games: provisioning needs at least one game"},
      {"no stakes",
       [](Config& c) { c.Provisioning.Stakes.clear(); },
       {},
       "provisioning.stakes: provisioning needs at least one stakes level"},
      {"both flags off", [](Config& c) { c.Provisioning.PlayMoney = false; }, {}, ""},
      {"real only",
       [](Config& c) {
         c.Provisioning.PlayMoney = false;
         c.Provisioning.RealMoney = true;
         c.Provisioning.Stakes = {1};
         c.Provisioning.Games = {"nlhe"};
       },
       {"nlhe 1 real 6 -play"},
       ""},
  };
  for (const Case& c : cases) {
    // Each case changes a fresh configuration, so nothing carries over to the next one.
    Config cfg = provisioningOnly();
    c.apply(cfg);
    auto rows = provision(cfg);
    if (std::string_view(c.error).empty()) {
      ASSERT_TRUE(rows.has_value()) << c.name << ": " << rows.error();
      EXPECT_EQ(describeAll(*rows), c.want) << c.name;
    } else {
      ASSERT_FALSE(rows.has_value()) << c.name;
      EXPECT_EQ(rows.error().message(), c.error) << c.name;
    }
  }
}

TEST(ProvisionTest, CashOfferingsOrder) {
  Config c = provisioningOnly();
  c.Provisioning.Games = {"nlhe"};
  c.Provisioning.Stakes = {1};
  c.Provisioning.Seats = 4;
  // PlayMoney is unset, so this row gives a play copy and then the real row.
  c.Tables.push_back({.RealMoney = true, .Game = "razz", .Seats = 2, .Stakes = 3});
  c.Tables.push_back({.PlayMoney = false, .Game = "stud"});  // neither currency: nothing
  c.Fast.Enabled = true;
  c.Fast.Games = {"plo"};
  c.Fast.BlindLevels = std::vector<std::string>{"0.05/0.10", "0.10/0.25"};
  // Ignored because fast blind levels are written: no row with stake 9 may appear.
  c.Fast.Stakes = {9};
  std::vector<OfferingKeys> keys;
  auto rows = cashOfferings(c, &keys);
  ASSERT_TRUE(rows.has_value()) << rows.error();
  EXPECT_EQ(describeAll(*rows), (std::vector<std::string>{"nlhe 1 play 4", "razz 3 play 2", "razz 3 real 2",
                                                          "plo 0.05/0.10 fast play 4", "plo 0.10/0.25 fast play 4"}));
  // Each row's settings, in step: its game, its seats (fast tables take
  // those of [provisioning]) and its stakes.
  std::vector<std::string> where;
  // Five keys for five rows: the razz row appears twice since both of its copies share one origin,
  // and the stud row is absent.
  for (const OfferingKeys& k : keys) where.push_back(k.Game + " " + k.Seats + " " + k.Stakes);
  EXPECT_EQ(where, (std::vector<std::string>{
                       "provisioning.games[1] provisioning.seats provisioning.stakes[1]",
                       "table[1].game table[1].seats table[1].stakes",
                       "table[1].game table[1].seats table[1].stakes",
                       "fast.games[1] provisioning.seats fast.blind_levels[1]",
                       "fast.games[1] provisioning.seats fast.blind_levels[2]",
                   }));
  // A list that is written but empty differs from an unset one: it is refused and does not fall
  // back to the stakes.
  c.Fast.BlindLevels = std::vector<std::string>{};
  EXPECT_EQ(cashOfferings(c).error().message(), "fast.blind_levels: choose between 1 and 64 cash stake levels");
}

TEST(NamerTest, NamesAndDisplayNames) {
  Namer n;
  EXPECT_EQ(n.name(0).first, "Mercury I");
  EXPECT_EQ(n.name(1), (std::pair<std::string, std::string>{"Venus I", "Venus"}));
  // Index 9 comes back to the name of index 0, and the numeral counts the uses of that name.
  EXPECT_EQ(n.name(9).first, "Mercury II");
  // Eighteen more calls take Mercury from use 3 to use 20, so the next one is use 21, written in
  // digits. Index 18 shares the count of index 0.
  for (int i = 3; i <= 20; ++i) n.name(0);
  EXPECT_EQ(n.name(18).first, "Mercury 21");

  Namer d;
  std::set<std::string> first;
  for (int i = 0; i < 64; ++i) first.insert(d.displayName());
  EXPECT_EQ(first.size(), 64u);
  // The 65th call starts the names again with a number. The 63 calls below finish that second
  // round, so the 129th call begins the third.
  EXPECT_EQ(d.displayName(), "Outback 2");
  for (int i = 0; i < 63; ++i) d.displayName();
  EXPECT_EQ(d.displayName(), "Outback 3");
}

TEST(NamerTest, Slug) {
  EXPECT_EQ(slug("Mars IV"), "mars-iv");
  // Each replaced character gives its own dash, so two spaces stay two dashes.
  EXPECT_EQ(slug("a  b"), "a--b");
  // Nothing usable is left here, so a fixed word stands in.
  EXPECT_EQ(slug("!!"), "table");
  // Dashes at the ends are dropped, while the comma and the space inside remain as two.
  EXPECT_EQ(slug("-Copper_Cove, 2-"), "copper-cove--2");
}

TEST(StakesLabelTest, LabelsAndBands) {
  TableSettings real{.RealMoney = true};
  TableSettings play{};
  TableSettings playBlinds{.Blinds = "1/2"};
  hand::Stakes cents{0, 2, 5, 2, 5, 5, 10};
  // The same numbers are read as cents for real money and as plain units for play money.
  EXPECT_EQ(cashStakesLabel(real, cents), "$0.02/$0.05");
  EXPECT_EQ(cashStakesLabel(play, cents), "2/5");
  EXPECT_EQ(stakesLabel(hand::Stakes{}), "\u2014");
  EXPECT_EQ(cashStakesLabel(real, hand::Stakes{}), "\u2014");
  // With the other numbers at zero, the label comes from the last two.
  EXPECT_EQ(stakesLabel(hand::Stakes{0, 0, 0, 0, 0, 10, 20}), "10/20");

  hand::Stakes quarter{0, 10, 25, 0, 0, 25, 50};
  // Empty filter texts mean the defaults. A value equal to a limit falls in the band above it, so
  // 25 cents is not below 0.25 and lands in band 2.
  EXPECT_EQ(cashStakesBandWithFilters(real, quarter, true, "", "", ""), 2);
  EXPECT_EQ(cashStakesBandWithFilters(real, quarter, false, "", "", ""), 2);  // big bet 50
  // Here 25 cents reaches the top limit of 0.25, so the band is 4.
  EXPECT_EQ(cashStakesBandWithFilters(real, quarter, true, "0.10", "0.20", "0.25"), 4);
  // low not above micro: the defaults
  EXPECT_EQ(cashStakesBandWithFilters(real, quarter, true, "0.50", "0.50", "4.00"), 2);
  // 200 cents lies between 1.00 and 4.00, hence band 3; the 400 cents of the next check are no
  // longer below 4.00, hence band 4.
  EXPECT_EQ(cashStakesBandWithFilters(real, hand::Stakes{0, 100, 200, 0, 0, 200, 400}, true, "", "", ""), 3);
  EXPECT_EQ(cashStakesBandWithFilters(real, hand::Stakes{0, 200, 400, 0, 0, 400, 800}, true, "", "", ""), 4);
  // The two rows differ only in their last number: 4 is still in band 1 and 5 is in band 2.
  EXPECT_EQ(cashStakesBandWithFilters(play, hand::Stakes{0, 1, 2, 0, 0, 2, 4}, true, "", "", ""), 1);
  EXPECT_EQ(cashStakesBandWithFilters(play, hand::Stakes{0, 1, 2, 0, 0, 2, 5}, true, "", "", ""), 2);
  // Written blinds change the scale: a plain play row is already in band 4 at 101, yet these
  // larger numbers stay in band 1.
  EXPECT_EQ(cashStakesBandWithFilters(playBlinds, hand::Stakes{0, 100, 200, 0, 0, 200, 400}, true, "", "", ""), 1);
  // With the last numbers at zero the third one decides: 100 is the top of band 3 and 101 starts
  // band 4.
  EXPECT_EQ(cashStakesBandWithFilters(play, hand::Stakes{0, 50, 100, 0, 0, 0, 0}, true, "", "", ""), 3);
  EXPECT_EQ(cashStakesBandWithFilters(play, hand::Stakes{0, 50, 101, 0, 0, 0, 0}, true, "", "", ""), 4);
}

}  // namespace
}  // namespace cardora::config
