/*
 * Works out how a cash table is set up, which offering it serves and how bots treat it.
 * applyCashOffering writes the currency and the fast clock into the table's settings, and the
 * other rules read them back: the currency decides how stakes are written and whether bots may
 * play, the clock whether a fast table still matches. Matching has two steps, prepareOffering
 * doing the work that depends on the offering alone and cashOfferMatches comparing the result with
 * one table. Nothing is kept between calls.
 */
#include "floor/cash_rules.h"

#include <algorithm>
#include <limits>

#include <fmt/format.h>

#include "base/text.h"
#include "config/cash_stakes.h"

namespace cardora::floor {
namespace {

constexpr std::string_view kUSDCCurrency = "USDC";
constexpr std::string_view kPlayCurrency = "PLAY";

// A cash amount as hand histories write it: "0.05", "12.50".
std::string historyAmount(int64_t cents) {
  std::string text = config::cashAmount(cents);
  if (auto dollar = text.find('$'); dollar != std::string::npos) text.erase(dollar, 1);
  return text;
}

int64_t offeringLayout(const config::TableSettings& offering) { return offering.Seats == 0 ? 6 : offering.Seats; }

}  // namespace

bool realMoneyTable(const table::Config& cfg) { return cfg.CurrencyID == kUSDCCurrency; }

std::string historyStakes(const table::Config& cfg) {
  int64_t small = cfg.Stakes.SmallBlind;
  int64_t big = cfg.Stakes.BigBlind;
  if (!cfg.Rotation && !cfg.Spec.Forced.Blinds) {
    small = cfg.Stakes.SmallBet;
    big = cfg.Stakes.BigBet;
  }
  if (realMoneyTable(cfg)) return historyAmount(small) + "-" + historyAmount(big);
  return fmt::format("{}-{}", small, big);
}

// The tournament refusal comes after SeatOfferSeconds and Tournament are written, so on an error
// cfg is left partly filled.
base::Result<void> applyCashOffering(table::Config& cfg, const config::TableSettings& offering,
                                     const config::Config& conf) {
  cfg.SeatOfferSeconds = conf.Pacing.SeatOfferSeconds;
  cfg.Tournament = offering.Tournament;
  if (offering.RealMoney) {
    if (offering.Tournament) return base::Fail("cash offering cannot be a tournament");
    cfg.CurrencyID = std::string(kUSDCCurrency);
  } else {
    cfg.CurrencyID = std::string(kPlayCurrency);
  }
  // For other offerings the clock stays as the caller set it.
  if (offering.Fast) {
    cfg.Clock.ActionSeconds = conf.Fast.ActionSeconds;
    cfg.Clock.TimeBankSeconds = conf.Fast.TimeBankSeconds;
  }
  cfg.PacedStreets = true;
  cfg.RakeBasisPoints = 0;
  return {};
}

bool cashOfferingsEqual(const config::Config& a, const config::Config& b) {
  return a.Provisioning == b.Provisioning && a.Tables == b.Tables && a.Fast == b.Fast;
}

PreparedOffering prepareOffering(const config::TableSettings& offering) {
  PreparedOffering out;
  out.offering = &offering;
  out.game = base::TrimSpace(offering.Game);
  // Failed stakes are not reported here; they stay empty, and cashOfferMatches then matches no
  // table.
  if (auto stakes = config::effectiveCashStakes(offering)) out.stakes = *stakes;
  out.layout = offeringLayout(offering);
  return out;
}

bool cashOfferMatches(CashTableRef table, const PreparedOffering& prepared, const config::Config& conf) {
  const config::TableSettings& offering = *prepared.offering;
  const config::TableSettings& settings = table.settings;
  // Tested apart from the flags below, so a tournament table is refused even when the offering is
  // flagged as a tournament too.
  if (table.cfg.Tournament) return false;
  if (settings.Tournament != offering.Tournament || settings.Fast != offering.Fast ||
      settings.RealMoney != offering.RealMoney) {
    return false;
  }
  if (base::TrimSpace(settings.Game) != prepared.game) return false;
  if (!prepared.stakes || *prepared.stakes != table.cfg.Stakes) return false;
  if (table.cfg.Layout != prepared.layout) return false;
  if (offering.Fast && (table.cfg.Clock.ActionSeconds != conf.Fast.ActionSeconds ||
                        table.cfg.Clock.TimeBankSeconds != conf.Fast.TimeBankSeconds)) {
    return false;
  }
  return true;
}

bool cashOfferMatches(CashTableRef table, const config::TableSettings& offering, const config::Config& conf) {
  return cashOfferMatches(table, prepareOffering(offering), conf);
}

// The clock is not compared, so two fast tables with different clocks still share a format.
bool sameTableFormat(CashTableRef a, CashTableRef b) {
  return a.settings.RealMoney == b.settings.RealMoney && a.settings.Fast == b.settings.Fast &&
         a.cfg.Stakes == b.cfg.Stakes && a.cfg.Layout == b.cfg.Layout &&
         base::TrimSpace(a.settings.Game) == base::TrimSpace(b.settings.Game);
}

bool botEligible(const table::Config& cfg, const config::PacingSettings& pacing) {
  if (pacing.DisableBots || cfg.Tournament || cfg.Rotation) return false;
  // An empty currency counts as play money.
  if (!cfg.CurrencyID.empty() && cfg.CurrencyID != kPlayCurrency) return false;
  const std::string& game = cfg.Spec.ID;
  return game == "nlhe" || game == "lhe" || game == "plo" || game == "razz";
}

int64_t botStack(const table::Config& cfg) {
  int64_t unit = cfg.Stakes.BigBlind < 1 ? cfg.Stakes.BigBet : cfg.Stakes.BigBlind;
  unit = std::max<int64_t>(unit, 1);
  // The buy-in bounds already hold 150 buy-in units, and the buy-in unit is
  // never below the big blind; saturate all the same.
  int64_t hundred = 0;
  if (__builtin_mul_overflow(unit, int64_t{100}, &hundred)) hundred = std::numeric_limits<int64_t>::max();
  // A maximum buy-in of 0 means no cap. With a big blind of 2, no maximum and a minimum of 240,
  // the stack is 200 raised to 240.
  int64_t stack = cfg.MaxBuyIn > 0 && cfg.MaxBuyIn < hundred ? cfg.MaxBuyIn : hundred;
  return std::max(stack, cfg.MinBuyIn);
}

AutomaticBotRates automaticBotRates(const table::Config& cfg) {
  int64_t unit = cfg.Stakes.BigBlind == 0 ? cfg.Stakes.BigBet : cfg.Stakes.BigBlind;
  AutomaticBotRates r = unit <= 25 ? AutomaticBotRates{70, 5} : unit <= 100 ? AutomaticBotRates{25, 2}
                                                                            : AutomaticBotRates{10, 1};
  // A rotation gets an empty game and so keeps the rates of its stakes.
  std::string_view game = cfg.Rotation ? std::string_view() : std::string_view(cfg.Spec.ID);
  if (game == "lhe") {
    r.JoinPercent = std::max<int64_t>(r.JoinPercent / 7, 1);
    r.StarterPercent = 1;
  } else if (game == "plo") {
    // Multiplying first keeps precision in whole numbers: 10 * 4 / 7 is 5, while 10 / 7 * 4 would
    // be 4.
    r.JoinPercent = r.JoinPercent * 4 / 7;
    r.StarterPercent = std::max<int64_t>(r.StarterPercent * 3 / 5, 1);
  } else if (game == "razz") {
    r.JoinPercent = r.JoinPercent * 2 / 7;
    // At the highest stakes 1 * 2 / 5 rounds down to 0, so the floor of 1 keeps a starter window
    // possible.
    r.StarterPercent = std::max<int64_t>(r.StarterPercent * 2 / 5, 1);
  }
  return r;
}

}  // namespace cardora::floor
