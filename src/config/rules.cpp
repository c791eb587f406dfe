/*
 * Supplies the default configuration and checks a whole configuration, stopping at the first
 * broken rule. Check runs the sections in a fixed order, so that order decides which of several
 * mistakes is reported. Each failure is tied to a key path, which takes extra work where a shared
 * rule says only that something is wrong: geoipKey retries the parts one by one, and the cash
 * checks work out the field from the values. The payments rules must be installed before Check
 * meets settings that need them.
 */
#include "config/rules.h"

#include <chrono>

#include <fmt/format.h>

#include "base/text.h"
#include "config/cash_stakes.h"
#include "config/formats.h"
#include "config/listeners.h"
#include "config/tournament_catalogue.h"
#include "config/payment_settings.h"
#include "config/setting_errors.h"
#include "config/tournament_settings.h"

namespace cardora::config {

using namespace std::chrono_literals;

namespace {

// The [geoip] setting the section's rules refuse: each setting checked
// alone by the rules themselves, in their order, beside settings that pass.
std::string geoipKey(const GeoIPConfig& g) {
  // The neutral base for the probes below. It is disabled and empty, so a refusal of a probe built
  // on it comes from the one value put in.
  const GeoIPConfig passing{.Enabled = false, .Database = "", .BannedCountries = {}, .TrustedProxies = {},
                            .MaxAgeDays = 0};
  GeoIPConfig alone = passing;
  alone.Enabled = g.Enabled;
  alone.MaxAgeDays = g.MaxAgeDays;
  alone.Database = "set";
  if (!ValidateGeoIP(alone)) return "geoip.max_age_days";
  // Now the age is one that passes and the real path is tested. Enabled keeps its real value
  // through both probes, so rules that depend on it act as they do for the whole section.
  alone.MaxAgeDays = 45;
  alone.Database = g.Database;
  if (!ValidateGeoIP(alone)) return "geoip.database";
  for (size_t i = 0; i < g.BannedCountries.size(); ++i) {
    // Starting again from the base drops the previous entry, so each country is judged by itself
    // and the index points at the one refused.
    alone = passing;
    alone.BannedCountries = {g.BannedCountries[i]};
    if (!ValidateGeoIP(alone)) return fmt::format("geoip.banned_countries[{}]", i + 1);
  }
  for (size_t i = 0; i < g.TrustedProxies.size(); ++i) {
    alone = passing;
    alone.TrustedProxies = {g.TrustedProxies[i]};
    if (!ValidateGeoIP(alone)) return fmt::format("geoip.trusted_proxies[{}]", i + 1);
  }
  // Reached when no single value is refused alone, so the key can name only the section.
  return "geoip";
}

}  // namespace

// Fields not set here keep the initial values of their types, the payment settings among them. The
// result is returned by value, so changing it does not affect later calls.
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
  // These are typed durations, unlike the plain counts of seconds above, so the unit is part of
  // the value: 2200ms is 2.2 seconds.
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
  // geoipKey relies on 45 being an age that passes, so a stricter age rule has to keep it valid or
  // change the probe too.
  c.GeoIP.MaxAgeDays = 45;

  c.Admin.Addr = "127.0.0.1:8091";

  ProvisioningSettings& pr = c.Provisioning;
  pr.Games = {"8-game", "horse", "nlhe", "stud_hilo", "stud", "razz", "lowball_triple", "plo", "plo8", "lhe",
              "omaha_hilo"};
  pr.Stakes = {1};
  pr.Seats = 6;
  pr.KeepEmpty = true;
  pr.MaxTables = 32;

  // Amounts are kept as text and parsed by Check, so they must be written in a form that
  // cashFilterCents accepts.
  c.CashFilters = {"0.25", "1.00", "4.00"};
  return c;
}

