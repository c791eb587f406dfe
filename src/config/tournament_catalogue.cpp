// The configuration side of the tournament catalogue: [tournament_defaults]
// laid over [sng] and [mtt], the effective profile of an offering's profile
// name, the real-money buy-in lists and the compiler of the offering groups.
#include "config/tournament_catalogue.h"

#include <algorithm>
#include <chrono>
#include <optional>
#include <unordered_set>
#include <utility>

#include <fmt/format.h>

#include "base/sha256.h"
#include "base/text.h"
#include "chain/decimal_units.h"
#include "config/formats.h"
#include "config/purchase_settings.h"
#include "config/setting_errors.h"
#include "config/settings_json.h"
#include "config/tournament_levels.h"
#include "config/tournament_settings.h"
#include "config/weekly_schedule.h"

namespace cardora::config {

using namespace std::chrono_literals;

namespace {

// Limits on one buy-in list. Amounts are held in millionths of a USDC, so one cent is 10,000
// units.
constexpr size_t kMaxCatalogueBuyins = 32;
constexpr int64_t kMinBuyinUnits = 10'000;             // 0.01 USDC
constexpr int64_t kMaxBuyinUnits = 1'000'000'000'000;  // 1,000,000.00 USDC
constexpr int64_t kUnitsPerCent = 10'000;

// An empty speed counts as known; compileGroup treats it like "normal" when it picks the level
// length of a multi-table tournament.
bool offeringProfileSpeedKnown(std::string_view speed) {
  return speed.empty() || speed == "normal" || speed == "turbo" || speed == "hyper";
}

}  // namespace

// Any kind other than "sng" reads the MTT list. An empty list gives an empty result, not an error;
// compileGroup decides whether a group may go without real buy-ins.
base::Result<std::vector<int64_t>> buyins(const RealTournamentSettings& settings, std::string_view kind) {
  const bool sng = kind == "sng";
  const std::vector<std::string>& list = sng ? settings.SNGBuyinsUSDC : settings.MTTBuyinsUSDC;
  const char* name = sng ? "sng_buyins_usdc" : "mtt_buyins_usdc";
  if (list.size() > kMaxCatalogueBuyins) {
    return base::Fail(fmt::format("real_tournaments.{} supports at most 32 buy-ins", name));
  }
  std::vector<int64_t> units;
  units.reserve(list.size());
  for (const std::string& text : list) {
    auto amount = chain::DecimalUnits(text, 6);
    // The range alone would let fractions of a cent through: 0.015 USDC is 15,000 units, above the
    // minimum, but leaves 5,000 over a whole cent and is refused.
    if (!amount || *amount < kMinBuyinUnits || *amount > kMaxBuyinUnits || *amount % kUnitsPerCent != 0) {
      return base::Fail(
          fmt::format("real_tournaments.{} amounts must be between 0.01 and 1000000.00 USDC in whole cents", name));
    }
    // Duplicates are compared as parsed units, not as text, so two spellings of one amount clash.
    if (std::find(units.begin(), units.end(), *amount) != units.end()) {
      return base::Fail(fmt::format("real_tournaments.{} contains a duplicate buy-in", name));
    }
    units.push_back(*amount);
  }
  // compileGroup walks this list in order, so the sort also fixes the order of the real-money
  // rows.
  std::sort(units.begin(), units.end());
  return units;
}

void applyTournamentDefaults(Config& cfg) {
  const TournamentDefaultSettings& d = cfg.TournamentDefaults;
  SNGSettings& s = cfg.SNG;
  MTTSettings& m = cfg.MTT;
  // Written to [sng] alone, yet it reaches multi-table rows too, because compileGroup starts their
  // settings from cfg.SNG as well.
  if (d.LateRegMinutes) s.LateRegMinutes = *d.LateRegMinutes;
  if (d.StartDelay) {
    s.StartDelay = *d.StartDelay;
    m.StartDelay = *d.StartDelay;
  }
  // For this key, the two stud divisors and the first-table paid places, a written 0 counts as not
  // given and keeps the section's value.
  if (d.MaxRunning && *d.MaxRunning != 0) s.MaxRunning = *d.MaxRunning;
  if (d.FillBots) s.FillBots = *d.FillBots;
  if (d.Fill18Bots) s.Fill18Bots = *d.Fill18Bots;
  if (d.BotRegisterDelay) s.BotRegisterDelay = *d.BotRegisterDelay;
  if (d.Levels) s.Levels = *d.Levels;
  if (d.FixedLimitLevels) s.FixedLimitLevels = *d.FixedLimitLevels;
  if (d.MixedLevels) s.MixedLevels = *d.MixedLevels;
  if (d.StudAnteDivisor && *d.StudAnteDivisor != 0) s.StudAnteDivisor = *d.StudAnteDivisor;
  if (d.StudBringInDivisor && *d.StudBringInDivisor != 0) s.StudBringInDivisor = *d.StudBringInDivisor;
  if (d.PaidPlacesFirstTable && *d.PaidPlacesFirstTable != 0) m.PaidPlacesFirstTable = *d.PaidPlacesFirstTable;
  // Unlike the line above, a written 0 is taken here.
  if (d.PaidPlacesExtraTable) m.PaidPlacesExtraTable = *d.PaidPlacesExtraTable;
}

// Two names are in play: the base profile is looked up under `id`, where "normal" becomes
// "standard", while the [profiles] override is looked up under the name as written. An override is
// therefore filed under "normal", and the result still carries the ID "standard".
base::Result<TournamentProfile> offeringProfile(const Config& cfg, std::string_view name) {
  const std::string_view id = name == "normal" ? std::string_view("standard") : name;
  auto [result, found] = profile(cfg, id);
  // A name without a base profile starts from these values, so an override may define a new
  // profile and fill in just what differs. Without an override either, the name is rejected below.
  if (!found) {
    result = TournamentProfile{};
    result.ID = std::string(id);
    result.PayoutMode = "standard";
    result.LevelDuration = 5min;
    result.StartingBB = 100;
  }
  auto it = cfg.Profiles.find(std::string(name));
  if (it == cfg.Profiles.end()) {
    if (!found) return base::Fail("unknown profile " + base::Quote(name));
  } else {
    const OfferingProfile& o = it->second;
    // Zero means "not set" for each of these numbers. minutes_per_level and a level duration
    // exclude each other, as do a stack in big blinds and one in chips; the MTT minutes may stand
    // beside either. A duration above zero but under one second is refused.
    if (o.MTTMinutesPerLevel < 0 || o.MTTMinutesPerLevel > 1440 || o.MinutesPerLevel < 0 ||
        o.MinutesPerLevel > 1440 || o.LevelDuration < Duration{0} ||
        (o.LevelDuration != Duration{0} && o.LevelDuration < 1s) ||
        (o.MinutesPerLevel != 0 && o.LevelDuration != Duration{0}) || o.StartingBB < 0 || o.StartingBB > 10000 ||
        o.StartingChips < 0 || o.StartingChips > 10'000'000 || (o.StartingBB != 0 && o.StartingChips != 0)) {
      return base::Fail("invalid profile " + base::Quote(name) + " timing/stack");
    }
    if (o.MTTMinutesPerLevel > 0) result.MTTLevelDuration = std::chrono::minutes(o.MTTMinutesPerLevel);
    if (o.MinutesPerLevel > 0) result.LevelDuration = std::chrono::minutes(o.MinutesPerLevel);
    if (o.LevelDuration > Duration{0}) result.LevelDuration = o.LevelDuration;
    // Setting one form of the stack clears the other, as compileGroup applies big blinds after
    // chips. If an override of 5,000 chips left the fresh profile's StartingBB of 100 in place,
    // the 100 big blinds would win and the 5,000 would be lost.
    if (o.StartingBB > 0) {
      result.StartingBB = o.StartingBB;
      result.StartingChips = 0;
    }
    if (o.StartingChips > 0) {
      result.StartingChips = o.StartingChips;
      result.StartingBB = 0;
    }
    // These three are optionals, so an override can set an empty label, an empty speed or false on
    // purpose. PayoutMode has no such state: an empty text there means "keep the base value".
    if (o.Label) result.Label = *o.Label;
    if (o.Speed) result.Speed = *o.Speed;
    if (o.DeepStack) result.DeepStack = *o.DeepStack;
    if (!o.PayoutMode.empty()) result.PayoutMode = o.PayoutMode;
  }
  // The group's own game list decides what is offered. The profile is also part of the hashed row,
  // where its Games thus appear as an empty array.
  result.Games.clear();
  // Checked on the merged result, so values inherited from the base profile have to pass too. The
  // label limit counts bytes, not characters.
  if ((result.PayoutMode != "standard" && result.PayoutMode != "double_or_nothing") || result.Label.size() > 60 ||
      result.Label.find_first_of("\r\n\t") != std::string::npos || !offeringProfileSpeedKnown(result.Speed)) {
    return base::Fail("invalid profile " + base::Quote(name));
  }
  return result;
}

namespace {

constexpr size_t kMaxOfferingGroups = 256;
constexpr size_t kMaxProfileOverrides = 64;
constexpr size_t kMaxGroupProfiles = 32;
constexpr int64_t kMaxPlayBuyin = 100'000'000;
constexpr int64_t kMinStartingStack = 20;
constexpr int64_t kMaxStartingStack = 10'000'000;
constexpr int64_t kMaxMTTMinimumPlayers = 1'000'000;
constexpr int64_t kMaxLateRegMinutes = 1440;

// The field size of a format word; 0 is a multi-table tournament.
std::optional<int64_t> offeringFieldSize(std::string_view format) {
  if (format == "hu" || format == "heads-up") return 2;
  if (format == "6-max") return 6;
  if (format == "12man") return 12;
  if (format == "18man") return 18;
  if (format == "24man") return 24;
  if (format == "mtt") return 0;
  return std::nullopt;
}

bool validSeatsPerTable(int64_t seats) { return seats == 2 || seats == 4 || seats == 6; }

// Part of the hashed row form. The member order, with MTTLevelDuration and Games ahead of ID, goes
// into the digest, so a reordering changes offering keys just as a changed value does.
void writeProfileJSON(base::JSONWriter& out, const TournamentProfile& p) {
  out.BeginObject();
  out.Member("MTTLevelDuration", FormatDuration(p.MTTLevelDuration));
  out.Key("Games").BeginArray();
  for (const std::string& game : p.Games) out.String(game);
  out.EndArray();
  out.Member("ID", p.ID).Member("Label", p.Label);
  out.Member("LevelDuration", FormatDuration(p.LevelDuration));
  out.Member("StartingChips", p.StartingChips).Member("StartingBB", p.StartingBB);
  out.Member("Speed", p.Speed).Member("PayoutMode", p.PayoutMode).Member("DeepStack", p.DeepStack);
  out.EndObject();
}

// The offering key of a row, its JSON text written into `buffer`.
std::string offeringKeyWith(const CompiledTournament& row, std::string& buffer) {
  // The caller's buffer is emptied and reused from row to row. The inner block ends the writer's
  // life before the text is hashed.
  buffer.clear();
  {
    base::JSONWriter out(buffer);
    writeCompiledTournamentJSON(out, row);
  }
  return base::Sha256Hex(buffer);
}

// The rows of one compilation and the key texts seen so far.
class CatalogueRows {
 public:
  explicit CatalogueRows(const Config& cfg) : realEnabled_(cfg.RealTournaments.Enabled) {}

