// Money and labels as hand-history texts show them, and the edits the storage
// layer applies to stored texts before serving them.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace cardora::history {

// "USDC" amounts are cents: "$%d.%02d" with a leading "-" when negative
// (-105 -> "-$1.05"). Any other currency: the plain integer ("-105").
std::string Amount(std::string_view currency, int64_t amount);

// `id` when it is an unsigned decimal number, otherwise the text of `number`.
std::string NumberLabel(std::string_view id, int64_t number);

// "Daily (#000000007)": the name and the number with at least nine digits.
std::string TournamentLabel(std::string_view name, int64_t number);

// Adds the line "Tournament: <label>" before the "Started: " line (or in front
// of the whole text when there is none). Unchanged when number <= 0 or the text
// already has a "Tournament: " line.
std::string AddTournamentText(std::string_view text, std::string_view name, int64_t number);

// Drops the table id from the table line: the first "\nTable: <name> (<id>), "
// becomes "\nTable: <name>, ".
std::string DisplayText(std::string_view text, std::string_view table_name, std::string_view table_id);

}  // namespace cardora::history
