/*
 * Checks the rules that tie a cash offering to a table built from it: whether the two still match,
 * which currency and clock the table gets, how its stakes are written, and when and with what
 * stack bots play. cashRow() makes an offering, build() turns it into a table configuration under
 * a club configuration, and ref() hands both to the comparisons. cashClub() is the shared club;
 * tests copy it and alter parts to see whether the answer changes.
 */
#include "floor/cash_rules.h"

#include <functional>

#include <gtest/gtest.h>

#include "base/text.h"
#include "config/provisioning.h"
#include "config/table_config.h"
#include "variant/registry.h"

namespace cardora::floor {
namespace {

// settings keeps the offering as written, with the game's text untrimmed, so comparisons through
// ref() have to cope with surrounding spaces themselves.
struct BuiltTable {
  config::TableSettings settings;
  table::Config cfg;
  CashTableRef ref() const { return {settings, cfg}; }
};

// The table a cash offering opens under conf, as the manager builds it (from
// the trimmed game).
BuiltTable build(const config::TableSettings& offering, const config::Config& conf) {
  config::TableSettings trimmed = offering;
  trimmed.Game = std::string(base::TrimSpace(offering.Game));
  auto made = config::cashTableConfig(variant::BuiltinRegistry(), trimmed, conf.Pacing);
  EXPECT_TRUE(made.has_value()) << offering.Game << ": " << made.error().message();
  BuiltTable out{offering, made ? made->Config : table::Config{}};
  // Has to come second: it sets the currency, the seat offer time and the fast clock on the
  // configuration made above.
  EXPECT_TRUE(applyCashOffering(out.cfg, offering, conf).has_value());
  return out;
}

// A stakes number n stands for blinds n and 2n, so 5 is 5-10. Callers that give the blinds as text
// pass stakes 0.
config::TableSettings cashRow(std::string game, int64_t stakes, std::string blinds = "", bool real = false) {
  config::TableSettings t;
  t.Game = std::move(game);
  t.Stakes = stakes;
  t.Blinds = std::move(blinds);
  t.RealMoney = real;
  return t;
}

// plo at stakes 1, one plain nlhe row in both currencies and fast nlhe
// tables at stakes 1.
config::Config cashClub() {
  config::Config c;
  c.Provisioning.Games = {"plo"};
  c.Provisioning.Stakes = {1};
  // This row yields two offerings, play and real. With plo before them and fast nlhe after,
  // cashOfferings returns four, and OfferMatches picks them by position.
  config::TableSettings plain = cashRow("nlhe", 2);
  plain.RealMoney = true;
  plain.Seats = 6;
  plain.BuyIn = 100;
  c.Tables = {plain};
  c.Fast.Enabled = true;
  c.Fast.Games = {"nlhe"};
  c.Fast.Stakes = {1};
  c.Fast.ActionSeconds = 8;
  c.Fast.TimeBankSeconds = 10;
  return c;
}

TEST(CashRules, OfferMatches) {
  const config::Config conf = cashClub();
  auto offerings = config::cashOfferings(conf);
  ASSERT_TRUE(offerings.has_value());
  ASSERT_EQ(offerings->size(), 4u);
  const config::TableSettings& playOffer = (*offerings)[1];
  const config::TableSettings& realOffer = (*offerings)[2];
  const config::TableSettings& fastOffer = (*offerings)[3];
  ASSERT_FALSE(playOffer.RealMoney);
  ASSERT_TRUE(realOffer.RealMoney);
  ASSERT_TRUE(fastOffer.Fast);

  const BuiltTable play = build(playOffer, conf);
  const BuiltTable fast = build(fastOffer, conf);
  // Only the configuration moves from 8 to 12 seconds. The fast table keeps the 8 it was built
  // with and stops matching; the plain table does not use this clock and still matches.
  config::Config slower = conf;
  slower.Fast.ActionSeconds = 12;
  // Compared below with "0.05/0.1": the texts differ but the amounts are the same 5 and 10 cents,
  // so the match has to go by value.
  config::TableSettings cents = cashRow("nlhe", 0, "0.05/0.10");
  const BuiltTable centsTable = build(cents, conf);
  config::TableSettings tournamentOffer = cashRow("nlhe", 2);
  tournamentOffer.Tournament = true;
  tournamentOffer.Seats = 6;
  const BuiltTable tournament = build(tournamentOffer, conf);

  struct Row {
    const char* name;
    const BuiltTable& table;
    config::TableSettings offering;
    const config::Config& conf;
    bool want;
  };
  auto with = [](config::TableSettings t, const std::function<void(config::TableSettings&)>& f) {
    f(t);
    return t;
  };
  // Seats 0 stands for the default of 6. The fast offering has its stakes raised from 1 to 2, the
  // plain table's, so that the stakes cannot be what refuses it. Blinds "2/1" put the small blind
  // above the big one, which counts as no match. The tournament table is refused even against the
  // very offering it was built from.
  const Row rows[] = {
      {"identical", play, playOffer, conf, true},
      {"buy_in changed", play, with(playOffer, [](auto& t) { t.BuyIn = 300; }), conf, true},
      {"play_money changed", play, with(playOffer, [](auto& t) { t.PlayMoney = false; }), conf, true},
      {"fast clock changed, fast table", fast, fastOffer, slower, false},
      {"fast clock changed, plain table", play, playOffer, slower, true},
      {"fast table, unchanged clock", fast, fastOffer, conf, true},
      {"seats 0 against 6", play, with(playOffer, [](auto& t) { t.Seats = 0; }), conf, true},
      {"seats 4 against 6", play, with(playOffer, [](auto& t) { t.Seats = 4; }), conf, false},
      {"equal cents", centsTable, cashRow("nlhe", 0, "0.05/0.1"), conf, true},
      {"other blinds", centsTable, cashRow("nlhe", 0, "0.05/0.15"), conf, false},
      {"trimmed game", play, with(playOffer, [](auto& t) { t.Game = " nlhe\t"; }), conf, true},
      {"other game", play, with(playOffer, [](auto& t) { t.Game = "plo"; }), conf, false},
      {"other stakes", play, with(playOffer, [](auto& t) { t.Stakes = 3; }), conf, false},
      {"real copy against the play table", play, realOffer, conf, false},
      {"fast offering against the plain table", play, with(fastOffer, [](auto& t) { t.Stakes = 2; }), conf, false},
      {"tournament table", tournament, tournamentOffer, conf, false},
      {"stakes that do not work out", play, with(realOffer, [](auto& t) { t.RealMoney = false; t.Blinds = "2/1"; }),
       conf, false},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(cashOfferMatches(r.table.ref(), r.offering, r.conf), r.want) << r.name;
    // Asks again with the prepared form of the offering; preparing it must not change the answer.
    EXPECT_EQ(cashOfferMatches(r.table.ref(), prepareOffering(r.offering), r.conf), r.want) << r.name;
  }
}

// The first copy changes three settings outside the table sections and stays equal. Each later
// copy starts from a again and changes one field, so a failure points to the section overlooked:
// Tables, Provisioning or Fast.
TEST(CashRules, OfferingsEqualReadOnlyTheTableSections) {
  const config::Config a = cashClub();
  config::Config b = a;
  b.CashFilters.LowBelow = "0.50";
  b.Pacing.ActionSeconds = 30;
  b.StartingBalance = 5000;
  EXPECT_TRUE(cashOfferingsEqual(a, b));

  config::Config buyIn = a;
  buyIn.Tables[0].BuyIn = 200;
  EXPECT_FALSE(cashOfferingsEqual(a, buyIn));
  config::Config keepEmpty = a;
  keepEmpty.Provisioning.KeepEmpty = true;
  EXPECT_FALSE(cashOfferingsEqual(a, keepEmpty));
  config::Config fastClock = a;
  fastClock.Fast.TimeBankSeconds = 20;
  EXPECT_FALSE(cashOfferingsEqual(a, fastClock));
}

TEST(CashRules, HistoryStakes) {
  const config::Config conf;
  struct Case {
    const char* name;
    config::TableSettings offering;
    const char* want;
  };
  // Stud and razz write their small and big bets, the small bet being the big blind: 0.10/0.25
  // becomes 0.25-0.50, and stakes 3, with blinds 3 and 6, becomes 6-12. Real amounts take two
  // decimals, play amounts stay whole.
  const Case cases[] = {
      {"play blinds", cashRow("nlhe", 1), "1-2"},
      {"real blinds in cents", cashRow("nlhe", 0, "0.05/0.10", true), "0.05-0.10"},
      {"real dollars", cashRow("nlhe", 5, "", true), "5.00-10.00"},
      {"real stud writes its bets", cashRow("stud", 0, "0.10/0.25", true), "0.25-0.50"},
      {"play stud writes its bets", cashRow("razz", 3), "6-12"},
      {"a rotation writes its blinds", cashRow("horse", 1), "1-2"},
  };
  for (const Case& c : cases) EXPECT_EQ(historyStakes(build(c.offering, conf).cfg), c.want) << c.name;
}

TEST(CashRules, CashOfferingSettings) {
  config::Config conf = cashClub();
  conf.Pacing.SeatOfferSeconds = 15;
  config::TableSettings fastReal = cashRow("nlhe", 1, "", true);
  fastReal.Fast = true;
  BuiltTable t = build(fastReal, conf);
  EXPECT_EQ(t.cfg.CurrencyID, "USDC");
  EXPECT_EQ(t.cfg.SeatOfferSeconds, 15);
  EXPECT_EQ(t.cfg.Clock.ActionSeconds, 8);
  EXPECT_EQ(t.cfg.Clock.TimeBankSeconds, 10);
  EXPECT_TRUE(t.cfg.PacedStreets);
  EXPECT_EQ(build(cashRow("nlhe", 1), conf).cfg.CurrencyID, "PLAY");

  // Real money and Tournament together are refused. A play offering with Tournament set must pass,
  // since build() expects it to in OfferMatches and BotEligibility.
  config::TableSettings realTournament = cashRow("nlhe", 1, "", true);
  realTournament.Tournament = true;
  table::Config cfg;
  auto refused = applyCashOffering(cfg, realTournament, conf);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().message(), "cash offering cannot be a tournament");
}

TEST(CashRules, BotStack) {
  const config::Config conf;
  // Stakes 1 has a big blind of 2, and 100 of those make 200. For razz below, the big bet is 50
  // cents, so 60 of them make 3000, against 2500 for 100 big blinds of 25.
  EXPECT_EQ(botStack(build(cashRow("nlhe", 1), conf).cfg), 200);
  // Razz counts its buy-in in big bets: 60 of them are more than 100 big blinds.
  EXPECT_EQ(botStack(build(cashRow("razz", 0, "0.10/0.25"), conf).cfg), 3000);

  table::Config small;
  small.Stakes = {0, 5, 10, 5, 10, 10, 20};
  small.MinBuyIn = 400;
  small.MaxBuyIn = 800;
  EXPECT_EQ(botStack(small), 800);  // a maximum of 80 units
  small.MaxBuyIn = 0;
  EXPECT_EQ(botStack(small), 1000);  // no maximum: 100 units

  table::Config noBlinds;  // the big bet is the unit when the big blind is below 1
  noBlinds.Stakes = {0, 0, 0, 1, 2, 2, 4};
  EXPECT_EQ(botStack(noBlinds), 400);
  // With every stake zero the unit still counts as 1, which gives 100 and not an empty stack.
  table::Config nothing;
  EXPECT_EQ(botStack(nothing), 100);
}

TEST(CashRules, BotEligibility) {
  config::Config conf;
  config::TableSettings tournament = cashRow("nlhe", 1);
  tournament.Tournament = true;
  struct Case {
    const char* name;
    config::TableSettings offering;
    bool disableBots;
    bool want;
  };
  const Case cases[] = {
      {"nlhe", cashRow("nlhe", 1), false, true},
      {"lhe", cashRow("lhe", 1), false, true},
      {"plo", cashRow("plo", 1), false, true},
      {"razz", cashRow("razz", 1), false, true},
      {"real money", cashRow("nlhe", 1, "", true), false, false},
      {"tournament", tournament, false, false},
      {"rotation", cashRow("horse", 1), false, false},
      {"stud", cashRow("stud", 1), false, false},
      {"plo8", cashRow("plo8", 1), false, false},
      {"bots disabled", cashRow("nlhe", 1), true, false},
  };
  for (const Case& c : cases) {
    conf.Pacing.DisableBots = c.disableBots;
    EXPECT_EQ(botEligible(build(c.offering, conf).cfg, conf.Pacing), c.want) << c.name;
  }
  // An empty currency counts as play money, so a configuration that never went through
  // applyCashOffering can still be eligible.
  table::Config emptyCurrency;
  emptyCurrency.Spec.ID = "nlhe";
  EXPECT_TRUE(botEligible(emptyCurrency, {}));
}

TEST(CashRules, AutomaticBotRates) {
  struct Case {
    int64_t unit;
    AutomaticBotRates nlhe, lhe, plo, razz;
  };
  // The units sit on either side of the two steps where the rates fall, after 25 and after 100.
  // The first numbers for lhe, plo and razz are one, four and two sevenths of nlhe's, rounded
  // down: 25 gives 3, 14 and 7. The second number does not go below 1.
  const Case cases[] = {
      {25, {70, 5}, {10, 1}, {40, 3}, {20, 2}},
      {26, {25, 2}, {3, 1}, {14, 1}, {7, 1}},
      {100, {25, 2}, {3, 1}, {14, 1}, {7, 1}},
      {101, {10, 1}, {1, 1}, {5, 1}, {2, 1}},
  };
  for (const Case& c : cases) {
    auto rates = [&](const char* game, bool blinds) {
      table::Config cfg;
      cfg.Spec.ID = game;
      cfg.Stakes = blinds ? hand::Stakes{0, c.unit / 2, c.unit, 0, 0, c.unit, 2 * c.unit}
                          : hand::Stakes{0, 0, 0, 1, 2, c.unit / 2, c.unit};
      return automaticBotRates(cfg);
    };
    EXPECT_EQ(rates("nlhe", true), c.nlhe) << c.unit;
    EXPECT_EQ(rates("lhe", true), c.lhe) << c.unit;
    EXPECT_EQ(rates("plo", true), c.plo) << c.unit;
    EXPECT_EQ(rates("razz", false), c.razz) << c.unit;  // no blinds: the big bet is the unit
    EXPECT_EQ(rates("stud", true), c.nlhe) << c.unit;   // other games keep the base rates
  }
}

TEST(CashRules, SameTableFormat) {
  const config::Config conf = cashClub();
  config::TableSettings plain = cashRow("nlhe", 2);
  const BuiltTable a = build(plain, conf);
  const BuiltTable spacedGame = build(cashRow(" nlhe ", 2), conf);
  config::TableSettings bigBuyIn = plain;
  bigBuyIn.BuyIn = 500;
  config::TableSettings fast = plain;
  fast.Fast = true;
  config::TableSettings four = plain;
  four.Seats = 4;
  EXPECT_TRUE(sameTableFormat(a.ref(), a.ref()));
  EXPECT_TRUE(sameTableFormat(a.ref(), spacedGame.ref()));
  // The buy-in is not part of the format. A table built inside an expectation lives to the end of
  // the whole expression, so its ref() can be used throughout the comparison.
  EXPECT_TRUE(sameTableFormat(a.ref(), build(bigBuyIn, conf).ref()));
  EXPECT_FALSE(sameTableFormat(a.ref(), build(cashRow("nlhe", 2, "", true), conf).ref()));
  EXPECT_FALSE(sameTableFormat(a.ref(), build(fast, conf).ref()));
  EXPECT_FALSE(sameTableFormat(a.ref(), build(four, conf).ref()));
  EXPECT_FALSE(sameTableFormat(a.ref(), build(cashRow("nlhe", 3), conf).ref()));
  EXPECT_FALSE(sameTableFormat(a.ref(), build(cashRow("plo", 2), conf).ref()));
}

}  // namespace
}  // namespace cardora::floor
