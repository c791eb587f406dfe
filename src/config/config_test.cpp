/*
 * Pins the built-in configuration values, the validation rules with their exact messages and key
 * paths, the filling of settings left out of a file, and the arithmetic on cash stakes. The
 * validation test is a table: each row edits a fresh default Config, runs Check and compares the
 * message and the key of the error. Message texts and literal defaults are repeated here on
 * purpose, so a change to either needs a matching edit. The cash tests work in cents and
 * concentrate on the edges of the accepted ranges.
 */
#include "config/config.h"

#include <chrono>
#include <functional>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "config/cash_stakes.h"
#include "config/formats.h"
#include "config/rules.h"
#include "config/setting_errors.h"

namespace cardora::config {
namespace {

using namespace std::chrono_literals;

// The mutation table below starts from this same default, so its rows prove something only while
// the untouched default passes.
TEST(ConfigTest, DefaultPassesCheck) {
  auto r = Check(Default());
  // The streamed r.error() is evaluated only when the expectation fails, which is when an error
  // exists to be read.
  EXPECT_TRUE(r.has_value()) << r.error();
}

TEST(ConfigTest, DefaultHoldsTheBuiltInValues) {
  Config c = Default();
  EXPECT_EQ(c.Addr, ":9009");
  EXPECT_EQ(c.Pacing.Tick, 40ms);
  EXPECT_EQ(c.Pacing.BotDelay, 2200ms);
  // Size, first and last entry together notice a lost, added or reordered end of the list without
  // repeating it in full.
  EXPECT_EQ(c.GeoIP.BannedCountries.size(), 149u);
  EXPECT_EQ(c.GeoIP.BannedCountries.front(), "AU");
  EXPECT_EQ(c.GeoIP.BannedCountries.back(), "ZW");
  EXPECT_EQ(c.Provisioning.Games.size(), 11u);
  EXPECT_EQ(c.Provisioning.Games.front(), "8-game");
  EXPECT_EQ(c.Provisioning.Games.back(), "omaha_hilo");
  EXPECT_EQ(c.SNG.Offers.size(), 17u);
  EXPECT_EQ(c.TournamentProfiles.size(), 8u);
  EXPECT_EQ(c.TournamentProfiles.back().ID, "limit");
  EXPECT_EQ(c.TournamentProfiles.back().StartingBB, 50);
  EXPECT_EQ(c.SNG.Levels.size(), 50u);
  // The first level has no ante. In the two later samples the ante is a tenth of the small blind:
  // 1500 gives 150 and 6000000 gives 600000.
  EXPECT_EQ(c.SNG.Levels[0], (std::vector<int64_t>{10, 20, 0}));
  EXPECT_EQ(c.SNG.Levels[15], (std::vector<int64_t>{1500, 3000, 150}));
  EXPECT_EQ(c.SNG.Levels[49], (std::vector<int64_t>{6000000, 12000000, 600000}));
  EXPECT_EQ(c.TournamentSpeedTable.Hyper.StartingBB, 20);
  EXPECT_EQ(c.RealTournaments.SNGBuyinsUSDC, std::vector<std::string>{"1.00"});
  // These two must be unset and not merely empty: an empty blind level list is refused by Check,
  // while an unset one passes.
  EXPECT_FALSE(c.Provisioning.PlayMoney.has_value());
  EXPECT_FALSE(c.Provisioning.BlindLevels.has_value());
}

// Edits one default at several depths, from a whole list down to a number inside a nested list.
// Shared storage would show up as a change in b or in a fresh default.
TEST(ConfigTest, TwoDefaultsShareNoList) {
  Config a = Default();
  Config b = Default();
  a.GeoIP.BannedCountries.push_back("XX");
  a.Provisioning.Games[0] = "changed";
  a.SNG.Levels[0][0] = 999;
  a.SNG.Offers.clear();
  a.TournamentProfiles[0].Games.clear();
  EXPECT_EQ(b, Default());
  // The "XX" added above must not have reached the list behind this function either.
  EXPECT_EQ(DefaultBannedCountries().size(), 149u);
}

// Calls checkFormats directly with the SNG defaults swapped in. Fast is turned off so that its
// settings cannot decide the result.
TEST(ConfigTest, DefaultSNGSettingsPassFromTheEnabledStepsOn) {
  Config c = Default();
  c.SNG = defaultSNGSettings();
  c.Fast.Enabled = false;
  auto r = checkFormats(c);
  EXPECT_TRUE(r.has_value()) << r.error();
}

// One row of the validation table: an edit to a valid Config and the outcome it must lead to.
struct Mutation {
  const char* name;
  const char* key;  // the setting the failure names; "" for none
  std::function<void(Config&)> apply;
  const char* want;  // the rule's own text; "" passes
};

TEST(ConfigTest, CheckReportsTheFirstFailure) {
  // Rows follow the order in which Check takes its steps, and the numbered headings give the step.
  // Several rows pair a refused value with the nearest accepted one, or with the same value in a
  // disabled section.
  const Mutation cases[] = {
      // 1: cash filter thresholds
      {"filter decimals", "cash_filters.low_below", [](Config& c) { c.CashFilters.LowBelow = "1.005"; },
       "cash filter thresholds must be positive dollar amounts with at most two decimal places"},
      {"filter range", "cash_filters.mid_below", [](Config& c) { c.CashFilters.MidBelow = "20000.01"; },
       "cash filter thresholds must be between $0.01 and $20,000"},
      {"filter order", "cash_filters", [](Config& c) { c.CashFilters.LowBelow = "0.25"; },
       "cash filter thresholds must increase: Micro < Low < Mid"},
      // 4: geoip
      {"geoip age", "geoip.max_age_days", [](Config& c) { c.GeoIP.MaxAgeDays = 0; }, "geoip max_age_days must be from 1 to 365"},
      {"geoip disabled zero age", "",
       [](Config& c) {
         // An age of 0 is refused in the row above; with geoip off the same value passes.
         c.GeoIP.Enabled = false;
         c.GeoIP.MaxAgeDays = 0;
       },
       ""},
      {"geoip database", "geoip.database", [](Config& c) { c.GeoIP.Database = ""; }, "geoip database is required when enabled"},
      {"geoip lower case", "geoip.banned_countries[150]", [](Config& c) { c.GeoIP.BannedCountries.push_back("us"); },
       "invalid banned country \"us\""},
      {"geoip unknown code first", "geoip.banned_countries[1]",
       [](Config& c) { c.GeoIP.BannedCountries = {"XX", "us"}; }, "invalid banned country \"XX\""},
      {"geoip bare proxy", "geoip.trusted_proxies[2]",
       [](Config& c) { c.GeoIP.TrustedProxies = {"10.0.0.0/8", "10.0.0.1"}; }, "invalid trusted proxy \"10.0.0.1\""},
      {"geoip age before the list", "geoip.max_age_days",
       [](Config& c) {
         // Both settings are bad: 366 is one past the limit and XX is no known country. Only the
         // age is reported, which fixes the order inside the geoip step.
         c.GeoIP.MaxAgeDays = 366;
         c.GeoIP.BannedCountries = {"XX"};
       },
       "geoip max_age_days must be from 1 to 365"},
      // 5: formats
      {"late registration", "sng.late_registration_minutes", [](Config& c) { c.SNG.LateRegMinutes = 1441; },
       "late registration must be 0\u20131440 minutes"},
      {"late registration disabled", "sng.late_registration_minutes",
       [](Config& c) {
         // Late registration is checked even with SNG off, unlike the divisors further down.
         c.SNG.Enabled = false;
         c.SNG.LateRegMinutes = -1;
       },
       "late registration must be 0\u20131440 minutes"},
      {"fast clock", "fast.action_seconds", [](Config& c) { c.Fast.ActionSeconds = 0; }, "invalid fast clock"},
      {"fast time bank", "fast.time_bank_seconds", [](Config& c) { c.Fast.TimeBankSeconds = 3601; },
       "invalid fast clock"},
      {"fast time bank zero", "", [](Config& c) { c.Fast.TimeBankSeconds = 0; }, ""},
      {"fast stakes", "fast.stakes[2]",
       [](Config& c) {
         // List positions in key paths count from one, so the zero in second place is reported as
         // fast.stakes[2].
         c.Fast.Stakes = {1, 0};
       },
       "fast stakes must be positive"},
      {"fast disabled", "",
       [](Config& c) {
         // Zero action seconds fail in the "fast clock" row; turning the section off lifts that
         // rule.
         c.Fast.Enabled = false;
         c.Fast.ActionSeconds = 0;
       },
       ""},
      {"divisors", "sng.stud_bring_in_divisor", [](Config& c) { c.SNG.StudBringInDivisor = 1; },
       "invalid SNG stud ante/bring-in divisors"},
      {"divisors disabled", "",
       [](Config& c) {
         // A zero divisor passes here only because SNG is off.
         c.SNG.Enabled = false;
         c.SNG.StudAnteDivisor = 0;
       },
       ""},
      {"max running", "sng.max_running", [](Config& c) { c.SNG.MaxRunning = 257; }, "invalid SNG amounts or timing"},
      {"level duration", "sng.level_duration", [](Config& c) { c.SNG.LevelDuration = 999ms; },
       "invalid SNG amounts or timing"},
      {"payouts 50/30/20", "",
       [](Config& c) {
         // Three places adding up to exactly 100 replace the default split.
         c.SNG.Payouts = {50, 30, 20};
       },
       ""},
      {"payouts 50/30/30", "sng.payout_percentages",
       [](Config& c) {
         // 50 + 30 + 30 is 110, while the number of places is still allowed.
         c.SNG.Payouts = {50, 30, 30};
       },
       "SNG payout percentages must sum to 100"},
      {"payouts seven", "sng.payout_percentages", [](Config& c) { c.SNG.Payouts = {40, 20, 10, 10, 10, 5, 5}; },
       "SNG payouts must define 1 to 6 places"},
      {"payouts negative", "sng.payout_percentages",
       [](Config& c) {
         // 110 - 10 is 100, so the sum rule is met and only the sign check can refuse the list.
         c.SNG.Payouts = {110, -10};
       },
       "negative payout"},
      {"heads-up 100", "", [](Config& c) { c.SNG.HeadsUpPayouts = {100}; }, ""},
      {"heads-up 60/30/10", "sng.heads_up_payout_percentages",
       [](Config& c) {
         // The sum is 100, which leaves the third place as the only fault.
         c.SNG.HeadsUpPayouts = {60, 30, 10};
       },
       "heads-up SNG payouts must define 1 to 2 places"},
      {"heads-up disabled", "",
       [](Config& c) {
         // The same three places pass once heads-up play is off.
         c.SNG.HeadsUpEnabled = false;
         c.SNG.HeadsUpPayouts = {60, 30, 10};
       },
       ""},
      {"no levels", "", [](Config& c) { c.SNG.Levels.clear(); }, "SNG/MTT needs 1\u2013256 NL/PL blind levels"},
      {"ante above big", "",
       [](Config& c) {
         // An ante of 25 exceeds the big blind of 20, though the blinds themselves are in order.
         c.SNG.Levels = {{10, 20, 25}};
       },
       "invalid NL/PL blind level 1: expected [small blind, big blind, optional ante]"},
      {"big below previous", "",
       [](Config& c) {
         // The big blind falls from 30 to 20. The message names level 2 because levels count from
         // one.
         c.SNG.Levels = {{15, 30}, {10, 20}};
       },
       "invalid NL/PL blind level 2: expected [small blind, big blind, optional ante]"},
      {"equal blinds", "",
       [](Config& c) {
         // The small blind may equal the big blind, and the ante may be left out.
         c.SNG.Levels = {{20, 20}};
       },
       ""},
      {"level of one", "", [](Config& c) { c.SNG.Levels = {{20}}; },
       "invalid NL/PL blind level 1: expected [small blind, big blind, optional ante]"},
      {"omaha_hilo enabled", "sng.games",
       [](Config& c) {
         // omaha_hilo is in the default provisioning games, which pass Check, but the list allowed
         // for SNG is narrower.
         c.SNG.Games = {"nlhe", "omaha_hilo"};
       },
       "SNG games must be unique and drawn from [nlhe plo razz stud horse 8-game lhe plo8 stud_hilo lowball_triple]"},
      {"omaha_hilo disabled", "",
       [](Config& c) {
         // The same game is accepted while SNG is off.
         c.SNG.Enabled = false;
         c.SNG.Games = {"omaha_hilo"};
       },
       ""},
      {"repeated game", "sng.games",
       [](Config& c) {
         // A repeated game gets the same text as an unknown one, since a single rule covers both.
         c.SNG.Games = {"nlhe", "nlhe"};
       },
       "SNG games must be unique and drawn from [nlhe plo razz stud horse 8-game lhe plo8 stud_hilo lowball_triple]"},
      {"heads-up games", "sng.heads_up_games",
       [](Config& c) {
         // Turning heads-up off does not skip this list, in contrast to the heads-up payouts
         // above.
         c.SNG.HeadsUpEnabled = false;
         c.SNG.HeadsUpGames = {"x"};
       },
       "heads-up SNG games must be unique and drawn from [nlhe plo razz stud horse 8-game lhe plo8 stud_hilo "
       "lowball_triple]"},
      // 6: storage
      {"replay days 36500", "", [](Config& c) { c.Storage.ReplayMaxDays = 36500; }, ""},
      {"replay days 36501", "storage.replay_max_days", [](Config& c) { c.Storage.ReplayMaxDays = 36501; },
       "replay storage limits must be positive and retention must not exceed 36500 days"},
      {"replay days -1", "storage.replay_max_days", [](Config& c) { c.Storage.ReplayMaxDays = -1; },
       "replay storage limits must be positive and retention must not exceed 36500 days"},
      {"replay bytes", "storage.replay_max_bytes", [](Config& c) { c.Storage.ReplayMaxBytes = -1; },
       "replay storage limits must be positive and retention must not exceed 36500 days"},
      // 7-10: provisioning
      {"no tables", "provisioning.games", [](Config& c) { c.Provisioning.Games.clear(); },
       "at least one table is needed: set [provisioning] games, or add [[table]] blocks"},
      {"blank second game", "provisioning.games[2]", [](Config& c) { c.Provisioning.Games[1] = " \t "; },
       "provisioning game 2 is empty"},
      {"zero stake", "provisioning.stakes[2]",
       [](Config& c) {
         // The message quotes the refused value, and the key gives its position counted from one.
         c.Provisioning.Stakes = {1, 0};
       },
       "provisioning stakes must be positive, got 0"},
      {"max tables", "provisioning.max_tables", [](Config& c) { c.Provisioning.MaxTables = -1; },
       "max_tables cannot be negative"},
      // 11: levels
      {"empty levels", "provisioning.blind_levels",
       [](Config& c) { c.Provisioning.BlindLevels = std::vector<std::string>{}; },
       "choose between 1 and 64 cash stake levels"},
      {"fast level", "fast.blind_levels", [](Config& c) { c.Fast.BlindLevels = std::vector<std::string>{"0.05/0.02"}; },
       "enter cash blinds as a positive small/big pair with at most two decimal places, for example 0.02/0.05"},
      {"repeated level", "provisioning.blind_levels",
       [](Config& c) {
         // The texts differ but both mean 5/10 cents, so repeats are found by parsed amount and
         // not by spelling.
         c.Provisioning.BlindLevels = std::vector<std::string>{"0.05/0.10", "0.05/0.1"};
       },
       "cash stake levels must not repeat the same blind pair"},
      // 12: tables
      {"table without seats", "", [](Config& c) { c.Tables.push_back({.Game = "nlhe"}); }, ""},
      {"table seats 3", "table[1].seats", [](Config& c) { c.Tables.push_back({.Game = "nlhe", .Seats = 3}); },
       "table 1: seats must be 2, 4, or 6, got 3"},
      {"table game", "table[2].game",
       [](Config& c) {
         // A valid first table makes the faulty one number 2 in both key and message. A game
         // consisting of a space counts as missing.
         c.Tables.push_back({.Game = "nlhe"});
         c.Tables.push_back({.Game = " "});
       },
       "table 2 has no game"},
      {"table stakes", "table[1].stakes", [](Config& c) { c.Tables.push_back({.Game = "nlhe", .Stakes = -1}); },
       "table 1: stakes and buy_in cannot be negative"},
      {"tables alone", "",
       [](Config& c) {
         // Without provisioning games a single table block is enough; "no tables" shows the
         // refusal when neither is present.
         c.Provisioning.Games.clear();
         c.Tables.push_back({.Game = "nlhe"});
       },
       ""},
      // 13: dimensions
      {"real stake too big", "provisioning.stakes[1]",
       [](Config& c) {
         // Real money must be on for this rule to judge the stake; 10001 is above what it accepts.
         c.Provisioning.RealMoney = true;
         c.Provisioning.Stakes = {10001};
       },
       "invalid real-money cash stakes/buy-in"},
      {"tournament blinds", "table[1].blinds",
       [](Config& c) { c.Tables.push_back({.Blinds = "0.02/0.05", .Tournament = true, .Game = "nlhe"}); },
       "explicit cash blinds cannot be used for tournaments"},
      {"fast real stake", "fast.stakes[1]",
       [](Config& c) {
         // The fast section goes through the same real-money stake rule, but the error carries its
         // own key.
         c.Fast.RealMoney = true;
         c.Fast.Stakes = {10001};
       },
       "invalid real-money cash stakes/buy-in"},
      // 14-18: balance and pacing
      {"balance", "starting_balance", [](Config& c) { c.StartingBalance = -1; }, "starting_balance cannot be negative"},
      {"action seconds", "pacing.sit_out_orbits", [](Config& c) { c.Pacing.SitOutOrbits = -1; },
       "the pacing seconds and orbit counts cannot be negative"},
      {"bot orbits 3/2", "pacing.bot_orbits_max",
       [](Config& c) {
         // Each value is fine alone; the pair fails because 2 is below 3.
         c.Pacing.BotOrbitsMin = 3;
         c.Pacing.BotOrbitsMax = 2;
       },
       "bot_orbits_max cannot be less than bot_orbits_min, and neither can be negative"},
      {"bot orbits 2/2", "",
       [](Config& c) {
         // Equal bounds are a valid range of one value.
         c.Pacing.BotOrbitsMin = 2;
         c.Pacing.BotOrbitsMax = 2;
       },
       ""},
      {"break hands", "pacing.bot_break_hands", [](Config& c) { c.Pacing.BotBreakHands = -1; },
       "bot_break_hands cannot be negative"},
      {"bot minutes", "pacing.bot_minutes", [](Config& c) { c.Pacing.BotMinutes = -1; },
       "bot_minutes cannot be negative"},
      {"unseat", "pacing.unseat_after_seconds", [](Config& c) { c.Pacing.UnseatAfterSeconds = -1; },
       "unseat_after_seconds cannot be negative"},
      {"rathole", "pacing.rathole_orbits", [](Config& c) { c.Pacing.RatholeOrbits = -1; },
       "rathole_orbits cannot be negative"},
      {"seat offer", "pacing.seat_offer_seconds", [](Config& c) { c.Pacing.SeatOfferSeconds = -1; },
       "seat_offer_seconds cannot be negative"},
      {"hand delay", "pacing.hand_delay", [](Config& c) { c.Pacing.HandDelay = -1s; }, "durations cannot be negative"},
      {"tick", "pacing.tick", [](Config& c) { c.Pacing.Tick = -1ns; }, "durations cannot be negative"},
      {"negative seed", "", [](Config& c) { c.Pacing.Seed = -5; }, ""},
      // two faults: the earlier step wins
      {"two faults", "storage.replay_max_days",
       [](Config& c) {
         // The tick would fail in the pacing steps, which come after storage, so the replay limit
         // is the one reported.
         c.Pacing.Tick = -1s;
         c.Storage.ReplayMaxDays = 36501;
       },
       "replay storage limits must be positive and retention must not exceed 36500 days"},
  };
  for (const Mutation& m : cases) {
    // A fresh default for each row keeps one edit from leaking into the next.
    Config c = Default();
    m.apply(c);
    auto r = Check(c);
    if (std::string_view(m.want).empty()) {
      EXPECT_TRUE(r.has_value()) << m.name << ": " << r.error();
    } else {
      // ASSERT ends the test here, because the lines below read r.error(), which exists only on
      // failure.
      ASSERT_FALSE(r.has_value()) << m.name;
      // The key path in front, unless the text begins with it.
      const std::string_view key = m.key, want = m.want;
      // "starting_balance cannot be negative" already begins with its key and stays as it is.
      // "invalid fast clock" does not, so the expected text is "fast.action_seconds: invalid fast
      // clock".
      EXPECT_EQ(r.error().message(),
                key.empty() || want.starts_with(key) ? std::string(want) : fmt::format("{}: {}", key, want))
          << m.name;
      // The key must also be readable from the error itself, not just from its text; an error
      // without a key compares as "".
      EXPECT_EQ(ErrorKey(r.error()).value_or(""), key) << m.name;
    }
  }
}

// A zero in the Config cannot tell a written zero from a missing setting, so fillFormatDefaults
// relies on the set of defined keys. Each field below is either listed and left alone or unlisted
// and filled.
TEST(ConfigTest, FillFormatDefaultsTellsAbsentFromZero) {
  Config c;
  DefinedKeys defined;
  defined.Add("sng");
  defined.Add("sng.games");
  defined.Add("sng.fill_bots");
  defined.Add("sng.stud_ante_divisor");
  defined.Add("sng.start_delay");
  c.SNG.Games = {"nlhe"};
  fillFormatDefaults(c, defined);
  // heads_up_games is not among the defined keys, so it is filled; the result equals the game list
  // set above.
  EXPECT_EQ(c.SNG.HeadsUpGames, std::vector<std::string>{"nlhe"});
  // fill_bots is listed as written, so false is a choice and must survive.
  EXPECT_FALSE(c.SNG.FillBots);
  EXPECT_EQ(c.SNG.StudAnteDivisor, 0);        // written as 0: stays
  EXPECT_EQ(c.SNG.StudBringInDivisor, 2);     // absent: filled
  EXPECT_EQ(c.SNG.StartDelay, Duration{0});   // written zero stays
  EXPECT_EQ(c.SNG.BotRegisterDelay, 3s);
  EXPECT_EQ(c.SNG.Entry, 500);
  EXPECT_EQ(c.SNG.LateRegMinutes, 60);
  EXPECT_TRUE(c.SNG.Enabled);
  EXPECT_EQ(c.SNG.Levels.size(), 50u);
  EXPECT_TRUE(c.Fast.Enabled);
  EXPECT_EQ(c.Fast.ActionSeconds, 8);
  EXPECT_EQ(c.Fast.TimeBankSeconds, 30);

  // The second Config defines keys only in the fast section: a written zero and a written false
  // both stay.
  Config fast;
  DefinedKeys fastKeys;
  fastKeys.Add("fast.time_bank_seconds");
  fastKeys.Add("fast.enabled");
  fillFormatDefaults(fast, fastKeys);
  EXPECT_EQ(fast.Fast.TimeBankSeconds, 0);
  EXPECT_FALSE(fast.Fast.Enabled);
}

// A pair is read into cents, and each refusal carries the same text whatever the fault.
TEST(CashStakesTest, BlindPairs) {
  struct Case {
    const char* text;
    int64_t small, big;  // 0, 0: refused
  };
  // "0.02/0.05" becomes 2 and 5, and spaces around the numbers are dropped. A big blind of 20000
  // dollars is the highest accepted here, and 20000.01 is refused. Unlike tournament levels, cash
  // blinds may not be equal, so "1/1" fails.
  const Case cases[] = {
      {"0.02/0.05", 2, 5}, {" 1 / 2 ", 100, 200}, {"0.05/0.02", 0, 0},  {"0/0.02", 0, 0},
      {"0.123/1", 0, 0},   {"1/2/3", 0, 0},       {"20000.01/20000.02", 0, 0}, {"100/20000", 10000, 2000000},
      {"0.5/1", 50, 100},  {"1", 0, 0},           {"1/1", 0, 0},
  };
  for (const Case& c : cases) {
    auto got = parseCashBlinds(c.text);
    if (c.big == 0) {
      // Stops the test when a bad pair parses, since error() may be read only on a failed result.
      ASSERT_FALSE(got.has_value()) << c.text;
      EXPECT_EQ(got.error().message(),
                "enter cash blinds as a positive small/big pair with at most two decimal places, for example 0.02/0.05");
    } else {
      ASSERT_TRUE(got.has_value()) << c.text;
      EXPECT_EQ(got->Small, c.small) << c.text;
      EXPECT_EQ(got->Big, c.big) << c.text;
    }
  }
  EXPECT_EQ(validateCashLevels(std::vector<std::string>{"0.05/0.10", "0.05/0.1"}).error().message(),
            "cash stake levels must not repeat the same blind pair");
  // An unset list is valid, whereas an empty one is refused in the "empty levels" row.
  EXPECT_TRUE(validateCashLevels(std::nullopt).has_value());
  // 65 entries are one too many and are also all the same pair. The expected text shows that the
  // count is checked before repeats.
  EXPECT_EQ(validateCashLevels(std::vector<std::string>(65, "1/2")).error().message(),
            "choose between 1 and 64 cash stake levels");
}

TEST(CashStakesTest, DimensionsAndStakes) {
  TableSettings play{.Blinds = "0.02/0.05", .Game = "nlhe"};
  // The last two numbers are the big blind and twice the big blind, 5 and 10; the real-money case
  // below gives 200 and 400 in the same way.
  EXPECT_EQ(*effectiveCashStakes(play), (hand::Stakes{0, 2, 5, 2, 5, 5, 10}));
  // A real-money stake of 1 means a unit of 100 cents, which leads to blinds of 100 and 200.
  TableSettings real{.RealMoney = true, .Game = "nlhe", .Stakes = 1};
  auto dims = cashDimensions(real);
  ASSERT_TRUE(dims.has_value());
  EXPECT_EQ(dims->Unit, 100);
  EXPECT_EQ(*effectiveCashStakes(real), (hand::Stakes{0, 100, 200, 100, 200, 200, 400}));
  // The bounds are 60, 100 and 150 times the amount passed in: 200 cents gives 12000, 20000 and
  // 30000 cents.
  auto bounds = cashBuyInBounds(200);
  EXPECT_EQ(cashAmount(bounds->Min), "$120.00");
  EXPECT_EQ(cashAmount(bounds->Default), "$200.00");
  EXPECT_EQ(cashAmount(bounds->Max), "$300.00");
  // A stake left at 0 is treated like a stake of 1 and gives the same unit.
  EXPECT_EQ(cashDimensions({.RealMoney = true, .Stakes = 0})->Unit, 100);
  EXPECT_FALSE(cashDimensions({.RealMoney = true, .Stakes = 10001}).has_value());
  EXPECT_FALSE(cashDimensions({.RealMoney = true, .Stakes = 1, .BuyIn = 1000001}).has_value());
  // The upper bound multiplies by 150. 61489146912365172 * 150 is 9223372036854775800, just under
  // the int64_t maximum of 9223372036854775807; one unit more would overflow and must be refused.
  EXPECT_TRUE(cashBuyInBounds(61489146912365172).has_value());
  EXPECT_EQ(cashBuyInBounds(61489146912365173).error().message(), "cash buy-in unit exceeds supported range");
  EXPECT_EQ(cashBuyInBounds(0).error().message(), "cash buy-in unit exceeds supported range");
  EXPECT_EQ(cashAmount(5), "$0.05");
  // The minus sign goes in front of the dollar sign, and thousands are not separated, as the next
  // line shows.
  EXPECT_EQ(cashAmount(-150), "-$1.50");
  EXPECT_EQ(cashAmount(100000), "$1000.00");
  // Explicit blinds are identified by their amounts in cents, so "0.05/0.1" and "0.05/0.10" would
  // share "5/10". A table without them is identified by its bare stake number.
  EXPECT_EQ(cashStakeIdentity({.Blinds = "0.05/0.1"}), "5/10");
  EXPECT_EQ(cashStakeIdentity({.Stakes = 2}), "2");
}

// Filter amounts are also held in cents: "4.00" becomes 400.
TEST(CashStakesTest, Thresholds) {
  auto t = thresholds({"0.25", "1.00", "4.00"});
  ASSERT_TRUE(t.has_value());
  EXPECT_EQ(*t, (CashThresholds{25, 100, 400}));
  // A single decimal counts as tenths of a dollar, so "0.5" is 50 cents and not 5.
  EXPECT_EQ(cashFilterCents("0.5").value(), 50);
  // The upper limit itself is accepted; "20000.01" is refused in the validation table above.
  EXPECT_EQ(cashFilterCents("20000").value(), 2000000);
  EXPECT_FALSE(cashFilterCents("0").has_value());
  EXPECT_FALSE(cashFilterCents("").has_value());
  // A comma is not taken as a decimal point, so the text is refused instead of being read as 1 or
  // 100 dollars.
  EXPECT_FALSE(cashFilterCents("1,00").has_value());
}

}  // namespace
}  // namespace cardora::config
