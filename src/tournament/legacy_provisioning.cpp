// Provisioning of the older configuration layout: one empty registering
// play-money sit-and-go per [sng] format and profile (or per [[sng.offer]]
// row), one [mtt] tournament per game and profile for the next interval
// start, and the real-money mirrors of [real_tournaments]: one empty copy of
// every registering play-money tournament per USDC buy-in.
#include <algorithm>

#include <fmt/format.h>

#include "config/tournament_catalogue.h"
#include "config/tournament_levels.h"
#include "config/tournament_settings.h"
#include "tournament/manager.h"
#include "tournament/names.h"
#include "tournament/provisioning.h"
#include "tournament/record_json.h"

namespace cardora::tournament {

namespace {

// A play-money sit-and-go format of [sng]: game, field size and payouts.
struct LegacySNGFormat {
  std::string game;
  int64_t players = 0;
  std::vector<int64_t> payouts;
};

bool listed(const std::vector<std::string>& list, std::string_view item) {
  return std::find(list.begin(), list.end(), item) != list.end();
}

// A profile that names games offers only those.
bool profileOffersGame(const config::TournamentProfile& profile, std::string_view game) {
  return profile.Games.empty() || listed(profile.Games, game);
}

// An empty registering play-money sit-and-go of that format and profile.
SNGTournament legacySNG(const config::Config& conf, std::string_view game, int64_t players,
                        const std::vector<int64_t>& payouts, const config::TournamentProfile& profile,
                        base::Time now) {
  SNGTournament t;
  t.ID = NewTournamentID("sng");
  t.Kind = "sng";
  t.Game = std::string(game);
  t.MaxPlayers = players;
  t.Payouts = payouts;
  t.ProfileID = profile.ID;
  t.ProfileLabel = profile.Label;
  t.PayoutMode = profile.PayoutMode;
  t.Status = std::string(kRegistering);
  t.CreatedAt = now;
  // The game's settings come first and the profile's stack is applied on top of them; swapping the
  // two could let the game's values replace the profile's.
  t.Config = config::forGame(conf.SNG, game);
  ApplyProfileStack(t.Config, profile);
  // The name is made from the tournament itself, so this comes after the other fields are set.
  t.Name = TournamentDisplayName(t);
  return t;
}

// The text templates are ordered by: kind, game, profile id, capacity,
// currency and entry.
std::string tournamentNameKey(const ProvisioningIndex::Filed& t) {
  // Compared as text, not as numbers: a capacity of 18 sorts before 6. That is enough here, since
  // the key has to give a repeatable order and not a numeric one.
  return fmt::format("{}/{}/{}/{}/{}/{}", t.kind, t.game, t.profile, t.capacity, t.real, t.entry);
}

}  // namespace

// Runs the mirroring pass by itself, against the live configuration.
base::Result<void> TournamentManager::ensureRealMirrors() { return mirrorReal(*liveConfig()); }

// Tops up what is missing, so it can be called again and again. Sit-and-gos come from the offer
// rows if there are any, otherwise from the product of formats and profiles, and each path that
// succeeds ends in ensureScheduled. An error stops the pass at once; tournaments saved before it
// stay, and a later pass carries on from them.
base::Result<void> TournamentManager::ensurePlayRegistering(const config::Config& conf, base::Time now) {
  if (paused_) return {};
  const config::SNGSettings& sng = conf.SNG;
  if (!sng.Enabled) return ensureScheduled(conf, now);
  if (!sng.Offers.empty()) return ensureConfiguredOffers(conf, now);

  // Each game gives one six-player format plus one per multi-table field, and each heads-up game
  // one for two players. Two games with one multi-table field and one heads-up game make five
  // formats, each then tried with every profile.
  std::vector<LegacySNGFormat> formats;
  for (const std::string& game : sng.Games) {
    formats.push_back({game, 6, sng.Payouts});
    for (const config::SNGField& field : sng.MultiTable) formats.push_back({game, field.Players, field.PayoutPercentages});
  }
  if (sng.HeadsUpEnabled) {
    for (const std::string& game : sng.HeadsUpGames) formats.push_back({game, 2, sng.HeadsUpPayouts});
  }
  for (const LegacySNGFormat& format : formats) {
    for (const std::string& id : sng.Profiles) {
      auto [profile, found] = config::profile(conf, id);
      if (!found) return base::Fail("unknown tournament profile " + id);
      // The fields are real money, multi-table, game, profile and capacity, in the order
      // mirrorReal fills them.
      const TournamentFormat wanted{false, false, format.game, id, format.players};
      // A tournament that somebody has entered does not count, so the first entry makes the next
      // pass open a fresh empty one beside it.
      auto empty = [](const ProvisioningIndex::Filed& t) { return !t.entered; };
      if (provisioning_.byFormat(wanted, empty) != nullptr) continue;
      SNGTournament t = legacySNG(conf, format.game, format.players, format.payouts, profile, now);
      if (auto saved = save(std::move(t), {}); !saved) return saved;
    }
  }
  return ensureScheduled(conf, now);
}

base::Result<void> TournamentManager::ensureConfiguredOffers(const config::Config& conf, base::Time now) {
  const config::SNGSettings& sng = conf.SNG;
  std::vector<std::string> games = sng.Games;
  // Adds the heads-up games that sng.Games lacks, so a game found in both lists is not visited a
  // second time for it.
  for (const std::string& game : sng.HeadsUpGames) {
    if (!listed(games, game)) games.push_back(game);
  }
  for (const std::string& game : games) {
    for (const config::SNGOffer& offer : sng.Offers) {
      // Two-player offers follow the heads-up switch and its game list; larger ones follow the
      // general list. A game listed just for heads-up therefore skips a six-player offer.
      const bool applies = offer.Players == 2 ? sng.HeadsUpEnabled && listed(sng.HeadsUpGames, game)
                                              : listed(sng.Games, game);
      if (!applies) continue;
      const TournamentFormat wanted{false, false, game, offer.Profile, offer.Players};
      auto empty = [](const ProvisioningIndex::Filed& t) { return !t.entered; };
      if (provisioning_.byFormat(wanted, empty) != nullptr) continue;
      auto [profile, found] = config::profile(conf, offer.Profile);
      if (!found) return base::Fail("unknown SNG profile " + offer.Profile);
      // A profile that leaves out this game is a normal combination to skip, while an unknown
      // profile above is an error that ends the pass.
      if (!profileOffersGame(profile, game)) continue;

      // Two players use the heads-up payouts and up to six the single-table ones. A larger field
      // needs a multi-table row of exactly its size: an offer for 18 with rows for 12 and 27 is an
      // error. If several rows have that size, the last one wins.
      const std::vector<int64_t>* payouts = nullptr;
      if (offer.Players == 2) {
        payouts = &sng.HeadsUpPayouts;
      } else if (offer.Players <= 6) {
        payouts = &sng.Payouts;
      } else {
        for (const config::SNGField& field : sng.MultiTable) {
          if (field.Players == offer.Players) payouts = &field.PayoutPercentages;
        }
        if (payouts == nullptr || payouts->empty()) {
          return base::Fail(fmt::format("SNG offer needs payout percentages for {} players", offer.Players));
        }
      }
      SNGTournament t = legacySNG(conf, game, offer.Players, *payouts, profile, now);
      if (auto saved = save(std::move(t), {}); !saved) return saved;
    }
  }
  return ensureScheduled(conf, now);
}

base::Result<void> TournamentManager::ensureScheduled(const config::Config& conf, base::Time now) {
  const config::MTTSettings& mtt = conf.MTT;
  // A zero or negative interval has no next start to compute, so it switches scheduling off just
  // like the setting itself.
  if (paused_ || !mtt.Enabled || mtt.Interval <= base::Duration::zero()) return {};
  // Counted from the zero time, so a day-long interval falls on midnight UTC.
  const base::Time slot = now.Truncate(mtt.Interval) + mtt.Interval;
  for (const std::string& game : mtt.Games) {
    for (const std::string& id : mtt.Profiles) {
      // Scheduled tournaments are filed with capacity 0, as MaxPlayers is not set on them below.
      const TournamentFormat wanted{false, true, game, id, 0};
      // Matches on the start time whether or not anyone has entered, so each game and profile gets
      // one tournament per start, however often this runs.
      auto atSlot = [slot](const ProvisioningIndex::Filed& t) { return t.scheduledAt == slot; };
      if (provisioning_.byFormat(wanted, atSlot) != nullptr) continue;
      auto [profile, found] = config::profile(conf, id);
      if (!found) return base::Fail("unknown MTT profile " + id);
      if (!profileOffersGame(profile, game)) continue;

      // Begins as a copy of the sit-and-go settings, so whatever is not overwritten here is shared
      // with them. The scheduled values go in before forGame and ApplyProfileStack, which then
      // work on top of them.
      config::SNGSettings settings = conf.SNG;
      settings.Entry = mtt.Entry;
      settings.StartingChips = mtt.StartingChips;
      settings.LevelDuration = mtt.LevelDuration;
      settings.StartDelay = mtt.StartDelay;
      settings.FillBots = false;
      settings.Fill18Bots = false;
      settings = config::forGame(settings, game);
      ApplyProfileStack(settings, profile);
      // Decided after the game and profile steps so that this value is final: the profile's own
      // multi-table duration if positive, ten minutes for an empty or "normal" speed, otherwise
      // the profile's general duration.
      if (profile.MTTLevelDuration > base::Duration::zero()) {
        settings.LevelDuration = profile.MTTLevelDuration;
      } else if (profile.Speed.empty() || profile.Speed == "normal") {
        settings.LevelDuration = std::chrono::minutes(10);
      } else {
        settings.LevelDuration = profile.LevelDuration;
      }

      SNGTournament t;
      t.ID = NewTournamentID("mtt");
      t.Kind = "mtt";
      t.Game = game;
      t.ProfileID = profile.ID;
      t.ProfileLabel = profile.Label;
      t.PayoutMode = profile.PayoutMode;
      t.Status = std::string(kRegistering);
      t.ScheduledAt = slot;
      t.MinPlayers = mtt.MinPlayers;
      t.Config = std::move(settings);
      t.Payouts = mtt.Payouts;
      t.PaidPlacesFirstTable = mtt.PaidPlacesFirstTable;
      t.PaidPlacesExtraTable = mtt.PaidPlacesExtraTable;
      t.CreatedAt = now;
      t.Name = TournamentDisplayName(t);
      if (auto saved = save(std::move(t), {}); !saved) return saved;
    }
  }
  return {};
}

// Opens the missing real-money copies. It reads both buy-in lists first, so a bad list fails
// before anything is saved, then walks the play-money templates in a fixed order and saves one
// mirror for each amount not yet served.
base::Result<void> TournamentManager::mirrorReal(const config::Config& conf) {
  if (paused_ || !conf.RealTournaments.Enabled) return {};
  auto sngAmounts = config::buyins(conf.RealTournaments, "sng");
  if (!sngAmounts) return base::Fail(sngAmounts.error());
  auto mttAmounts = config::buyins(conf.RealTournaments, "mtt");
  if (!mttAmounts) return base::Fail(mttAmounts.error());

  struct Template {
    std::string nameKey;
    // Points into the provisioning index and does not own the entry, so the entry has to stay in
    // place for the whole loop.
    const ProvisioningIndex::Filed* filed;
  };
  std::vector<Template> templates;
  provisioning_.eachPlay([&](const ProvisioningIndex::Filed& t) { templates.push_back({tournamentNameKey(t), &t}); });
  std::sort(templates.begin(), templates.end(), [](const Template& a, const Template& b) {
    // The id breaks ties between templates with equal keys; std::sort keeps no order among equals
    // by itself.
    return std::tie(a.nameKey, a.filed->id) < std::tie(b.nameKey, b.filed->id);
  });
  // Saving a mirror files only the mirror: the templates' entries stay put.
  std::vector<int64_t> served;
  for (const Template& tmpl : templates) {
    const ProvisioningIndex::Filed& source = *tmpl.filed;
    const bool mtt = source.kind == "mtt";
    // The amounts already open for this template: an empty mirror of a
    // sit-and-go, a multi-table mirror for the same start.
    served.clear();
    const TournamentFormat mirrored{true, mtt, source.game, source.profile, source.capacity};
    // Used as a walk, not a search: the callback collects amounts and returns false, so no entry
    // is accepted and the result is ignored. It runs anew for each template, so a mirror just
    // saved for an earlier template of the same format counts too.
    provisioning_.byFormat(mirrored, [&](const ProvisioningIndex::Filed& t) {
      if (mtt ? t.scheduledAt == source.scheduledAt : !t.entered) served.push_back(t.entry);
      return false;
    });
    for (int64_t amount : mtt ? *mttAmounts : *sngAmounts) {
      // With buy-ins of 1 and 5 USDC and an open mirror at 5, just the one at 1 is created.
      if (std::find(served.begin(), served.end(), amount) != served.end()) continue;
      // Looked up again for each amount, so no pointer to a held tournament is kept across a save.
      const SNGTournament* held = find(source.id);
      if (held == nullptr) continue;
      // The clone brings the format, payouts and schedule along. What belongs to the play-money
      // original, such as its id, number, revision, table and players, is replaced or cleared
      // before saving.
      SNGTournament copy = CloneSNG(*held);
      copy.ID = NewTournamentID("real");
      copy.RealMoney = true;
      copy.Treasury = treasury();
      copy.Revision = 0;
      copy.Number = 0;
      copy.Table = nullptr;
      copy.Players.clear();
      copy.Config.Entry = amount;
      copy.Config.FillBots = false;
      copy.Config.Fill18Bots = false;
      copy.NextBotAt = base::Time();
      // Renamed after RealMoney and the entry are set, since the cloned name describes the
      // play-money original.
      copy.Name = TournamentDisplayName(copy);
      if (auto saved = save(std::move(copy), {}); !saved) return saved;
    }
  }
  return {};
}

}  // namespace cardora::tournament