  // Keys and appends one row with its currency and entry.
  base::Result<void> Add(CompiledTournament row, bool realMoney, int64_t entry) {
    // Currency and entry belong to the hashed form, so they are set before the key is taken. Key
    // is emptied because it is a member of that form as well, and a leftover value would change
    // the digest.
    row.RealMoney = realMoney;
    row.Config.Entry = entry;
    row.Key.clear();
    row.Key = offeringKeyWith(row, text_);
    // Bots are switched off for real money after the hash, so the digest describes the row with
    // the settings it came with. Moving this above the keying would change what is hashed.
    if (realMoney) {
      row.Config.FillBots = false;
      row.Config.Fill18Bots = false;
    }
    // The readable text, not the digest, detects duplicates. It leaves out interval, payouts and
    // minimum players, so two offers that differ in those alone still clash.
    std::string text = key(row);
    if (!seen_.insert(text).second) return base::Fail("duplicate tournament offering " + text);
    if (seen_.size() > kMaxCatalogueRows) return base::Fail("tournament offerings exceed 4096 combinations");
    // Real-money rows are dropped when real tournaments are off, but after the duplicate and size
    // checks. A configuration thus meets the same duplicate errors whether the switch is on or
    // off.
    if (realMoney && !realEnabled_) return {};
    if (rows_.size() >= kMaxCatalogueRows) return base::Fail("at most 4096 expanded tournament offers are supported");
    rows_.push_back(std::move(row));
    return {};
  }

