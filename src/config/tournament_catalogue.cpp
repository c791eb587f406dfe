// The configuration side of the tournament catalogue: [tournament_defaults]
// laid over [sng] and [mtt], the effective profile of an offering's profile
// name, and the real-money buy-in lists.
#include <algorithm>
#include <chrono>

#include <fmt/format.h>

#include "base/text.h"
#include "chain/decimal_units.h"
#include "config/tournament_settings.h"

namespace cardora::config {

using namespace std::chrono_literals;

namespace {

constexpr size_t kMaxCatalogueBuyins = 32;
constexpr int64_t kMinBuyinUnits = 10'000;             // 0.01 USDC
constexpr int64_t kMaxBuyinUnits = 1'000'000'000'000;  // 1,000,000.00 USDC
constexpr int64_t kUnitsPerCent = 10'000;

bool offeringProfileSpeedKnown(std::string_view speed) {
  return speed.empty() || speed == "normal" || speed == "turbo" || speed == "hyper";
}

}  // namespace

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
    if (!amount || *amount < kMinBuyinUnits || *amount > kMaxBuyinUnits || *amount % kUnitsPerCent != 0) {
      return base::Fail(
          fmt::format("real_tournaments.{} amounts must be between 0.01 and 1000000.00 USDC in whole cents", name));
    }
    if (std::find(units.begin(), units.end(), *amount) != units.end()) {
      return base::Fail(fmt::format("real_tournaments.{} contains a duplicate buy-in", name));
    }
    units.push_back(*amount);
  }
  std::sort(units.begin(), units.end());
  return units;
}

void applyTournamentDefaults(Config& cfg) {
  const TournamentDefaultSettings& d = cfg.TournamentDefaults;
  SNGSettings& s = cfg.SNG;
  MTTSettings& m = cfg.MTT;
  if (d.LateRegMinutes) s.LateRegMinutes = *d.LateRegMinutes;
  if (d.StartDelay) {
    s.StartDelay = *d.StartDelay;
    m.StartDelay = *d.StartDelay;
  }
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
  if (d.PaidPlacesExtraTable) m.PaidPlacesExtraTable = *d.PaidPlacesExtraTable;
}

base::Result<TournamentProfile> offeringProfile(const Config& cfg, std::string_view name) {
  const std::string_view id = name == "normal" ? std::string_view("standard") : name;
  auto [result, found] = profile(cfg, id);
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
    if (o.StartingBB > 0) {
      result.StartingBB = o.StartingBB;
      result.StartingChips = 0;
    }
    if (o.StartingChips > 0) {
      result.StartingChips = o.StartingChips;
      result.StartingBB = 0;
    }
    if (o.Label) result.Label = *o.Label;
    if (o.Speed) result.Speed = *o.Speed;
    if (o.DeepStack) result.DeepStack = *o.DeepStack;
    if (!o.PayoutMode.empty()) result.PayoutMode = o.PayoutMode;
  }
  result.Games.clear();
  if ((result.PayoutMode != "standard" && result.PayoutMode != "double_or_nothing") || result.Label.size() > 60 ||
      result.Label.find_first_of("\r\n\t") != std::string::npos || !offeringProfileSpeedKnown(result.Speed)) {
    return base::Fail("invalid profile " + base::Quote(name));
  }
  return result;
}

base::Result<void> compileTournamentOfferings(Config&) { return {}; }

}  // namespace cardora::config
