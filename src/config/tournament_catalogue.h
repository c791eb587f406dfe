// The tournament catalogue of the current layout: [tournament_defaults] laid
// over [sng] and [mtt], the effective profile of an offering's profile name,
// the real-money buy-in lists, and the compiler that expands the
// [[tournaments]] groups (and, through weekly_schedule.h, the weekly
// schedule) into Config::compiledTournaments.
//
// A compiled row carries the complete settings of one tournament and its
// offering key, the lower-case hex SHA-256 of the row's JSON form
// (writeCompiledTournamentJSON) taken while the row's Key is empty. Stored tournaments keep that key, so
// the JSON form below is frozen: a change to it changes every key.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/json_writer.h"
#include "config/config.h"

namespace cardora::config {

// The most catalogue rows (and distinct key texts) one configuration compiles
// to; weekly rows come on top.
inline constexpr size_t kMaxCatalogueRows = 4096;

// Lays the written [tournament_defaults] keys over [sng] and [mtt].
void applyTournamentDefaults(Config& cfg);

// The effective profile of an offering's profile name: the built-in or
// configured profile ("normal" reads as "standard"), or a fresh one, with the
// [profiles] override of that name applied and its game list cleared.
base::Result<TournamentProfile> offeringProfile(const Config& cfg, std::string_view name);

// The buy-in list of kind "sng" or "mtt" in USDC units, ascending.
base::Result<std::vector<int64_t>> buyins(const RealTournamentSettings& settings, std::string_view kind);

// Expands cfg.TournamentOffers and the weekly schedule into
// cfg.compiledTournaments (the play row of each combination first, then its
// real rows by ascending buy-in; weekly rows last) and sets [sng] and [mtt]
// `enabled` to whether a row of that kind exists. The first failure is
// returned; the configuration is then unusable.
base::Result<void> compileTournamentOfferings(Config& cfg);

// The catalogue rows of `groups` read against `cfg` (its limits, profile
// overrides, [sng], [mtt] and [real_tournaments]); cfg.TournamentOffers and
// the weekly schedule are not read. Messages count groups from 1. Given the
// list's key ("tournaments"), each failure names its setting
// (setting_errors.h): "tournaments[2]", "profiles.<id>".
base::Result<std::vector<CompiledTournament>> compileOfferingGroups(const Config& cfg,
                                                                    std::span<const TournamentOffering> groups,
                                                                    std::string_view listKey = {});

// The duplicate-detection text of a row:
// game/kind/players/seats (6 for 0)/profile id/real money/entry/{purchases}.
std::string key(const CompiledTournament& row);

// The hashed JSON form of a row: every field under its field name in field
// order, the settings in their JSON form (settings_json.h), durations as
// duration text, Weekly null or the entry under its field names.
void writeCompiledTournamentJSON(base::JSONWriter& out, const CompiledTournament& row);
void writeWeeklyEntryJSON(base::JSONWriter& out, const WeeklyTournamentEntry& entry);

// The digest of the row's JSON form: a catalogue row's offering key when
// taken with the row's Key empty.
std::string offeringKey(const CompiledTournament& row);

}  // namespace cardora::config
