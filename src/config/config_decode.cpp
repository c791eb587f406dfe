/*
 * Turns TOML text into a configuration record and a record back into text. Decoding runs in a
 * fixed order: parse, decode into a zero record while noting which key paths were written, fill
 * gaps, refuse mixed tournament settings, check the rules, then compile the offerings. The set of
 * written keys links these steps, since it tells a setting left out from one written as zero and
 * decides between the modern and the legacy form. The encoder drops the keys of the other form, so
 * its text passes the same refusals when read back.
 */
#include "config/config_decode.h"

#include <fmt/format.h>

#include "config/rules.h"
#include "config/setting_errors.h"
#include "config/toml_decode.h"
#include "config/toml_write.h"
#include "config/tournament_catalogue.h"

namespace cardora::config {

// Errors come back without a file name, so the caller adds one, as Load does for each file of a
// split set. `defined` may be null when the caller does not need the written keys. A value of the
// wrong type is reported ahead of unknown keys, because their list is looked at only after
// decoding succeeds.
base::Result<Config> decodeConfigurationText(std::string_view text, DefinedKeys* defined) {
  auto table = parseToml(text);
  if (!table) return std::unexpected(table.error());
  TomlDecodeState st;
  st.defined = defined;
  auto cfg = decodeRecord<Config>(*table, st);
  if (!cfg) return cfg;
  if (!st.unknown.empty()) return base::Fail("unknown setting(s): " + st.unknownList());
  return cfg;
}

base::Result<std::string> encodeConfiguration(const Config& cfg, int indent) {
  TomlTable table = recordTable(cfg);
  // Works on the table built for this call, not on `cfg`; a key that is not there is no error.
  auto drop = [&](std::string_view key) {
    std::erase_if(table, [&](const TomlEntry& e) { return e.first == key; });
  };
  if (cfg.modernTournaments) {
    for (std::string_view legacy : {"sng", "mtt", "tournament_profile", "tournament_speeds"}) drop(legacy);
    // Just the two lists go, because decoding refuses these alone; `enabled` in the same table
    // must survive the round trip.
    if (TomlValue* real = tomlFind(table, "real_tournaments"); real != nullptr && real->isTable()) {
      std::erase_if(std::get<TomlTable>(real->v), [](const TomlEntry& e) {
        return e.first == "sng_buyins_usdc" || e.first == "mtt_buyins_usdc";
      });
    }
    // Without this key the text would decode as legacy. It goes in front because a TOML key that
    // follows a [table] header belongs to that table.
    if (tomlFind(table, "tournaments") == nullptr) table.insert(table.begin(), {"tournaments", TomlValue{TomlArray{}}});
  } else {
    for (std::string_view modern : {"tournaments", "tournament_defaults", "profiles"}) drop(modern);
  }
  return renderToml(table, indent);
}

base::Result<Config> decodeConfiguration(std::string_view text, std::string_view source, bool split) {
  return decodeConfiguration(
      text, source == "database" ? ErrorSource::Document() : ErrorSource::Files(std::string(source), split), split);
}

base::Result<Config> decodeConfiguration(std::string_view text, const ErrorSource& source, bool split) {
  // `key` picks the file the error is named after and also leads the message, as in "config: src:
  // sng: use ...".
  auto fail = [&source](std::string_view key, std::string message) -> base::Result<Config> {
    return std::unexpected(source.Name(key, base::Error::New(std::move(message))));
  };
  // 1-2: decode into a zero record; name every unknown key at once.
  DefinedKeys defined;
  auto table = parseToml(text);
  if (!table) return std::unexpected(source.Name(table.error()));
  TomlDecodeState st;
  st.defined = &defined;
  auto decoded = decodeRecord<Config>(*table, st);
  if (!decoded) return std::unexpected(source.Name(decoded.error()));
  if (!st.unknown.empty()) {
    return std::unexpected(source.Name(base::Error::New("unknown setting(s): " + st.unknownList())));
  }
  Config cfg = std::move(*decoded);

  // 3: keys filled from the defaults when the text leaves them out.
  const Config def = Default();
  // Tests whether the key was written, not its value: `real_tournaments.enabled = false` stays
  // false, where a test for zero would bring back the default true.
  auto absent = [&](std::string_view key) { return !defined.Has(key); };
  if (absent("cash_filters.micro_below")) cfg.CashFilters.MicroBelow = def.CashFilters.MicroBelow;
  if (absent("cash_filters.low_below")) cfg.CashFilters.LowBelow = def.CashFilters.LowBelow;
  if (absent("cash_filters.mid_below")) cfg.CashFilters.MidBelow = def.CashFilters.MidBelow;
  if (absent("real_tournaments.enabled")) cfg.RealTournaments.Enabled = def.RealTournaments.Enabled;
  if (absent("real_tournaments.sng_buyins_usdc")) cfg.RealTournaments.SNGBuyinsUSDC = def.RealTournaments.SNGBuyinsUSDC;
  if (absent("real_tournaments.mtt_buyins_usdc")) cfg.RealTournaments.MTTBuyinsUSDC = def.RealTournaments.MTTBuyinsUSDC;
  // Judged by value, unlike its neighbours: a written empty string also takes the default, just as
  // a written GeoIP.MaxAgeDays of 0 becomes 45 below.
  if (cfg.Downloads.empty()) cfg.Downloads = def.Downloads;
  if (absent("geoip.enabled")) cfg.GeoIP.Enabled = def.GeoIP.Enabled;
  if (absent("geoip.database")) cfg.GeoIP.Database = def.GeoIP.Database;
  if (absent("geoip.banned_countries")) cfg.GeoIP.BannedCountries = def.GeoIP.BannedCountries;
  if (cfg.GeoIP.MaxAgeDays == 0) cfg.GeoIP.MaxAgeDays = 45;

  // 4-5.
  fillFormatDefaults(cfg, defined);
  // Presence decides, not content: `tournaments = []` makes a modern configuration with no
  // offerings.
  cfg.modernTournaments = defined.Has("tournaments");

  // 6-7: old and new tournament settings do not mix.
  if (split || cfg.modernTournaments) {
    if (!cfg.modernTournaments) {
      return fail("tournaments",
                  "games.toml must contain [[tournaments]] offerings, or tournaments = [] to disable tournaments");
    }
    // An empty section counts as written, so a bare [mtt] is refused too. The first match in this
    // order is the one reported.
    for (std::string_view legacy : {"sng", "mtt", "tournament_profile", "tournament_speeds"}) {
      if (defined.Has(legacy)) {
        return fail(
            legacy,
            fmt::format("use tournament_defaults, profiles and tournaments instead of legacy [{}] settings", legacy));
      }
    }
    for (std::string_view list : {"real_tournaments.sng_buyins_usdc", "real_tournaments.mtt_buyins_usdc"}) {
      if (defined.Has(list)) {
        return fail(list, "set real_buyins on each [[tournaments]] offering instead of global real-money buy-in lists");
      }
    }
    // Comes after the refusals and before Check, so the rules see the configuration with the
    // tournament defaults applied.
    applyTournamentDefaults(cfg);
  } else if (!cfg.Profiles.empty() ||
             (defined.Has("tournament_defaults") && !sameTOML(cfg.TournamentDefaults, TournamentDefaultSettings{}))) {
    // An empty [tournament_defaults] equals the zero record and does not get here; `max_running =
    // 4` does. With both sections set, the error names profiles.
    return fail(cfg.Profiles.empty() ? "tournament_defaults" : "profiles",
                "profiles/tournament_defaults require [[tournaments]] offerings");
  }

  // 8: zero takes the default.
  auto zeroFill = [](auto& value, const auto& fallback) {
    if (isEmptyValue(value)) value = fallback;
  };
  // For the settings listed here a written zero counts as missing: `rathole_orbits = 0` ends as
  // 30. A setting outside the list, such as action_seconds, keeps its 0.
  zeroFill(cfg.Storage.ReplayMaxRows, def.Storage.ReplayMaxRows);
  zeroFill(cfg.Storage.ReplayMaxDays, def.Storage.ReplayMaxDays);
  zeroFill(cfg.Storage.ReplayMaxBytes, def.Storage.ReplayMaxBytes);
  zeroFill(cfg.Addr, def.Addr);
  zeroFill(cfg.Admin.Addr, def.Admin.Addr);
  PacingSettings& p = cfg.Pacing;
  zeroFill(p.BotOrbitsMin, def.Pacing.BotOrbitsMin);
  zeroFill(p.BotOrbitsMax, def.Pacing.BotOrbitsMax);
  zeroFill(p.BotBreakHands, def.Pacing.BotBreakHands);
  zeroFill(p.BotMinutes, def.Pacing.BotMinutes);
  zeroFill(p.UnseatAfterSeconds, def.Pacing.UnseatAfterSeconds);
  zeroFill(p.RatholeOrbits, def.Pacing.RatholeOrbits);
  zeroFill(p.SeatOfferSeconds, def.Pacing.SeatOfferSeconds);

  // 9-10.
  if (auto r = Check(cfg); !r) return std::unexpected(source.Name(r.error()));
  // Offerings are compiled only from a configuration that has passed Check.
  if (cfg.modernTournaments) {
    if (auto r = compileTournamentOfferings(cfg); !r) return std::unexpected(source.Name(r.error()));
  }
  return cfg;
}

}  // namespace cardora::config
