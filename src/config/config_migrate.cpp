/*
 * Converts a configuration written with the legacy sng, mtt and profile settings into
 * offering-based tables, and renders the result as three TOML documents held in memory. Offerings
 * start as one row per game, player count and profile, and two merge passes then fold rows that
 * differ in a single list. The sections that keep their shape are copied by key out of a generic
 * table of the whole Config, and the converted tournament data is added beside them. A render
 * failure is passed to the caller in place of a partial set.
 */
#include "config/config_migrate.h"

#include <algorithm>
#include <chrono>

#include <fmt/format.h>

#include "config/config_decode.h"
#include "config/tournament_settings.h"

namespace cardora::config {

namespace {

using namespace std::chrono_literals;

// Zero players stands for a multi-table tournament without a fixed field. Counts without a name of
// their own are spelled out, so 18 gives "18man".
std::string offeringFormat(int64_t players) {
  switch (players) {
    case 0: return "mtt";
    case 2: return "heads-up";
    case 6: return "6-max";
    default: return fmt::format("{}man", players);
  }
}

bool contains(const std::vector<std::string>& list, std::string_view item) {
  return std::find(list.begin(), list.end(), item) != list.end();
}

// Groups rows that are equal once clear has blanked one field. The first row of a group keeps its
// place in the output and append folds the later ones into it, so input order decides both row
// order and list order.
template <class Clear, class Append>
std::vector<TournamentOffering> mergeExcept(std::vector<TournamentOffering> in, Clear clear, Append append) {
  std::vector<TournamentOffering> out;
  for (TournamentOffering& o : in) {
    // The blanking is done on a copy because o itself must stay whole for append or for the move
    // into out.
    TournamentOffering key = o;
    clear(key);
    bool merged = false;
    for (TournamentOffering& r : out) {
      // The key of an output row is taken afresh each time. The merged field may have grown by
      // then, but clearing it makes the row match again.
      TournamentOffering rk = r;
      clear(rk);
      if (rk == key) {
        append(r, o);
        merged = true;
        break;
      }
    }
    if (!merged) out.push_back(std::move(o));
  }
  return out;
}

void sortTree(TomlValue& value);

void sortTable(TomlTable& table) {
  std::stable_sort(table.begin(), table.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  for (auto& [key, value] : table) sortTree(value);
}

void sortTree(TomlValue& value) {
  if (TomlTable* t = std::get_if<TomlTable>(&value.v)) {
    sortTable(*t);
  } else if (TomlArray* a = std::get_if<TomlArray>(&value.v)) {
    // Array elements keep their order, as position carries meaning there (blind levels, payout
    // places); just the tables nested inside them are sorted.
    for (TomlValue& item : *a) sortTree(item);
  }
}


}  // namespace

std::vector<TournamentOffering> legacyOfferings(const Config& cfg) {
  const SNGSettings& sng = cfg.SNG;
  const MTTSettings& mtt = cfg.MTT;
  std::vector<TournamentOffering> out;

  auto build = [&](int64_t players, const std::string& game, const std::string& profileName) {
    TournamentOffering o;
    o.Games = {game};
    o.Format = offeringFormat(players);
    // legacyProfiles applies the same rename to its map keys. Both must change together, or
    // offerings would refer to a profile name that the games document does not define.
    o.Profiles = std::vector<std::string>{profileName == "standard" ? std::string("normal") : profileName};
    std::vector<int64_t> payouts;
    if (players == 0) {
      payouts = mtt.Payouts;
      o.PlayBuyin = mtt.Entry;
      o.RealBuyins = cfg.RealTournaments.MTTBuyinsUSDC;
      o.Interval = mtt.Interval;
      o.MinimumPlayers = mtt.MinPlayers;
    } else {
      if (players == 2) {
        payouts = sng.HeadsUpPayouts;
      } else if (players == 6) {
        payouts = sng.Payouts;
      } else {
        // The first row with this player count supplies the payouts. Without a match the list
        // stays empty and the offering's Payouts stays unset.
        for (const SNGField& field : sng.MultiTable) {
          if (field.Players == players) {
            payouts = field.PayoutPercentages;
            break;
          }
        }
      }
      o.PlayBuyin = sng.Entry;
      o.RealBuyins = cfg.RealTournaments.SNGBuyinsUSDC;
    }
    if (!payouts.empty()) o.Payouts = std::move(payouts);
    out.push_back(std::move(o));
  };

  if (sng.Enabled) {
    std::vector<SNGOffer> offers = sng.Offers;
    // Taken before the list is filled below, because a profile's game restriction is applied to
    // listed offers and not to generated ones.
    const bool explicitOffers = !offers.empty();
    if (!explicitOffers) {
      // Generated offers are every count paired with every profile. With one 18-player field,
      // heads-up on and two profiles, the counts 6, 18 and 2 give six offers.
      std::vector<int64_t> counts{6};
      for (const SNGField& field : sng.MultiTable) counts.push_back(field.Players);
      if (sng.HeadsUpEnabled) counts.push_back(2);
      for (int64_t count : counts) {
        for (const std::string& name : sng.Profiles) offers.push_back({count, name});
      }
    }
    for (const SNGOffer& offer : offers) {
      // A listed two-player offer is dropped when heads-up play is off; generated offers have
      // already left that count out.
      if (offer.Players == 2 && !sng.HeadsUpEnabled) continue;
      const std::vector<std::string>& games = offer.Players == 2 ? sng.HeadsUpGames : sng.Games;
      auto [prof, found] = profile(cfg, offer.Profile);
      for (const std::string& game : games) {
        if (explicitOffers && !prof.Games.empty() && !contains(prof.Games, game)) continue;
        build(offer.Players, game, offer.Profile);
      }
    }
  }
  if (mtt.Enabled) {
    for (const std::string& game : mtt.Games) {
      for (const std::string& name : mtt.Profiles) {
        auto [prof, found] = profile(cfg, name);
        // An empty game list in a profile means no restriction, so the filter applies only when
        // the list has entries.
        if (!prof.Games.empty() && !contains(prof.Games, game)) continue;
        build(0, game, name);
      }
    }
  }

  // Rows that differ only in their game come together first: 6-max "normal" rows for nlhe and plo
  // become one row with both games.
  out = mergeExcept(
      std::move(out), [](TournamentOffering& o) { o.Games.clear(); },
      [](TournamentOffering& into, const TournamentOffering& from) {
        into.Games.insert(into.Games.end(), from.Games.begin(), from.Games.end());
      });
  // The next pass compares whole game lists, so {plo, nlhe} and {nlhe, plo} must be brought into
  // one order or equal rows would stay apart.
  for (TournamentOffering& o : out) std::sort(o.Games.begin(), o.Games.end());
  // Rows that now agree on everything but the profile are joined, for example "normal" and "turbo"
  // rows offering the same games.
  out = mergeExcept(
      std::move(out), [](TournamentOffering& o) { o.Profiles.reset(); },
      [](TournamentOffering& into, const TournamentOffering& from) {
        if (!from.Profiles) return;
        if (!into.Profiles) into.Profiles.emplace();
        into.Profiles->insert(into.Profiles->end(), from.Profiles->begin(), from.Profiles->end());
      });
  return out;
}

namespace {

// Fields guarded by a zero or empty test keep their initial state in d when the legacy value says
// nothing. The unguarded ones are copied as they are, zero included.
TournamentDefaultSettings legacyDefaults(const Config& cfg) {
  const SNGSettings& s = cfg.SNG;
  TournamentDefaultSettings d;
  d.LateRegMinutes = s.LateRegMinutes;
  d.StartDelay = s.StartDelay;
  if (s.MaxRunning != 0) d.MaxRunning = s.MaxRunning;
  d.FillBots = s.FillBots;
  d.Fill18Bots = s.Fill18Bots;
  d.BotRegisterDelay = s.BotRegisterDelay;
  if (!s.Levels.empty()) d.Levels = s.Levels;
  if (!s.FixedLimitLevels.empty()) d.FixedLimitLevels = s.FixedLimitLevels;
  if (!s.MixedLevels.empty()) d.MixedLevels = s.MixedLevels;
  if (s.StudAnteDivisor != 0) d.StudAnteDivisor = s.StudAnteDivisor;
  if (s.StudBringInDivisor != 0) d.StudBringInDivisor = s.StudBringInDivisor;
  if (cfg.MTT.PaidPlacesFirstTable != 0) d.PaidPlacesFirstTable = cfg.MTT.PaidPlacesFirstTable;
  d.PaidPlacesExtraTable = cfg.MTT.PaidPlacesExtraTable;
  return d;
}

std::map<std::string, OfferingProfile> legacyProfiles(const Config& cfg) {
  std::map<std::string, OfferingProfile> out;
  for (const TournamentProfile& p : cfg.TournamentProfiles) {
    // Any speed other than "hyper" or "turbo", an empty one included, takes the Normal row.
    const TournamentSpeed& row = p.Speed == "hyper"   ? cfg.TournamentSpeedTable.Hyper
                                 : p.Speed == "turbo" ? cfg.TournamentSpeedTable.Turbo
                                                      : cfg.TournamentSpeedTable.Normal;
    Duration level = p.LevelDuration;
    if (level == Duration{0}) level = std::chrono::minutes(row.MinutesPerLevel);
    int64_t bb = p.StartingBB, chips = p.StartingChips;
    // The speed row fills in the pair only when both are zero. A profile that sets one of them
    // keeps its own two values.
    if (bb == 0 && chips == 0) {
      bb = row.StartingBB;
      chips = row.StartingChips;
    }
    OfferingProfile o;
    // Whole minutes from 0 to 24 hours use the minute field: 5min is stored as 5. A level of 90s
    // leaves a remainder of 30s and keeps its exact duration instead.
    if (level % std::chrono::minutes(1) == Duration{0} && level <= 24h && level >= Duration{0}) {
      o.MinutesPerLevel = std::chrono::duration_cast<std::chrono::minutes>(level).count();
    } else {
      o.LevelDuration = level;
    }
    o.StartingBB = bb;
    o.StartingChips = chips;
    o.Label = p.Label;
    o.Speed = p.Speed;
    o.PayoutMode = p.PayoutMode;
    o.DeepStack = p.DeepStack || p.ID == "deep-stack";
    // A later profile with the same resulting key replaces the earlier one.
    out[p.ID == "standard" ? std::string("normal") : p.ID] = std::move(o);
  }
  return out;
}

}  // namespace

base::Result<SplitTables> splitTables(const Config& cfg) {
  // Every setting in its written form, as a generic table in byte order.
  TomlTable generic = recordTable(cfg);
  sortTable(generic);
  SplitTables out;
  auto take = [&](TomlTable& into, std::string_view key) {
    if (const TomlValue* v = tomlFind(generic, key)) into.emplace_back(std::string(key), *v);
  };
  for (std::string_view key :
       {"addr", "static", "downloads", "debug_view", "db", "starting_balance", "pacing", "storage", "geoip", "admin"}) {
    take(out.server, key);
  }
  for (std::string_view key : {"provisioning", "table", "fast", "cash_filters", "weekly_schedule"}) {
    take(out.games, key);
  }
  std::vector<TournamentOffering> offerings = legacyOfferings(cfg);
  for (TournamentOffering& o : offerings) {
    // The shared defaults take their start delay from the sng settings, so each "mtt" row has to
    // carry its own.
    if (o.Format == "mtt") o.StartDelay = cfg.MTT.StartDelay;
  }
  out.games.emplace_back("tournaments", *toToml(offerings));
  out.games.emplace_back("tournament_defaults", *toToml(legacyDefaults(cfg)));
  out.games.emplace_back("profiles", *toToml(legacyProfiles(cfg)));
  // The converted tables were appended behind the copied sections, so the top-level keys need
  // sorting again, for example to put "profiles" ahead of "table".
  std::stable_sort(out.games.begin(), out.games.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::stable_sort(out.server.begin(), out.server.end(), [](const auto& a, const auto& b) { return a.first < b.first; });

  take(out.payments, "payments");
  // Only the switch is written here; the real-money buy-ins already travel in the RealBuyins of
  // each offering.
  out.payments.emplace_back("real_tournaments", TomlValue{TomlTable{{"enabled", TomlValue{cfg.RealTournaments.Enabled}}}});
  return out;
}

base::Result<std::map<std::string, std::string>> splitDocuments(const Config& cfg) {
  auto tables = splitTables(cfg);
  if (!tables) return std::unexpected(tables.error());
  std::map<std::string, std::string> docs;
  const std::pair<const char*, const TomlTable*> parts[] = {
      {"server.toml", &tables->server}, {"games.toml", &tables->games}, {"payments.toml", &tables->payments}};
  for (const auto& [name, table] : parts) {
    auto text = renderToml(*table, 0);
    if (!text) return std::unexpected(text.error());
    docs[name] = std::string(kDocumentHeader) + *text;
  }
  return docs;
}

}  // namespace cardora::config
