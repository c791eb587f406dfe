/*
 * Checks the weekly schedule at three levels: the date arithmetic alone, the compilation of
 * entries into tournament rows, and the preview built from a raw JSON document. The first tests
 * hand an entry to nextWeeklyStart and pass its result on to weeklyOccurrenceID. The compile tests
 * begin with a valid entry or a whole TOML document, make a small change, and look at the error or
 * at the rows left in the configuration's compiledTournaments. Error texts are compared whole, so
 * a reworded message or a reordered rule shows up here.
 */
#include "config/weekly_schedule.h"

#include <functional>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "config/config_decode.h"
#include "config/rules.h"
#include "config/toml_test_util.h"
#include "config/tournament_catalogue.h"

namespace cardora::config {
namespace {

// The 1969 row guards the arithmetic before the epoch: 13:00 on 31 December is -39600 Unix
// seconds, which belongs to day -1. A division that rounds toward zero would put it on day 0 and
// so on the wrong weekday.
TEST(NextWeeklyStartTest, Table) {
  struct Case {
    const char* name;
    const char* timezone;
    int64_t day;
    const char* time;
    base::Time now;
    // base::Time() in the last three rows is the zero time, the answer for input that is refused.
    base::Time want;
  };
  // 2026-12-16 is a Wednesday, 2026-12-20 a Sunday.
  const Case cases[] = {
      {"before the time on its day", "UTC", 3, "18:00", base::Time::Date(2026, 12, 16, 17, 59, 59),
       base::Time::Date(2026, 12, 16, 18, 0, 0)},
      {"exactly at the time", "UTC", 3, "18:00", base::Time::Date(2026, 12, 16, 18, 0, 0),
       base::Time::Date(2026, 12, 23, 18, 0, 0)},
      {"sunday after its time", "UTC", 7, "09:30", base::Time::Date(2026, 12, 20, 10, 0, 0),
       base::Time::Date(2026, 12, 27, 9, 30, 0)},
      {"monday from a sunday", "UTC", 1, "00:00", base::Time::Date(2026, 12, 20, 23, 0, 0),
       base::Time::Date(2026, 12, 21, 0, 0, 0)},
      {"before 1970", "UTC", 4, "12:00", base::Time::Date(1969, 12, 31, 13, 0, 0),
       base::Time::Date(1970, 1, 1, 12, 0, 0)},
      {"other timezone", "Europe/Paris", 3, "18:00", base::Time::Date(2026, 12, 16, 17, 0, 0), base::Time()},
      {"day 0", "UTC", 0, "18:00", base::Time::Date(2026, 12, 16, 17, 0, 0), base::Time()},
      {"four-character time", "UTC", 3, "7:30", base::Time::Date(2026, 12, 16, 17, 0, 0), base::Time()},
  };
  for (const Case& c : cases) {
    // Day and Time are the only entry fields set, so the result must not depend on an ID, a name
    // or any other field being filled in.
    WeeklyTournamentEntry entry{.Day = c.day, .Time = c.time};
    EXPECT_EQ(nextWeeklyStart(c.timezone, c.now, entry), c.want) << c.name;
  }
}

// The first start is fed back as now, which works only because a start equal to now is skipped.
// Wednesday 12:00 gives 18:00 the same day, and that gives 18:00 on the 23rd, 7 * 86400 = 604800
// seconds later. Were it not skipped, both weeks would share one id.
TEST(WeeklyOccurrenceIDTest, ConsecutiveWeeksDifferInTheSeconds) {
  CompiledTournament row;
  row.Key = "weekly-abc";
  WeeklyTournamentEntry entry{.Day = 3, .Time = "18:00"};
  base::Time first = nextWeeklyStart("UTC", base::Time::Date(2026, 12, 16, 12, 0, 0), entry);
  base::Time second = nextWeeklyStart("UTC", first, entry);
  EXPECT_EQ(weeklyOccurrenceID(first, row), "weekly-abc-" + std::to_string(first.UnixSeconds()));
  EXPECT_EQ(second.UnixSeconds() - first.UnixSeconds(), 604800);
  EXPECT_EQ(weeklyOccurrenceID(second, row), "weekly-abc-" + std::to_string(first.UnixSeconds() + 604800));
}

// An entry that passes every rule, so that a refused case can be put down to the change made to
// it. RealMoney and Guarantee are left at their defaults, which makes it a chip tournament without
// a guarantee. A new rule that this entry breaks would fail the cases that expect it to compile.
WeeklyTournamentEntry sundayMajor() {
  return WeeklyTournamentEntry{.ID = "sunday-major",
                               .Enabled = true,
                               .Day = 7,
                               .Time = "18:00",
                               .Name = "Sunday Major",
                               .Game = "nlhe",
                               .Profile = "normal",
                               .Buyin = "1000",
                               .MinimumPlayers = 6,
                               .SeatsPerTable = 6,
                               .LateRegMinutes = 30};
}

TEST(CompileWeeklyScheduleTest, EntryRulesInOrder) {
  using Schedule = std::function<void(WeeklyTournamentSchedule&)>;
  // Lifts a change of one entry to a change of the schedule, applied to the first entry. The inner
  // lambda captures by value because it is stored in the table and runs after this call has
  // returned.
  auto entry = [](std::function<void(WeeklyTournamentEntry&)> change) -> Schedule {
    return [change](WeeklyTournamentSchedule& s) { change(s.Entries[0]); };
  };
  // Turns the entry into a USDC one. Buy-in and guarantee are set together because both are then
  // read as USDC amounts with decimals, not as whole chips.
  auto real = [](std::string buyin, std::string guarantee) -> Schedule {
    return [=](WeeklyTournamentSchedule& s) {
      s.Entries[0].RealMoney = true;
      s.Entries[0].Buyin = buyin;
      s.Entries[0].Guarantee = guarantee;
    };
  };
  auto guaranteeOf = [](std::string text) -> Schedule {
    return [=](WeeklyTournamentSchedule& s) { s.Entries[0].Guarantee = text; };
  };
  auto named = [](std::string name) -> Schedule { return [=](WeeklyTournamentSchedule& s) { s.Entries[0].Name = name; }; };
  struct Case {
    const char* name;
    Schedule change;
    std::string want;           // "" compiles
    // In the smallest unit of the entry's currency: whole chips, or millionths of a USDC. "2500"
    // chips gives 2500, while "1000000" USDC gives 1'000'000'000'000. Rows that leave it out
    // expect 0, which is also what "000" chips and "0.000000" USDC compile to.
    int64_t guarantee = 0;      // of the compiled row
  };
  // Rules about a single entry carry this prefix; the rules on count, timezone and ids concern the
  // whole schedule and do not.
  const std::string entryPrefix = "weekly entry sunday-major: ";
  const std::string ids = "weekly schedule requires unique entry IDs (lowercase letters, numbers and hyphens)";
  std::string accented;
  // 120 characters but 240 bytes in UTF-8. The case using it must compile, which shows that the
  // name limit counts characters and not bytes.
  for (int i = 0; i < 120; ++i) accented += "\u00e9";
  // Several rows break two rules at once and so fix the order. The 129 entries also share one id,
  // yet the count is reported. The name of 121 characters is refused although trimming would leave
  // 119, so length is measured before trimming. "7:30" has the wrong length and gets the format
  // message, while "12.30" and "24:00" have five characters and get "invalid time".
  const Case cases[] = {
      {"as written", [](WeeklyTournamentSchedule&) {}, ""},
      {"129 entries", [](WeeklyTournamentSchedule& s) { s.Entries.resize(129, s.Entries[0]); },
       "weekly schedule supports at most 128 entries"},
      {"other timezone", [](WeeklyTournamentSchedule& s) { s.Timezone = "Europe/Paris"; },
       "weekly tournament schedule timezone must be UTC"},
      {"entries without a timezone", [](WeeklyTournamentSchedule& s) { s.Timezone.clear(); },
       "weekly tournament schedule timezone must be UTC"},
      {"nothing at all", [](WeeklyTournamentSchedule& s) { s = {}; }, ""},
      {"repeated id",
       [](WeeklyTournamentSchedule& s) {
         s.Entries.push_back(s.Entries[0]);
         // The copy gets another valid day, so the two entries differ in their timing and the id
         // is all that clashes.
         s.Entries[1].Day = 1;
       },
       ids},
      {"upper-case id", entry([](WeeklyTournamentEntry& e) { e.ID = "Sunday"; }), ids},
      {"hyphen first", entry([](WeeklyTournamentEntry& e) { e.ID = "-sunday"; }), ids},
      {"41 characters", entry([](WeeklyTournamentEntry& e) { e.ID = std::string(41, 'a'); }), ids},
      {"day 0", entry([](WeeklyTournamentEntry& e) { e.Day = 0; }), entryPrefix + "specify weekday and HH:MM time"},
      {"day 8", entry([](WeeklyTournamentEntry& e) { e.Day = 8; }), entryPrefix + "specify weekday and HH:MM time"},
      {"7:30", entry([](WeeklyTournamentEntry& e) { e.Time = "7:30"; }), entryPrefix + "specify weekday and HH:MM time"},
      {"24:00", entry([](WeeklyTournamentEntry& e) { e.Time = "24:00"; }), entryPrefix + "invalid time"},
      {"12:60", entry([](WeeklyTournamentEntry& e) { e.Time = "12:60"; }), entryPrefix + "invalid time"},
      {"12.30", entry([](WeeklyTournamentEntry& e) { e.Time = "12.30"; }), entryPrefix + "invalid time"},
      {"23:59", entry([](WeeklyTournamentEntry& e) { e.Time = "23:59"; }), ""},
      {"empty name", named(""), entryPrefix + "name must be 1\u2013120 characters"},
      {"blank name", named(" \t\u3000"), entryPrefix + "name must be 1\u2013120 characters"},
      {"121 characters", named(std::string(121, 'a')), entryPrefix + "name must be 1\u2013120 characters"},
      {"121 characters trimmed to 119", named(" " + std::string(119, 'a') + " "),
       entryPrefix + "name must be 1\u2013120 characters"},
      {"not UTF-8", named("Major \xff"), entryPrefix + "name must be 1\u2013120 characters"},
      {"120 two-byte characters", named(accented), ""},
      {"tab inside", named("Sunday\tMajor"), entryPrefix + "invalid name"},
      {"C1 control inside", named("Sunday\u0085Major"), entryPrefix + "invalid name"},
      {"zero buy-in", entry([](WeeklyTournamentEntry& e) { e.Buyin = "0"; }), entryPrefix + "invalid buy-in"},
      {"no buy-in", entry([](WeeklyTournamentEntry& e) { e.Buyin = ""; }), entryPrefix + "invalid buy-in"},
      {"chips with a fraction", entry([](WeeklyTournamentEntry& e) { e.Buyin = "10.5"; }), entryPrefix + "invalid buy-in"},
      {"100000000 chips", entry([](WeeklyTournamentEntry& e) { e.Buyin = "100000000"; }), ""},
      {"100000001 chips", entry([](WeeklyTournamentEntry& e) { e.Buyin = "100000001"; }), entryPrefix + "invalid buy-in"},
      {"USDC with 7 decimals", real("1.2345678", ""), entryPrefix + "invalid buy-in"},
      {"USDC fraction of a cent", real("1.005", ""),
       entryPrefix + "tournaments[1] real_buyins: real_tournaments.sng_buyins_usdc amounts must be between 0.01 and "
                     "1000000.00 USDC in whole cents"},
      {"USDC zero guarantee with six decimals", real("12.50", "0.000000"), ""},
      {"USDC guarantee of seven decimals", real("12.50", "0.0000001"), entryPrefix + "invalid guarantee"},
      {"USDC guarantee at the limit", real("12.50", "1000000"), "", 1'000'000'000'000},
      {"USDC guarantee past the limit", real("12.50", "1000000.000001"), entryPrefix + "invalid guarantee"},
      {"chip guarantee", guaranteeOf("2500"), "", 2500},
      {"chip guarantee of zeros", guaranteeOf("000"), ""},
      {"chip zero with a point", guaranteeOf("0.0"), entryPrefix + "invalid guarantee"},
      {"chip guarantee past the limit", guaranteeOf("1000000001"), entryPrefix + "invalid guarantee"},
      {"negative guarantee", guaranteeOf("-5"), entryPrefix + "invalid guarantee"},
      {"one player", entry([](WeeklyTournamentEntry& e) { e.MinimumPlayers = 1; }),
       entryPrefix + "invalid minimum players or seats per table"},
      {"three seats", entry([](WeeklyTournamentEntry& e) { e.SeatsPerTable = 3; }),
       entryPrefix + "invalid minimum players or seats per table"},
      {"disabled, unknown game",
       entry([](WeeklyTournamentEntry& e) {
         // A disabled entry is still validated in full: the unknown game is refused even though
         // the entry would give no row.
         e.Enabled = false;
         e.Game = "poker";
       }),
       entryPrefix + "tournaments[1]: invalid or duplicate game \"poker\""},
      {"unknown profile", entry([](WeeklyTournamentEntry& e) { e.Profile = "nope"; }),
       entryPrefix + "unknown profile \"nope\""},
      {"late registration past a day", entry([](WeeklyTournamentEntry& e) { e.LateRegMinutes = 1441; }),
       entryPrefix + "late registration is available only for MTTs (0\u20131440 minutes)"},
  };
  for (const Case& c : cases) {
    // Each case gets a fresh configuration, because compiling writes its rows into it and the
    // change edits its schedule.
    Config cfg = Default();
    cfg.modernTournaments = true;
    // Needed by the USDC cases: with real tournaments off, a real-money entry gives no row and the
    // row count below would not match.
    cfg.RealTournaments.Enabled = true;
    cfg.WeeklySchedule = {.Timezone = "UTC", .Entries = {sundayMajor()}};
    c.change(cfg.WeeklySchedule);
    // The result carries only success or the error; the rows themselves are left in
    // cfg.compiledTournaments.
    auto got = compileTournamentOfferings(cfg);
    if (!c.want.empty()) {
      // ASSERT and not EXPECT, since it leaves the test on failure and error() must not be read
      // from a result that holds a value.
      ASSERT_FALSE(got.has_value()) << c.name;
      EXPECT_EQ(got.error().message(), "weekly_schedule: " + c.want) << c.name;
      continue;
    }
    ASSERT_TRUE(got.has_value()) << c.name << ": " << got.error();
    // Every entry in the cases that compile is enabled, so rows and entries must match in number.
    // This also shows that the default configuration adds no catalogue rows of its own.
    ASSERT_EQ(cfg.compiledTournaments.size(), cfg.WeeklySchedule.Entries.size()) << c.name;
    // The "nothing at all" case compiles to zero rows, so there may be no first row to look at.
    if (!cfg.compiledTournaments.empty()) {
      EXPECT_EQ(cfg.compiledTournaments[0].Guarantee, c.guarantee) << c.name;
    }
  }
}

using testing::pythonTomlTexts;

// Decodes four variants of one document and checks the rows against a second parse of the same
// texts, so the expected values come from the document instead of being copied by hand. The row
// keys are collected on the way and compared across the variants at the end.
TEST(CompileWeeklyScheduleTest, RowsOfEnabledEntriesAfterTheCatalogue) {
  // The three placeholders are filled in the order they occur in the text: real, turboMinutes,
  // name. That differs from the parameter order, so take care when adding one. The document holds
  // one catalogue tournament and three weekly entries: chips, USDC and a disabled one.
  auto document = [](bool real, std::string_view name, int64_t turboMinutes) {
    return fmt::format(
        "[provisioning]\ngames = [\"nlhe\"]\n[real_tournaments]\nenabled = {}\n"
        "[profiles.turbo]\nmtt_minutes_per_level = {}\n"
        "[[tournaments]]\nformat = \"6-max\"\ngames = [\"nlhe\"]\n"
        "[weekly_schedule]\ntimezone = \"UTC\"\n"
        "[[weekly_schedule.entries]]\nid = \"sunday-major\"\nenabled = true\nday = 7\ntime = \"18:00\"\n"
        "name = \"{}\"\ngame = \"nlhe\"\nprofile = \"turbo\"\nbuyin = \"1000\"\nguarantee = \"2500\"\n"
        "minimum_players = 8\nseats_per_table = 4\nlate_registration_minutes = 45\nallow_underfunded = true\n"
        "[[weekly_schedule.entries]]\nid = \"usdc-wednesday\"\nenabled = true\nday = 3\ntime = \"20:30\"\n"
        "name = \"USDC Wednesday\"\ngame = \"plo\"\nprofile = \"normal\"\nreal_money = true\nbuyin = \"25\"\n"
        "guarantee = \"0.000000\"\nminimum_players = 2\nseats_per_table = 6\n"
        "[[weekly_schedule.entries]]\nid = \"resting\"\nenabled = false\nday = 1\ntime = \"00:00\"\n"
        "name = \"Resting\"\ngame = \"razz\"\nprofile = \"normal\"\nbuyin = \"10\"\nminimum_players = 2\n"
        "seats_per_table = 2\n",
        real ? "true" : "false", turboMinutes, name);
  };
  // The first text is the baseline. Each of the others differs from it in one point: real
  // tournaments off, the name without outer spaces, or turbo levels of 8 minutes instead of 7.
  const std::vector<std::string> texts = {document(true, "  Sunday Major  ", 7), document(false, "  Sunday Major  ", 7),
                                          document(true, "Sunday Major", 7), document(true, "  Sunday Major  ", 8)};
  const std::vector<nlohmann::json> python = pythonTomlTexts(texts);

  // keys[t][i] is the key of weekly row i in text t. Text 1 has a single key, because its USDC
  // entry gives no row.
  std::vector<std::vector<std::string>> keys;
  for (size_t t = 0; t < texts.size(); ++t) {
    auto cfg = decodeConfiguration(texts[t], "src", false);
    ASSERT_TRUE(cfg.has_value()) << cfg.error();
    const bool real = python[t]["real_tournaments"]["enabled"].get<bool>();
    std::vector<nlohmann::json> wanted;  // the enabled entries that offer something
    for (const auto& e : python[t]["weekly_schedule"]["entries"]) {
      // real_money is left out of the chip entries, hence the default. Texts with real tournaments
      // on keep two entries, and text 1 keeps only "sunday-major".
      if (e["enabled"].get<bool>() && (real || !e.value("real_money", false))) wanted.push_back(e);
    }
    const auto& rows = cfg->compiledTournaments;
    // One catalogue row plus the weekly ones, so 3 rows, or 2 for text 1. The test must stop here
    // on a mismatch, as the loop below indexes rows by the wanted entries.
    ASSERT_EQ(rows.size(), 1 + wanted.size()) << t;
    EXPECT_FALSE(rows[0].Weekly.has_value());  // the catalogue's row comes first
    EXPECT_TRUE(cfg->SNG.Enabled);
    EXPECT_TRUE(cfg->MTT.Enabled);
    keys.emplace_back();
    for (size_t i = 0; i < wanted.size(); ++i) {
      const CompiledTournament& row = rows[1 + i];
      const nlohmann::json& e = wanted[i];
      ASSERT_TRUE(row.Weekly.has_value());
      EXPECT_EQ(row.Weekly->ID, e["id"].get<std::string>());
      // The row keeps the entry as configured, beside the values derived from it. Index 0 or 1 is
      // enough because the third entry is disabled and never has a row.
      EXPECT_EQ(*row.Weekly, cfg->WeeklySchedule.Entries[row.Weekly->ID == "sunday-major" ? 0 : 1]);
      std::string trimmed = e["name"].get<std::string>();
      // Trimming spaces alone is enough for the names used here. "  Sunday Major  " loses its
      // first two characters, then everything after the "r" at index 11.
      trimmed.erase(0, trimmed.find_first_not_of(' '));
      trimmed.erase(trimmed.find_last_not_of(' ') + 1);
      EXPECT_EQ(row.CustomName, trimmed);
      EXPECT_EQ(row.Kind, "mtt");
      EXPECT_EQ(row.Game, e["game"].get<std::string>());
      EXPECT_EQ(row.MinimumPlayers, e["minimum_players"].get<int64_t>());
      EXPECT_EQ(row.SeatsPerTable, e["seats_per_table"].get<int64_t>());
      // The USDC entry has no late registration setting, which must come out as 0.
      EXPECT_EQ(row.Config.LateRegMinutes, e.value("late_registration_minutes", int64_t{0}));
      EXPECT_EQ(row.RealMoney, e.value("real_money", false));
      EXPECT_EQ(row.Interval, Default().MTT.Interval);
      EXPECT_TRUE(row.Key.starts_with("weekly-")) << row.Key;
      // The prefix "weekly-" has 7 characters and 64 more follow, so the key's length does not
      // depend on the entry's id or name.
      EXPECT_EQ(row.Key.size(), 7u + 64u);
      keys.back().push_back(row.Key);
    }
    // Safe to index in every text, since the chip entry is enabled and does not need real
    // tournaments; rows[2] exists only when real is true.
    const CompiledTournament& major = rows[1];
    EXPECT_EQ(major.Guarantee, 2500);
    EXPECT_EQ(major.Config.Entry, 1000);
    // The level length must come from the named profile: 7 minutes, or 8 in the last text.
    EXPECT_EQ(major.Config.LevelDuration, std::chrono::minutes(python[t]["profiles"]["turbo"]["mtt_minutes_per_level"]));
    if (real) {
      EXPECT_EQ(rows[2].Guarantee, 0);
      // 25 USDC in millionths, 25 * 1,000,000, while the 1000 chips above stay 1000.
      EXPECT_EQ(rows[2].Config.Entry, 25'000'000);
    }
  }
  // Same document, same keys; the trimmed name is the same row but another
  // entry; a profile change reaches the key too.
  auto again = decodeConfiguration(texts[0], "src", false);
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(again->compiledTournaments[1].Key, keys[0][0]);
  EXPECT_NE(keys[2][0], keys[0][0]);
  // The USDC entry uses the "normal" profile and is the same in both texts, so its key must
  // survive an edit to its neighbour. The same holds below when only the turbo profile changes.
  EXPECT_EQ(keys[2][1], keys[0][1]);
  EXPECT_NE(keys[3][0], keys[0][0]);
  EXPECT_EQ(keys[3][1], keys[0][1]);
}

// The preview reads the JSON document directly, without compiling it, so it has to cope with
// entries that compilation would refuse.
TEST(WeeklySchedulePreviewTest, EntriesOfTheDocument) {
  const base::Time now = base::Time::Date(2026, 12, 16, 17, 59, 59);  // a Wednesday
  struct Case {
    const char* name;
    nlohmann::json document;
    // Ordered, so the comparison also fixes the order of the members: id before startsAt.
    nlohmann::ordered_json want;
  };
  // Bad input is treated in two ways. An entry with day 8, the time "9:30" or a day given as text
  // is left out, but a timezone other than UTC keeps the entry and shows the zero time, year 1.
  // With now one second before 18:00 on Wednesday, "wed" still starts the same day.
  const Case cases[] = {
      {"no section", nlohmann::json::object(), nlohmann::ordered_json::array()},
      {"not an object", nlohmann::json::array(), nlohmann::ordered_json::array()},
      {"keys in any case, disabled listed, bad day and time left out",
       {{"Weekly_Schedule",
         {{"TimeZone", "UTC"},
          {"ENTRIES",
           {{{"Id", "wed"}, {"DAY", 3}, {"time", "18:00"}, {"enabled", false}},
            {{"id", "sun"}, {"day", 7}, {"Time", "09:30"}},
            {{"id", "eight"}, {"day", 8}, {"time", "09:30"}},
            {{"id", "short"}, {"day", 1}, {"time", "9:30"}},
            {{"id", "text-day"}, {"day", "1"}, {"time", "09:30"}}}}}}},
       {{{"id", "wed"}, {"startsAt", "2026-12-16T18:00:00Z"}}, {{"id", "sun"}, {"startsAt", "2026-12-20T09:30:00Z"}}}},
      {"other timezone: the zero time",
       {{"weekly_schedule", {{"timezone", "CET"}, {"entries", {{{"id", "wed"}, {"day", 3}, {"time", "18:00"}}}}}}},
       {{{"id", "wed"}, {"startsAt", "0001-01-01T00:00:00Z"}}}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(weeklySchedulePreview(c.document, now), c.want) << c.name;
  }
}

}  // namespace
}  // namespace cardora::config