base::Result<void> Check(const Config& cfg) {
  // Every failure names the setting it is about (setting_errors.h).
  auto fail = [](std::string_view key, const base::Error& err) -> base::Result<void> {
    return std::unexpected(KeyError(key, err));
  };
  const CashFilterSettings& filters = cfg.CashFilters;
  // Each text is parsed alone first, so a malformed amount is reported under its own key. The
  // pairs refer to the strings inside cfg and do not copy them.
  for (const auto& [key, text] :
       {std::pair<std::string_view, const std::string&>{"cash_filters.micro_below", filters.MicroBelow},
        {"cash_filters.low_below", filters.LowBelow},
        {"cash_filters.mid_below", filters.MidBelow}}) {
    if (auto r = cashFilterCents(text); !r) return fail(key, r.error());
  }
  // This rule looks at the three limits together, so no single one can be blamed and the key is
  // the section.
  if (auto r = thresholds(filters); !r) return fail("cash_filters", r.error());
  if (auto r = buyins(cfg.RealTournaments, "sng"); !r) return fail("real_tournaments.sng_buyins_usdc", r.error());
  if (auto r = buyins(cfg.RealTournaments, "mtt"); !r) return fail("real_tournaments.mtt_buyins_usdc", r.error());
  // Returned as it is, because this check already names its setting; going through fail would add
  // a second key. The same holds for checkFormats below.
  if (auto r = checkPaymentSettings(cfg.Payments); !r) return r;
  // The slower search for the guilty setting runs only after the section has been refused.
  if (auto r = ValidateGeoIP(cfg.GeoIP); !r) return fail(geoipKey(cfg.GeoIP), r.error());
  for (size_t i = 0; i < cfg.Admin.SignInHosts.size(); ++i) {
    if (auto r = adminSignInHost(cfg.Admin.SignInHosts[i]); !r) {
      return fail(fmt::format("admin.sign_in_hosts[{}]", i + 1), r.error());
    }
  }
  if (auto r = checkFormats(cfg); !r) return r;

  const StorageSettings& st = cfg.Storage;
  const base::Error storage =
      base::Error::New("replay storage limits must be positive and retention must not exceed 36500 days");
  if (st.ReplayMaxRows < 0) return fail("storage.replay_max_rows", storage);
  if (st.ReplayMaxBytes < 0) return fail("storage.replay_max_bytes", storage);
  // Both ends are included: 0 and 36500 days pass, 36501 is refused.
  if (st.ReplayMaxDays < 0 || st.ReplayMaxDays > 36500) return fail("storage.replay_max_days", storage);

  const ProvisioningSettings& pr = cfg.Provisioning;
  // Either source of tables is enough here, so an empty list of games is accepted when [[table]]
  // rows exist.
  if (pr.Games.empty() && cfg.Tables.empty()) {
    return fail("provisioning.games",
                base::Error::New("at least one table is needed: set [provisioning] games, or add [[table]] blocks"));
  }
  for (size_t i = 0; i < pr.Games.size(); ++i) {
    if (base::TrimSpace(pr.Games[i]).empty()) {
      return fail(fmt::format("provisioning.games[{}]", i + 1),
                  base::Error::New(fmt::format("provisioning game {} is empty", i + 1)));
    }
  }
  for (size_t i = 0; i < pr.Stakes.size(); ++i) {
    if (pr.Stakes[i] <= 0) {
      return fail(fmt::format("provisioning.stakes[{}]", i + 1),
                  base::Error::New(fmt::format("provisioning stakes must be positive, got {}", pr.Stakes[i])));
    }
  }
  if (pr.MaxTables < 0) return fail("provisioning.max_tables", base::Error::New("max_tables cannot be negative"));
  if (auto r = validateCashLevels(pr.BlindLevels); !r) return fail("provisioning.blind_levels", r.error());
  // Fast levels are checked even while fast tables are off, so switching them on later cannot
  // bring up an old mistake in the list.
  if (auto r = validateCashLevels(cfg.Fast.BlindLevels); !r) return fail("fast.blind_levels", r.error());

  for (size_t i = 0; i < cfg.Tables.size(); ++i) {
    const TableSettings& t = cfg.Tables[i];
    const std::string key = fmt::format("table[{}]", i + 1);
    if (base::TrimSpace(t.Game).empty()) {
      return fail(key + ".game", base::Error::New(fmt::format("table {} has no game", i + 1)));
    }
    // Zero stands for six seats, as in provision, so an unset value passes. The message prints the
    // number as written.
    int64_t seats = t.Seats == 0 ? 6 : t.Seats;
    if (seats != 2 && seats != 4 && seats != 6) {
      return fail(key + ".seats",
                  base::Error::New(fmt::format("table {}: seats must be 2, 4, or 6, got {}", i + 1, t.Seats)));
    }
    if (t.Stakes < 0 || t.BuyIn < 0) {
      // When both amounts are negative the stakes are named.
      return fail(key + (t.Stakes < 0 ? ".stakes" : ".buy_in"),
                  base::Error::New(fmt::format("table {}: stakes and buy_in cannot be negative", i + 1)));
    }
  }

  // Each stake is put into a temporary row with the section's currency and buy-in, so the rule for
  // a single table can judge it. With no stakes listed nothing is tested here.
  for (size_t i = 0; i < pr.Stakes.size(); ++i) {
    TableSettings t;
    t.RealMoney = pr.RealMoney;
    t.Stakes = pr.Stakes[i];
    t.BuyIn = pr.BuyIn;
    // Only real money limits these: the stake unit, then the buy-in.
    if (auto r = cashDimensions(t); !r) {
      // The rule does not say which value broke it. A stake above the maximum explains the refusal
      // by itself; otherwise the buy-in is named.
      return fail(pr.Stakes[i] > kMaxRealMoneyStakes ? fmt::format("provisioning.stakes[{}]", i + 1)
                                                     : std::string("provisioning.buy_in"),
                  r.error());
    }
  }
  for (size_t i = 0; i < cfg.Tables.size(); ++i) {
    const TableSettings& t = cfg.Tables[i];
    if (auto r = cashDimensions(t); !r) {
      // The order matters: written blinds are named before anything else, then a stake above the
      // maximum, then the tournament flag, and the buy-in is what remains.
      const char* field = !t.Blinds.empty()                ? ".blinds"
                          : t.Stakes > kMaxRealMoneyStakes ? ".stakes"
                          : t.Tournament                   ? ".tournament"
                                                           : ".buy_in";
      return fail(fmt::format("table[{}]{}", i + 1, field), r.error());
    }
  }
  for (size_t i = 0; i < cfg.Fast.Stakes.size(); ++i) {
    TableSettings t;
    t.RealMoney = cfg.Fast.RealMoney;
    t.Stakes = cfg.Fast.Stakes[i];
    // The temporary row carries no buy-in, so the stake is the value to name.
    if (auto r = cashDimensions(t); !r) return fail(fmt::format("fast.stakes[{}]", i + 1), r.error());
  }

  if (cfg.StartingBalance < 0) {
    return fail("starting_balance", base::Error::New("starting_balance cannot be negative"));
  }
  const PacingSettings& p = cfg.Pacing;
  const base::Error counts = base::Error::New("the pacing seconds and orbit counts cannot be negative");
  // Only the first pair spells out its type; the others are converted to it, which lets one loop
  // cover differently named fields.
  for (const auto& [key, value] : {std::pair<std::string_view, int64_t>{"pacing.action_seconds", p.ActionSeconds},
                                   {"pacing.time_bank_seconds", p.TimeBankSeconds},
                                   {"pacing.time_bank_regen_seconds", p.TimeBankRegenSeconds},
                                   {"pacing.bust_seconds", p.BustSeconds},
                                   {"pacing.sit_out_orbits", p.SitOutOrbits}}) {
    if (value < 0) return fail(key, counts);
  }
  // Once the minimum is known not to be negative, the second test also catches a negative maximum:
  // 0 and -1 fail, 3 and 2 fail, 2 and 2 pass. The key follows the same order.
  if (p.BotOrbitsMin < 0 || p.BotOrbitsMax < p.BotOrbitsMin) {
    return fail(p.BotOrbitsMin < 0 ? "pacing.bot_orbits_min" : "pacing.bot_orbits_max",
                base::Error::New("bot_orbits_max cannot be less than bot_orbits_min, and neither can be negative"));
  }
  for (const auto& [key, value] : {std::pair<std::string_view, int64_t>{"pacing.bot_break_hands", p.BotBreakHands},
                                   {"pacing.bot_minutes", p.BotMinutes},
                                   {"pacing.unseat_after_seconds", p.UnseatAfterSeconds},
                                   {"pacing.rathole_orbits", p.RatholeOrbits},
                                   {"pacing.seat_offer_seconds", p.SeatOfferSeconds}}) {
    if (value < 0) {
      // The message uses the part after the dot, so "pacing.bot_minutes" reads "bot_minutes cannot
      // be negative".
      const std::string_view name = key.substr(key.find('.') + 1);
      return fail(key, base::Error::New(fmt::format("{} cannot be negative", name)));
    }
  }
  const Duration zero{0};
  const base::Error durations = base::Error::New("durations cannot be negative");
  for (const auto& [key, value] : {std::pair<std::string_view, Duration>{"pacing.hand_delay", p.HandDelay},
                                   {"pacing.next_hand", p.NextHand},
                                   {"pacing.announce", p.Announce},
                                   {"pacing.bot_delay", p.BotDelay},
                                   {"pacing.deal_delay", p.DealDelay},
                                   {"pacing.tick", p.Tick}}) {
    // Zero is allowed, and only a value below it is refused.
    if (value < zero) return fail(key, durations);
  }
  return {};
}

}  // namespace cardora::config
