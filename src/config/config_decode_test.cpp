/*
 * Checks decoding and encoding of whole configurations, mostly on small texts held in the source.
 * A table of cases pins the exact error wording, including the file and key it names; other tests
 * look at which settings are filled, and at records surviving a write and a second decode. The
 * case with offerings goes through the disk: it writes the split default files, reads them back
 * merged and uses that text.
 */
#include "config/config_decode.h"

#include <stdlib.h>

#include <chrono>
#include <filesystem>

#include <gtest/gtest.h>

#include "config/config_migrate.h"
#include "config/rules.h"
#include "configfiles/configfiles.h"
#include "config/toml_write.h"

namespace cardora::config {
namespace {

using namespace std::chrono_literals;

constexpr std::string_view kBase = "[provisioning]\ngames = [\"nlhe\"]\n";

// Hostile bytes where a key is expected: toml++'s own assertions (a '[' then
// 0x01) and its Unicode tables (U+00A1..U+0499 as a bare key) must answer a
// parse error, never stop the process or reach undefined behaviour.
TEST(DecodeConfigurationTest, HostileKeyBytesAreParseErrors) {
  for (std::string_view text : {std::string_view("[\x01", 2), std::string_view("\xCA\x99"),
                                std::string_view("\xC3\xA9 = 1\n"), std::string_view("a.\xD2\x99 = 1\n"),
                                std::string_view("[t]\n\xCA\x99 = 1\n")}) {
    auto got = decodeConfiguration(text, "src", false);
    ASSERT_FALSE(got.has_value()) << text;
    // Only the prefix is fixed here; the line number and the wording behind it are left open.
    EXPECT_TRUE(got.error().message().starts_with("config: src: toml: line ")) << got.error();
  }
}

TEST(DecodeConfigurationTest, EdgeCases) {
  struct Case {
    const char* name;
    std::string text;
    bool split;
    std::string want;  // "" decodes
  };
  // Several cases come in pairs that show where a rule starts: an empty [tournament_defaults]
  // decodes, one with max_running set does not. Unknown keys are expected in text order, and a key
  // that needs quotes in TOML is quoted in the error too.
  const Case cases[] = {
      {"two unknown keys", "bogus = 1\n" + std::string(kBase) + "[pacing]\nnope = 2\n\"odd key\" = 3\n", false,
       "config: src: unknown setting(s): bogus, pacing.nope, pacing.\"odd key\""},
      {"legacy sng with tournaments", "tournaments = []\n" + std::string(kBase) + "[sng]\nenabled = true\n", false,
       "config: src: sng: use tournament_defaults, profiles and tournaments instead of legacy [sng] settings"},
      {"legacy mtt with tournaments", "tournaments = []\n" + std::string(kBase) + "[mtt]\n", false,
       "config: src: mtt: use tournament_defaults, profiles and tournaments instead of legacy [mtt] settings"},
      // Merged from the split set: the file is games.toml beside the source.
      {"split without tournaments", std::string(kBase), true,
       "config: games.toml: tournaments: games.toml must contain [[tournaments]] offerings, or tournaments = [] to "
       "disable tournaments"},
      {"global buy-ins",
       "tournaments = []\n" + std::string(kBase) + "[real_tournaments]\nsng_buyins_usdc = [\"1.00\"]\n", false,
       "config: src: real_tournaments.sng_buyins_usdc: set real_buyins on each [[tournaments]] offering instead of "
       "global real-money buy-in lists"},
      {"empty tournament defaults", std::string(kBase) + "[tournament_defaults]\n", false, ""},
      {"tournament defaults set", std::string(kBase) + "[tournament_defaults]\nmax_running = 4\n", false,
       "config: src: tournament_defaults: profiles/tournament_defaults require [[tournaments]] offerings"},
      {"profiles without offerings", std::string(kBase) + "[profiles.turbo]\nminutes_per_level = 3\n", false,
       "config: src: profiles: profiles/tournament_defaults require [[tournaments]] offerings"},
      {"bare number duration", std::string(kBase) + "[pacing]\nhand_delay = 5\n", false,
       "config: src: toml: line 4 (last key \"pacing.hand_delay\"): want a duration like \"3s\" or \"700ms\": "
       "missing unit in duration \"5\""},
      {"wrong type", "addr = 9009\n" + std::string(kBase), false,
       "config: src: toml: line 1 (last key \"addr\"): incompatible types: TOML value has type integer; destination "
       "has type string"},
      {"syntax", "addr = \n", false, ""},
      {"rule broken", "starting_balance = -1\n" + std::string(kBase), false,
       "config: src: starting_balance cannot be negative"},
      {"modern empty list", "tournaments = []\n" + std::string(kBase), false, ""},
  };
  for (const Case& c : cases) {
    auto got = decodeConfiguration(c.text, "src", c.split);
    // This case has an empty `want` although it must fail, so it is singled out by name before the
    // check below would take it for one that decodes. Just the start of its message is compared.
    if (std::string_view(c.name) == "syntax") {
      ASSERT_FALSE(got.has_value());
      EXPECT_TRUE(got.error().message().starts_with("config: src: toml: line 1")) << got.error();
      continue;
    }
    if (c.want.empty()) {
      EXPECT_TRUE(got.has_value()) << c.name << ": " << got.error();
    } else {
      // Stops the test on an unexpected success, since reading error() of a result that holds a
      // value is undefined.
      ASSERT_FALSE(got.has_value()) << c.name;
      EXPECT_EQ(got.error().message(), c.want) << c.name;
    }
  }
}

// The text writes an empty addr and two pacing zeros and leaves the other settings out. That sets
// apart the three outcomes: filled because the key is absent, filled because the value is zero,
// and not filled at all.
TEST(DecodeConfigurationTest, FillsOnlyTheListedKeys) {
  auto got = decodeConfiguration("addr = \"\"\n" + std::string(kBase) + "[pacing]\nrathole_orbits = 0\naction_seconds = 0\n",
                                 "src", false);
  ASSERT_TRUE(got.has_value()) << got.error();
  EXPECT_EQ(got->Addr, ":9009");
  // The starting balance is not filled, so the 0 of the zero record stays.
  EXPECT_EQ(got->StartingBalance, 0);
  // Both pacing zeros were written, but only rathole_orbits is on the zero-fill list;
  // action_seconds keeps its 0.
  EXPECT_EQ(got->Pacing.RatholeOrbits, 30);
  EXPECT_EQ(got->Pacing.ActionSeconds, 0);
  EXPECT_EQ(got->Pacing.Tick, Duration{0});
  EXPECT_FALSE(got->DebugView);
  EXPECT_EQ(got->Downloads, "../downloads");
  EXPECT_EQ(got->Admin.Addr, "127.0.0.1:8091");
  EXPECT_EQ(got->GeoIP.BannedCountries.size(), 149u);
  EXPECT_EQ(got->GeoIP.MaxAgeDays, 45);
  EXPECT_EQ(got->CashFilters.LowBelow, "1.00");
  EXPECT_TRUE(got->RealTournaments.Enabled);
  EXPECT_FALSE(got->modernTournaments);
  // The text has no [sng] section; the two lists must still come out equal.
  EXPECT_EQ(got->SNG.HeadsUpGames, got->SNG.Games);

  // An empty list is enough to be modern, and the source name "database" takes the same path
  // through decoding.
  auto modern = decodeConfiguration("tournaments = []\n" + std::string(kBase), "database", false);
  ASSERT_TRUE(modern.has_value()) << modern.error();
  EXPECT_TRUE(modern->modernTournaments);
}

// encodeToml writes the record directly, without the key dropping of encodeConfiguration. Filling
// must not alter anything the text already sets, or the result would drift from Default().
TEST(DecodeConfigurationTest, DefaultWrittenAndReadBackIsTheSame) {
  Config def = Default();
  auto text = encodeToml(def, 0);
  ASSERT_TRUE(text.has_value());
  auto back = decodeConfiguration(*text, "written", false);
  ASSERT_TRUE(back.has_value()) << back.error();
  // sameTOML compares what would be written, == the records themselves.
  EXPECT_TRUE(sameTOML(*back, def));
  EXPECT_EQ(*back, def);
  // Indentation may change the layout but no value.
  auto indented = encodeToml(def, 2);
  ASSERT_TRUE(indented.has_value());
  auto back2 = decodeConfiguration(*indented, "written", false);
  ASSERT_TRUE(back2.has_value()) << back2.error();
  EXPECT_EQ(*back2, def);
}

// Both forms of configuration write a text that decodes back equal: a
// modern one without offerings stays modern, one with offerings is not
// written with the legacy tournament sections it refuses.
TEST(DecodeConfigurationTest, WrittenConfigurationsDecodeBackEqual) {
  const std::string modernBase = std::string(kBase) + "stakes = [2]\n";
  struct Case {
    std::string what;
    std::string text;
  };
  std::vector<Case> cases = {
      {"legacy", std::string(kBase) + "stakes = [2]\n"},
      {"modern without offerings", "tournaments = []\n" + modernBase},
  };
  // The defaults' offerings as the split set holds them.
  std::string dir = (std::filesystem::temp_directory_path() / "cardora-written-XXXXXX").string();
  // mkdtemp writes the final name over the X's in place, so `dir` has to be a writable string.
  ASSERT_NE(::mkdtemp(dir.data()), nullptr);
  ASSERT_TRUE(writeSplitDefaults(dir, Default()).has_value());
  auto split = configfiles::Read(dir);
  // The merged text is in memory by now, so the directory goes before the assertion and is not
  // left behind when reading fails.
  std::filesystem::remove_all(dir);
  ASSERT_TRUE(split.has_value()) << split.error();
  cases.push_back({"modern with offerings", split->Text});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // `split` is false even for the text merged from the split set: its `tournaments` key alone
    // makes it modern.
    auto cfg = decodeConfiguration(c.text, "text", false);
    ASSERT_TRUE(cfg.has_value()) << cfg.error();
    // The first decode is the reference rather than the text, because it already holds the filled
    // defaults. Writing it and decoding again must change nothing, with or without indentation.
    for (int indent : {0, 2}) {
      auto written = encodeConfiguration(*cfg, indent);
      ASSERT_TRUE(written.has_value()) << written.error();
      auto back = decodeConfiguration(*written, "written", false);
      ASSERT_TRUE(back.has_value()) << back.error() << "\n" << *written;
      // Compared by itself first, so a configuration that slipped from one form to the other shows
      // up as exactly that.
      EXPECT_EQ(back->modernTournaments, cfg->modernTournaments);
      EXPECT_EQ(*back, *cfg) << *written;
    }
  }
}

TEST(SameTomlTest, ComparesEncodings) {
  Config a = Default();
  Config b = Default();
  EXPECT_TRUE(sameTOML(a, b));
  b.Pacing.Seed = 1;
  EXPECT_FALSE(sameTOML(a, b));
  EXPECT_TRUE(sameTOML(a.Pacing, Default().Pacing));
  // decodeConfiguration relies on this result to let an empty [tournament_defaults] through in a
  // legacy text, and on the last one to refuse a section that sets max_running.
  EXPECT_TRUE(sameTOML(TournamentDefaultSettings{}, TournamentDefaultSettings{}));
  TournamentDefaultSettings set;
  set.MaxRunning = 4;
  EXPECT_FALSE(sameTOML(set, TournamentDefaultSettings{}));
}

}  // namespace
}  // namespace cardora::config