  // Moves the rows out, so it is called once, after the last group.
  std::vector<CompiledTournament> Take() { return std::move(rows_); }

 private:
  bool realEnabled_;
  // Also holds the texts of dropped real-money rows, so it can be larger than rows_.
  std::unordered_set<std::string> seen_;
  std::vector<CompiledTournament> rows_;
  std::string text_;  // the JSON text of the row being keyed
};

// The payout list of a group for its field size (the minimum players of a
// multi-table group), checked; an empty list passes for "mtt".
base::Result<std::vector<int64_t>> groupPayouts(const Config& cfg, size_t index, const TournamentOffering& group,
                                                int64_t players, int64_t minimumPlayers) {
  // The group's own list wins, even when it is empty; the configured lists by field size apply
  // when the group gives none. A multi-table group has no configured fallback and passes with an
  // empty list.
  const bool mtt = players == 0;
  std::vector<int64_t> payouts;
  if (group.Payouts) {
    payouts = *group.Payouts;
  } else if (players == 2) {
    payouts = cfg.SNG.HeadsUpPayouts;
  } else if (players == 6) {
    payouts = cfg.SNG.Payouts;
  } else if (!mtt) {
    // Reached for 12, 18 and 24 players. The first entry for that size is used; without a match
    // the list stays empty and fails below.
    for (const SNGField& field : cfg.SNG.MultiTable) {
      if (field.Players == players) {
        payouts = field.PayoutPercentages;
        break;
      }
    }
  }
  if (payouts.empty()) {
    if (mtt) return payouts;
    return base::Fail(fmt::format("missing payout percentages for {} players", players));
  }
  for (int64_t p : payouts) {
    if (p < 0 || p > 100) return base::Fail("payout percentages must be between 0 and 100");
  }
  // A multi-table field has no fixed size and `players` is 0 there, so its list is checked against
  // the smallest field that may start.
  if (auto r = validateSNGPayouts(payouts, mtt ? minimumPlayers : players); !r) {
    return std::unexpected(base::Wrap(r.error(), fmt::format("tournaments[{}]", index)));
  }
  return payouts;
}

// The rows of group `index` (counted from 1).
base::Result<void> compileGroup(const Config& cfg, size_t index, const TournamentOffering& group,
                                CatalogueRows& rows) {
  auto fail = [index](std::string_view message) {
    return base::Fail(fmt::format("tournaments[{}]: {}", index, message));
  };

  const std::optional<int64_t> size = offeringFieldSize(group.Format);
  if (!size) {
    return base::Fail(
        fmt::format("tournaments[{}].format: format must be heads-up, 6-max, 12man, 18man, 24man or mtt", index));
  }
  const int64_t players = *size;
  const bool mtt = players == 0;

  if (group.Games.empty() || group.Games.size() > kTournamentGameCodes.size()) return fail("specify games");
  for (size_t i = 0; i < group.Games.size(); ++i) {
    const std::string& game = group.Games[i];
    // Looks for the game among the earlier entries only. For the first one that range is empty,
    // and find returns its end, which means no duplicate.
    if (!isTournamentGame(game) || std::find(group.Games.begin(), group.Games.begin() + i, game) !=
                                       group.Games.begin() + i) {
      return fail("invalid or duplicate game " + base::Quote(game));
    }
  }

  // An absent profile list means "normal", while a written empty list is an error. The default is
  // static because `profiles` is a reference, which avoids copying the group's list.
  static const std::vector<std::string> kNormalOnly{"normal"};
  const std::vector<std::string>& profiles = group.Profiles ? *group.Profiles : kNormalOnly;
  if (profiles.empty() || profiles.size() > kMaxGroupProfiles) return fail("specify 1\u201332 profiles");

  // The group's list is put in the SNG slot, for multi-table groups too, so that buyins can apply
  // its limits, duplicate check and sorting.
  auto real = buyins(RealTournamentSettings{.SNGBuyinsUSDC = group.RealBuyins}, "sng");
  if (!real) return std::unexpected(base::Wrap(real.error(), fmt::format("tournaments[{}] real_buyins", index)));

  const int64_t play = group.PlayBuyin.value_or(mtt ? cfg.MTT.Entry : cfg.SNG.Entry);
  if (play < 0 || play > kMaxPlayBuyin) return fail("invalid play_buyin");
  // A play buy-in of 0 means no play row. Real buy-ins satisfy this check even when real
  // tournaments are off; such a group compiles without error and adds no rows.
  if (play == 0 && real->empty()) return fail("enable play_buyin or real_buyins");

  Duration interval{0};
  int64_t minimumPlayers = 0;
  // For the other formats interval and minimum players stay 0 and go into the row that way.
  if (mtt) {
    interval = group.Interval.value_or(cfg.MTT.Interval);
    minimumPlayers = group.MinimumPlayers.value_or(cfg.MTT.MinPlayers);
    if (interval < std::chrono::seconds(60) || interval > std::chrono::hours(24) || minimumPlayers < 2 ||
        minimumPlayers > kMaxMTTMinimumPlayers) {
      return fail("invalid MTT interval/minimum_players");
    }
  } else if (group.Interval || group.MinimumPlayers) {
    return fail("interval/minimum_players only apply to MTTs");
  }

  if (group.SeatsPerTable && (!mtt || !validSeatsPerTable(*group.SeatsPerTable))) {
    return base::Fail("seats_per_table must be 2, 4 or 6 for MTT offerings");
  }
  if (group.LateRegMinutes && (!mtt || *group.LateRegMinutes < 0 || *group.LateRegMinutes > kMaxLateRegMinutes)) {
    return base::Fail("late registration is available only for MTTs (0\u20131440 minutes)");
  }

  // The list does not depend on the profile or the game; its error comes
  // where the first combination checks it.
  const base::Result<std::vector<int64_t>> payouts = groupPayouts(cfg, index, group, players, minimumPlayers);

  std::vector<std::string_view> normalised;
  normalised.reserve(profiles.size());
  for (const std::string& name : profiles) {
    const std::string_view id = name == "normal" ? std::string_view("standard") : std::string_view(name);
    // Compared after "normal" is turned into "standard", because both names lead to the same
    // profile ID. The views point into the group's strings or into literals, which outlive the
    // loop.
    if (std::find(normalised.begin(), normalised.end(), id) != normalised.end()) {
      return base::Fail("duplicate profile " + base::Quote(name) + " in tournament offering");
    }
    normalised.push_back(id);
    if (!validTournamentID(name)) return base::Fail("invalid profile name " + base::Quote(name));
    auto effective = offeringProfile(cfg, name);
    if (!effective) return std::unexpected(effective.error());
    const TournamentProfile& prof = *effective;

    for (const std::string& game : group.Games) {
      // Settings are built afresh for each profile and game, in layers: the game's [sng] settings,
      // then [mtt] values, then the profile, then the group's purchases and start delay. Later
      // layers overwrite earlier ones, so the order matters.
      SNGSettings settings = forGame(cfg.SNG, game);
      if (mtt) {
        settings.StartingChips = cfg.MTT.StartingChips;
        settings.LevelDuration = cfg.MTT.LevelDuration;
        settings.StartDelay = cfg.MTT.StartDelay;
        if (group.LateRegMinutes) settings.LateRegMinutes = *group.LateRegMinutes;
        settings.FillBots = false;
      }

      if (prof.LevelDuration > Duration{0}) settings.LevelDuration = prof.LevelDuration;
      if (prof.StartingChips > 0) settings.StartingChips = prof.StartingChips;
      bool stackOverflows = false;
      // The stack is the profile's big blinds times the second value of the first level: 100 times
      // 20 gives 2,000 chips. On overflow the builtin stores a wrapped number that might look
      // valid, so the flag is kept and tested with the stack limits below. Without a usable first
      // level the chips set so far stand.
      if (prof.StartingBB > 0 && !settings.Levels.empty() && settings.Levels.front().size() >= 2) {
        stackOverflows = __builtin_mul_overflow(prof.StartingBB, settings.Levels.front()[1], &settings.StartingChips);
      }
      // Each branch assigns, so the profile alone decides the level length of a multi-table
      // tournament. With 3-minute levels and no MTT length of its own, a "turbo" profile gives 3
      // minutes, while a "normal" or empty speed gives 10.
      if (mtt) {
        if (prof.MTTLevelDuration > Duration{0}) {
          settings.LevelDuration = prof.MTTLevelDuration;
        } else if (prof.Speed.empty() || prof.Speed == "normal") {
          settings.LevelDuration = std::chrono::minutes(10);
        } else {
          settings.LevelDuration = prof.LevelDuration;
        }
      }

      if (group.Purchases) settings.Purchases = *group.Purchases;
      // The purchases are checked against the settings, so this has to follow the steps that
      // settle stack and level length.
      if (auto r = validate(settings.Purchases, prof.PayoutMode, settings); !r) {
        return std::unexpected(base::Wrap(r.error(), fmt::format("tournaments[{}]", index)));
      }
      // A delay of zero is accepted and replaces the section's delay; a negative one is an error.
      if (group.StartDelay) {
        if (*group.StartDelay < Duration{0}) return base::Fail("negative tournament start_delay");
        settings.StartDelay = *group.StartDelay;
      }
      if (stackOverflows || settings.StartingChips < kMinStartingStack || settings.StartingChips > kMaxStartingStack) {
        return base::Fail(fmt::format("profile {} has invalid starting stack for {}", name, game));
      }
      if (!payouts) return std::unexpected(payouts.error());

      // Add fills in the currency, the entry and the key, so one built row can serve all entries
      // of this combination.
      CompiledTournament row;
      // 0 stands for "not given" and is hashed as 0, whereas key() reads it as 6. Leaving the
      // seats out and writing 6 therefore count as duplicates, although their digests would
      // differ.
      row.SeatsPerTable = group.SeatsPerTable.value_or(0);
      row.Game = game;
      row.Kind = mtt ? "mtt" : "sng";
      row.Players = players;
      row.MinimumPlayers = minimumPlayers;
      row.Profile = prof;
      row.Config = std::move(settings);
      row.Interval = interval;
      row.Payouts = *payouts;
      row.PaidPlacesFirstTable = cfg.MTT.PaidPlacesFirstTable;
      row.PaidPlacesExtraTable = cfg.MTT.PaidPlacesExtraTable;
      // One row per entry; the last takes the built row itself.
      const size_t entries = (play > 0 ? 1 : 0) + real->size();
      for (size_t k = 0; k < entries; ++k) {
        // With a play buy-in of 100 and two real ones, k = 0 is the play row and k = 1 and 2 take
        // real entries 0 and 1. Without a play buy-in the index is not shifted, and k = 0 takes
        // real entry 0.
        const bool realMoney = play <= 0 || k > 0;
        const int64_t entry = realMoney ? (*real)[play > 0 ? k - 1 : k] : play;
        // Earlier rounds pass a copy. Moving before the last round would leave an emptied row for
        // the next entry.
        auto r = k + 1 == entries ? rows.Add(std::move(row), realMoney, entry) : rows.Add(row, realMoney, entry);
        if (!r) return r;
      }
    }
  }
  return {};
}

}  // namespace

// Rows count as the same offer when these fields agree. A six-handed play row for 100 chips starts
// with game/sng/6/6/standard/false/100/ when its profile is "normal". The doubled braces in the
// format print literal braces around the purchases.
std::string key(const CompiledTournament& row) {
  const TournamentPurchaseSettings& p = row.Config.Purchases;
  return fmt::format("{}/{}/{}/{}/{}/{}/{}/{{{} {} {} {} {} {}}}", row.Game, row.Kind, row.Players,
                     row.SeatsPerTable == 0 ? 6 : row.SeatsPerTable, row.Profile.ID, row.RealMoney ? "true" : "false",
                     row.Config.Entry, p.Rebuys, p.RebuyThroughLevel, p.AddonAfterLevel, p.AddonBB, p.AddonChips,
                     p.DecisionSeconds);
}

// Nested in the row's hashed form when a weekly entry is set, so its member names and order are as
// fixed as those of the row.
void writeWeeklyEntryJSON(base::JSONWriter& out, const WeeklyTournamentEntry& e) {
  out.BeginObject();
  out.Member("ID", e.ID).Member("Enabled", e.Enabled).Member("Day", e.Day).Member("Time", e.Time);
  out.Member("Name", e.Name).Member("Game", e.Game).Member("Profile", e.Profile).Member("RealMoney", e.RealMoney);
  out.Member("Buyin", e.Buyin).Member("Guarantee", e.Guarantee).Member("MinimumPlayers", e.MinimumPlayers);
  out.Member("SeatsPerTable", e.SeatsPerTable).Member("LateRegMinutes", e.LateRegMinutes);
  out.Member("AllowUnderfunded", e.AllowUnderfunded);
  out.EndObject();
}

void writeCompiledTournamentJSON(base::JSONWriter& out, const CompiledTournament& row) {
  out.BeginObject();
  // compileGroup sets no weekly entry, so catalogue rows are hashed with null here.
  out.Key("Weekly");
  if (row.Weekly) {
    writeWeeklyEntryJSON(out, *row.Weekly);
  } else {
    out.Null();
  }
  // Key is written like any other member, which is why CatalogueRows empties it before hashing.
  out.Member("CustomName", row.CustomName).Member("Guarantee", row.Guarantee).Member("Key", row.Key);
  out.Member("SeatsPerTable", row.SeatsPerTable).Member("Game", row.Game).Member("Kind", row.Kind);
  out.Member("Players", row.Players).Member("MinimumPlayers", row.MinimumPlayers);
  out.Key("Profile");
  writeProfileJSON(out, row.Profile);
  out.Key("Config");
  writeTournamentSettingsJSON(out, row.Config);
  out.Member("RealMoney", row.RealMoney);
  out.Member("Interval", FormatDuration(row.Interval));
  out.Key("Payouts").BeginArray();
  for (int64_t p : row.Payouts) out.Int(p);
  out.EndArray();
  out.Member("PaidPlacesFirstTable", row.PaidPlacesFirstTable).Member("PaidPlacesExtraTable", row.PaidPlacesExtraTable);
  out.EndObject();
}

// Hashes the row exactly as given and does not empty Key; a row that already carries its key
// yields a different digest.
std::string offeringKey(const CompiledTournament& row) {
  std::string buffer;
  return offeringKeyWith(row, buffer);
}

// Limits come first, then the profile overrides, then the groups in order. The first failure ends
// the run and no partial list is returned.
base::Result<std::vector<CompiledTournament>> compileOfferingGroups(const Config& cfg,
                                                                    std::span<const TournamentOffering> groups,
                                                                    std::string_view listKey) {
  // With the list's key, each failure names the setting it is about.
  auto keyed = [listKey](const std::string& key, const base::Error& err) {
    // Without a list key the errors pass through unchanged.
    return listKey.empty() ? err : KeyError(key, err);
  };
  if (groups.size() > kMaxOfferingGroups) {
    return std::unexpected(
        keyed(std::string(listKey), base::Error::New("at most 256 tournament offering groups are supported")));
  }
  if (cfg.Profiles.size() > kMaxProfileOverrides) {
    return std::unexpected(keyed("profiles", base::Error::New("at most 64 profile overrides are supported")));
  }
  // Each override is checked, even if no group uses it, so a faulty one fails here under its own
  // setting name and not inside a group.
  for (const auto& item : cfg.Profiles) {
    const std::string& name = item.first;
    const std::string key = "profiles." + name;
    // offeringProfile looks overrides up by the written name, so "standard" and "normal" would be
    // two separate overrides of one profile ID. Just the second spelling is allowed.
    if (name == "standard") {
      return std::unexpected(keyed(key, base::Error::New("use profile name normal instead of standard")));
    }
    if (!validTournamentID(name)) {
      return std::unexpected(keyed(key, base::Error::New("invalid profile name " + base::Quote(name))));
    }
    // Called for its checks alone; compileGroup builds the profile again when it needs it.
    if (auto p = offeringProfile(cfg, name); !p) return std::unexpected(keyed(key, p.error()));
  }
  // One collector serves all groups, so duplicates are found between groups as well as within one,
  // and the row limit applies to the total.
  CatalogueRows rows(cfg);
  for (size_t i = 0; i < groups.size(); ++i) {
    if (auto r = compileGroup(cfg, i + 1, groups[i], rows); !r) {
      return std::unexpected(keyed(fmt::format("{}[{}]", listKey, i + 1), r.error()));
    }
  }
  return rows.Take();
}

base::Result<void> compileTournamentOfferings(Config& cfg) {
  // Cleared first, so a failed group compilation leaves no rows from an earlier run.
  cfg.compiledTournaments.clear();
  auto rows = compileOfferingGroups(cfg, cfg.TournamentOffers, "tournaments");
  if (!rows) return std::unexpected(rows.error());
  cfg.compiledTournaments = std::move(*rows);
  // Runs once the catalogue rows are stored, and before the flags are worked out so that weekly
  // rows count towards them.
  if (auto r = compileWeeklySchedule(cfg); !r) return std::unexpected(KeyError("weekly_schedule", r.error()));
  bool sng = false, mtt = false;
  for (const CompiledTournament& row : cfg.compiledTournaments) {
    sng = sng || row.Kind == "sng";
    mtt = mtt || row.Kind == "mtt";
  }
  // Overwrites whatever the configuration said. If a kind's offers are all real-money ones dropped
  // by the switch, and no weekly row has that kind, it ends up disabled.
  cfg.SNG.Enabled = sng;
  cfg.MTT.Enabled = mtt;
  return {};
}

}  // namespace cardora::config
