// The catalogue pass: one registering tournament per compiled row, the
// dispatch between it and the legacy provisioning, and the follow-up of a
// registration. The index the pass looks rows up in is filed here too.
#include <algorithm>

#include <fmt/format.h>

#include "base/random.h"
#include "base/text.h"
#include "config/weekly_schedule.h"
#include "tournament/manager.h"
#include "tournament/names.h"
#include "tournament/provisioning.h"

namespace cardora::tournament {

namespace {

// A registering record serves a catalogue row when it was provisioned from
// the row's key and still has every field the row fixes; a sit-and-go only
// while it is empty, so one empty one stays open beside those filling up.
bool servesRow(const ProvisioningIndex::Filed& t, const config::CompiledTournament& row, base::Time start) {
  if (t.game != row.Game || t.kind != row.Kind || t.capacity != row.Players || t.profile != row.Profile.ID ||
      t.real != row.RealMoney || t.entry != row.Config.Entry || t.purchases != row.Config.Purchases) {
    return false;
  }
  return row.Kind == "mtt" ? t.scheduledAt == start : !t.entered;
}

// The row's start at now: the next interval boundary (counted from the zero
// time) of a multi-table row, the next occurrence of a weekly one, zero for
// a sit-and-go. False when the row has no start to give.
bool rowStart(const config::Config& conf, const config::CompiledTournament& row, base::Time now, base::Time& start) {
  if (row.Weekly) {
    start = config::nextWeeklyStart(conf.WeeklySchedule.Timezone, now, *row.Weekly);
    return !start.IsZero();
  }
  if (row.Kind != "mtt") {
    start = base::Time();
    return true;
  }
  if (row.Interval <= base::Duration::zero()) return false;
  start = now.Truncate(row.Interval) + row.Interval;
  return true;
}

}  // namespace

// ---- Shared pieces ----

bool IsMTT(const SNGTournament& t) { return t.Kind == "mtt"; }

bool SameProfile(const SNGTournament& t, std::string_view id) {
  return t.ProfileID.empty() ? id == "standard" : t.ProfileID == id;
}

TournamentFormat FormatOf(const SNGTournament& t) {
  return {t.RealMoney, IsMTT(t), t.Game, t.ProfileID.empty() ? std::string_view("standard") : t.ProfileID,
          Capacity(t)};
}

std::string ProvisioningIndex::FormatKey(const TournamentFormat& f) {
  return fmt::format("{}/{}/{}/{}/{}", f.real, f.mtt, f.game, f.profile, f.capacity);
}

std::string ProvisioningIndex::WeeklyKey(std::string_view slot, base::Time start) {
  return fmt::format("{}@{}.{}", slot, start.UnixSeconds(), start.Nanosecond());
}

void ProvisioningIndex::unfile(Buckets& buckets, const std::string& key, const Filed* filed) {
  auto bucket = buckets.find(key);
  if (bucket == buckets.end()) return;
  std::erase(bucket->second, filed);
  if (bucket->second.empty()) buckets.erase(bucket);
}

void ProvisioningIndex::forget(std::string_view id) {
  auto it = filed_.find(id);
  if (it == filed_.end()) return;
  const Filed* filed = &it->second;
  if (!filed->weeklyKey.empty()) unfile(weekly_, filed->weeklyKey, filed);
  if (filed->registering) {
    if (!filed->offeringKey.empty()) unfile(offerings_, filed->offeringKey, filed);
    unfile(formats_[filed->real], filed->formatKey, filed);
  }
  filed_.erase(it);
}

void ProvisioningIndex::file(const SNGTournament& t) {
  forget(t.ID);
  const bool registering = t.Status == kRegistering;
  if (!registering && t.WeeklySlot.empty()) return;
  Filed& f = filed_[t.ID];
  const TournamentFormat format = FormatOf(t);
  f.id = t.ID;
  f.offeringKey = t.OfferingKey;
  f.formatKey = FormatKey(format);
  f.weeklyKey = t.WeeklySlot.empty() ? std::string() : WeeklyKey(t.WeeklySlot, t.ScheduledAt);
  f.registering = registering;
  f.kind = t.Kind.empty() ? "sng" : t.Kind;
  f.game = t.Game;
  f.profile = format.profile;
  f.capacity = format.capacity;
  f.real = t.RealMoney;
  f.entry = t.Config.Entry;
  f.purchases = t.Config.Purchases;
  f.scheduledAt = t.ScheduledAt;
  f.entered = !t.Players.empty();
  if (!f.weeklyKey.empty()) weekly_[f.weeklyKey].push_back(&f);
  if (registering) {
    if (!f.offeringKey.empty()) offerings_[f.offeringKey].push_back(&f);
    formats_[f.real][f.formatKey].push_back(&f);
  }
}

std::string NewTournamentID(std::string_view kind) {
  return fmt::format("{}-{}", kind, base::ToLowerASCII(base::RandomBase32()));
}

void ApplyProfileStack(config::SNGSettings& settings, const config::TournamentProfile& profile) {
  if (profile.LevelDuration > base::Duration::zero()) settings.LevelDuration = profile.LevelDuration;
  if (profile.StartingChips > 0) settings.StartingChips = profile.StartingChips;
  if (profile.StartingBB > 0 && !settings.Levels.empty() && settings.Levels.front().size() >= 2) {
    int64_t chips = 0;
    // The configuration's bounds keep this far from overflowing; a product
    // that did would leave the stack as it was.
    if (!__builtin_mul_overflow(profile.StartingBB, settings.Levels.front()[1], &chips)) {
      settings.StartingChips = chips;
    }
  }
}

// ---- The manager's provisioning ----

std::string TournamentManager::treasury() const { return base::ToLowerASCII(tables_.app().Payments.TreasuryAddress); }

base::Result<void> TournamentManager::ensureRegistering() {
  const std::shared_ptr<const config::Config> conf = liveConfig();
  const base::Time now = clock_->Now();
  if (conf->modernTournaments) return provisionCatalogue(*conf, now);
  if (auto play = ensurePlayRegistering(*conf, now); !play) return play;
  return mirrorReal(*conf);
}

base::Result<void> TournamentManager::afterRegistration(const SNGTournament& t) {
  if (!IsMTT(t)) {
    if (auto provisioned = ensureRegistering(); !provisioned) {
      tables_.log(fmt::format("SNG spare provisioning: {}", provisioned.error()));
    }
  }
  return startIfFull(t);
}

base::Result<void> TournamentManager::ensureTournamentOfferings() { return ensureTournamentOfferingsAt(clock_->Now()); }

base::Result<void> TournamentManager::ensureTournamentOfferingsAt(base::Time now) {
  return provisionCatalogue(*liveConfig(), now);
}

base::Result<void> TournamentManager::provisionCatalogue(const config::Config& conf, base::Time now) {
  if (paused_) return {};
  for (const config::CompiledTournament& row : conf.compiledTournaments) {
    base::Time start;
    if (!rowStart(conf, row, now, start)) continue;
    if (row.Weekly) {
      // An occurrence that has players stays this slot's, whatever became
      // of it and whatever key it was made under.
      auto entered = [](const ProvisioningIndex::Filed& t) { return t.entered; };
      if (provisioning_.byWeekly(row.Weekly->ID, start, entered) != nullptr) continue;
    }
    auto serves = [&row, start](const ProvisioningIndex::Filed& t) { return servesRow(t, row, start); };
    if (provisioning_.byOffering(row.Key, serves) != nullptr) continue;

    SNGTournament t;
    t.ID = NewTournamentID(row.Kind);
    if (row.Weekly) {
      t.ID = config::weeklyOccurrenceID(start, row);
      auto unavailable = store_.WeeklyOccurrenceUnavailable(t.ID);
      if (!unavailable) return base::Fail(unavailable.error());
      if (*unavailable) continue;
      t.WeeklySlot = row.Weekly->ID;
      t.CustomName = row.CustomName;
      t.Guarantee = row.Guarantee;
      t.AllowUnderfunded = row.Weekly->AllowUnderfunded;
    }
    t.OfferingKey = row.Key;
    t.SeatsPerTable = row.SeatsPerTable;
    t.Kind = row.Kind;
    t.Game = row.Game;
    t.MaxPlayers = row.Players;
    t.MinPlayers = row.MinimumPlayers;
    t.ProfileID = row.Profile.ID;
    t.ProfileLabel = row.Profile.Label;
    t.PayoutMode = row.Profile.PayoutMode;
    t.RealMoney = row.RealMoney;
    if (t.RealMoney) t.Treasury = treasury();
    t.Status = std::string(kRegistering);
    t.Config = row.Config;
    t.ScheduledAt = start;
    t.Payouts = row.Payouts;
    t.PaidPlacesFirstTable = row.PaidPlacesFirstTable;
    t.PaidPlacesExtraTable = row.PaidPlacesExtraTable;
    t.CreatedAt = now;
    t.Name = TournamentDisplayName(t);
    if (auto saved = save(std::move(t), {}); !saved) return saved;
  }
  return {};
}

}  // namespace cardora::tournament
