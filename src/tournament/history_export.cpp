/*
 * Formats history entries into a CSV file or a JSON page. HistoryCSV reserves one buffer and
 * appends the head and a row per entry, where each name passes the formula guard and then the
 * quoting. The "$" of play-money names is removed before a row is built, because the row function
 * prints the name it is given. HistoryPage applies the same renaming, then cuts the list.
 */
#include "tournament/history_export.h"

#include <fmt/format.h>

#include "base/time.h"

namespace cardora::tournament {
namespace historycsv {

// A field as it goes into the file: in double quotes, with its quotes
// doubled, when it holds a comma, a quote or a line break.
void appendField(std::string& out, std::string_view field) {
  // The usual field has nothing to escape and is appended as it is.
  if (field.find_first_of(",\"\r\n") == std::string_view::npos) {
    out += field;
    return;
  }
  out += '"';
  for (char c : field) {
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
}

// An amount in USDC units as dollars with six decimals.
void appendUSDC(std::string& out, int64_t units) {
  const bool negative = units < 0;
  // Widened to 128 bits because negating the smallest int64_t would overflow in 64. The sign is
  // printed apart from the digits, so -500000 becomes "-0.500000" although its whole part is zero.
  const unsigned __int128 mag = negative ? -static_cast<__int128>(units) : static_cast<__int128>(units);
  fmt::format_to(std::back_inserter(out), "{}{}.{:06}", negative ? "-" : "",
                 static_cast<uint64_t>(mag / 1'000'000), static_cast<uint64_t>(mag % 1'000'000));
}

}  // namespace historycsv

store::TournamentHistoryEntry PlayerHistoryEntry(store::TournamentHistoryEntry e) {
  if (!e.RealMoney && e.Name.starts_with('$')) e.Name.erase(0, 1);
  return e;
}

std::string CsvText(std::string_view text) {
  const size_t first = text.find_first_not_of(" \t\r\n");
  if (first != std::string_view::npos) {
    const char c = text[first];
    if (c == '=' || c == '+' || c == '-' || c == '@') return "'" + std::string(text);
  }
  return std::string(text);
}

base::Result<void> AppendHistoryCSVRow(std::string& out, const store::TournamentHistoryEntry& e) {
  auto at = base::ParseRFC3339(e.Date);
  if (!at) return std::unexpected(at.error());
  // "2006-01-02T15:04:05Z" in UTC: the day, month, year and the clock.
  const std::string iso = base::FormatRFC3339(*at);
  // The parts are counted back from the "T": in "2026-02-03T04:05:06Z" t is 10, the day starts at
  // 8, the month at 5, and the year is the first 4 characters.
  const size_t t = iso.find('T');
  // Both failure checks come before the first append, which is what leaves out untouched on an
  // error.
  if (t == std::string::npos || t < 6 || iso.size() < t + 9) {
    return base::Fail("tournament: history date out of range " + e.Date);
  }
  const std::string_view day(iso.data() + t - 2, 2);
  const std::string_view month(iso.data() + t - 5, 2);
  const std::string_view year(iso.data(), t - 6);
  out += day;
  out += '/';
  out += month;
  out += '/';
  out += year;
  out += ',';
  out.append(iso, t + 1, 8);
  out += ',';
  // The guard must run before the quoting: a quoted field starts with a double quote, so the guard
  // would no longer see the "=" behind it.
  historycsv::appendField(out, CsvText(e.Name));
  out += ',';
  if (e.RealMoney) {
    out += "USDC ";
    historycsv::appendUSDC(out, e.Entry);
    out += '+';
    historycsv::appendUSDC(out, e.Fee);
  } else {
    fmt::format_to(std::back_inserter(out), "{}+{}", e.Entry, e.Fee);
  }
  fmt::format_to(std::back_inserter(out), ",{},", e.Entrants);
  if (e.Place != 0) fmt::format_to(std::back_inserter(out), "{}", e.Place);
  out += ',';
  if (e.RealMoney) {
    out += "USDC ";
    historycsv::appendUSDC(out, e.Prize);
  } else {
    fmt::format_to(std::back_inserter(out), "{}", e.Prize);
  }
  out += ',';
  historycsv::appendField(out, e.Status);
  out += '\n';
  return {};
}

base::Result<std::string> HistoryCSV(std::span<const store::TournamentHistoryEntry> entries) {
  // A row is at most about 120 bytes beside its name.
  size_t size = kHistoryCSVHead.size();
  // The name counts twice because each of its characters may be a quote that gets doubled. This is
  // an estimate for reserve; a longer row would still fit by growing the string.
  for (const auto& e : entries) size += 128 + 2 * e.Name.size() + e.Status.size();
  std::string out;
  out.reserve(size);
  out += kHistoryCSVHead;
  for (const auto& e : entries) {
    // The entry is copied just when its name has to change; other entries are formatted in place.
    if (!e.RealMoney && e.Name.starts_with('$')) {
      auto done = AppendHistoryCSVRow(out, PlayerHistoryEntry(e));
      if (!done) return std::unexpected(done.error());
      continue;
    }
    if (auto done = AppendHistoryCSVRow(out, e); !done) return std::unexpected(done.error());
  }
  return out;
}

nlohmann::ordered_json HistoryPage(std::span<const store::TournamentHistoryEntry> entries) {
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  const size_t kept = std::min(entries.size(), static_cast<size_t>(kHistoryPageSize));
  for (size_t i = 0; i < kept; ++i) list.push_back(store::ToJson(PlayerHistoryEntry(entries[i])));
  nlohmann::ordered_json page = nlohmann::ordered_json::object();
  page.emplace("entries", std::move(list));
  page.emplace("more", entries.size() > kept);
  return page;
}

}  // namespace cardora::tournament
