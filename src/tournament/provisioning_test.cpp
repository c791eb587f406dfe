// Provisioning on a real SQLite file with a manual clock: the catalogue pass,
// the legacy offers and schedule, the real-money mirrors and the follow-up
// of a registration, every tournament made through the manager's save.
#include <array>
#include <cstdio>
#include <map>
#include <random>
#include <set>
#include <tuple>

#include <gtest/gtest.h>
#include <re2/re2.h>

#include "base/text.h"
#include "config/rules.h"
#include "config/tournament_catalogue.h"
#include "config/tournament_levels.h"
#include "config/weekly_schedule.h"
#include "tournament/manager_test_util.h"
#include "tournament/names.h"

namespace cardora::tournament {
namespace {

using testing::AccountID;
using testing::Member;

// Mixed case on purpose: treasury() lower-cases the address, and a constant already in lower case
// could not tell whether that happened.
constexpr std::string_view kMixedCaseTreasury = "0xAbCdEf0123456789aBcDeF0123456789AbCdEf01";

// The built-in tournament sections with nothing offered; each test turns on
// what it provisions.
config::Config provisioningBase() {
  // modernTournaments keeps its default here, so ensureRegistering takes the legacy branch;
  // catalogue() below sets it and takes the other one.
  config::Config c = config::Default();
  c.SNG.Enabled = false;
  c.SNG.Offers.clear();
  c.MTT.Enabled = false;
  c.RealTournaments.Enabled = false;
  c.RealTournaments.SNGBuyinsUSDC.clear();
  c.RealTournaments.MTTBuyinsUSDC.clear();
  return c;
}

// A legacy [sng] of the given games, fields and profiles (no offer rows).
config::Config legacySNG(std::vector<std::string> games, std::vector<int64_t> fields, std::vector<std::string> headsUp,
                         std::vector<std::string> profiles) {
  config::Config c = provisioningBase();
  c.SNG.Enabled = true;
  c.SNG.Games = std::move(games);
  // The built-in fields are replaced, not extended, and each given field pays 50/30/20. Six-player
  // tournaments come without being listed: with fields {12, 18} the first test still expects a
  // six-max per game and profile, so an empty list means six-max alone.
  c.SNG.MultiTable.clear();
  for (int64_t players : fields) c.SNG.MultiTable.push_back({players, {50, 30, 20}});
  // Must be read before the next line moves the list away. An empty list switches heads-up off; a
  // test that wants the switch and the list to disagree sets HeadsUpEnabled afterwards.
  c.SNG.HeadsUpEnabled = !headsUp.empty();
  c.SNG.HeadsUpGames = std::move(headsUp);
  c.SNG.Profiles = std::move(profiles);
  return c;
}

// A legacy [mtt] of the given games, profiles and interval.
config::Config legacyMTT(std::vector<std::string> games, std::vector<std::string> profiles, base::Duration interval) {
  config::Config c = provisioningBase();
  c.MTT.Enabled = true;
  c.MTT.Games = std::move(games);
  c.MTT.Profiles = std::move(profiles);
  c.MTT.Interval = interval;
  return c;
}

// Buy-ins and interval stay at their defaults; a test that needs RealBuyins or Interval sets them
// on the returned group.
config::TournamentOffering group(std::string format, std::vector<std::string> games) {
  config::TournamentOffering g;
  g.Format = std::move(format);
  g.Games = std::move(games);
  return g;
}

// The current layout compiled from these groups and weekly entries.
config::Config catalogue(std::vector<config::TournamentOffering> groups,
                         std::vector<config::WeeklyTournamentEntry> weekly = {}) {
  config::Config c = config::Default();
  c.modernTournaments = true;
  c.TournamentOffers = std::move(groups);
  // UTC makes an entry's "18:00" the same hour as the clock the tests set. Without entries the
  // default schedule is left as it is.
  if (!weekly.empty()) c.WeeklySchedule = {"UTC", std::move(weekly)};
  // The result is used only for its error; the rows the pass walks are read from the config's
  // compiledTournaments. EXPECT rather than ASSERT, because ASSERT returns without a value and
  // this function has to return the config.
  auto compiled = config::compileTournamentOfferings(c);
  EXPECT_TRUE(compiled) << compiled.error();
  return c;
}

// Day 7 is Sunday: with the clock on Tuesday 1 December 2026 the next occurrence is 6 December at
// 18:00 UTC.
config::WeeklyTournamentEntry sundayMajor() {
  config::WeeklyTournamentEntry e;
  e.ID = "sunday-major";
  e.Enabled = true;
  e.Day = 7;
  e.Time = "18:00";
  e.Name = "Sunday Major";
  e.Game = "nlhe";
  e.Profile = "normal";
  e.Buyin = "100";
  e.MinimumPlayers = 2;
  e.SeatsPerTable = 6;
  return e;
}

// A test installs a config with Use, runs one pass with Provision and reads copies of the outcome
// with Registering. The manager, its clock and its records last for the whole test, so a later
// pass meets what earlier ones made, even after another Use.
class ProvisioningTest : public testing::ManagerFixture {
 protected:
  // treasury() reads the address from the application's config, so it is set once here and the
  // configs handed to Use leave it out.
  void Configure(config::Config& conf) override { conf.Payments.TreasuryAddress = std::string(kMixedCaseTreasury); }
  void SetUp() override {
    ManagerFixture::SetUp();
    ASSERT_TRUE(Start());
  }
  // Only the config that the next pass reads is swapped. Records already registering stay, and
  // count for a new row only if they still match it.
  void Use(config::Config conf) { manager_->setRuntimeConfig(std::make_shared<const config::Config>(std::move(conf))); }
  base::Result<void> Provision() {
    // Held by name until the return, so the whole pass runs under the manager's lock.
    auto lock = manager_->lock();
    return manager_->ensureRegistering();
  }
  // Copies of the registering records that satisfy keep, in id order.
  template <class Keep>
  std::vector<SNGTournament> Registering(Keep keep) {
    auto lock = manager_->lock();
    std::vector<SNGTournament> out;
    for (const auto& [id, t] : manager_->items()) {
      // A copy, because the caller reads it after the lock is gone and after later passes or saves
      // may have changed the map.
      if (t.Status == kRegistering && keep(t)) out.push_back(CloneSNG(t));
    }
    return out;
  }
  std::vector<SNGTournament> Registering() {
    return Registering([](const SNGTournament&) { return true; });
  }
  // Enters members first..first+n-1 into the held record with money rows.
  void Enter(const std::string& id, int first, int n = 1) {
    // Works on a copy and saves it back with one negative money row per entrant, for example -500
    // for an entry of 500. Going through save matters: it files the record again as entered, and
    // without that the next pass would still take it for an empty one.
    SNGTournament t = Held(id);
    std::vector<store::TournamentMoney> rows;
    for (int m = first; m < first + n; ++m) {
      t.Players.push_back(Member(m, t.Config.Entry));
      rows.push_back({AccountID(m), -t.Config.Entry, "sng_entry"});
    }
    auto saved = Save(t, rows);
    ASSERT_TRUE(saved) << saved.error();
  }
  // Counts the table rather than the manager's map, so a record that lived only in memory would
  // show up as a difference.
  int64_t StoredRows() { return raw_->Int("SELECT count(*) FROM sng_records"); }
};

// (game, capacity, profile) of each record, sorted.
std::multiset<std::tuple<std::string, int64_t, std::string>> formats(const std::vector<SNGTournament>& list) {
  // A multiset keeps duplicates, so a second tournament of the same format makes the comparison
  // fail instead of vanishing.
  std::multiset<std::tuple<std::string, int64_t, std::string>> out;
  for (const auto& t : list) out.emplace(t.Game, Capacity(t), ProfileIDOf(t));
  return out;
}

bool provisionedID(const std::string& id, const std::string& kind) {
  // Lower-case base-32 uses the letters and the digits 2 to 7, so 0, 1, 8 and 9 never match. The
  // full match also ties the prefix to the kind: a "real-" id fails for "sng".
  return RE2::FullMatch(id, RE2::QuoteMeta(kind) + "-[a-z2-7]{26}");
}

// ---- Legacy [sng] ----

TEST_F(ProvisioningTest, LegacySNGKeepsOneEmptyPerFormatAndProfile) {
  Use(legacySNG({"nlhe", "plo"}, {12, 18}, {"nlhe"}, {"standard", "turbo"}));
  ASSERT_TRUE(Provision());
  std::vector<SNGTournament> made = Registering();
  // Two games times three sizes (6, 12 and 18) times two profiles make 12, and heads-up nlhe in
  // both profiles adds 2.
  ASSERT_EQ(made.size(), 14u);
  std::multiset<std::tuple<std::string, int64_t, std::string>> want;
  for (std::string game : {"nlhe", "plo"}) {
    for (int64_t players : {6, 12, 18}) {
      for (std::string profile : {"standard", "turbo"}) want.emplace(game, players, profile);
    }
  }
  want.emplace("nlhe", 2, "standard");
  want.emplace("nlhe", 2, "turbo");
  EXPECT_EQ(formats(made), want);
  for (const auto& t : made) {
    EXPECT_TRUE(provisionedID(t.ID, "sng")) << t.ID;
    EXPECT_FALSE(t.RealMoney);
    EXPECT_EQ(t.Kind, "sng");
    EXPECT_EQ(t.Revision, 1);
    EXPECT_EQ(t.CreatedAt, clock_->Now());
    EXPECT_EQ(t.Name, TournamentDisplayName(t));
    // Heads-up is winner takes all, with an explicit zero for second place. Twelve and eighteen
    // players use the split that legacySNG configures; six-max has its own.
    const std::vector<int64_t> payouts = Capacity(t) == 2   ? std::vector<int64_t>{100, 0}
                                         : Capacity(t) == 6 ? std::vector<int64_t>{60, 40}
                                                            : std::vector<int64_t>{50, 30, 20};
    EXPECT_EQ(t.Payouts, payouts) << t.ID;
    // The profile's stack: 100 big blinds (standard) or 50 (turbo) of the
    // first level's big blind.
    const int64_t bb = t.Config.Levels.front()[1];
    EXPECT_EQ(t.Config.StartingChips, (t.ProfileID == "turbo" ? 50 : 100) * bb) << t.ID;
    EXPECT_EQ(t.ProfileLabel, t.ProfileID == "turbo" ? "Turbo" : "");
  }
  EXPECT_EQ(StoredRows(), 14);

  // With an empty tournament standing for each combination, a second pass has nothing to add.
  ASSERT_TRUE(Provision());
  EXPECT_EQ(Registering().size(), 14u);

  // An entrant in the nlhe six-max standard one: one more beside it.
  auto target = Registering([](const SNGTournament& t) {
    return t.Game == "nlhe" && Capacity(t) == 6 && t.ProfileID == "standard";
  });
  ASSERT_EQ(target.size(), 1u);
  // One entrant is enough to stop this tournament from counting as the empty one. The pass then
  // adds a single replacement, 14 + 1 = 15, and leaves the entrant where they are.
  Enter(target[0].ID, 0);
  ASSERT_TRUE(Provision());
  auto after = Registering([](const SNGTournament& t) {
    return t.Game == "nlhe" && Capacity(t) == 6 && t.ProfileID == "standard";
  });
  ASSERT_EQ(after.size(), 2u);
  EXPECT_EQ(Held(target[0].ID).Players.size(), 1u);
  EXPECT_EQ(Registering().size(), 15u);
}

// Profiles are taken in order: standard is made, no-such fails and turbo is not reached. The
// second pass fails at the same place and must not make another standard one, since the first is
// still empty.
TEST_F(ProvisioningTest, LegacyUnknownProfileStopsEveryPassAfterTheEarlierCombinations) {
  Use(legacySNG({"nlhe"}, {}, {}, {"standard", "no-such", "turbo"}));
  for (int pass = 0; pass < 2; ++pass) {
    auto provisioned = Provision();
    ASSERT_FALSE(provisioned);
    EXPECT_EQ(provisioned.error().message(), "unknown tournament profile no-such");
    EXPECT_EQ(formats(Registering()), (std::multiset<std::tuple<std::string, int64_t, std::string>>{
                                          {"nlhe", 6, "standard"}}));
  }
}

// Each legacy source is switched on (six-max, twelve players, heads-up, scheduled, and real-money
// mirrors of both kinds), so an empty result can only come from stopping. A stopping manager
// reports success, not an error.
TEST_F(ProvisioningTest, NothingIsMadeWhileStopping) {
  config::Config conf = legacySNG({"nlhe"}, {12}, {"nlhe"}, {"standard"});
  conf.MTT = legacyMTT({"nlhe"}, {"standard"}, std::chrono::hours(1)).MTT;
  conf.RealTournaments = {true, {"1"}, {"1"}};
  Use(conf);
  manager_->SetStopping();
  ASSERT_TRUE(Provision());
  EXPECT_TRUE(Registering().empty());

  // The catalogue pass too.
  Use(catalogue({group("6-max", {"nlhe"})}));
  ASSERT_TRUE(Provision());
  auto lock = manager_->lock();
  // Called directly as well, because this entry reaches the catalogue pass without going through
  // ensureRegistering. The check after it looks at the whole map, so a record of any status would
  // fail it.
  ASSERT_TRUE(manager_->ensureTournamentOfferingsAt(clock_->Now()));
  EXPECT_TRUE(manager_->items().empty());
}

// ---- Legacy [mtt] ----

TEST_F(ProvisioningTest, ScheduledSlotIsTheNextIntervalBoundaryFromYearOne) {
  struct Case {
    base::Duration interval;
    base::Time now;
    base::Time slot;
  };
  using std::chrono::minutes;
  // A clock exactly on a boundary moves on to the next one: 11:00 gives 12:00. In the seven-minute
  // case, 1 January 2026 is 739,616 days or 1,065,047,040 minutes after year 1, which leaves
  // remainder 1 and so 6 minutes to go. Counted from 1970 it is 20,454 days, a multiple of 7, and
  // the boundary would be 00:07.
  for (const Case& c : {
           Case{std::chrono::hours(1), base::Time::Date(2026, 12, 1, 10, 20), base::Time::Date(2026, 12, 1, 11, 0)},
           Case{std::chrono::hours(1), base::Time::Date(2026, 12, 1, 11, 0), base::Time::Date(2026, 12, 1, 12, 0)},
           // Seven minutes do not divide the time since 1970 and since year
           // 1 alike: from year 1 the boundary after midnight is 00:06.
           Case{minutes(7), base::Time::Date(2026, 1, 1), base::Time::Date(2026, 1, 1, 0, 6)},
       }) {
    SCOPED_TRACE(base::FormatRFC3339(c.now));
    clock_->Set(c.now);
    Use(legacyMTT({"nlhe"}, {"standard"}, c.interval));
    ASSERT_TRUE(Provision());
    // Filtered by slot because the cases share one manager: the tournaments of earlier cases are
    // still registering.
    auto made = Registering([&](const SNGTournament& t) { return t.ScheduledAt == c.slot; });
    ASSERT_EQ(made.size(), 1u);
    EXPECT_TRUE(provisionedID(made[0].ID, "mtt")) << made[0].ID;
  }
}

// Each printed line holds the clock, the interval in minutes and the expected slot, both times in
// Unix seconds. The script's floor division plus one is truncate plus one interval: 10:47:12 at 30
// minutes gives 11:00, and one second past midnight at 1440 minutes gives the following midnight.
TEST_F(ProvisioningTest, ScheduledSlotAgreesWithPythonDatetime) {
  // Python's datetime counts from 0001-01-01 as the slot rule does.
  const std::string script =
      "from datetime import datetime, timedelta as d\n"
      "zero, epoch = datetime(1, 1, 1), datetime(1970, 1, 1)\n"
      "for t, m in [(datetime(2026, 1, 1), 7), (datetime(2026, 12, 1, 10, 47, 12), 30),\n"
      "             (datetime(1999, 12, 31, 23, 59, 59), 13), (datetime(2026, 3, 1, 0, 0, 1), 1440)]:\n"
      "    slot = zero + ((t - zero) // d(minutes=m) + 1) * d(minutes=m)\n"
      "    print((t - epoch) // d(seconds=1), m, (slot - epoch) // d(seconds=1))\n";
  const std::string file = dir_.File("slots.py");
  {
    // The file is closed before Python starts, since the text may sit in the stdio buffer until
    // then.
    std::FILE* out = std::fopen(file.c_str(), "w");
    ASSERT_NE(out, nullptr);
    std::fputs(script.c_str(), out);
    std::fclose(out);
  }
  std::FILE* pipe = popen(("python3 '" + file + "'").c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  long long now = 0, minutes = 0, slot = 0;
  int cases = 0;
  while (std::fscanf(pipe, "%lld %lld %lld", &now, &minutes, &slot) == 3) {
    ++cases;
    SCOPED_TRACE(now);
    clock_->Set(base::Time::Unix(now));
    Use(legacyMTT({"plo"}, {"standard"}, std::chrono::minutes(minutes)));
    ASSERT_TRUE(Provision());
    // The clock jumps back to 1999 between cases, so only the slot tells this case's tournament
    // from the earlier ones.
    auto made = Registering([&](const SNGTournament& t) { return t.ScheduledAt == base::Time::Unix(slot); });
    EXPECT_EQ(made.size(), 1u);
  }
  EXPECT_EQ(pclose(pipe), 0);
  // If Python did not run or printed nothing, the loop above would end without checking anything;
  // the exit status and this count catch that.
  EXPECT_EQ(cases, 4);
}

// Three games times two profiles give six tournaments for the 11:00 slot. At 10:59:59 the next
// boundary is still 11:00, so the second pass adds none.
TEST_F(ProvisioningTest, ScheduledOnePerGameAndProfileEachInterval) {
  clock_->Set(base::Time::Date(2026, 12, 1, 10, 20));
  config::Config conf = legacyMTT({"nlhe", "plo", "8-game"}, {"standard", "turbo"}, std::chrono::hours(1));
  Use(conf);
  ASSERT_TRUE(Provision());
  std::vector<SNGTournament> made = Registering();
  ASSERT_EQ(made.size(), 6u);
  for (const auto& t : made) {
    SCOPED_TRACE(t.ID);
    EXPECT_EQ(t.Kind, "mtt");
    EXPECT_EQ(t.ScheduledAt, base::Time::Date(2026, 12, 1, 11, 0));
    EXPECT_EQ(t.MinPlayers, conf.MTT.MinPlayers);
    EXPECT_EQ(t.Config.Entry, conf.MTT.Entry);
    EXPECT_EQ(t.Config.StartDelay, conf.MTT.StartDelay);
    EXPECT_FALSE(t.Config.FillBots);
    EXPECT_EQ(t.PaidPlacesFirstTable, conf.MTT.PaidPlacesFirstTable);
    EXPECT_EQ(t.PaidPlacesExtraTable, conf.MTT.PaidPlacesExtraTable);
    // Standard plays ten-minute levels; turbo its own five.
    EXPECT_EQ(t.Config.LevelDuration, t.ProfileID == "turbo" ? std::chrono::minutes(5) : std::chrono::minutes(10));
    EXPECT_EQ(t.Config.Levels, config::forGame(conf.SNG, t.Game).Levels);
  }
  clock_->Set(base::Time::Date(2026, 12, 1, 10, 59, 59));
  ASSERT_TRUE(Provision());
  EXPECT_EQ(Registering().size(), 6u);
}

// A profile limited to certain games is passed over for the others without an error, even though
// plo comes first in the list. A profile id that does not exist is an error instead.
TEST_F(ProvisioningTest, ScheduledProfileScopedToAGameSkipsTheOthers) {
  config::Config conf = legacyMTT({"plo", "nlhe"}, {"nl-only"}, std::chrono::hours(1));
  config::TournamentProfile scoped;
  scoped.ID = "nl-only";
  scoped.Games = {"nlhe"};
  scoped.PayoutMode = "standard";
  conf.TournamentProfiles.push_back(scoped);
  Use(conf);
  ASSERT_TRUE(Provision());
  auto made = Registering();
  ASSERT_EQ(made.size(), 1u);
  EXPECT_EQ(made[0].Game, "nlhe");

  conf.MTT.Profiles = {"missing"};
  Use(conf);
  auto provisioned = Provision();
  ASSERT_FALSE(provisioned);
  EXPECT_EQ(provisioned.error().message(), "unknown MTT profile missing");
}

// ---- The catalogue ----

TEST_F(ProvisioningTest, CatalogueSNGRowGetsAnEmptyOneBesideAFillingOne) {
  Use(catalogue({group("6-max", {"nlhe"})}));
  ASSERT_TRUE(Provision());
  auto made = Registering();
  ASSERT_EQ(made.size(), 1u);
  const SNGTournament first = made[0];
  EXPECT_TRUE(provisionedID(first.ID, "sng")) << first.ID;
  // The reference stays valid while this config is the live one, so the test calls Use just once.
  const config::CompiledTournament& row = manager_->liveConfig()->compiledTournaments.at(0);
  EXPECT_EQ(first.OfferingKey, row.Key);
  EXPECT_EQ(first.MaxPlayers, 6);
  EXPECT_EQ(first.Config, row.Config);
  EXPECT_EQ(first.Payouts, row.Payouts);
  EXPECT_TRUE(first.Treasury.empty());
  // rowStart gives a sit-and-go the zero time, which is how a record without a schedule is stored.
  EXPECT_TRUE(first.ScheduledAt.IsZero());

  // servesRow accepts a sit-and-go only while nobody has entered, so two entrants make the row
  // unserved and the pass opens another beside it.
  Enter(first.ID, 0, 2);
  ASSERT_TRUE(Provision());
  made = Registering();
  ASSERT_EQ(made.size(), 2u);
  for (const auto& t : made) EXPECT_EQ(t.Players.size(), t.ID == first.ID ? 2u : 0u);

  // A started one no longer counts: the row is served again.
  SNGTournament empty = made[0].ID == first.ID ? made[1] : made[0];
  empty.Status = std::string(kRunning);
  // Filing a record that is neither registering nor in a weekly slot drops it from the index. The
  // lookup then finds only the tournament with two players, which does not serve, and one more is
  // made; the total of registering ones returns to two.
  ASSERT_TRUE(Save(empty));
  ASSERT_TRUE(Provision());
  EXPECT_EQ(Registering([](const SNGTournament& t) { return t.Players.empty(); }).size(), 1u);
  ASSERT_TRUE(Provision());
  EXPECT_EQ(Registering().size(), 2u);
}

// At 10:47:12 the clock truncates to 10:30, and one interval more is 11:00. The second pass finds
// a record with that same start and adds nothing. At 11:00 sharp the start becomes 11:30, so a
// second tournament opens while the first is still registering.
TEST_F(ProvisioningTest, CatalogueMTTRowFollowsItsIntervalBoundaries) {
  config::TournamentOffering mtt = group("mtt", {"nlhe"});
  mtt.Interval = std::chrono::minutes(30);
  Use(catalogue({mtt}));
  clock_->Set(base::Time::Date(2026, 12, 1, 10, 47, 12));
  ASSERT_TRUE(Provision());
  ASSERT_TRUE(Provision());
  auto made = Registering();
  ASSERT_EQ(made.size(), 1u);
  EXPECT_EQ(made[0].ScheduledAt, base::Time::Date(2026, 12, 1, 11, 0));
  EXPECT_EQ(made[0].CreatedAt, base::Time::Date(2026, 12, 1, 10, 47, 12));
  EXPECT_TRUE(provisionedID(made[0].ID, "mtt")) << made[0].ID;

  clock_->Set(base::Time::Date(2026, 12, 1, 11, 0));
  ASSERT_TRUE(Provision());
  EXPECT_EQ(Registering([](const SNGTournament& t) {
              return t.ScheduledAt == base::Time::Date(2026, 12, 1, 11, 30);
            }).size(),
            1u);
  EXPECT_EQ(Registering().size(), 2u);
}

TEST_F(ProvisioningTest, CatalogueWeeklyOccurrenceOnceAndNotAfterItsCancellation) {
  clock_->Set(base::Time::Date(2026, 12, 1, 12, 0));  // a Tuesday
  Use(catalogue({}, {sundayMajor()}));
  const config::CompiledTournament row = manager_->liveConfig()->compiledTournaments.at(0);
  const base::Time start = base::Time::Date(2026, 12, 6, 18, 0);
  const std::string id = config::weeklyOccurrenceID(start, row);
  ASSERT_TRUE(Provision());
  // Nobody has entered, so byWeekly does not match; it is byOffering, with the same key and start,
  // that keeps the second pass from making another.
  ASSERT_TRUE(Provision());
  auto made = Registering();
  ASSERT_EQ(made.size(), 1u);
  // Unlike other ids this one is derived from the start and the row. Being the same on each pass,
  // it lets the store recognise an occurrence that was cancelled.
  EXPECT_EQ(made[0].ID, id);
  EXPECT_EQ(made[0].WeeklySlot, "sunday-major");
  EXPECT_EQ(made[0].CustomName, "Sunday Major");
  EXPECT_EQ(made[0].Name, "Sunday Major");
  EXPECT_EQ(made[0].ScheduledAt, start);
  EXPECT_EQ(made[0].OfferingKey, row.Key);

  // Cancelled: the store remembers the occurrence, so it is not made again.
  {
    auto lock = manager_->lock();
    // Cancelling removes the record from the map and its row from sng_records. What is left is the
    // cancellation row, and WeeklyOccurrenceUnavailable is the check that makes the next pass skip
    // the id.
    ASSERT_TRUE(manager_->cancelTournament(*manager_->find(id)));
  }
  EXPECT_EQ(raw_->Query("SELECT tournament_id FROM weekly_tournament_cancellations"), id + "\n");
  ASSERT_TRUE(Provision());
  EXPECT_TRUE(Registering().empty());
  EXPECT_EQ(StoredRows(), 0);

  // Next week's occurrence is a new one.
  clock_->Set(start);
  // At the start time itself the next occurrence is a week later, 13 December, whose id has not
  // been cancelled.
  ASSERT_TRUE(Provision());
  made = Registering();
  ASSERT_EQ(made.size(), 1u);
  EXPECT_EQ(made[0].ID, config::weeklyOccurrenceID(start + std::chrono::hours(24 * 7), row));
}

// With the buy-in at 200 the old tournament no longer matches the row's key or entry, so
// byOffering alone would let a second one be made for the same Sunday. The byWeekly check comes
// first and ignores the key: an occurrence with a player holds the slot. Hence the Enter before
// the change.
TEST_F(ProvisioningTest, CatalogueWeeklyOccurrenceWithPlayersServesItsSlotUnderAnyKey) {
  clock_->Set(base::Time::Date(2026, 12, 1, 12, 0));
  Use(catalogue({}, {sundayMajor()}));
  ASSERT_TRUE(Provision());
  const std::string first = Registering().at(0).ID;
  Enter(first, 0);
  // The entry's buy-in changes: a new key, the same slot and start.
  config::WeeklyTournamentEntry changed = sundayMajor();
  changed.Buyin = "200";
  Use(catalogue({}, {changed}));
  ASSERT_TRUE(Provision());
  auto made = Registering();
  ASSERT_EQ(made.size(), 1u);
  EXPECT_EQ(made[0].ID, first);
}

// The trigger makes the insert of the plo record fail. The pass returns at that first failed save:
// nlhe, saved before it, stays, plo is not left in the map, and razz is not tried.
TEST_F(ProvisioningTest, CatalogueStoreErrorEndsThePassAfterTheEarlierRows) {
  Use(catalogue({group("6-max", {"nlhe", "plo", "razz"})}));
  raw_->Exec(
      "CREATE TRIGGER refuse_plo BEFORE INSERT ON sng_records WHEN NEW.game = 'plo' "
      "BEGIN SELECT RAISE(ABORT, 'plo refused'); END");
  auto provisioned = Provision();
  ASSERT_FALSE(provisioned);
  EXPECT_NE(provisioned.error().message().find("plo refused"), std::string::npos) << provisioned.error();
  auto made = Registering();
  ASSERT_EQ(made.size(), 1u);
  EXPECT_EQ(made[0].Game, "nlhe");

  raw_->Exec("DROP TRIGGER refuse_plo");
  // The retry needs no clean-up: nlhe is found as served, and only plo and razz are made.
  ASSERT_TRUE(Provision());
  EXPECT_EQ(formats(Registering()), (std::multiset<std::tuple<std::string, int64_t, std::string>>{
                                        {"nlhe", 6, "standard"}, {"plo", 6, "standard"}, {"razz", 6, "standard"}}));
}

// A group with one real buy-in compiles to two rows, one for play money and one for real money.
// Only the real one carries a treasury.
TEST_F(ProvisioningTest, CatalogueRealMoneyRowRecordsTheTreasuryInLowerCase) {
  config::TournamentOffering g = group("hu", {"nlhe"});
  g.RealBuyins = {"5"};
  Use(catalogue({g}));
  ASSERT_TRUE(Provision());
  auto made = Registering();
  ASSERT_EQ(made.size(), 2u);
  for (const auto& t : made) {
    SCOPED_TRACE(t.ID);
    EXPECT_EQ(t.Treasury, t.RealMoney ? base::ToLowerASCII(kMixedCaseTreasury) : "");
    // Real entries are counted in millionths, so a buy-in of "5" is 5,000,000; the play-money
    // entry is 500 chips.
    EXPECT_EQ(t.Config.Entry, t.RealMoney ? 5000000 : 500);
    // Checks the stored JSON as well as the record in memory. The coalesce turns an absent
    // treasury into the empty text expected for play money, and the query's output ends its row
    // with a newline.
    EXPECT_EQ(raw_->Query(fmt::format("SELECT coalesce(json_extract(data, '$.treasury'), '') FROM sng_records "
                                      "WHERE id = '{}'",
                                      t.ID)),
              t.Treasury + "\n");
  }
}

// ---- Legacy offers and mirrors ----

TEST_F(ProvisioningTest, MirrorsKeepTwoEmptyRealCopiesPerSNGFormat) {
  config::Config conf = legacySNG({"nlhe"}, {}, {}, {"standard"});
  conf.RealTournaments = {true, {"5", "1"}, {}};
  Use(conf);
  auto emptyMirrors = [&] {
    std::set<int64_t> amounts;
    for (const auto& t : Registering([](const SNGTournament& t) { return t.RealMoney && t.Players.empty(); })) {
      // The set refuses a repeated amount, so this fails as soon as two empty mirrors share a
      // buy-in.
      EXPECT_TRUE(amounts.insert(t.Config.Entry).second) << "two empty mirrors of " << t.Config.Entry;
      EXPECT_TRUE(provisionedID(t.ID, "real")) << t.ID;
      EXPECT_EQ(t.Treasury, base::ToLowerASCII(kMixedCaseTreasury));
      // A mirror must not inherit bot filling from the play-money tournament it copies: both
      // switches are off and no next bot is due.
      EXPECT_FALSE(t.Config.FillBots);
      EXPECT_FALSE(t.Config.Fill18Bots);
      EXPECT_TRUE(t.NextBotAt.IsZero());
      EXPECT_EQ(t.Name, TournamentDisplayName(t));
      EXPECT_EQ(t.Game, "nlhe");
      EXPECT_EQ(Capacity(t), 6);
    }
    return amounts;
  };
  const std::set<int64_t> both{1000000, 5000000};
  ASSERT_TRUE(Provision());
  EXPECT_EQ(emptyMirrors(), both);
  // One play-money tournament and a mirror for each of the two amounts.
  EXPECT_EQ(Registering().size(), 3u);

  // A filling play one and its new empty one: still one mirror per amount.
  const std::string play = Registering([](const SNGTournament& t) { return !t.RealMoney; }).at(0).ID;
  // Now two play-money tournaments share one format. Mirrors are kept per format and amount, not
  // per play tournament, so their number must not grow.
  Enter(play, 0);
  ASSERT_TRUE(Provision());
  EXPECT_EQ(Registering([](const SNGTournament& t) { return !t.RealMoney; }).size(), 2u);
  EXPECT_EQ(emptyMirrors(), both);
  ASSERT_TRUE(Provision());
  EXPECT_EQ(emptyMirrors(), both);

  // A member in the $1 mirror: a fresh empty $1 mirror beside it.
  const std::string dollar = Registering([](const SNGTournament& t) {
                               return t.RealMoney && t.Config.Entry == 1000000;
                             }).at(0).ID;
  Enter(dollar, 1);
  ASSERT_TRUE(Provision());
  EXPECT_EQ(emptyMirrors(), both);
  // The $1 mirror with its member, the fresh $1 one and the $5 one.
  EXPECT_EQ(Registering([](const SNGTournament& t) { return t.RealMoney; }).size(), 3u);
}

// At 10:20 the slot is 10:30; at 10:30 it is 11:00. Each play tournament gets a mirror with its
// own start, and the third pass adds nothing, which leaves four pairs of currency and start.
TEST_F(ProvisioningTest, MirrorsOfAScheduledTournamentFollowItsStart) {
  config::Config conf = legacyMTT({"nlhe"}, {"standard"}, std::chrono::minutes(30));
  conf.RealTournaments = {true, {}, {"2"}};
  Use(conf);
  clock_->Set(base::Time::Date(2026, 12, 1, 10, 20));
  ASSERT_TRUE(Provision());
  clock_->Set(base::Time::Date(2026, 12, 1, 10, 30));
  ASSERT_TRUE(Provision());
  ASSERT_TRUE(Provision());
  std::multiset<std::pair<bool, base::Time>> got;
  for (const auto& t : Registering()) got.emplace(t.RealMoney, t.ScheduledAt);
  const base::Time first = base::Time::Date(2026, 12, 1, 10, 30), second = base::Time::Date(2026, 12, 1, 11, 0);
  EXPECT_EQ(got, (std::multiset<std::pair<bool, base::Time>>{{false, first}, {false, second}, {true, first},
                                                             {true, second}}));
  for (const auto& t : Registering([](const SNGTournament& t) { return t.RealMoney; })) {
    EXPECT_EQ(t.Kind, "mtt");
    EXPECT_EQ(t.Config.Entry, 2000000);
  }
}

TEST_F(ProvisioningTest, OfferRows) {
  using Formats = std::multiset<std::tuple<std::string, int64_t, std::string>>;
  struct Case {
    std::string name;
    std::vector<std::string> games, headsUpGames;
    bool headsUp;
    std::vector<config::SNGOffer> offers;
    Formats want;
    std::string error;
  };
  // In the second case the two-seat offer goes to the heads-up games, nlhe and razz, and the
  // six-seat one to the listed games, nlhe and plo. In the nine-player case the six-seat offer is
  // made before the missing payouts end the pass; an unknown profile in the first offer leaves
  // nothing.
  for (const Case& c : {
           Case{"heads-up off", {"nlhe"}, {"nlhe", "razz"}, false, {{2, "open"}}, {}, ""},
           // Heads-up games not in the list come after it.
           Case{"heads-up on", {"nlhe", "plo"}, {"razz", "nlhe"}, true, {{2, "open"}, {6, "turbo"}},
                {{"nlhe", 2, "open"}, {"nlhe", 6, "turbo"}, {"plo", 6, "turbo"}, {"razz", 2, "open"}}, ""},
           // The built-in limit profile names razz, stud and horse.
           Case{"profile games", {"nlhe", "razz"}, {}, false, {{6, "limit"}}, {{"razz", 6, "limit"}}, ""},
           Case{"nine players", {"nlhe"}, {}, false, {{6, "open"}, {9, "open"}}, {{"nlhe", 6, "open"}},
                "SNG offer needs payout percentages for 9 players"},
           Case{"unknown profile", {"nlhe"}, {}, false, {{6, "nope"}}, {}, "unknown SNG profile nope"},
       }) {
    SCOPED_TRACE(c.name);
    {
      auto lock = manager_->lock();
      // The ids are collected first because cancelling erases from the map that is being walked.
      // The cases share one manager, so leftovers would otherwise count in the next case.
      std::vector<std::string> ids;
      for (const auto& [id, t] : manager_->items()) ids.push_back(id);
      for (const auto& id : ids) ASSERT_TRUE(manager_->cancelTournament(*manager_->find(id)));
    }
    config::Config conf = legacySNG(c.games, {}, c.headsUpGames, {"standard"});
    // Overrides what legacySNG derived from the list, so that heads-up games can be named while
    // heads-up is off, as in the first case.
    conf.SNG.HeadsUpEnabled = c.headsUp;
    // With offers present they alone decide what is made: the "standard" profile passed above
    // appears in none of the expected results.
    conf.SNG.Offers = c.offers;
    // Names no games, so it applies to whichever game an offer is tried with.
    config::TournamentProfile open;
    open.ID = "open";
    open.PayoutMode = "standard";
    conf.TournamentProfiles.push_back(open);
    Use(conf);
    // The second pass must give the same error or success and the same set, so a failing offer
    // does not pile up copies of those before it.
    for (int pass = 0; pass < 2; ++pass) {
      auto provisioned = Provision();
      if (c.error.empty()) {
        EXPECT_TRUE(provisioned) << provisioned.error();
      } else {
        ASSERT_FALSE(provisioned);
        EXPECT_EQ(provisioned.error().message(), c.error);
      }
      EXPECT_EQ(formats(Registering()), c.want);
    }
  }
}

// ---- After a registration ----

TEST_F(ProvisioningTest, AfterRegistrationProvisionsForSitAndGosOnlyAndOnlyLogsItsFailure) {
  config::Config conf = legacySNG({"nlhe"}, {}, {}, {"standard"});
  Use(conf);
  ASSERT_TRUE(Provision());
  const std::string id = Registering().at(0).ID;
  Enter(id, 0);
  {
    auto lock = manager_->lock();
    // No Provision call comes between: the spare tournament counted below can only come from this
    // follow-up. One entrant does not fill the six seats.
    auto after = manager_->afterRegistration(*manager_->find(id));
    EXPECT_TRUE(after) << after.error();
  }
  EXPECT_EQ(Registering().size(), 2u);

  // A multi-table registration provisions nothing.
  SNGTournament mtt = testing::SixMax("mtt-x");
  mtt.Kind = "mtt";
  ASSERT_TRUE(Save(mtt));
  // Takes the last empty sit-and-go, so that a provisioning pass would have something to make. The
  // count of zero below then proves that the multi-table registration did not start one.
  Enter(Registering([](const SNGTournament& t) { return t.Players.empty() && t.Kind == "sng"; }).at(0).ID, 1);
  {
    auto lock = manager_->lock();
    EXPECT_TRUE(manager_->afterRegistration(*manager_->find("mtt-x")));
  }
  EXPECT_EQ(Registering([](const SNGTournament& t) { return t.Players.empty() && t.Kind == "sng"; }).size(), 0u);

  // A failing provisioning is logged; the registration's step goes on.
  conf.SNG.Profiles = {"nope"};
  Use(conf);
  logs_.clear();
  {
    auto lock = manager_->lock();
    auto after = manager_->afterRegistration(*manager_->find(id));
    EXPECT_TRUE(after) << after.error();
  }
  EXPECT_EQ(logs_, std::vector<std::string>{"SNG spare provisioning: unknown tournament profile nope"});
}

// ---- The index ----

// Random saves, status changes and removals, each filed as the manager files
// them: every lookup answers what a scan of the records would.
TEST(ProvisioningIndexTest, LookupsAgreeWithAScan) {
  // The fixed seed repeats the same sequence on each run, so a reported step can be reached again.
  std::mt19937 rng(71);
  // Repeating an option raises its odds: kRegistering is given twice among five, so it comes up
  // two times in five.
  auto pick = [&rng](auto... options) {
    const std::array<std::common_type_t<decltype(options)...>, sizeof...(options)> all{options...};
    return all[std::uniform_int_distribution<size_t>(0, all.size() - 1)(rng)];
  };
  ProvisioningIndex index;
  std::map<std::string, SNGTournament> records;
  const base::Time t0 = base::Time::Date(2026, 12, 1, 12, 0);
  for (int step = 0; step < 3000; ++step) {
    // Only 61 ids over 3000 steps, so most filings replace an earlier one under other keys. That
    // tests that file() first takes the record out of its old buckets.
    const std::string id = fmt::format("t{}", std::uniform_int_distribution<int>(0, 60)(rng));
    if (pick(0, 1, 2, 3, 4, 5, 6, 7, 8, 9) == 0) {
      records.erase(id);
      // The id may not be filed at all, never used or dropped earlier, and forget must then do
      // nothing.
      index.forget(id);
    } else {
      SNGTournament t;
      t.ID = id;
      t.Status = std::string(pick(kRegistering, kRegistering, kRunning, kFinished, kVoided));
      t.Kind = pick("sng", "mtt", "");
      t.Game = pick("nlhe", "plo");
      t.MaxPlayers = pick(0, 2, 6, 9, 18);
      t.ProfileID = pick("", "standard", "turbo");
      t.RealMoney = pick(false, true);
      t.Config.Entry = pick(100, 200);
      t.Config.Purchases.Rebuys = pick(0, 1);
      t.OfferingKey = pick("", "k1", "k2");
      t.WeeklySlot = pick("", "", "w");
      t.ScheduledAt = t0 + std::chrono::hours(pick(0, 1));
      if (pick(false, true)) t.Players.push_back(Member(0, 100));
      index.file(t);
      records[id] = t;
    }
    // Every key and format against the scan.
    for (std::string key : {"k1", "k2"}) {
      std::set<std::string> want, got;
      for (const auto& [rid, r] : records) {
        if (r.Status == kRegistering && r.OfferingKey == key && r.Players.empty()) want.insert(rid);
      }
      // The matcher refuses each record after noting it, so the lookup walks its whole bucket
      // instead of stopping at the first hit. The null it returns is ignored.
      index.byOffering(key, [&](const ProvisioningIndex::Filed& f) {
        if (!f.entered) got.insert(f.id);
        return false;
      });
      ASSERT_EQ(got, want) << "step " << step << " key " << key;
    }
    for (bool real : {false, true}) {
      for (bool mtt : {false, true}) {
        for (std::string game : {"nlhe", "plo"}) {
          for (std::string profile : {"standard", "turbo"}) {
            for (int64_t capacity : {0, 2, 6, 18}) {
              const TournamentFormat format{real, mtt, game, profile, capacity};
              std::set<std::string> want, got;
              for (const auto& [rid, r] : records) {
                // The scan compares the formats field by field while the index compares texts, so
                // two formats that shared a FormatKey would show here.
                if (r.Status == kRegistering && FormatOf(r) == format) want.insert(rid);
              }
              index.byFormat(format, [&](const ProvisioningIndex::Filed& f) {
                got.insert(f.id);
                return false;
              });
              ASSERT_EQ(got, want) << "step " << step << " " << ProvisioningIndex::FormatKey(format);
            }
          }
        }
      }
    }
    for (int hour : {0, 1}) {
      std::set<std::string> want, got;
      for (const auto& [rid, r] : records) {
        // No test of the status, unlike the scans above: a running, finished or voided record
        // still counts for its weekly slot. The two hours share the slot name, so the start has to
        // be part of the key.
        if (r.WeeklySlot == "w" && r.ScheduledAt == t0 + std::chrono::hours(hour)) want.insert(rid);
      }
      index.byWeekly("w", t0 + std::chrono::hours(hour), [&](const ProvisioningIndex::Filed& f) {
        got.insert(f.id);
        return false;
      });
      ASSERT_EQ(got, want) << "step " << step;
    }
  }
}

}  // namespace
}  // namespace cardora::tournament
