/*
 * Fills the tournament keys a configuration leaves out, then checks the result and answers lookups
 * on it. Filling goes by whether a key was written, so it has to run before the checks, which see
 * only values. The checks run from the speeds and level tables to the profiles, then to the lists
 * and offers that name profiles, and stop at the first failure. Profiles are stored as written;
 * profile() and the stack check complete a copy from the speed row each time they need one.
 */
#include "config/tournament_settings.h"

#include <algorithm>
#include <chrono>

#include <fmt/format.h>
#include <re2/re2.h>

#include "base/text.h"
#include "config/defined_keys.h"
#include "config/formats.h"
#include "config/purchase_settings.h"
#include "config/tournament_levels.h"

namespace cardora::config {

using namespace std::chrono_literals;

namespace {

constexpr int64_t kMaxTournamentStack = 10'000'000;

// The pattern is compiled on the first call and shared by later ones.
const RE2& tournamentProfileIDPattern() {
  static const RE2 pattern("^[a-z0-9][a-z0-9-]{0,39}$");
  return pattern;
}

template <class T>
bool containsValue(const std::vector<T>& items, const T& value) {
  return std::find(items.begin(), items.end(), value) != items.end();
}

// The result points into cfg.TournamentProfiles, so it holds only while that vector is unchanged.
// With equal ids the first one wins.
const TournamentProfile* findTournamentProfile(const Config& cfg, std::string_view id) {
  for (const TournamentProfile& p : cfg.TournamentProfiles) {
    if (p.ID == id) return &p;
  }
  return nullptr;
}

// The starting stack a profile gives over `base` for one game: positive chips
// replace the base's, a positive starting_bb is that many big blinds of the
// game's first level. Nothing when the product overflows.
std::optional<int64_t> profileStartingStack(const TournamentProfile& completed, const SNGSettings& base,
                                            int64_t baseChips, std::string_view game) {
  int64_t chips = baseChips;
  if (completed.StartingChips > 0) chips = completed.StartingChips;
  // Big blinds take precedence over chips: 100 of them at a first level of 10/20 give 100 × 20 =
  // 2000. A table with no usable first row leaves the chips as they were.
  if (completed.StartingBB > 0) {
    const auto& table = gameLevelTable(base, game);
    if (!table.empty() && table.front().size() >= 2) {
      if (__builtin_mul_overflow(completed.StartingBB, table.front()[1], &chips)) return std::nullopt;
    }
  }
  return chips;
}

base::Result<void> checkTournamentProfiles(const Config& cfg) {
  const auto& profiles = cfg.TournamentProfiles;
  for (size_t i = 0; i < profiles.size(); ++i) {
    const TournamentProfile& p = profiles[i];
    bool duplicate = false;
    // Only earlier entries are compared, so the second of two equal ids is the one refused.
    for (size_t j = 0; j < i; ++j) duplicate = duplicate || profiles[j].ID == p.ID;
    if (!validTournamentID(p.ID) || duplicate || p.Label.size() > 60 ||
        p.LevelDuration < Duration{0} || p.StartingChips < 0 || p.StartingChips > kMaxTournamentStack ||
        (p.PayoutMode != "standard" && p.PayoutMode != "double_or_nothing")) {
      return base::Fail("invalid or duplicate tournament profile " + base::Quote(p.ID));
    }
    // From here on the id has passed the pattern, so the messages carry it without quotes.
    if (!uniqueTournamentGames(p.Games)) return base::Fail("invalid game scope for profile " + p.ID);
    // A zero level duration means "take it from the speed row", so only a written one has the
    // one-second minimum. The stack may be given in big blinds or in chips, not both.
    if ((p.LevelDuration != Duration{0} && p.LevelDuration < 1s) || p.StartingBB < 0 || p.StartingBB > 10000 ||
        (p.StartingBB > 0 && p.StartingChips > 0) ||
        (!p.Speed.empty() && p.Speed != "normal" && p.Speed != "turbo" && p.Speed != "hyper") ||
        p.Label.find_first_of("\r\n\t") != std::string::npos) {
      return base::Fail("invalid tournament profile stack/speed " + p.ID);
    }

    // The completed profile's stack over [sng], then over [sng] with [mtt]'s
    // starting chips, for every game of its scope.
    TournamentProfile completed = p;
    // The speed row steps in only when the profile gives neither stack; filling one field alone
    // could leave both set.
    if (completed.StartingBB == 0 && completed.StartingChips == 0) {
      const TournamentSpeed& row = speedRow(cfg.TournamentSpeedTable, p.Speed);
      completed.StartingBB = row.StartingBB;
      completed.StartingChips = row.StartingChips;
    }
    // The same profile may be listed under [sng] and [mtt], so it has to hold over both base
    // stacks. An empty game scope means every tournament game.
    for (int64_t baseChips : {cfg.SNG.StartingChips, cfg.MTT.StartingChips}) {
      for (std::string_view game : kTournamentGameCodes) {
        if (!p.Games.empty() && std::find(p.Games.begin(), p.Games.end(), game) == p.Games.end()) continue;
        auto chips = profileStartingStack(completed, cfg.SNG, baseChips, game);
        // The overflow result must be tested before it is read. 10000 big blinds at 1000/2000 make
        // 20,000,000 chips, which is over the limit.
        if (!chips || *chips < 20 || *chips > kMaxTournamentStack) {
          return base::Fail("profile " + p.ID + " has invalid starting stack");
        }
      }
    }
  }
  return {};
}

base::Result<void> checkProfileLists(const Config& cfg) {
  for (const auto* list : {&cfg.SNG.Profiles, &cfg.MTT.Profiles}) {
    for (size_t i = 0; i < list->size(); ++i) {
      const std::string& id = (*list)[i];
      // The search covers the entries before i and returns that range's end when the id is new.
      bool repeated = std::find(list->begin(), list->begin() + std::ptrdiff_t(i), id) != list->begin() + std::ptrdiff_t(i);
      if (repeated || findTournamentProfile(cfg, id) == nullptr) {
        return base::Fail("unknown or duplicate tournament profile " + base::Quote(id));
      }
    }
  }
  return {};
}

base::Result<void> checkSNGOffersAndFields(const Config& cfg) {
  const auto& offers = cfg.SNG.Offers;
  for (size_t i = 0; i < offers.size(); ++i) {
    const SNGOffer& o = offers[i];
    bool repeated = false;
    for (size_t j = 0; j < i; ++j) repeated = repeated || offers[j] == o;
    bool playersValid = o.Players == 2 || o.Players == 6 || o.Players == 12 || o.Players == 18 || o.Players == 24;
    if (repeated || !playersValid || findTournamentProfile(cfg, o.Profile) == nullptr) {
      return base::Fail(fmt::format("invalid SNG offer {}/{}", o.Players, o.Profile));
    }
  }
  const auto& fields = cfg.SNG.MultiTable;
  for (size_t i = 0; i < fields.size(); ++i) {
    const SNGField& f = fields[i];
    bool repeated = false;
    // A field is identified by its player count alone, so two payout lists for one count are
    // refused even if they differ.
    for (size_t j = 0; j < i; ++j) repeated = repeated || fields[j].Players == f.Players;
    if (repeated || (f.Players != 12 && f.Players != 18 && f.Players != 24)) {
      return base::Fail("multi-table SNG fields must be unique: 12, 18 or 24");
    }
    if (auto r = validateSNGPayouts(f.PayoutPercentages, f.Players); !r) return r;
  }
  // Offers for 2 or 6 players need no field; a larger one takes its payouts from the field of the
  // same size. This runs last, when the fields are known to be valid.
  for (const SNGOffer& o : offers) {
    if (o.Players <= 6) continue;
    bool found = std::any_of(fields.begin(), fields.end(), [&](const SNGField& f) { return f.Players == o.Players; });
    if (!found) return base::Fail(fmt::format("missing payout structure for {}-player SNG", o.Players));
  }
  return {};
}

base::Result<void> checkScheduledMTT(const MTTSettings& m) {
  // A disabled section is not checked at all, so it may keep out-of-range values.
  if (!m.Enabled) return {};
  if (m.Interval < 1min || m.Interval > 24h || m.MinPlayers < 2 || m.Entry < 1 || m.Entry > 100'000'000 ||
      m.StartingChips < 20 || m.StartingChips > kMaxTournamentStack || m.LevelDuration < 1s ||
      m.StartDelay < Duration{0} || m.Games.empty()) {
    return base::Fail("invalid scheduled MTT configuration");
  }
  // Written payouts replace the paid-place policy, so the policy's ranges matter only when the
  // list is empty. The payouts are checked against the smallest field that can start.
  if (!m.Payouts.empty()) {
    if (auto r = validateSNGPayouts(m.Payouts, m.MinPlayers); !r) return r;
  } else if (m.PaidPlacesFirstTable < 1 || m.PaidPlacesFirstTable > 6 || m.PaidPlacesExtraTable < 0 ||
             m.PaidPlacesExtraTable > 6) {
    return base::Fail("invalid MTT paid-place policy");
  }
  for (size_t i = 0; i < m.Games.size(); ++i) {
    const std::string& game = m.Games[i];
    bool repeated = std::find(m.Games.begin(), m.Games.begin() + std::ptrdiff_t(i), game) != m.Games.begin() + std::ptrdiff_t(i);
    if (repeated || !isTournamentGame(game)) return base::Fail("invalid or duplicate MTT game " + base::Quote(game));
  }
  return {};
}

}  // namespace

// Payouts is left untouched here, so the built-in tournament pays by the two paid-place numbers.
MTTSettings defaultMTTSettings() {
  MTTSettings m;
  m.Enabled = true;
  m.Games = {"plo", "nlhe", "razz", "stud"};
  m.Profiles = {"standard", "turbo", "deep-stack", "limit"};
  m.Interval = 30min;
  m.MinPlayers = 6;
  m.Entry = 500;
  m.StartingChips = 2000;
  m.LevelDuration = 5min;
  m.StartDelay = 1min;
  m.PaidPlacesFirstTable = 2;
  m.PaidPlacesExtraTable = 1;
  return m;
}

base::Result<void> checkTournamentSettings(const Config& cfg) {
  // cfg is const, so the purchases are validated on a copy.
  TournamentPurchaseSettings purchases = cfg.SNG.Purchases;
  if (auto r = validate(purchases, "standard", cfg.SNG); !r) return r;
  // The speeds and levels must be checked before the profiles, whose stacks are worked out from
  // both.
  if (auto r = checkTournamentSpeedsAndLevels(cfg.TournamentSpeedTable, cfg.SNG); !r) return r;
  if (auto r = checkTournamentProfiles(cfg); !r) return r;
  if (auto r = checkProfileLists(cfg); !r) return r;
  if (auto r = checkSNGOffersAndFields(cfg); !r) return r;
  return checkScheduledMTT(cfg.MTT);
}

// Each test asks whether the key was written, not whether its value is empty or zero. An explicit
// empty offer list or a zero number therefore stays.
void fillTournamentDefaults(Config& cfg, const DefinedKeys& defined) {
  fillTournamentSpeeds(cfg.TournamentSpeedTable, defined);
  if (!defined.Has("sng.offer")) cfg.SNG.Offers = defaultSNGOffers();
  if (!defined.Has("tournament_profile")) cfg.TournamentProfiles = defaultTournamentProfiles();
  if (!defined.Has("sng.profiles")) cfg.SNG.Profiles = {"standard", "turbo", "deep-stack"};
  if (!defined.Has("sng.multi_table")) cfg.SNG.MultiTable = defaultSNGSettings().MultiTable;

  // The [mtt] keys are filled one by one, so a file that sets only the interval keeps the other
  // defaults.
  const MTTSettings d = defaultMTTSettings();
  MTTSettings& m = cfg.MTT;
  if (!defined.Has("mtt.enabled")) m.Enabled = d.Enabled;
  if (!defined.Has("mtt.games")) m.Games = d.Games;
  if (!defined.Has("mtt.profiles")) m.Profiles = d.Profiles;
  if (!defined.Has("mtt.interval")) m.Interval = d.Interval;
  if (!defined.Has("mtt.min_players")) m.MinPlayers = d.MinPlayers;
  if (!defined.Has("mtt.entry")) m.Entry = d.Entry;
  if (!defined.Has("mtt.starting_chips")) m.StartingChips = d.StartingChips;
  if (!defined.Has("mtt.level_duration")) m.LevelDuration = d.LevelDuration;
  if (!defined.Has("mtt.start_delay")) m.StartDelay = d.StartDelay;
  if (!defined.Has("mtt.payout_percentages")) m.Payouts = d.Payouts;
  if (!defined.Has("mtt.paid_places_first_table")) m.PaidPlacesFirstTable = d.PaidPlacesFirstTable;
  if (!defined.Has("mtt.paid_places_extra_table")) m.PaidPlacesExtraTable = d.PaidPlacesExtraTable;
}

bool validTournamentID(std::string_view id) { return RE2::FullMatch(id, tournamentProfileIDPattern()); }

std::pair<TournamentProfile, bool> profile(const Config& cfg, std::string_view id) {
  const TournamentProfile* found = findTournamentProfile(cfg, id);
  if (found == nullptr) return {TournamentProfile{}, false};
  // The completion works on a copy; the stored profile keeps its zeros and follows a later change
  // of the speed row.
  TournamentProfile p = *found;
  if (p.ID == "deep-stack") p.DeepStack = true;
  const TournamentSpeed& row = speedRow(cfg.TournamentSpeedTable, p.Speed);
  if (p.LevelDuration == Duration{0}) p.LevelDuration = std::chrono::minutes(row.MinutesPerLevel);
  // Both stacks are taken together or not at all: a profile with its own starting_bb does not pick
  // up the row's chips.
  if (p.StartingBB == 0 && p.StartingChips == 0) {
    p.StartingBB = row.StartingBB;
    p.StartingChips = row.StartingChips;
  }
  return {std::move(p), true};
}

std::string sngTournamentName(int64_t players, std::string_view payoutMode, std::string_view speed, bool deepStack) {
  std::string name = players == 2 ? "Heads-Up" : players <= 6 ? "6-max" : fmt::format("{}man", players);
  const bool doubleOrNothing = payoutMode == "double_or_nothing";
  // Heads-up names leave out the payout mode, so a deep stack can still be named there.
  if (players > 2 && doubleOrNothing) {
    name += " Double or Nothing";
  } else if (deepStack) {
    name += " Deep Stack";
  }
  if (!speed.empty() && speed != "normal") {
    // A speed that is neither normal nor hyper reads as Turbo.
    const char* word = speed == "hyper" ? "Hyper" : "Turbo";
    // The brackets follow the payout mode even where its words are left out: two players,
    // double_or_nothing and turbo give "Heads-Up (Turbo) SNG".
    name += doubleOrNothing || deepStack ? fmt::format(" ({})", word) : fmt::format(" {}", word);
  }
  return name + " SNG";
}

}  // namespace cardora::config
