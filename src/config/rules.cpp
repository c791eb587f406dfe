#include "config/rules.h"

#include <chrono>

#include <fmt/format.h>

#include "base/text.h"
#include "config/cash_stakes.h"
#include "config/formats.h"
#include "config/tournament_catalogue.h"
#include "config/payment_settings.h"
#include "config/tournament_settings.h"

namespace cardora::config {

using namespace std::chrono_literals;

Config Default() {
  Config c;
  c.RealTournaments.Enabled = true;
  c.RealTournaments.SNGBuyinsUSDC = {"1.00"};
  c.RealTournaments.MTTBuyinsUSDC = {"1.00"};
  c.Addr = ":9009";
  c.Static = "../web/dist";
  c.Downloads = "../downloads";
  c.DebugView = true;
  c.DB = "cardora.db";
  c.StartingBalance = 10000;

  PacingSettings& p = c.Pacing;
  p.ActionSeconds = 15;
  p.TimeBankSeconds = 60;
  p.TimeBankRegenSeconds = 5;
  p.BustSeconds = 5;
  p.SitOutOrbits = 3;
  p.HandDelay = 5s;
  p.NextHand = 2s;
  p.Announce = 3s;
  p.BotDelay = 2200ms;
  p.DealDelay = 1500ms;
  p.Tick = 40ms;
  p.BotOrbitsMin = 2;
  p.BotOrbitsMax = 3;
  p.BotBreakHands = 1;
  p.BotMinutes = 4;
  p.UnseatAfterSeconds = 10;
  p.RatholeOrbits = 30;
  p.SeatOfferSeconds = 60;

  c.Storage = {10000, 7, 268435456};

  c.Fast = defaultFastSettings();
  c.SNG = defaultSNGSettings();
  c.MTT = defaultMTTSettings();

  c.TournamentProfiles = defaultTournamentProfiles();
  c.TournamentSpeedTable = {{5, 100, 0}, {5, 50, 0}, {5, 20, 0}};

  c.GeoIP.Enabled = true;
  c.GeoIP.Database = "geoip/dbip-country-lite.mmdb";
  c.GeoIP.BannedCountries = DefaultBannedCountries();
  c.GeoIP.MaxAgeDays = 45;

  c.Admin.Addr = "127.0.0.1:8091";

  ProvisioningSettings& pr = c.Provisioning;
  pr.Games = {"8-game", "horse", "nlhe", "stud_hilo", "stud", "razz", "lowball_triple", "plo", "plo8", "lhe",
              "omaha_hilo"};
  pr.Stakes = {1};
  pr.Seats = 6;
  pr.KeepEmpty = true;
  pr.MaxTables = 32;

  c.CashFilters = {"0.25", "1.00", "4.00"};
  return c;
}

namespace {

template <class R>
base::Result<void> passVoid(const base::Result<R>& r) {
  if (!r) return std::unexpected(r.error());
  return {};
}

}  // namespace

base::Result<void> Check(const Config& cfg) {
  if (auto r = passVoid(thresholds(cfg.CashFilters)); !r) return r;
  if (auto r = passVoid(buyins(cfg.RealTournaments, "sng")); !r) return r;
  if (auto r = passVoid(buyins(cfg.RealTournaments, "mtt")); !r) return r;
  if (auto r = checkPaymentSettings(cfg.Payments); !r) return r;
  if (auto r = ValidateGeoIP(cfg.GeoIP); !r) return r;
  if (auto r = checkFormats(cfg); !r) return r;

  const StorageSettings& st = cfg.Storage;
  if (st.ReplayMaxRows < 0 || st.ReplayMaxBytes < 0 || st.ReplayMaxDays < 0 || st.ReplayMaxDays > 36500) {
    return base::Fail("replay storage limits must be positive and retention must not exceed 36500 days");
  }

  const ProvisioningSettings& pr = cfg.Provisioning;
  if (pr.Games.empty() && cfg.Tables.empty()) {
    return base::Fail("at least one table is needed: set [provisioning] games, or add [[table]] blocks");
  }
  for (size_t i = 0; i < pr.Games.size(); ++i) {
    if (base::TrimSpace(pr.Games[i]).empty()) return base::Fail(fmt::format("provisioning game {} is empty", i + 1));
  }
  for (int64_t stake : pr.Stakes) {
    if (stake <= 0) return base::Fail(fmt::format("provisioning stakes must be positive, got {}", stake));
  }
  if (pr.MaxTables < 0) return base::Fail("max_tables cannot be negative");
  if (auto r = validateCashLevels(pr.BlindLevels); !r) return r;
  if (auto r = validateCashLevels(cfg.Fast.BlindLevels); !r) return r;

  for (size_t i = 0; i < cfg.Tables.size(); ++i) {
    const TableSettings& t = cfg.Tables[i];
    if (base::TrimSpace(t.Game).empty()) return base::Fail(fmt::format("table {} has no game", i + 1));
    int64_t seats = t.Seats == 0 ? 6 : t.Seats;
    if (seats != 2 && seats != 4 && seats != 6) {
      return base::Fail(fmt::format("table {}: seats must be 2, 4, or 6, got {}", i + 1, t.Seats));
    }
    if (t.Stakes < 0 || t.BuyIn < 0) return base::Fail(fmt::format("table {}: stakes and buy_in cannot be negative", i + 1));
  }

  for (int64_t stake : pr.Stakes) {
    TableSettings t;
    t.RealMoney = pr.RealMoney;
    t.Stakes = stake;
    t.BuyIn = pr.BuyIn;
    if (auto r = passVoid(cashDimensions(t)); !r) return r;
  }
  for (const TableSettings& t : cfg.Tables) {
    if (auto r = passVoid(cashDimensions(t)); !r) return r;
  }
  for (int64_t stake : cfg.Fast.Stakes) {
    TableSettings t;
    t.RealMoney = cfg.Fast.RealMoney;
    t.Stakes = stake;
    if (auto r = passVoid(cashDimensions(t)); !r) return r;
  }

  if (cfg.StartingBalance < 0) return base::Fail("starting_balance cannot be negative");
  const PacingSettings& p = cfg.Pacing;
  if (p.ActionSeconds < 0 || p.TimeBankSeconds < 0 || p.TimeBankRegenSeconds < 0 || p.BustSeconds < 0 ||
      p.SitOutOrbits < 0) {
    return base::Fail("the pacing seconds and orbit counts cannot be negative");
  }
  if (p.BotOrbitsMin < 0 || p.BotOrbitsMax < p.BotOrbitsMin) {
    return base::Fail("bot_orbits_max cannot be less than bot_orbits_min, and neither can be negative");
  }
  if (p.BotBreakHands < 0) return base::Fail("bot_break_hands cannot be negative");
  if (p.BotMinutes < 0) return base::Fail("bot_minutes cannot be negative");
  if (p.UnseatAfterSeconds < 0) return base::Fail("unseat_after_seconds cannot be negative");
  if (p.RatholeOrbits < 0) return base::Fail("rathole_orbits cannot be negative");
  if (p.SeatOfferSeconds < 0) return base::Fail("seat_offer_seconds cannot be negative");
  const Duration zero{0};
  if (p.HandDelay < zero || p.NextHand < zero || p.Announce < zero || p.BotDelay < zero || p.DealDelay < zero ||
      p.Tick < zero) {
    return base::Fail("durations cannot be negative");
  }
  return {};
}

}  // namespace cardora::config
