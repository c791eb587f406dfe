// A member's tournament history as the player routes give it: the JSON page
// and the spreadsheet-friendly CSV file. The store walks the entries
// (store::Store::WalkTournamentHistory); this formats them.
//
// Play-money names lose a leading "$" in both forms; in the CSV file the
// name, the one free-text cell, is guarded against being read as a formula.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/error.h"
#include "store/tournament_records.h"

namespace cardora::tournament {

// Entries per JSON page.
inline constexpr int64_t kHistoryPageSize = 100;
// The largest offset a page may ask for.
inline constexpr int64_t kHistoryMaxOffset = 10'000'000;

// The byte-order mark and the header row the file starts with.
inline constexpr std::string_view kHistoryCSVHead =
    "\xEF\xBB\xBF"
    "Date (UTC),Time (UTC),Name,Entry+Fee,Entrants,Finishing place,Prize,Status\n";

// The entry as a player sees it: a play-money name without its leading "$".
store::TournamentHistoryEntry PlayerHistoryEntry(store::TournamentHistoryEntry e);

// The formula guard: text that begins, after leading spaces, tabs, carriage
// returns and line feeds, with "=", "+", "-" or "@" gets an apostrophe in
// front (its leading white space kept); other text is returned as it is.
std::string CsvText(std::string_view text);

// Appends one CSV row of e (as given; PlayerHistoryEntry is the caller's):
// date and time in UTC, the guarded name, the amounts ("%d+%d" in play
// chips, "USDC %d.%06d+%d.%06d" in USDC units), entrants, the place (empty
// for 0), the prize and the status, fields quoted when they hold a comma,
// a quote or a line break. A date that does not read as RFC 3339 is an
// error and appends nothing.
base::Result<void> AppendHistoryCSVRow(std::string& out, const store::TournamentHistoryEntry& e);

// The whole file: head, then one row per entry in order (player names), in
// one buffer reserved once. The first bad date is the error.
base::Result<std::string> HistoryCSV(std::span<const store::TournamentHistoryEntry> entries);

// {"entries": [at most kHistoryPageSize entries as players see them],
// "more": whether the walk returned one more}.
nlohmann::ordered_json HistoryPage(std::span<const store::TournamentHistoryEntry> entries);

}  // namespace cardora::tournament
