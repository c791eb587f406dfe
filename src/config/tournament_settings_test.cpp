/*
 * Exercises the tournament rules mostly through decoded configuration text, so that filling the
 * defaults and checking them are tested together. Failing texts are compared with the full error
 * message, which also fixes the order of the checks. Other tests start from Default() and change a
 * field directly, to reach states or lookups that text does not give as simply. One test loads an
 * empty directory to show that the built-in files agree with the built-in values.
 */
#include "config/tournament_settings.h"

#include <unistd.h>

#include <chrono>
#include <filesystem>

#include <gtest/gtest.h>

#include "config/config_decode.h"
#include "config/config_load.h"
#include "config/formats.h"
#include "config/rules.h"
#include "config/tournament_levels.h"

namespace cardora::config {
namespace {

using namespace std::chrono_literals;

// Each case appends its own sections to this text, so it holds only the one section the cases
// share.
constexpr std::string_view kTournamentBase = "[provisioning]\ngames = [\"nlhe\"]\n";

// The name "src" comes back in the messages, which is why the expected errors start with "config:
// src: ".
base::Result<Config> decodeTournamentText(std::string_view extra) {
  return decodeConfiguration(std::string(kTournamentBase) + std::string(extra), "src", false);
}

TEST(CheckTournamentSettingsTest, DecodedTextsGiveTheFirstFailure) {
  struct Case {
    const char* name;
    std::string text;
    std::string want;  // "" decodes
  };
  const std::string speedsError =
      "invalid tournament_speeds.normal: use 1\u20131440 minutes and either starting_bb or starting_chips";
  // Writing one [[tournament_profile]] drops all built-in profiles, while the default list still
  // names "standard". Such a text would fail at the list check, so these cases show that the
  // profile check comes first. For "deep", 10000 big blinds of 2000 are 20,000,000 chips, twice
  // the allowed 10,000,000.
  const Case cases[] = {
      {"profile with both stacks",
       "[[tournament_profile]]\nid = \"fast\"\npayout_mode = \"standard\"\nstarting_bb = 100\nstarting_chips = 5000\n",
       "invalid tournament profile stack/speed fast"},
      {"half-second level",
       "[[tournament_profile]]\nid = \"fast\"\npayout_mode = \"standard\"\nlevel_duration = \"500ms\"\n",
       "invalid tournament profile stack/speed fast"},
      {"profile id pattern", "[[tournament_profile]]\nid = \"Fast\"\npayout_mode = \"standard\"\n",
       "invalid or duplicate tournament profile \"Fast\""},
      {"profile game scope",
       "[[tournament_profile]]\nid = \"fast\"\npayout_mode = \"standard\"\ngames = [\"nlhe\", \"nlhe\"]\n",
       "invalid game scope for profile fast"},
      {"starting stack too deep",
       "[sng]\nblinds = [[1000, 2000]]\n[[tournament_profile]]\nid = \"deep\"\npayout_mode = \"standard\"\n"
       "games = [\"nlhe\"]\nstarting_bb = 10000\n",
       "profile deep has invalid starting stack"},
      {"unknown listed profile", "[sng]\nprofiles = [\"standard\", \"nope\"]\n",
       "unknown or duplicate tournament profile \"nope\""},
      {"offer of an unknown profile", "[sng]\noffer = [{players = 6, profile = \"nope\"}]\n",
       "invalid SNG offer 6/nope"},
      {"offer of 3 players", "[sng]\noffer = [{players = 3, profile = \"standard\"}]\n", "invalid SNG offer 3/standard"},
      {"repeated multi-table field",
       "[sng]\nmulti_table = [{players = 12, payout_percentages = [100]}, {players = 12, payout_percentages = [100]}]\n",
       "multi-table SNG fields must be unique: 12, 18 or 24"},
      {"twelve without its field", "[sng]\nmulti_table = []\noffer = [{players = 12, profile = \"standard\"}]\n",
       "missing payout structure for 12-player SNG"},
      {"mtt interval of 30s", "[mtt]\ninterval = \"30s\"\n", "invalid scheduled MTT configuration"},
      {"mtt paid places", "[mtt]\npaid_places_first_table = 0\n", "invalid MTT paid-place policy"},
      {"mtt unknown game", "[mtt]\ngames = [\"nlhe\", \"bogus\"]\n", "invalid or duplicate MTT game \"bogus\""},
      {"mtt disabled skips its limits", "[mtt]\nenabled = false\ninterval = \"30s\"\n", ""},
      {"speed of 10 chips", "[tournament_speeds.normal]\nstarting_chips = 10\n", speedsError},
      {"speed of 20 chips", "[tournament_speeds.normal]\nstarting_chips = 20\n", ""},
      {"speed with both stacks", "[tournament_speeds.normal]\nstarting_chips = 3000\nstarting_bb = 100\n",
       speedsError},
      {"smaller second big blind", "[sng]\nblinds = [[10, 20], [5, 10]]\n",
       "invalid NL/PL blind level 2: expected [small blind, big blind, optional ante]"},
      {"fixed-limit ante 0", "[sng]\nfixed_limit_levels = [[20, 40, 0, 5]]\n",
       "invalid fixed-limit level 1: expected [small bet, big bet, ante, bring-in, optional blind-game ante]"},
      {"blind-game ante equal to the small bet", "[sng]\nfixed_limit_levels = [[20, 40, 2, 5, 20]]\n", ""},
      {"mixed level of five numbers", "[sng]\nmixed_levels = [[10, 20, 20, 40, 2]]\n",
       "invalid mixed level 1: expected [small blind, big blind, small bet, big bet, ante, bring-in, optional "
       "blind-game ante]"},
      {"mixed bring-in above the small bet", "[sng]\nmixed_levels = [[10, 20, 20, 40, 2, 25]]\n",
       "invalid mixed level 1"},
      {"empty fixed and mixed tables", "[sng]\nfixed_limit_levels = []\nmixed_levels = []\n", ""},
      {"purchase decisions of 5 seconds", "[sng]\npurchases = {rebuys = 1, decision_seconds = 5}\n",
       "rebuy/add-on decisions require 10 to 120 seconds"},
      {"two faults report the earlier step",
       "[sng]\noffer = [{players = 3, profile = \"standard\"}]\n[tournament_speeds.normal]\nstarting_chips = 10\n",
       speedsError},
  };
  for (const Case& c : cases) {
    auto got = decodeTournamentText(c.text);
    // The streamed text is evaluated only when the expectation fails, so error() is not read on a
    // decoded value.
    if (c.want.empty()) {
      EXPECT_TRUE(got.has_value()) << c.name << ": " << got.error();
    } else {
      // ASSERT leaves the whole test, so the message below is read only when there is an error.
      ASSERT_FALSE(got.has_value()) << c.name;
      EXPECT_EQ(got.error().message(), "config: src: " + c.want) << c.name;
    }
  }
}

// Calling the check directly on a changed Default() gets past the format check that decoding would
// run on an empty table.
TEST(CheckTournamentSettingsTest, EmptyBlindTableIsRefusedBeforeTheFormatCheck) {
  Config c = Default();
  c.SNG.Levels.clear();
  auto got = checkTournamentSettings(c);
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().message(), "SNG/MTT needs 1\u2013256 NL/PL blind levels");
  // 257 rows are one more than the upper bound, and the message is the same as for none.
  c.SNG.Levels.assign(257, {10, 20});
  EXPECT_EQ(checkTournamentSettings(c).error().message(), "SNG/MTT needs 1\u2013256 NL/PL blind levels");
}

TEST(FillTournamentDefaultsTest, OffersAndSpeeds) {
  // The [sng] section is present but its offer key is not, so the offers are filled by key and not
  // by section.
  auto absent = decodeTournamentText("[sng]\nenabled = true\n");
  ASSERT_TRUE(absent.has_value()) << absent.error();
  EXPECT_EQ(absent->SNG.Offers, defaultSNGOffers());
  ASSERT_EQ(absent->SNG.Offers.size(), 17u);
  EXPECT_EQ(absent->TournamentProfiles, defaultTournamentProfiles());
  EXPECT_EQ(absent->MTT, defaultMTTSettings());

  // A written empty list counts as written and is not replaced by the default offers.
  auto empty = decodeTournamentText("[sng]\noffer = []\n");
  ASSERT_TRUE(empty.has_value()) << empty.error();
  EXPECT_TRUE(empty->SNG.Offers.empty());

  auto turbo = decodeTournamentText("[tournament_speeds.turbo]\nstarting_chips = 3000\n");
  ASSERT_TRUE(turbo.has_value()) << turbo.error();
  // The row reads minutes, big blinds, chips. Writing starting_chips stops the fill of
  // starting_bb, which would otherwise be 50 and clash with the 3000 chips; the minutes are still
  // filled.
  EXPECT_EQ(turbo->TournamentSpeedTable.Turbo, (TournamentSpeed{5, 0, 3000}));
  EXPECT_EQ(turbo->TournamentSpeedTable.Normal, (TournamentSpeed{5, 100, 0}));
  EXPECT_EQ(turbo->TournamentSpeedTable.Hyper, (TournamentSpeed{5, 20, 0}));

  // Each [mtt] key on its own: a written zero stays.
  auto mtt = decodeTournamentText("[mtt]\nenabled = false\npaid_places_extra_table = 0\n");
  ASSERT_TRUE(mtt.has_value()) << mtt.error();
  EXPECT_FALSE(mtt->MTT.Enabled);
  // The default is 1, so the zero here can come only from the text.
  EXPECT_EQ(mtt->MTT.PaidPlacesExtraTable, 0);
  // A key the text leaves out still gets its default beside the written ones.
  EXPECT_EQ(mtt->MTT.Interval, 30min);
}

TEST(FillTournamentDefaultsTest, DefaultAndTheDefaultSplitSet) {
  Config c = Default();
  // The built-in configuration must pass its own checks, or an installation without files could
  // not start from it.
  ASSERT_TRUE(Check(c).has_value()) << Check(c).error();

  // The process id keeps test processes that run at the same time apart, and the removal below
  // clears what an earlier process with the same id left.
  auto dir = std::filesystem::temp_directory_path() / ("tsettings-" + std::to_string(::getpid()));
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  auto loaded = Load(dir.string());
  // The directory goes before the assertion, which would leave the test early on a failed load.
  std::filesystem::remove_all(dir);
  ASSERT_TRUE(loaded.has_value()) << loaded.error();
  EXPECT_EQ(loaded->TournamentProfiles.size(), 8u);
  EXPECT_EQ(loaded->MTT, defaultMTTSettings());
}

TEST(ProfileTest, CompletedFromItsSpeedRow) {
  Config c = Default();
  // The row differs from the default of 5 minutes and 50 big blinds, so the values below must come
  // from it.
  c.TournamentSpeedTable.Turbo = {3, 0, 4000};
  auto [turbo, found] = profile(c, "turbo");
  ASSERT_TRUE(found);
  EXPECT_EQ(turbo.LevelDuration, 3min);
  EXPECT_EQ(turbo.StartingChips, 4000);
  // The chips of the row come without big blinds, as a profile may not carry both.
  EXPECT_EQ(turbo.StartingBB, 0);

  auto [deep, deepFound] = profile(c, "deep-stack");
  ASSERT_TRUE(deepFound);
  EXPECT_TRUE(deep.DeepStack);
  // 200 is none of the default rows' 100, 50 or 20: a profile's own stack is kept.
  EXPECT_EQ(deep.StartingBB, 200);
  EXPECT_EQ(deep.LevelDuration, 5min);

  c.TournamentProfiles[3].DeepStack = false;
  // The id alone turns the flag on, whatever the stored profile says.
  EXPECT_TRUE(profile(c, "deep-stack").first.DeepStack);
  auto [none, noneFound] = profile(c, "missing");
  EXPECT_FALSE(noneFound);
  // A missing id gives a zero profile, so callers have to look at the flag and not at the fields.
  EXPECT_EQ(none, TournamentProfile{});
}

TEST(SNGTournamentNameTest, Examples) {
  struct Case {
    int64_t players;
    const char* mode;
    const char* speed;
    bool deep;
    const char* want;
  };
  // The speed stands bare after the table size and in brackets after a deep stack or double or
  // nothing. The last row keeps the brackets although the heads-up name leaves the mode out.
  const Case cases[] = {
      {6, "standard", "normal", false, "6-max SNG"},
      {18, "standard", "turbo", false, "18man Turbo SNG"},
      {6, "standard", "turbo", true, "6-max Deep Stack (Turbo) SNG"},
      {6, "double_or_nothing", "hyper", false, "6-max Double or Nothing (Hyper) SNG"},
      {2, "standard", "hyper", false, "Heads-Up Hyper SNG"},
      {2, "double_or_nothing", "turbo", false, "Heads-Up (Turbo) SNG"},
  };
  for (const Case& c : cases) EXPECT_EQ(sngTournamentName(c.players, c.mode, c.speed, c.deep), c.want);
}

}  // namespace
}  // namespace cardora::config
