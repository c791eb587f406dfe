/*
 * Turns the weekly schedule of a configuration into compiled tournament rows and works out when
 * each entry next starts. compileWeeklySchedule() checks an entry, passes it as a one-entry
 * offering to the catalogue compiler, and keys each resulting row by a hash of its content.
 * nextWeeklyStart() finds the start in UTC and weeklyOccurrenceID() joins it to the row's key.
 * weeklySchedulePreview() goes a separate way: it reads raw JSON, skips entries it cannot place in
 * the week, and shares only the start calculation.
 */
#include "config/weekly_schedule.h"

#include <algorithm>
#include <optional>
#include <span>
#include <vector>

#include <fmt/format.h>
#include <re2/re2.h>

#include "base/json_integer.h"
#include "base/json_writer.h"
#include "base/sha256.h"
#include "base/text.h"
#include "chain/decimal_units.h"
#include "config/tournament_catalogue.h"
#include "config/tournament_settings.h"

namespace cardora::config {

namespace {

constexpr int64_t kSecondsPerDay = 86'400;
constexpr size_t kMaxWeeklyNameCharacters = 120;
// The buy-in limit applies to play money; a real-money buy-in is not compared with it.
constexpr int64_t kMaxPlayWeeklyBuyin = 100'000'000;
constexpr int64_t kMaxRealGuaranteeUnits = 1'000'000'000'000;  // 1,000,000 USDC
constexpr int64_t kMaxPlayGuarantee = 1'000'000'000;

// The two-digit number at text[at], or -1.
int weeklyTwoDigits(std::string_view text, size_t at) {
  // The view's index is unchecked, so callers must make sure that two characters exist at `at`;
  // they test for a length of 5 first.
  char a = text[at], b = text[at + 1];
  if (a < '0' || a > '9' || b < '0' || b > '9') return -1;
  return (a - '0') * 10 + (b - '0');
}

// "HH:MM" on the 24-hour clock, 00:00 to 23:59.
bool validWeeklyTime(std::string_view time) {
  if (time.size() != 5 || time[2] != ':') return false;
  // A pair that is not two digits comes back as -1 and fails the lower bound.
  const int hours = weeklyTwoDigits(time, 0);
  const int minutes = weeklyTwoDigits(time, 3);
  return hours >= 0 && hours < 24 && minutes >= 0 && minutes < 60;
}

// One code point of valid UTF-8 (no overlong form, surrogate or value past
// U+10FFFF) at text[at]; length 0 when the bytes there are not one.
struct CodePoint {
  char32_t value = 0;
  size_t length = 0;
};

CodePoint decodeUTF8(std::string_view text, size_t at) {
  // Past the end a byte reads as 0, and continuation() tests the position as well, so a sequence
  // cut off at the end is refused.
  const auto byte = [&](size_t i) -> unsigned { return at + i < text.size() ? static_cast<unsigned char>(text[at + i]) : 0u; };
  const auto continuation = [&](size_t i, unsigned low, unsigned high) {
    const unsigned b = byte(i);
    return at + i < text.size() && b >= low && b <= high;
  };
  const unsigned b0 = byte(0);
  if (b0 < 0x80) return {b0, 1};
  // 0xC0 and 0xC1 are left out because they could only start overlong forms. Bytes C3 A9 give 3 <<
  // 6 | 0x29 = 233, which is U+00E9.
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    if (!continuation(1, 0x80, 0xBF)) return {};
    return {char32_t((b0 & 0x1F) << 6 | (byte(1) & 0x3F)), 2};
  }
  if (b0 >= 0xE0 && b0 <= 0xEF) {
    // After E0 a second byte under A0 would be an overlong form, and after ED one above 9F would
    // be a surrogate.
    const unsigned low = b0 == 0xE0 ? 0xA0 : 0x80;
    const unsigned high = b0 == 0xED ? 0x9F : 0xBF;
    if (!continuation(1, low, high) || !continuation(2, 0x80, 0xBF)) return {};
    return {char32_t((b0 & 0x0F) << 12 | (byte(1) & 0x3F) << 6 | (byte(2) & 0x3F)), 3};
  }
  if (b0 >= 0xF0 && b0 <= 0xF4) {
    // After F0 a second byte under 90 would be overlong, and after F4 one above 8F would pass
    // U+10FFFF.
    const unsigned low = b0 == 0xF0 ? 0x90 : 0x80;
    const unsigned high = b0 == 0xF4 ? 0x8F : 0xBF;
    if (!continuation(1, low, high) || !continuation(2, 0x80, 0xBF) || !continuation(3, 0x80, 0xBF)) return {};
    return {char32_t((b0 & 0x07) << 18 | (byte(1) & 0x3F) << 12 | (byte(2) & 0x3F) << 6 | (byte(3) & 0x3F)), 4};
  }
  return {};
}

// Unicode white space.
bool isSpace(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// U+0000 to U+001F and U+007F to U+009F.
bool isControl(char32_t c) { return c <= 0x1F || (c >= 0x7F && c <= 0x9F); }

// A display name read as UTF-8: its length in characters, the byte range of
// its form trimmed of white space, and whether it holds a control character.
struct NameScan {
  bool valid = true;
  size_t characters = 0;
  size_t trimmedBegin = 0;
  size_t trimmedEnd = 0;
  bool control = false;
};

NameScan scanName(std::string_view name) {
  NameScan scan;
  bool seenText = false;
  // The step is the length of the decoded character, at least 1, so the loop always moves on.
  // Invalid bytes end the scan with the other fields only partly filled.
  for (size_t at = 0; at < name.size();) {
    const CodePoint c = decodeUTF8(name, at);
    if (c.length == 0) {
      scan.valid = false;
      return scan;
    }
    ++scan.characters;
    // Control characters count anywhere in the name: a tab at the end is white space that trimming
    // would drop, yet it still sets the flag.
    scan.control = scan.control || isControl(c.value);
    if (!isSpace(c.value)) {
      if (!seenText) scan.trimmedBegin = at;
      seenText = true;
      // The end moves with each visible character: two spaces, "Abc" and a space give the range 2
      // to 5. A name of white space alone leaves both ends at 0.
      scan.trimmedEnd = at + c.length;
    }
    at += c.length;
  }
  return scan;
}

const RE2& zeroGuaranteePattern(bool realMoney) {
  // Up to six zeros may follow the point, matching the six decimals of a real-money amount.
  static const RE2 real("^0+(\\.0{1,6})?$");
  static const RE2 chips("^0+$");
  return realMoney ? real : chips;
}

// The guarantee in the entry's unit: 0 when empty or written as zero.
std::optional<int64_t> weeklyGuarantee(const WeeklyTournamentEntry& e) {
  if (e.Guarantee.empty() || RE2::FullMatch(e.Guarantee, zeroGuaranteePattern(e.RealMoney))) return 0;
  // A real-money guarantee of 250 becomes 250,000,000 units; a play guarantee is a whole number of
  // chips.
  auto units = chain::DecimalUnits(e.Guarantee, e.RealMoney ? 6 : 0);
  if (!units || *units > (e.RealMoney ? kMaxRealGuaranteeUnits : kMaxPlayGuarantee)) return std::nullopt;
  return *units;
}

// The member of an object whose key equals `name` without regard to ASCII
// case, the exact key first; nullptr when there is none.
const nlohmann::json* memberFold(const nlohmann::json& object, std::string_view name) {
  if (!object.is_object()) return nullptr;
  if (auto it = object.find(name); it != object.end()) return &*it;
  // nlohmann::json objects iterate in key order, so of several other spellings the first in byte
  // order wins: "DAY" before "Day".
  for (auto it = object.begin(); it != object.end(); ++it) {
    if (base::EqualFoldASCII(it.key(), name)) return &*it;
  }
  return nullptr;
}

}  // namespace

base::Result<void> compileWeeklySchedule(Config& cfg) {
  const WeeklyTournamentSchedule& schedule = cfg.WeeklySchedule;
  if (schedule.Entries.size() > kMaxWeeklyEntries) return base::Fail("weekly schedule supports at most 128 entries");
  // No timezone and no entries means that there is no schedule. Once either is written, the
  // timezone has to be UTC.
  if (schedule.Timezone.empty() && schedule.Entries.empty()) return {};
  if (schedule.Timezone != "UTC") return base::Fail("weekly tournament schedule timezone must be UTC");

  // Rows gather here and join cfg only after the last entry, so a failure leaves
  // cfg.compiledTournaments as it was.
  std::vector<CompiledTournament> rows;
  for (size_t i = 0; i < schedule.Entries.size(); ++i) {
    const WeeklyTournamentEntry& e = schedule.Entries[i];
    const bool repeated = std::any_of(schedule.Entries.begin(), schedule.Entries.begin() + i,
                                      [&](const WeeklyTournamentEntry& earlier) { return earlier.ID == e.ID; });
    if (repeated || !validTournamentID(e.ID)) {
      return base::Fail("weekly schedule requires unique entry IDs (lowercase letters, numbers and hyphens)");
    }
    auto fail = [&](std::string_view message) { return base::Fail(fmt::format("weekly entry {}: {}", e.ID, message)); };

    if (e.Day < 1 || e.Day > 7 || e.Time.size() != 5) return fail("specify weekday and HH:MM time");
    if (!validWeeklyTime(e.Time)) return fail("invalid time");

    const NameScan name = scanName(e.Name);
    // Equal trim ends mean that nothing visible is left. The length is counted in characters, not
    // bytes, and before trimming.
    if (!name.valid || name.trimmedEnd == name.trimmedBegin || name.characters > kMaxWeeklyNameCharacters) {
      return fail("name must be 1\u2013120 characters");
    }
    if (name.control) return fail("invalid name");

    auto buyin = chain::DecimalUnits(e.Buyin, e.RealMoney ? 6 : 0);
    if (!buyin || (!e.RealMoney && *buyin > kMaxPlayWeeklyBuyin)) return fail("invalid buy-in");
    const std::optional<int64_t> guarantee = weeklyGuarantee(e);
    if (!guarantee) return fail("invalid guarantee");
    if (e.MinimumPlayers < 2 || (e.SeatsPerTable != 2 && e.SeatsPerTable != 4 && e.SeatsPerTable != 6)) {
      return fail("invalid minimum players or seats per table");
    }

    TournamentOffering group;
    group.SeatsPerTable = e.SeatsPerTable;
    group.LateRegMinutes = e.LateRegMinutes;
    group.Games = {e.Game};
    group.Format = "mtt";
    group.Profiles = std::vector<std::string>{e.Profile};
    group.MinimumPlayers = e.MinimumPlayers;
    // The real buy-in is passed on as its written text, the play buy-in as the parsed number.
    if (e.RealMoney) {
      group.RealBuyins = {e.Buyin};
      group.PlayBuyin = 0;
    } else {
      group.PlayBuyin = *buyin;
    }
    auto compiled = compileOfferingGroups(cfg, std::span<const TournamentOffering>(&group, 1));
    if (!compiled) return std::unexpected(base::Wrap(compiled.error(), "weekly entry " + e.ID));
    // A disabled entry is skipped only after it has compiled, so its mistakes are still reported.
    if (!e.Enabled) continue;

    for (CompiledTournament& row : *compiled) {
      // These fields must be set before the row is written below, because they are part of what is
      // hashed.
      row.Weekly = e;
      row.CustomName = e.Name.substr(name.trimmedBegin, name.trimmedEnd - name.trimmedBegin);
      row.Guarantee = *guarantee;
      std::string text;
      {
        base::JSONWriter out(text);
        out.BeginObject().Key("Entry");
        writeWeeklyEntryJSON(out, e);
        out.Member("Timezone", schedule.Timezone).Key("Row");
        writeCompiledTournamentJSON(out, row);
        out.EndObject();
      }
      row.Key = "weekly-" + base::Sha256Hex(text);
      rows.push_back(std::move(row));
    }
  }
  cfg.compiledTournaments.insert(cfg.compiledTournaments.end(), std::make_move_iterator(rows.begin()),
                                 std::make_move_iterator(rows.end()));
  return {};
}

base::Time nextWeeklyStart(std::string_view timezone, base::Time now, const WeeklyTournamentEntry& entry) {
  // An entry that cannot be placed gives a default base::Time instead of an error.
  if (timezone != "UTC" || entry.Day < 1 || entry.Day > 7 || entry.Time.size() != 5) return base::Time();
  const int hours = weeklyTwoDigits(entry.Time, 0);
  const int minutes = weeklyTwoDigits(entry.Time, 3);
  if (hours < 0 || minutes < 0) return base::Time();

  const int64_t seconds = now.UnixSeconds();
  // Division in C++ rounds toward zero, so negative times are rounded down by hand: second -1
  // gives day -1, not 0.
  const int64_t days = seconds >= 0 ? seconds / kSecondsPerDay : -((-seconds + kSecondsPerDay - 1) / kSecondsPerDay);
  const int64_t weekday = ((days + 4) % 7 + 7) % 7;  // 1970-01-01 was a Thursday; Sunday is 0
  // Day 7 becomes 0 for Sunday, and the second remainder keeps the result in 0 to 6. From Thursday
  // (4) to Monday (1) is -3, which becomes 4 days ahead.
  const int64_t ahead = ((entry.Day % 7 - weekday) % 7 + 7) % 7;
  base::Time candidate = base::Time::Unix((days + ahead) * kSecondsPerDay + int64_t(hours) * 3600 + minutes * 60);
  // The start must be strictly later: at the very second of a start, the answer is one week on.
  if (candidate > now) return candidate;
  return candidate + std::chrono::hours(24 * 7);
}

// The same row and start always give the same id, and a different key gives a different one.
std::string weeklyOccurrenceID(base::Time start, const CompiledTournament& row) {
  return fmt::format("{}-{}", row.Key, start.UnixSeconds());
}

nlohmann::ordered_json weeklySchedulePreview(const nlohmann::json& document, base::Time now) {
  nlohmann::ordered_json out = nlohmann::ordered_json::array();
  const nlohmann::json* schedule = memberFold(document, "weekly_schedule");
  if (schedule == nullptr) return out;
  std::string timezone;
  // The timezone is not checked here; with another one than UTC the rows are still listed, with
  // the default time as their start.
  if (const nlohmann::json* tz = memberFold(*schedule, "timezone"); tz != nullptr && tz->is_string()) {
    timezone = tz->get<std::string>();
  }
  const nlohmann::json* entries = memberFold(*schedule, "entries");
  if (entries == nullptr || !entries->is_array()) return out;
  for (const nlohmann::json& item : *entries) {
    WeeklyTournamentEntry entry;
    const nlohmann::json* day = memberFold(item, "day");
    const nlohmann::json* time = memberFold(item, "time");
    // An entry without a usable day or time is left out without an error, so the result can be
    // shorter than the document's list.
    if (day == nullptr || time == nullptr || !time->is_string()) continue;
    const std::optional<int64_t> dayNumber = base::JSONInteger<int64_t>(*day);
    if (!dayNumber) continue;
    entry.Day = *dayNumber;
    entry.Time = time->get<std::string>();
    if (entry.Day < 1 || entry.Day > 7 || entry.Time.size() != 5) continue;
    // The id is optional: an entry without one is still listed, with the id WeeklyTournamentEntry
    // starts with.
    if (const nlohmann::json* id = memberFold(item, "id"); id != nullptr && id->is_string()) {
      entry.ID = id->get<std::string>();
    }
    // ordered_json keeps insertion order, so "id" comes out before "startsAt".
    nlohmann::ordered_json row = nlohmann::ordered_json::object();
    row["id"] = entry.ID;
    row["startsAt"] = base::FormatRFC3339(nextWeeklyStart(timezone, now, entry));
    out.push_back(std::move(row));
  }
  return out;
}

}  // namespace cardora::config
