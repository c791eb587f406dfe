/*
 * Exercises the path from tournament settings to compiled catalogue rows: buy-in lists, profile
 * resolution, section defaults, expansion of offering groups and the keys that identify rows. Most
 * cases write a small TOML document, run it through decodeConfiguration and compare the rows or
 * the exact error text. Others build a Config or a single row in code, where a document would be
 * too long or would tie the result to defaults. For some accepted documents, the row count is also
 * worked out from what Python's TOML reader sees, so the expected number does not rest on the C++
 * parser alone.
 */
#include <chrono>
#include <functional>
#include <set>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "config/config_decode.h"
#include "config/formats.h"
#include "config/rules.h"
#include "config/toml_test_util.h"
#include "config/tournament_catalogue.h"
#include "config/tournament_levels.h"

namespace cardora::config {
namespace {

using namespace std::chrono_literals;

TEST(CatalogueBuyinsTest, ListsAndMessages) {
  struct Case {
    std::vector<std::string> list;
    // An empty list here means the values are not compared, only that the call succeeds. The "1"
    // case uses this, and so does the empty list, where no values are expected anyway.
    std::vector<int64_t> want;
    std::string error;  // "" passes
  };
  const std::string cents = "real_tournaments.sng_buyins_usdc amounts must be between 0.01 and 1000000.00 USDC in "
                            "whole cents";
  // Amounts are dollar strings and results are millionths, so "10.50" becomes 10500000 and "0.01"
  // becomes 10000. The first case lists the larger amount first and expects the smaller one first,
  // so results are sorted. "1" and "1.00" are different text but the same amount, and count as
  // duplicates. The 33 equal entries break both the duplicate rule and the count limit, and the
  // expected message shows that the count is checked first.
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
    // The two branches stay apart because error() may only be read when the result holds no value,
    // and the value only when it does. The ASSERT in each branch stops the test before the wrong
    // side is touched.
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
  // The "mtt" kind reads its own list and names its own key in the message. Only the start of the
  // text is compared, since the limits after it are covered by the sng cases.
  auto mtt = buyins(RealTournamentSettings{.MTTBuyinsUSDC = {"1.001"}}, "mtt");
  ASSERT_FALSE(mtt.has_value());
  EXPECT_TRUE(mtt.error().message().starts_with("real_tournaments.mtt_buyins_usdc amounts")) << mtt.error();
}

TEST(OfferingProfileTest, BaseOverrideAndRefusals) {
  Config c = Default();
  // The configured name "normal" resolves to the ID "standard". Rows and keys carry the ID, so the
  // two names must not be mixed up when comparing them.
  auto normal = offeringProfile(c, "normal");
  ASSERT_TRUE(normal.has_value()) << normal.error();
  EXPECT_EQ(normal->ID, "standard");
  EXPECT_TRUE(normal->Games.empty());
  EXPECT_EQ(normal->StartingBB, 100);
  EXPECT_EQ(normal->LevelDuration, 5min);

  EXPECT_EQ(offeringProfile(c, "nope").error().message(), "unknown profile \"nope\"");

  // A new name starts from the standard values and replaces what it sets. Setting only the MTT
  // minutes leaves LevelDuration at the standard 5 minutes and puts 12 minutes in
  // MTTLevelDuration.
  c.Profiles["fresh"] = OfferingProfile{.MTTMinutesPerLevel = 12, .StartingChips = 3000, .Speed = "turbo"};
  auto fresh = offeringProfile(c, "fresh");
  ASSERT_TRUE(fresh.has_value()) << fresh.error();
  EXPECT_EQ(fresh->ID, "fresh");
  EXPECT_EQ(fresh->PayoutMode, "standard");
  EXPECT_EQ(fresh->LevelDuration, 5min);
  EXPECT_EQ(fresh->MTTLevelDuration, 12min);
  EXPECT_EQ(fresh->StartingChips, 3000);
  // The inherited 100 big blinds must drop to 0 once a chip count is given, because a profile
  // states its stack in one form only.
  EXPECT_EQ(fresh->StartingBB, 0);
  EXPECT_EQ(fresh->Speed, "turbo");

  // Overriding a built-in name keeps the parts that are not written: the label is still "Turbo"
  // although only the minutes and the stack were set.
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
  // Each override breaks one rule. The first two give the same thing in two forms: a stack in big
  // blinds and in chips, and a level length in minutes and as a duration, which is refused even
  // though both say 3 minutes. Then come a level under one second and 1441 minutes, one more than
  // a day holds. These share the timing/stack wording, while a bad payout mode, speed or label
  // gets the shorter message.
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
    // Assigning to the same name replaces the whole override, so no field from the previous case
    // carries over into this one.
    c.Profiles["x"] = r.override;
    auto got = offeringProfile(c, "x");
    ASSERT_FALSE(got.has_value()) << r.want;
    EXPECT_EQ(got.error().message(), r.want);
  }
}

TEST(ApplyTournamentDefaultsTest, WrittenKeysOverSNGAndMTT) {
  // The tournaments line has to stand before the first table header, or TOML would read it as a
  // key of [provisioning]. An explicit empty blinds list is not treated as left out: it reaches
  // the level check and fails there, instead of falling back to the default levels.
  const std::string modern =
      "tournaments = []\n[provisioning]\ngames = [\"nlhe\"]\n[tournament_defaults]\nblinds = []\n";
  auto empty = decodeConfiguration(modern, "src", false);
  ASSERT_FALSE(empty.has_value());
  EXPECT_EQ(empty.error().message(), "config: src: tournament_defaults: SNG/MTT needs 1\u2013256 NL/PL blind levels");

  Config c = Default();
  // Bots are switched on first so that the written false below has something to change. Without
  // this line the FillBots check could pass on a default that was already false.
  c.SNG.FillBots = true;
  // A written value and a value left out are different things here, and a written zero is treated
  // field by field. Zero MaxRunning, StudAnteDivisor and PaidPlacesFirstTable end up as 32, 5 and
  // 2, while zero PaidPlacesExtraTable stays 0. A written false and a written empty list are taken
  // as they are.
  c.TournamentDefaults = TournamentDefaultSettings{.StartDelay = 10s,
                                                   .MaxRunning = 0,
                                                   .FillBots = false,
                                                   .FixedLimitLevels = std::vector<std::vector<int64_t>>{},
                                                   .StudAnteDivisor = 0,
                                                   .StudBringInDivisor = 4,
                                                   .PaidPlacesFirstTable = 0,
                                                   .PaidPlacesExtraTable = 0};
  // This row must be gone after the call, which shows that the written empty list clears levels
  // that were already present.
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
  // No blinds were written in the defaults above, so the blind levels must come through untouched.
  EXPECT_EQ(c.SNG.Levels, Default().SNG.Levels);
}

constexpr std::string_view kProvisioning = "[provisioning]\ngames = [\"nlhe\"]\n";

using testing::pythonTomlTexts;

// The catalogue rows the document describes, counted as Python reads it:
// games x profiles x (play row + real rows while real money is on).
size_t pythonRowCount(const nlohmann::json& doc) {
  // A document without the section, or without the enabled key, counts as real money off.
  const bool real = doc.contains("real_tournaments") && doc["real_tournaments"].value("enabled", false);
  size_t rows = 0;
  // The const operator[] of nlohmann::json needs the key to exist, so a document passed in must
  // have "tournaments", and each of its groups must have "games".
  for (const auto& group : doc["tournaments"]) {
    // A group that names no profiles still yields one profile's worth of rows.
    const size_t profiles = group.contains("profiles") ? group["profiles"].size() : 1;
    const bool play = !group.contains("play_buyin") || group["play_buyin"].get<int64_t>() > 0;  // else [sng]/[mtt] 500
    const size_t real_rows = real && group.contains("real_buyins") ? group["real_buyins"].size() : 0;
    const size_t buyins = (play ? 1 : 0) + real_rows;
    // With two games, two profiles, a play entry and two real buy-ins this adds 2 x 2 x 3 = 12.
    // With real money off the same group adds 2 x 2 x 1 = 4.
    rows += group["games"].size() * profiles * buyins;
  }
  return rows;
}

TEST(CompileOfferingsTest, HeadsUpGroupRowsInOrder) {
  const std::string group =
      "[[tournaments]]\nformat = \"hu\"\ngames = [\"nlhe\", \"razz\"]\nprofiles = [\"normal\", \"turbo\"]\n"
      "play_buyin = 500\nreal_buyins = [\"10.50\", \"5\"]\n";
  // Index 0 holds the document with real money on and index 1 the same document with it off. The
  // lookups below depend on this order, and both texts go to Python in one call.
  std::vector<std::string> texts;
  for (bool real : {true, false}) {
    texts.push_back(std::string(kProvisioning) + "[real_tournaments]\nenabled = " + (real ? "true" : "false") + "\n" +
                    group);
  }
  const std::vector<nlohmann::json> python = pythonTomlTexts(texts);
  for (bool real : {true, false}) {
    const std::string& text = texts[real ? 0 : 1];
    auto cfg = decodeConfiguration(text, "src", false);
    ASSERT_TRUE(cfg.has_value()) << cfg.error();
    const auto& rows = cfg->compiledTournaments;
    ASSERT_EQ(rows.size(), pythonRowCount(python[real ? 0 : 1]));
    ASSERT_EQ(rows.size(), real ? 12u : 4u);

    // Each row is reduced to a short text of profile, game, money and entry, so that one
    // comparison covers both the contents and the order of the list.
    std::vector<std::string> got;
    std::set<std::string> keys;
    for (const CompiledTournament& row : rows) {
      got.push_back(fmt::format("{} {} {} {}", row.Profile.ID, row.Game, row.RealMoney ? "real" : "play", row.Config.Entry));
      EXPECT_EQ(row.Kind, "sng");
      EXPECT_EQ(row.Players, 2);
      EXPECT_EQ(row.MinimumPlayers, 0);
      EXPECT_EQ(row.Interval, Duration{0});
      // Second place is kept as an explicit zero, so the list has one entry for each of the two
      // players.
      EXPECT_EQ(row.Payouts, (std::vector<int64_t>{100, 0}));
      EXPECT_TRUE(row.Profile.Games.empty());
      EXPECT_EQ(row.Key.size(), 64u);
      // Real-money rows must never be filled with bots, whatever the section settings say. Play
      // rows are left unchecked here because they follow those settings.
      if (row.RealMoney) {
        EXPECT_FALSE(row.Config.FillBots);
        EXPECT_FALSE(row.Config.Fill18Bots);
      }
      keys.insert(row.Key);
    }
    // A set drops repeats, so equal sizes prove that no two rows share a key.
    EXPECT_EQ(keys.size(), rows.size());
    std::vector<std::string> want;
    // The order is profile first, then game, then entry, with the play row ahead of the real ones.
    // Real entries come in rising order, although the document lists "10.50" before "5".
    for (const char* profile : {"standard", "turbo"}) {
      for (const char* game : {"nlhe", "razz"}) {
        want.push_back(fmt::format("{} {} play 500", profile, game));
        if (real) {
          want.push_back(fmt::format("{} {} real 5000000", profile, game));
          want.push_back(fmt::format("{} {} real 10500000", profile, game));
        }
      }
    }
    EXPECT_EQ(got, want);
    // The section switches follow from the groups: a heads-up group turns on SNG, and MTT goes off
    // because no group asks for it.
    EXPECT_TRUE(cfg->SNG.Enabled);
    EXPECT_FALSE(cfg->MTT.Enabled);
  }
}

TEST(CompileOfferingsTest, EmptyCatalogueTurnsBothSectionsOff) {
  // As a top-level key, the empty list has to come before the [provisioning] header.
  const std::string text = "tournaments = []\n" + std::string(kProvisioning);
  // Confirms that the document really holds an empty list at the top level, so the empty result
  // below is not caused by a misplaced key.
  EXPECT_TRUE(pythonTomlTexts({text})[0]["tournaments"].empty());
  auto cfg = decodeConfiguration(text, "src", false);
  ASSERT_TRUE(cfg.has_value()) << cfg.error();
  EXPECT_TRUE(cfg->compiledTournaments.empty());
  EXPECT_FALSE(cfg->SNG.Enabled);
  EXPECT_FALSE(cfg->MTT.Enabled);
}

TEST(CompileOfferingsTest, MTTRowTakesMTTSettingsAndProfileLevels) {
  // One stud group with three profiles and one play entry gives three rows. The profiles cover the
  // different sources of level length and stack: the MTT section's own values, a built-in profile
  // and a written override.
  const std::string text = std::string(kProvisioning) +
                           "[profiles.quick]\nmtt_minutes_per_level = 7\nstarting_chips = 5000\n"
                           "[[tournaments]]\nformat = \"mtt\"\ngames = [\"stud\"]\nprofiles = [\"normal\", \"turbo\", \"quick\"]\n"
                           "seats_per_table = 4\nlate_registration_minutes = 0\ninterval = \"1h\"\nminimum_players = 9\n"
                           "purchases = { rebuys = 2 }\nstart_delay = \"2m\"\n";
  const nlohmann::json py = pythonTomlTexts({text})[0];
  ASSERT_EQ(py["tournaments"][0]["purchases"]["rebuys"], 2);
  auto cfg = decodeConfiguration(text, "src", false);
  ASSERT_TRUE(cfg.has_value()) << cfg.error();
  const auto& rows = cfg->compiledTournaments;
  ASSERT_EQ(rows.size(), pythonRowCount(py));
  ASSERT_EQ(rows.size(), 3u);
  const Config def = Default();
  struct Want {
    const char* profile;
    Duration level;
    int64_t chips;
  };
  // normal: 10 minutes and 100 big blinds of stud's first fixed-limit level;
  // turbo: its own level duration; quick: its MTT minutes and chip count.
  const int64_t firstStudBB = gameLevelTable(def.SNG, "stud").front()[1];
  const Want want[] = {{"standard", 10min, 100 * firstStudBB},
                       {"turbo", offeringProfile(def, "turbo")->LevelDuration, 50 * firstStudBB},
                       {"quick", 7min, 5000}};
  // Rows come out in the order the group lists its profiles, which is what lets want be matched by
  // index.
  for (size_t i = 0; i < rows.size(); ++i) {
    const CompiledTournament& row = rows[i];
    EXPECT_EQ(row.Profile.ID, want[i].profile);
    EXPECT_EQ(row.Kind, "mtt");
    // An MTT row has no fixed field size, so Players is 0 and the minimum carries the limit
    // instead. A zero LateRegMinutes below is the written value, not a sign that the setting was
    // left out.
    EXPECT_EQ(row.Players, 0);
    EXPECT_EQ(row.SeatsPerTable, 4);
    EXPECT_EQ(row.MinimumPlayers, 9);
    EXPECT_EQ(row.Interval, 1h);
    EXPECT_TRUE(row.Payouts.empty());
    EXPECT_EQ(row.Config.Entry, def.MTT.Entry);
    EXPECT_EQ(row.Config.LevelDuration, want[i].level) << row.Profile.ID;
    EXPECT_EQ(row.Config.StartingChips, want[i].chips) << row.Profile.ID;
    EXPECT_EQ(row.Config.StartDelay, 2min);
    EXPECT_EQ(row.Config.LateRegMinutes, 0);
    EXPECT_FALSE(row.Config.FillBots);
    // The row holds levels already reduced for its game, so they are compared with forGame's
    // result and not with the raw section levels.
    EXPECT_EQ(row.Config.Levels, forGame(def.SNG, "stud").Levels);
    // Purchases completed in place: decision seconds and the last rebuy level.
    EXPECT_EQ(row.Config.Purchases,
              (TournamentPurchaseSettings{.Rebuys = 2, .RebuyThroughLevel = 10, .DecisionSeconds = 30}));
    EXPECT_EQ(row.PaidPlacesFirstTable, def.MTT.PaidPlacesFirstTable);
    // The key text joins game, kind, players, seats, profile ID, real money flag, entry and the
    // purchase numbers in braces. Here the braces start with 2 rebuys through level 10 and end
    // with 30 decision seconds, which shows that the completed purchases are used and not the
    // single value written in the document.
    EXPECT_EQ(key(row), fmt::format("stud/mtt/0/4/{}/false/{}/{{2 10 0 0 0 30}}", want[i].profile, def.MTT.Entry));
  }
  EXPECT_FALSE(cfg->SNG.Enabled);
  EXPECT_TRUE(cfg->MTT.Enabled);
}

// Each document must be refused with exactly the expected message, including the path to the group
// or profile at fault. Group numbers in messages count from 1.
TEST(CompileOfferingsTest, FirstFailureOfTheDocument) {
  struct Case {
    const char* name;
    std::string text;  // after [provisioning]
    std::string want;  // after "config: src: "
  };
  // Opens a group that already has a valid game, so a case needs to add only the keys it is about.
  // Cases that test the games list write the group out in full.
  auto group = [](std::string_view keys) {
    return "[[tournaments]]\ngames = [\"nlhe\"]\n" + std::string(keys);
  };
  std::string groups257;
  // Each group gets a different play entry, from 1 to 257, so no two groups describe the same row.
  // The count of groups is then the only rule broken, one over the limit of 256.
  for (int i = 0; i < 257; ++i) groups257 += group(fmt::format("format = \"6-max\"\nplay_buyin = {}\n", i + 1));
  std::string profiles33 = "profiles = [";
  // The names p0 to p32 are not defined anywhere in the document. The case still expects the
  // message about the number of profiles, so the count has to be checked before names are looked
  // up.
  for (int i = 0; i < 33; ++i) profiles33 += fmt::format("\"p{}\", ", i);
  profiles33 += "]\n";
  std::string overrides65;
  for (int i = 0; i < 65; ++i) overrides65 += fmt::format("[profiles.p{}]\nstarting_bb = 50\n", i);
  const std::string cents =
      "real_tournaments.sng_buyins_usdc amounts must be between 0.01 and 1000000.00 USDC in whole cents";
  // Some cases rest on aliases and defaults. "hu" and "heads-up" are the same format, and a group
  // without play_buyin uses 500, so the two groups in the second case collide on one key. In the
  // same way "standard" and "normal" name one profile, and the message quotes the second spelling
  // as written. Percentages on an MTT are limited by its minimum players, so three places against
  // a minimum of two fail.
  const Case cases[] = {
      {"fraction of a cent", group("format = \"hu\"\nreal_buyins = [\"1.005\"]\n"),
       "tournaments[1] real_buyins: " + cents},
      {"two groups, one row", group("format = \"hu\"\n") + group("format = \"heads-up\"\nplay_buyin = 500\n"),
       "tournaments[2]: duplicate tournament offering nlhe/sng/2/6/standard/false/500/{0 0 0 0 0 0}"},
      {"override with both stacks",
       "[profiles.turbo]\nstarting_bb = 50\nstarting_chips = 3000\n" + group("format = \"hu\"\n"),
       "profiles.turbo: invalid profile \"turbo\" timing/stack"},
      {"override named standard", "[profiles.standard]\nstarting_bb = 50\n" + group("format = \"hu\"\n"),
       "profiles.standard: use profile name normal instead of standard"},
      {"override name", "[profiles.Big]\nstarting_bb = 50\n" + group("format = \"hu\"\n"),
       "profiles.Big: invalid profile name \"Big\""},
      {"257 groups", groups257, "tournaments: at most 256 tournament offering groups are supported"},
      {"65 overrides", overrides65 + group("format = \"hu\"\n"),
       "profiles: at most 64 profile overrides are supported"},
      {"33 profiles", group("format = \"hu\"\n" + profiles33), "tournaments[1]: specify 1\u201332 profiles"},
      {"no profiles", group("format = \"hu\"\nprofiles = []\n"), "tournaments[1]: specify 1\u201332 profiles"},
      {"format counted from 1", group("format = \"hu\"\n") + group("format = \"9man\"\n"),
       "tournaments[2].format: format must be heads-up, 6-max, 12man, 18man, 24man or mtt"},
      {"no games", "[[tournaments]]\nformat = \"hu\"\ngames = []\n", "tournaments[1]: specify games"},
      {"game twice", "[[tournaments]]\nformat = \"hu\"\ngames = [\"razz\", \"razz\"]\n",
       "tournaments[1]: invalid or duplicate game \"razz\""},
      {"unknown game", "[[tournaments]]\nformat = \"hu\"\ngames = [\"poker\"]\n",
       "tournaments[1]: invalid or duplicate game \"poker\""},
      {"negative play entry", group("format = \"hu\"\nplay_buyin = -1\n"), "tournaments[1]: invalid play_buyin"},
      {"no entry at all", group("format = \"hu\"\nplay_buyin = 0\n"),
       "tournaments[1]: enable play_buyin or real_buyins"},
      {"short interval", group("format = \"mtt\"\ninterval = \"59s\"\n"),
       "tournaments[1]: invalid MTT interval/minimum_players"},
      {"one player minimum", group("format = \"mtt\"\nminimum_players = 1\n"),
       "tournaments[1]: invalid MTT interval/minimum_players"},
      {"interval on a sit-and-go", group("format = \"6-max\"\ninterval = \"1h\"\n"),
       "tournaments[1]: interval/minimum_players only apply to MTTs"},
      {"seats on a sit-and-go", group("format = \"6-max\"\nseats_per_table = 6\n"),
       "tournaments[1]: seats_per_table must be 2, 4 or 6 for MTT offerings"},
      {"three seats", group("format = \"mtt\"\nseats_per_table = 3\n"),
       "tournaments[1]: seats_per_table must be 2, 4 or 6 for MTT offerings"},
      {"late registration on a sit-and-go", group("format = \"hu\"\nlate_registration_minutes = 10\n"),
       "tournaments[1]: late registration is available only for MTTs (0\u20131440 minutes)"},
      {"duplicate profile", group("format = \"hu\"\nprofiles = [\"standard\", \"normal\"]\n"),
       "tournaments[1]: duplicate profile \"normal\" in tournament offering"},
      {"unknown profile", group("format = \"hu\"\nprofiles = [\"nope\"]\n"),
       "tournaments[1]: unknown profile \"nope\""},
      {"rebuys", group("format = \"hu\"\npurchases = { rebuys = 11 }\n"),
       "tournaments[1]: invalid rebuy/add-on settings"},
      {"negative start delay", group("format = \"hu\"\nstart_delay = \"-1s\"\n"),
       "tournaments[1]: negative tournament start_delay"},
      {"stack below 20", "[profiles.tiny]\nstarting_chips = 19\n" + group("format = \"hu\"\nprofiles = [\"tiny\"]\n"),
       "tournaments[1]: profile tiny has invalid starting stack for nlhe"},
      {"percentage above 100", group("format = \"hu\"\npayout_percentages = [101]\n"),
       "tournaments[1]: payout percentages must be between 0 and 100"},
      {"percentages not 100", group("format = \"6-max\"\npayout_percentages = [50, 40]\n"),
       "tournaments[1]: SNG payout percentages must sum to 100"},
      {"more places than the minimum",
       group("format = \"mtt\"\nminimum_players = 2\npayout_percentages = [50, 30, 20]\n"),
       "tournaments[1]: SNG payouts must define 1 to 2 places"},
      {"no list for the field", group("format = \"6-max\"\npayout_percentages = []\n"),
       "tournaments[1]: missing payout percentages for 6 players"},
  };
  for (const Case& c : cases) {
    // Real money is on for all cases, so that real_buyins in a group count as entries and are
    // checked. The case text starts with a table header, so its keys do not fall into the section
    // before it.
    const std::string text = std::string(kProvisioning) + "[real_tournaments]\nenabled = true\n" + c.text;
    auto got = decodeConfiguration(text, "src", false);
    ASSERT_FALSE(got.has_value()) << c.name;
    EXPECT_EQ(got.error().message(), "config: src: " + c.want) << c.name;
  }
}

// A configuration of the current layout with `overrides` fresh profiles
// p0, p1, ... for compiling in code.
Config catalogueConfig(int overrides) {
  Config c = Default();
  c.modernTournaments = true;
  // An override with nothing set is valid. The point is to have many distinct names, so that one
  // group can list them without hitting the duplicate profile rule.
  for (int i = 0; i < overrides; ++i) c.Profiles[fmt::format("p{}", i)] = OfferingProfile{};
  return c;
}

TEST(CompileOfferingsTest, KeyTextLimit) {
  Config c = catalogueConfig(32);
  // Takes all known game codes, so the products worked out below change when a game is added to
  // kTournamentGameCodes. Profiles is given an empty vector because it is optional, and the
  // push_back through -> needs it to hold a value.
  TournamentOffering group{.Games = std::vector<std::string>(kTournamentGameCodes.begin(), kTournamentGameCodes.end()),
                           .Format = "6-max",
                           .Profiles = std::vector<std::string>{}};
  for (int i = 0; i < 32; ++i) group.Profiles->push_back(fmt::format("p{}", i));
  // Twelve real buy-ins plus the default play entry make the 13 entries per game and profile.
  for (int i = 1; i <= 12; ++i) group.RealBuyins.push_back(fmt::format("{}", i));
  c.TournamentOffers = {group};

  // 10 games x 32 profiles x 13 entries = 4160 key texts, though the real
  // rows are dropped while real money is off.
  c.RealTournaments.Enabled = false;
  auto over = compileTournamentOfferings(c);
  ASSERT_FALSE(over.has_value());
  EXPECT_EQ(over.error().message(), "tournaments[1]: tournament offerings exceed 4096 combinations");

  // Eleven real buy-ins and one play entry leave 10 x 32 x 12 = 3840 combinations, which is under
  // 4096.
  c.TournamentOffers[0].RealBuyins.resize(11);  // 3840 texts
  ASSERT_TRUE(compileTournamentOfferings(c).has_value());
  // The rows are stored in the Config that was passed in. Only play rows remain while real money
  // is off: 10 games x 32 profiles = 320.
  EXPECT_EQ(c.compiledTournaments.size(), 320u);
}

TEST(OfferingKeyTest, FrozenAndDeterministic) {
  // A row as stored tournaments know it; its key must never change.
  CompiledTournament row;
  // The row is filled in by hand and not compiled from a document, so a change to the catalogue
  // defaults cannot shift the input of this check.
  row.Weekly = WeeklyTournamentEntry{.ID = "sunday-major",
                                     .Enabled = true,
                                     .Day = 7,
                                     .Time = "18:00",
                                     .Name = "Sunday Major",
                                     .Game = "nlhe",
                                     .Profile = "normal",
                                     .Buyin = "1000",
                                     .Guarantee = "50000",
                                     .MinimumPlayers = 6,
                                     .SeatsPerTable = 6,
                                     .LateRegMinutes = 30};
  row.CustomName = "Sunday Major";
  row.Guarantee = 50000;
  row.SeatsPerTable = 6;
  row.Game = "nlhe";
  row.Kind = "mtt";
  row.MinimumPlayers = 6;
  row.Profile = TournamentProfile{.ID = "standard",
                                  .Label = "Standard",
                                  .LevelDuration = 5min,
                                  .StartingBB = 100,
                                  .PayoutMode = "standard"};
  row.Config.Entry = 1000;
  row.Config.StartingChips = 2000;
  row.Config.LevelDuration = 10min;
  row.Config.StartDelay = 1min;
  row.Config.Levels = {{10, 20}, {15, 30}};
  row.Config.Purchases = TournamentPurchaseSettings{.Rebuys = 1, .RebuyThroughLevel = 2, .DecisionSeconds = 30};
  row.Interval = 30min;
  row.Payouts = {70, 30};
  row.PaidPlacesFirstTable = 2;
  row.PaidPlacesExtraTable = 1;
  // Pins both the values above and the way offeringKey lays them out. A changed field order, text
  // form or set of fields that feeds the key shows up here. The code has to give way then and not
  // the literal, because stored tournaments already carry such keys.
  EXPECT_EQ(offeringKey(row), "46bd7744db1def0b03bf0e0d3fba805e3f5ef9169bc4a52224f4846ad4b0338f");

  // The same configuration compiles to the same keys every time.
  const std::string text = std::string(kProvisioning) +
                           "[[tournaments]]\nformat = \"6-max\"\ngames = [\"nlhe\", \"plo\"]\nprofiles = [\"normal\", \"hyper\"]\n";
  auto first = decodeConfiguration(text, "src", false);
  auto second = decodeConfiguration(text, "src", false);
  ASSERT_TRUE(first.has_value()) << first.error();
  ASSERT_TRUE(second.has_value()) << second.error();
  ASSERT_EQ(first->compiledTournaments.size(), 4u);
  // Compares whole rows in order, not just their keys, so a difference in row order between two
  // runs would fail as well.
  EXPECT_EQ(first->compiledTournaments, second->compiledTournaments);
  for (const CompiledTournament& compiled : first->compiledTournaments) {
    CompiledTournament unkeyed = compiled;
    // Key is itself part of what offeringKey reads, so it must be empty when the key is computed
    // again. Leaving the old key in place would give a different result.
    unkeyed.Key.clear();
    EXPECT_EQ(offeringKey(unkeyed), compiled.Key);
  }
}

TEST(OfferingKeyTest, EveryFieldChangesTheKey) {
  CompiledTournament base;
  base.Game = "nlhe";
  base.Kind = "sng";
  base.Players = 6;
  base.Profile.ID = "standard";
  // The default settings supply payouts and at least four blind levels, which the changes below
  // index directly. The offer and the multi-table entry are added for the same reason: those
  // changes write to element 0.
  base.Config = Default().SNG;
  base.Config.Purchases.Rebuys = 1;
  base.Config.Offers = {{6, "standard"}};
  base.Config.MultiTable = {{12, {50, 30, 20}}};
  using Change = std::function<void(CompiledTournament&)>;
  // Each entry alters one field of a fresh copy of base, and its name is printed on failure.
  // Durations inside Config move by a single millisecond, so a key that rounded to seconds would
  // be caught. A field added to the row or its settings needs an entry here to be covered.
  const std::pair<const char*, Change> changes[] = {
      {"Weekly", [](CompiledTournament& r) { r.Weekly = WeeklyTournamentEntry{}; }},
      {"CustomName", [](CompiledTournament& r) { r.CustomName = "x"; }},
      {"Guarantee", [](CompiledTournament& r) { r.Guarantee = 1; }},
      {"Key", [](CompiledTournament& r) { r.Key = "x"; }},
      {"SeatsPerTable", [](CompiledTournament& r) { r.SeatsPerTable = 4; }},
      {"Game", [](CompiledTournament& r) { r.Game = "plo"; }},
      {"Kind", [](CompiledTournament& r) { r.Kind = "mtt"; }},
      {"Players", [](CompiledTournament& r) { r.Players = 2; }},
      {"MinimumPlayers", [](CompiledTournament& r) { r.MinimumPlayers = 2; }},
      {"Profile.MTTLevelDuration", [](CompiledTournament& r) { r.Profile.MTTLevelDuration = 1min; }},
      {"Profile.Games", [](CompiledTournament& r) { r.Profile.Games = {"nlhe"}; }},
      {"Profile.ID", [](CompiledTournament& r) { r.Profile.ID = "turbo"; }},
      {"Profile.Label", [](CompiledTournament& r) { r.Profile.Label = "x"; }},
      {"Profile.LevelDuration", [](CompiledTournament& r) { r.Profile.LevelDuration = 1min; }},
      {"Profile.StartingChips", [](CompiledTournament& r) { r.Profile.StartingChips = 1; }},
      {"Profile.StartingBB", [](CompiledTournament& r) { r.Profile.StartingBB = 1; }},
      {"Profile.Speed", [](CompiledTournament& r) { r.Profile.Speed = "turbo"; }},
      {"Profile.PayoutMode", [](CompiledTournament& r) { r.Profile.PayoutMode = "double_or_nothing"; }},
      {"Profile.DeepStack", [](CompiledTournament& r) { r.Profile.DeepStack = true; }},
      {"Config.LateRegMinutes", [](CompiledTournament& r) { r.Config.LateRegMinutes += 1; }},
      {"Config.Purchases.Rebuys", [](CompiledTournament& r) { r.Config.Purchases.Rebuys += 1; }},
      {"Config.Purchases.RebuyThroughLevel", [](CompiledTournament& r) { r.Config.Purchases.RebuyThroughLevel += 1; }},
      {"Config.Purchases.AddonAfterLevel", [](CompiledTournament& r) { r.Config.Purchases.AddonAfterLevel += 1; }},
      {"Config.Purchases.AddonBB", [](CompiledTournament& r) { r.Config.Purchases.AddonBB += 1; }},
      {"Config.Purchases.AddonChips", [](CompiledTournament& r) { r.Config.Purchases.AddonChips += 1; }},
      {"Config.Purchases.DecisionSeconds", [](CompiledTournament& r) { r.Config.Purchases.DecisionSeconds += 1; }},
      {"Config.Offers.Players", [](CompiledTournament& r) { r.Config.Offers[0].Players = 2; }},
      {"Config.Offers.Profile", [](CompiledTournament& r) { r.Config.Offers[0].Profile = "turbo"; }},
      {"Config.MaxRunning", [](CompiledTournament& r) { r.Config.MaxRunning += 1; }},
      {"Config.Enabled", [](CompiledTournament& r) { r.Config.Enabled = !r.Config.Enabled; }},
      {"Config.Games", [](CompiledTournament& r) { r.Config.Games.push_back("razz"); }},
      {"Config.HeadsUpEnabled", [](CompiledTournament& r) { r.Config.HeadsUpEnabled = !r.Config.HeadsUpEnabled; }},
      {"Config.HeadsUpGames", [](CompiledTournament& r) { r.Config.HeadsUpGames.push_back("razz"); }},
      {"Config.HeadsUpPayouts", [](CompiledTournament& r) { r.Config.HeadsUpPayouts.push_back(1); }},
      {"Config.Profiles", [](CompiledTournament& r) { r.Config.Profiles.push_back("x"); }},
      {"Config.MultiTable.Players", [](CompiledTournament& r) { r.Config.MultiTable[0].Players = 18; }},
      {"Config.MultiTable.Payouts", [](CompiledTournament& r) { r.Config.MultiTable[0].PayoutPercentages[0] = 49; }},
      {"Config.Entry", [](CompiledTournament& r) { r.Config.Entry += 1; }},
      {"Config.StartingChips", [](CompiledTournament& r) { r.Config.StartingChips += 1; }},
      {"Config.StudAnteDivisor", [](CompiledTournament& r) { r.Config.StudAnteDivisor += 1; }},
      {"Config.StudBringInDivisor", [](CompiledTournament& r) { r.Config.StudBringInDivisor += 1; }},
      {"Config.LevelDuration", [](CompiledTournament& r) { r.Config.LevelDuration += 1ms; }},
      {"Config.StartDelay", [](CompiledTournament& r) { r.Config.StartDelay += 1ms; }},
      {"Config.FillBots", [](CompiledTournament& r) { r.Config.FillBots = !r.Config.FillBots; }},
      {"Config.Fill18Bots", [](CompiledTournament& r) { r.Config.Fill18Bots = !r.Config.Fill18Bots; }},
      {"Config.BotRegisterDelay", [](CompiledTournament& r) { r.Config.BotRegisterDelay += 1ms; }},
      {"Config.Payouts", [](CompiledTournament& r) { r.Config.Payouts[0] += 1; }},
      {"Config.Levels", [](CompiledTournament& r) { r.Config.Levels[3][1] += 1; }},
      {"Config.FixedLimitLevels", [](CompiledTournament& r) { r.Config.FixedLimitLevels.push_back({1, 2}); }},
      {"Config.MixedLevels", [](CompiledTournament& r) { r.Config.MixedLevels.push_back({1, 2}); }},
      {"RealMoney", [](CompiledTournament& r) { r.RealMoney = true; }},
      {"Interval", [](CompiledTournament& r) { r.Interval = 1min; }},
      {"Payouts", [](CompiledTournament& r) { r.Payouts = {100}; }},
      {"PaidPlacesFirstTable", [](CompiledTournament& r) { r.PaidPlacesFirstTable = 1; }},
      {"PaidPlacesExtraTable", [](CompiledTournament& r) { r.PaidPlacesExtraTable = 1; }},
  };
  // The set starts with the unchanged key, so a change that has no effect on the key collides with
  // it right away.
  std::set<std::string> keys{offeringKey(base)};
  for (const auto& [name, change] : changes) {
    CompiledTournament changed = base;
    change(changed);
    // Guards the table itself: a change that sets the value base already has would prove nothing,
    // so it stops the test here.
    ASSERT_NE(changed, base) << name;
    // insert reports false when the key is already there. A key is thus compared with base and
    // with all earlier changes, which also catches two fields that feed the key in a way that
    // cannot be told apart.
    EXPECT_TRUE(keys.insert(offeringKey(changed)).second) << name;
  }

  // Every field of a weekly entry, under the row's Weekly.
  base.Weekly = WeeklyTournamentEntry{};
  using EntryChange = std::function<void(WeeklyTournamentEntry&)>;
  // These run against a base whose Weekly is present but holds default values, so each change has
  // to move a field away from its default.
  const std::pair<const char*, EntryChange> entryChanges[] = {
      {"ID", [](WeeklyTournamentEntry& e) { e.ID = "x"; }},
      {"Enabled", [](WeeklyTournamentEntry& e) { e.Enabled = true; }},
      {"Day", [](WeeklyTournamentEntry& e) { e.Day = 1; }},
      {"Time", [](WeeklyTournamentEntry& e) { e.Time = "x"; }},
      {"Name", [](WeeklyTournamentEntry& e) { e.Name = "x"; }},
      {"Game", [](WeeklyTournamentEntry& e) { e.Game = "x"; }},
      {"Profile", [](WeeklyTournamentEntry& e) { e.Profile = "x"; }},
      {"RealMoney", [](WeeklyTournamentEntry& e) { e.RealMoney = true; }},
      {"Buyin", [](WeeklyTournamentEntry& e) { e.Buyin = "x"; }},
      {"Guarantee", [](WeeklyTournamentEntry& e) { e.Guarantee = "x"; }},
      {"MinimumPlayers", [](WeeklyTournamentEntry& e) { e.MinimumPlayers = 1; }},
      {"SeatsPerTable", [](WeeklyTournamentEntry& e) { e.SeatsPerTable = 1; }},
      {"LateRegMinutes", [](WeeklyTournamentEntry& e) { e.LateRegMinutes = 1; }},
      {"AllowUnderfunded", [](WeeklyTournamentEntry& e) { e.AllowUnderfunded = true; }},
  };
  // Starts the set again from the new base, which now has a weekly entry and therefore a different
  // key from the one used above.
  keys = {offeringKey(base)};
  for (const auto& [name, change] : entryChanges) {
    CompiledTournament changed = base;
    // The dereference relies on base.Weekly having been set above. Without a weekly entry there
    // would be nothing to change.
    change(*changed.Weekly);
    ASSERT_NE(changed, base) << name;
    EXPECT_TRUE(keys.insert(offeringKey(changed)).second) << name;
  }
}

}  // namespace
}  // namespace cardora::config
