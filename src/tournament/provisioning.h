// What provisioning keeps about the registering tournaments, and the pieces
// the catalogue pass (provisioning.cpp) and the legacy offers and mirrors
// (legacy_provisioning.cpp) share.
//
// ProvisioningIndex files the manager's records by what provisioning asks of
// them, so a pass that finds every offering served looks each one up instead
// of scanning every tournament. The manager files every record it makes
// current (save, load). Entries are never removed when a record changes:
// one whose record has left the map, left "Registering" or changed the
// fields it was filed under is dropped by the lookup that meets it. So a
// lookup sees exactly the records a scan of the map would, as long as every
// record enters the map through a filed path.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/time.h"
#include "config/config.h"
#include "tournament/record.h"

namespace cardora::tournament {

using TournamentItems = std::map<std::string, SNGTournament, std::less<>>;

// The fields the legacy rules compare: currency, "mtt" or not, game, profile
// id ("standard" for an empty one) and capacity.
struct TournamentFormat {
  bool real = false;
  bool mtt = false;
  std::string_view game;
  std::string_view profile;
  int64_t capacity = 0;
  bool operator==(const TournamentFormat&) const = default;
};

TournamentFormat FormatOf(const SNGTournament& t);
// t's profile id, an empty one read as "standard", equals id.
bool SameProfile(const SNGTournament& t, std::string_view id);
bool IsMTT(const SNGTournament& t);

class ProvisioningIndex {
 public:
  // Files t under its offering key and its format while it is registering,
  // and under its weekly slot and start whatever its status.
  void file(const SNGTournament& t);

  // The first registering record with this offering key that match accepts.
  template <class Match>
  const SNGTournament* byOffering(const TournamentItems& items, std::string_view key, Match&& match) {
    return scan(offerings_, key, items, [key](const SNGTournament& t) { return OfferedAs(t, key); }, match);
  }
  // The first record of this weekly slot and scheduled start that match
  // accepts, whatever its status.
  template <class Match>
  const SNGTournament* byWeekly(const TournamentItems& items, std::string_view slot, base::Time start,
                                Match&& match) {
    return scan(weekly_, WeeklyKey(slot, start), items,
                [slot, start](const SNGTournament& t) { return t.WeeklySlot == slot && t.ScheduledAt == start; },
                match);
  }
  // The first registering record of this format that match accepts.
  template <class Match>
  const SNGTournament* byFormat(const TournamentItems& items, const TournamentFormat& format, Match&& match) {
    return scan(formats_[format.real], FormatKey(format), items,
                [&format](const SNGTournament& t) { return t.Status == kRegistering && FormatOf(t) == format; },
                match);
  }
  // Every registering play-money record, in no particular order.
  template <class F>
  void eachPlay(const TournamentItems& items, F&& f) {
    std::vector<std::string> keys;
    keys.reserve(formats_[0].size());
    for (const auto& [key, ids] : formats_[0]) keys.push_back(key);
    for (const std::string& key : keys) {
      scan(formats_[0], key, items,
           [&key](const SNGTournament& t) {
             return t.Status == kRegistering && !t.RealMoney && FormatKey(FormatOf(t)) == key;
           },
           [&f](const SNGTournament& t) {
             f(t);
             return false;
           });
    }
  }

  // The texts records are filed under.
  static std::string FormatKey(const TournamentFormat& format);
  static std::string WeeklyKey(std::string_view slot, base::Time start);
  static bool OfferedAs(const SNGTournament& t, std::string_view key) {
    return t.Status == kRegistering && !t.OfferingKey.empty() && t.OfferingKey == key;
  }

 private:
  struct Hash {
    using is_transparent = void;
    size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };
  using Buckets = std::unordered_map<std::string, std::vector<std::string>, Hash, std::equal_to<>>;

  // Visits the bucket's live records (those belongs accepts) until match
  // accepts one; drops the stale ids it meets, and the bucket once empty.
  template <class Belongs, class Match>
  static const SNGTournament* scan(Buckets& buckets, std::string_view key, const TournamentItems& items,
                                   Belongs&& belongs, Match&& match) {
    auto bucket = buckets.find(key);
    if (bucket == buckets.end()) return nullptr;
    std::vector<std::string>& ids = bucket->second;
    const SNGTournament* found = nullptr;
    for (size_t i = 0; i < ids.size() && found == nullptr;) {
      auto it = items.find(ids[i]);
      if (it == items.end() || !belongs(it->second)) {
        ids[i] = std::move(ids.back());
        ids.pop_back();
        continue;
      }
      if (match(it->second)) found = &it->second;
      ++i;
    }
    if (ids.empty()) buckets.erase(bucket);
    return found;
  }
  static void add(Buckets& buckets, std::string key, const std::string& id);

  Buckets offerings_;
  Buckets weekly_;
  Buckets formats_[2];  // by real money
};

// kind + "-" + 26 lower-case base-32 characters from the system's
// cryptographic source.
std::string NewTournamentID(std::string_view kind);

// The profile's level duration and stack laid over tournament settings: a
// positive level duration, a positive chip count, and a positive count of big
// blinds times the first level's big blind (when that level has two values).
void ApplyProfileStack(config::SNGSettings& settings, const config::TournamentProfile& profile);

}  // namespace cardora::tournament
