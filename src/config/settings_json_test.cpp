/*
 * Writes a full settings record, reads it back through text, and feeds the reader values it must
 * refuse. Texts and key order are compared exactly, so a change to the stored form fails here even
 * when writer and reader still agree.
 */
#include "config/settings_json.h"

#include <gtest/gtest.h>

#include "base/json.h"
#include "config/rules.h"

namespace cardora::config {
namespace {

TEST(TournamentSettingsJSONTest, DefaultRoundTrip) {
  SNGSettings s = Default().SNG;
  // Six different numbers, so two swapped fields would show in the text compared below.
  s.Purchases = {1, 2, 3, 4, 5, 6};
  s.FixedLimitLevels = {{20, 40, 4, 5}};
  // A row of seven beside the row of four above: the form itself sets no row length.
  s.MixedLevels = {{10, 20, 20, 40, 4, 5, 2}};
  auto j = tournamentSettingsJSON(s);
  EXPECT_EQ(j["LevelDuration"], "5m0s");
  EXPECT_EQ(j["StartDelay"], "1m0s");
  EXPECT_EQ(j["BotRegisterDelay"], "3s");
  EXPECT_EQ(base::DumpJSON(j["Purchases"]),
            R"({"rebuys":1,"rebuyThroughLevel":2,"addonAfterLevel":3,"addonBB":4,"addonChips":5,"decisionSeconds":6})");
  EXPECT_EQ(base::DumpJSON(j["Offers"][0]), R"({"Players":2,"Profile":"standard"})");
  EXPECT_EQ(base::DumpJSON(j["MultiTable"][0]), R"({"Players":12,"Payouts":[50,30,20]})");
  std::vector<std::string> keys;
  for (auto it = j.begin(); it != j.end(); ++it) keys.push_back(it.key());
  // Compared as a list, so a key that moves fails just as a missing one does.
  EXPECT_EQ(keys, (std::vector<std::string>{
                      "LateRegMinutes", "Purchases", "Offers", "MaxRunning", "Enabled", "Games", "HeadsUpEnabled",
                      "HeadsUpGames", "HeadsUpPayouts", "Profiles", "MultiTable", "Entry", "StartingChips",
                      "StudAnteDivisor", "StudBringInDivisor", "LevelDuration", "StartDelay", "FillBots",
                      "Fill18Bots", "BotRegisterDelay", "Payouts", "Levels", "FixedLimitLevels", "MixedLevels"}));

  auto text = base::DumpJSON(j);
  auto parsed = base::ParseJSON(text);
  ASSERT_TRUE(parsed.has_value());
  auto back = readTournamentSettingsJSON(*parsed);
  ASSERT_TRUE(back.has_value()) << back.error();
  EXPECT_EQ(*back, s);
  // Equal records alone would not prove a stable form; writing the record again must give the same
  // bytes.
  EXPECT_EQ(base::DumpJSON(tournamentSettingsJSON(*back)), text);
}

TEST(TournamentSettingsJSONTest, RefusesWhatIsNotItsForm) {
  struct Case {
    const char* json;
    const char* want;
  };
  // 1e3 is a whole number but parses as floating point, so it fails like 1.5. 9223372036854775808
  // is 2^63, one more than int64_t can hold.
  const Case cases[] = {
      {R"({"Entry": 1.5})", "tournament settings: Entry: want an integer"},
      {R"({"Purchases": {"rebuys": 1e3}})", "tournament settings: rebuys: want an integer"},
      {R"({"Levels": [[10, 20.5]]})", "tournament settings: Levels: want an integer"},
      {R"({"Games": "nlhe"})", "tournament settings: Games: want a list"},
      {R"({"LevelDuration": 300})", "tournament settings: LevelDuration: want a duration text"},
      {R"({"Entry": 9223372036854775808})", "tournament settings: Entry: want an integer"},
  };
  for (const Case& c : cases) {
    auto parsed = base::ParseJSON(c.json);
    ASSERT_TRUE(parsed.has_value()) << c.json;
    auto got = readTournamentSettingsJSON(*parsed);
    ASSERT_FALSE(got.has_value()) << c.json;
    EXPECT_EQ(got.error().message(), c.want);
  }
  auto bad = readTournamentSettingsJSON(*base::ParseJSON(R"({"StartDelay": "soon"})"));
  ASSERT_FALSE(bad.has_value());
  // The rest of the message comes from the duration parser, so just its beginning is fixed here.
  EXPECT_TRUE(bad.error().message().starts_with("tournament settings: StartDelay: want a duration")) << bad.error();
}

}  // namespace
}  // namespace cardora::config
