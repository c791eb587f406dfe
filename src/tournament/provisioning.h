// What provisioning keeps about the registering tournaments, and the pieces
// the catalogue pass (provisioning.cpp) and the legacy offers and mirrors
// (legacy_provisioning.cpp) share.
//
// ProvisioningIndex keeps, for every record the manager made current, what
// provisioning asks of it, filed by offering key, by format and by weekly
// slot, so a pass that finds every offering served looks each one up instead
// of walking the tournament map. It is current as long as a registering
// record changes only through save and leaves the map only through the void
// (both file it again); a record that is not registering stays filed only
// under its weekly slot, which counts it whatever its status.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/time.h"
#include "config/config.h"
#include "tournament/record.h"

namespace cardora::tournament {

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
  // What provisioning reads of one record, as of its last filing.
  struct Filed {
    std::string id;
    std::string offeringKey;
    std::string formatKey;  // FormatKey(FormatOf(record))
    std::string weeklyKey;  // empty without a weekly slot
    bool registering = false;
    std::string kind;
    std::string game;
    std::string profile;  // "standard" for an empty profile id
    int64_t capacity = 0;
    bool real = false;
    int64_t entry = 0;
    config::TournamentPurchaseSettings purchases;
    base::Time scheduledAt;
    bool entered = false;  // has entrants
  };

  // Files t as it now is (again): under its offering key and its format
  // while it is registering, under its weekly slot and start whatever its
  // status.
  void file(const SNGTournament& t);
  // Forgets the record of that id (it left the map).
  void forget(std::string_view id);

  // The first registering record with this offering key that match accepts.
  template <class Match>
  const Filed* byOffering(std::string_view key, Match&& match) const {
    return first(offerings_, key, match);
  }
  // The first record of this weekly slot and scheduled start that match
  // accepts, whatever its status.
  template <class Match>
  const Filed* byWeekly(std::string_view slot, base::Time start, Match&& match) const {
    return first(weekly_, WeeklyKey(slot, start), match);
  }
  // The first registering record of this format that match accepts.
  template <class Match>
  const Filed* byFormat(const TournamentFormat& format, Match&& match) const {
    return first(formats_[format.real], FormatKey(format), match);
  }
  // Every registering play-money record, in no particular order.
  template <class F>
  void eachPlay(F&& f) const {
    for (const auto& [key, bucket] : formats_[0]) {
      for (const Filed* filed : bucket) f(*filed);
    }
  }

  // The texts records are filed under.
  static std::string FormatKey(const TournamentFormat& format);
  static std::string WeeklyKey(std::string_view slot, base::Time start);

 private:
  struct Hash {
    using is_transparent = void;
    size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };
  using Buckets = std::unordered_map<std::string, std::vector<const Filed*>, Hash, std::equal_to<>>;

  template <class Match>
  static const Filed* first(const Buckets& buckets, std::string_view key, Match& match) {
    auto bucket = buckets.find(key);
    if (bucket == buckets.end()) return nullptr;
    for (const Filed* filed : bucket->second) {
      if (match(*filed)) return filed;
    }
    return nullptr;
  }
  static void unfile(Buckets& buckets, const std::string& key, const Filed* filed);

  // By id; nodes stay put, so the buckets point into them.
  std::unordered_map<std::string, Filed, Hash, std::equal_to<>> filed_;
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
