/*
 * Supplies built-in values for the SNG, fast and tournament profile settings, fills them into a
 * Config and checks the result. fillFormatDefaults has to run before checkFormats, because it
 * replaces zero and empty values that the check refuses, such as a zero entry or an empty blind
 * list. It needs the DefinedKeys of the text the Config came from, or a written zero or false
 * would be taken for an absent key. The rules for payouts, game lists and blind levels are
 * functions of their own, which checkFormats calls to report a failure under the setting's key.
 */
#include "config/formats.h"

#include <algorithm>
#include <chrono>

#include <fmt/format.h>

#include "config/setting_errors.h"
#include "config/tournament_settings.h"

namespace cardora::config {

using namespace std::chrono_literals;

bool isTournamentGame(std::string_view code) {
  return std::find(kTournamentGameCodes.begin(), kTournamentGameCodes.end(), code) != kTournamentGameCodes.end();
}

// An empty list passes. An unknown code and a repeated one give the same false, so callers word
// their message for both: {"plo", "nlhe", "plo"} fails when the third entry meets the first.
bool uniqueTournamentGames(const std::vector<std::string>& games) {
  for (size_t i = 0; i < games.size(); ++i) {
    if (!isTournamentGame(games[i])) return false;
    for (size_t j = 0; j < i; ++j) {
      if (games[j] == games[i]) return false;
    }
  }
  return true;
}

// Each level is small blind, big blind and ante, in that order. The big blinds must not fall from
// one level to the next, or validLevels refuses the built-in list.
std::vector<std::vector<int64_t>> defaultTournamentBlindLevels() {
  static constexpr int64_t kBig[50] = {
      20,      30,      50,      80,      100,     150,     200,     250,     300,     400,
      600,     800,     1200,    1600,    2000,    3000,    4000,    6000,    8000,    10000,
      12000,   16000,   20000,   30000,   40000,   50000,   60000,   80000,   100000,  120000,
      160000,  200000,  250000,  300000,  400000,  500000,  600000,  800000,  1000000, 1200000,
      1600000, 2000000, 2500000, 3000000, 4000000, 5000000, 6000000, 8000000, 10000000, 12000000};
  std::vector<std::vector<int64_t>> levels;
  levels.reserve(50);
  for (int i = 0; i < 50; ++i) {
    // The first level is {10, 20, 0}; the sixteenth, at i = 15, has the big blind 3000 and becomes
    // {1500, 3000, 150}.
    int64_t big = kBig[i];
    // From level 16 on the ante is a tenth of the small blind.
    levels.push_back({big / 2, big, i < 15 ? 0 : big / 20});
  }
  return levels;
}

// The names are IDs of rows in defaultTournamentProfiles; an ID changed there has to change here
// as well.
std::vector<SNGOffer> defaultSNGOffers() {
  return {
      {2, "standard"},
      {2, "deep-stack"},
      {2, "turbo"},
      {2, "hyper"},
      {6, "standard"},
      {6, "deep-stack"},
      {6, "turbo"},
      {6, "hyper"},
      {6, "double-or-nothing"},
      {6, "double-or-nothing-turbo"},
      {6, "double-or-nothing-hyper"},
      {18, "standard"},
      {18, "turbo"},
      {18, "deep-stack"},
      {2, "limit"},
      {6, "limit"},
      {18, "limit"},
  };
}

std::vector<TournamentProfile> defaultTournamentProfiles() {
  auto row = [](std::string id, std::string label, std::string speed, int64_t bb, std::string mode, bool deep,
                std::vector<std::string> games) {
    TournamentProfile p;
    p.Games = std::move(games);
    p.ID = std::move(id);
    p.Label = std::move(label);
    p.StartingBB = bb;
    p.Speed = std::move(speed);
    p.PayoutMode = std::move(mode);
    p.DeepStack = deep;
    return p;
  };
  // Builds a fresh list for each call, which row then moves into its profile. The limit row alone
  // has other games.
  auto holdem = [] { return std::vector<std::string>{"nlhe", "plo", "8-game"}; };
  return {
      row("standard", "", "", 0, "standard", false, holdem()),
      row("turbo", "Turbo", "turbo", 0, "standard", false, holdem()),
      row("hyper", "Hyper", "hyper", 0, "standard", false, holdem()),
      row("deep-stack", "Deep Stack", "", 200, "standard", true, holdem()),
      row("double-or-nothing", "Double or Nothing", "", 0, "double_or_nothing", false, holdem()),
      row("double-or-nothing-turbo", "Double or Nothing Turbo", "turbo", 0, "double_or_nothing", false, holdem()),
      row("double-or-nothing-hyper", "Double or Nothing Hyper", "hyper", 0, "double_or_nothing", false, holdem()),
      row("limit", "", "", 50, "standard", false, {"razz", "stud", "horse"}),
  };
}

namespace {

std::vector<std::string> defaultSNGGames() { return {"plo", "nlhe", "razz", "stud"}; }

// Each inner list adds up to 100, as in 35 + 25 + 20 + 12 + 8, and has three, four and five
// entries for 12, 18 and 24.
std::vector<SNGField> defaultMultiTable() {
  return {{12, {50, 30, 20}}, {18, {40, 30, 20, 10}}, {24, {35, 25, 20, 12, 8}}};
}

}  // namespace

// FillBots and Fill18Bots are not set here, so they keep what SNGSettings starts them with, and
// fillFormatDefaults copies that. A value changed here must still pass checkFormats, which applies
// the same limits to filled-in settings as to written ones.
SNGSettings defaultSNGSettings() {
  SNGSettings s;
  s.LateRegMinutes = 60;
  s.Offers = defaultSNGOffers();
  s.MaxRunning = 32;
  s.Enabled = true;
  s.Games = defaultSNGGames();
  s.HeadsUpEnabled = true;
  s.HeadsUpGames = defaultSNGGames();
  // Two places, the second paying nothing: validateSNGPayouts accepts a zero share as long as the
  // sum is 100.
  s.HeadsUpPayouts = {100, 0};
  s.Profiles = {"standard", "turbo", "deep-stack"};
  s.MultiTable = defaultMultiTable();
  s.Entry = 500;
  s.StartingChips = 2000;
  s.StudAnteDivisor = 5;
  s.StudBringInDivisor = 2;
  s.LevelDuration = 5min;
  s.StartDelay = 1min;
  s.BotRegisterDelay = 3s;
  s.Payouts = {60, 40};
  s.Levels = defaultTournamentBlindLevels();
  return s;
}

FastSettings defaultFastSettings() {
  FastSettings f;
  f.Enabled = true;
  f.Games = {"nlhe", "plo"};
  f.Stakes = {1};
  f.ActionSeconds = 8;
  f.TimeBankSeconds = 30;
  return f;
}

// Two kinds of test decide whether a built-in value applies. Where a written zero or false has to
// be kept, the key must be absent from defined, so a start_delay of "0s" stays zero. Elsewhere
// zero or an empty list itself means unset, so max_running = 0 becomes 32 even when written.
// Negative numbers are left for checkFormats to refuse.
void fillFormatDefaults(Config& cfg, const DefinedKeys& defined) {
  if (!defined.Has("sng.late_registration_minutes")) cfg.SNG.LateRegMinutes = 60;
  fillTournamentDefaults(cfg, defined);

  const FastSettings fast = defaultFastSettings();
  FastSettings& f = cfg.Fast;
  if (!defined.Has("fast.enabled")) f.Enabled = fast.Enabled;
  if (f.Games.empty()) f.Games = fast.Games;
  if (f.Stakes.empty()) f.Stakes = fast.Stakes;
  if (f.ActionSeconds == 0) f.ActionSeconds = fast.ActionSeconds;
  if (!defined.Has("fast.time_bank_seconds")) f.TimeBankSeconds = fast.TimeBankSeconds;

  const SNGSettings d = defaultSNGSettings();
  SNGSettings& s = cfg.SNG;
  if (!defined.Has("sng.enabled")) s.Enabled = d.Enabled;
  if (!defined.Has("sng.heads_up_enabled")) s.HeadsUpEnabled = d.HeadsUpEnabled;
  if (!defined.Has("sng.fill_bots")) s.FillBots = d.FillBots;
  if (!defined.Has("sng.fill_18_player_bots")) s.Fill18Bots = d.Fill18Bots;
  if (s.Games.empty()) s.Games = d.Games;
  // Reads the SNG list as already filled, so it must come after the line for Games: with games =
  // ["nlhe"] and no heads-up list, heads-up gets nlhe alone, not the built-in four.
  if (s.HeadsUpGames.empty()) s.HeadsUpGames = s.Games;
  if (s.HeadsUpPayouts.empty()) s.HeadsUpPayouts = d.HeadsUpPayouts;
  if (s.MaxRunning == 0) s.MaxRunning = d.MaxRunning;
  if (s.Entry == 0) s.Entry = d.Entry;
  if (s.StartingChips == 0) s.StartingChips = d.StartingChips;
  // A written 0 is kept here, unlike for the amounts above, and checkFormats then refuses it for
  // an enabled SNG instead of 5 silently taking its place.
  if (!defined.Has("sng.stud_ante_divisor")) s.StudAnteDivisor = d.StudAnteDivisor;
  if (!defined.Has("sng.stud_bring_in_divisor")) s.StudBringInDivisor = d.StudBringInDivisor;
  if (s.LevelDuration == Duration{0}) s.LevelDuration = d.LevelDuration;
  if (!defined.Has("sng.start_delay")) s.StartDelay = d.StartDelay;
  if (!defined.Has("sng.bot_register_delay")) s.BotRegisterDelay = d.BotRegisterDelay;
  if (s.Payouts.empty()) s.Payouts = d.Payouts;
  if (s.Levels.empty()) s.Levels = d.Levels;
}

// Items are separated by one space, as in "[plo nlhe]"; an empty list gives "[]".
std::string formatTextList(std::span<const std::string_view> items) {
  std::string out = "[";
  for (size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out += ' ';
    out += items[i];
  }
  return out + "]";
}

std::string formatTextList(std::span<const std::string> items) {
  // The views point into the caller's strings, which have to stay alive only until this call
  // returns.
  std::vector<std::string_view> views(items.begin(), items.end());
  return formatTextList(std::span<const std::string_view>(views));
}

// The shares must add up to exactly 100 over at most the given number of places. Zero shares pass,
// so {100, 0} is valid for two places, while {60, 30} is not, as it sums to 90.
base::Result<void> validateSNGPayouts(std::span<const int64_t> percentages, int64_t places) {
  if (percentages.empty() || int64_t(percentages.size()) > places) {
    return base::Fail(fmt::format("SNG payouts must define 1 to {} places", places));
  }
  int64_t sum = 0;
  for (int64_t p : percentages) {
    if (p < 0) return base::Fail("negative payout");
    // Huge shares could overflow the sum, which is undefined for int64_t, before it is compared
    // with 100.
    if (__builtin_add_overflow(sum, p, &sum)) return base::Fail("SNG payout percentages must sum to 100");
  }
  if (sum != 100) return base::Fail("SNG payout percentages must sum to 100");
  return {};
}

namespace {

// Big blinds may repeat but not fall: 100 followed by 80 fails. The small blind is held only
// against its own big blind, and an optional third number may be anything from 0 to the big blind.
// An empty list passes, which is why checkFormats tests for that first.
bool validLevels(const std::vector<std::vector<int64_t>>& levels) {
  int64_t previousBig = 0;
  for (const auto& level : levels) {
    // Has to come before the indexing, which needs at least two numbers.
    if (level.size() != 2 && level.size() != 3) return false;
    int64_t small = level[0], big = level[1];
    if (small <= 0 || big < small || big < previousBig || big > 100'000'000) return false;
    if (level.size() == 3 && (level[2] < 0 || level[2] > big)) return false;
    previousBig = big;
  }
  return true;
}

}  // namespace

// Stops at the first failure. Late registration, the tournament settings and an enabled fast
// section are checked even when SNG is disabled.
base::Result<void> checkFormats(const Config& cfg) {
  const SNGSettings& s = cfg.SNG;
  // With tournament offerings [sng] is the built-in one under
  // [tournament_defaults]: a failure there is that section's.
  const std::string_view section = cfg.modernTournaments ? "tournament_defaults" : "sng";
  // The key "entry" is reported as sng.entry or tournament_defaults.entry; an empty key names the
  // section alone.
  auto fail = [section](std::string_view key, const base::Error& err) -> base::Result<void> {
    return std::unexpected(KeyError(key.empty() ? std::string(section) : fmt::format("{}.{}", section, key), err));
  };
  if (s.LateRegMinutes < 0 || s.LateRegMinutes > 1440) {
    return fail("late_registration_minutes", base::Error::New("late registration must be 0\u20131440 minutes"));
  }
  if (auto r = checkTournamentSettings(cfg); !r) {
    // The legacy sections' rules span several of them; the file is named
    // all the same.
    if (cfg.modernTournaments) return fail("", r.error());
    return r;
  }
  const FastSettings& f = cfg.Fast;
  if (f.Enabled) {
    // One text serves both clock keys; the key passed to KeyError tells them apart.
    const base::Error clock = base::Error::New("invalid fast clock");
    if (f.ActionSeconds <= 0) return std::unexpected(KeyError("fast.action_seconds", clock));
    if (f.TimeBankSeconds < 0 || f.TimeBankSeconds > 3600) {
      return std::unexpected(KeyError("fast.time_bank_seconds", clock));
    }
    // Positions are reported from 1, so a bad Stakes[0] is named fast.stakes[1].
    for (size_t i = 0; i < f.Stakes.size(); ++i) {
      if (f.Stakes[i] <= 0) {
        return std::unexpected(
            KeyError(fmt::format("fast.stakes[{}]", i + 1), base::Error::New("fast stakes must be positive")));
      }
    }
  }
  // The remaining rules apply only to an enabled SNG, so a disabled one may hold values outside
  // these ranges.
  if (!s.Enabled) return {};
  const base::Error divisors = base::Error::New("invalid SNG stud ante/bring-in divisors");
  if (s.StudAnteDivisor < 1 || s.StudAnteDivisor > 1000) return fail("stud_ante_divisor", divisors);
  if (s.StudBringInDivisor < 2 || s.StudBringInDivisor > 1000) return fail("stud_bring_in_divisor", divisors);
  const base::Error amounts = base::Error::New("invalid SNG amounts or timing");
  if (s.MaxRunning < 1 || s.MaxRunning > 256) return fail("max_running", amounts);
  if (s.Entry < 1 || s.Entry > 100'000'000) return fail("entry", amounts);
  if (s.StartingChips < 20 || s.StartingChips > 10'000'000) return fail("starting_chips", amounts);
  // A level lasts at least one second, whereas the two delays below may be zero; none of the three
  // has an upper limit here.
  if (s.LevelDuration < std::chrono::seconds(1)) return fail("level_duration", amounts);
  if (s.StartDelay < Duration{0}) return fail("start_delay", amounts);
  if (s.BotRegisterDelay < Duration{0}) return fail("bot_register_delay", amounts);
  if (auto r = validateSNGPayouts(s.Payouts, 6); !r) return fail("payout_percentages", r.error());
  // Heads-up payouts allow two places instead of six and are checked only while heads-up is
  // enabled; the heads-up games further down are checked either way.
  if (s.HeadsUpEnabled) {
    if (auto r = validateSNGPayouts(s.HeadsUpPayouts, 2); !r) {
      return fail("heads_up_payout_percentages", base::Error::Caused("heads-up " + r.error().message(), r.error()));
    }
  }
  if (s.Levels.empty()) return fail("blinds", base::Error::New("SNG needs blind levels"));
  if (!validLevels(s.Levels)) return fail("blinds", base::Error::New("invalid SNG blind level"));
  if (!uniqueTournamentGames(s.Games)) {
    return fail("games",
                base::Error::New("SNG games must be unique and drawn from " + formatTextList(kTournamentGameCodes)));
  }
  if (!uniqueTournamentGames(s.HeadsUpGames)) {
    return fail("heads_up_games", base::Error::New("heads-up SNG games must be unique and drawn from " +
                                                   formatTextList(kTournamentGameCodes)));
  }
  return {};
}

}  // namespace cardora::config
