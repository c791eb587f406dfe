/*
 * Formats money and tournament labels, and patches finished history texts by searching them for
 * line markers. The text functions return new strings and leave their input as it is.
 * AddTournamentText builds its line with TournamentLabel and adds none where one is already found.
 */
#include "history/amount.h"

#include <fmt/format.h>

#include "history/record.h"

namespace cardora::history {

// USDC amounts count hundredths, so -1205 gives "-$12.05"; other currencies print the bare
// integer.
std::string Amount(std::string_view currency, int64_t amount) {
  if (currency != kCurrencyUSDC) return fmt::format("{}", amount);
  // The magnitude in unsigned arithmetic also holds that of INT64_MIN.
  uint64_t magnitude = amount < 0 ? 0 - static_cast<uint64_t>(amount) : static_cast<uint64_t>(amount);
  return fmt::format("{}${}.{:02}", amount < 0 ? "-" : "", magnitude / 100, magnitude % 100);
}

std::string NumberLabel(std::string_view id, int64_t number) {
  // No 64-bit value has more than 20 digits. 18446744073709551615 is kept, while
  // 18446744073709551616 overflows and `number` is used.
  bool decimal = !id.empty() && id.size() <= 20;
  uint64_t value = 0;
  for (char c : id) {
    if (c < '0' || c > '9' || __builtin_mul_overflow(value, 10, &value) ||
        __builtin_add_overflow(value, static_cast<uint64_t>(c - '0'), &value)) {
      decimal = false;
      break;
    }
  }
  if (decimal) return std::string(id);
  return fmt::format("{}", number);
}

std::string TournamentLabel(std::string_view name, int64_t number) { return fmt::format("{} (#{:09})", name, number); }

std::string AddTournamentText(std::string_view text, std::string_view name, int64_t number) {
  if (number <= 0 || text.find("\nTournament: ") != std::string_view::npos) return std::string(text);
  std::string line = "Tournament: " + TournamentLabel(name, number) + "\n";
  size_t started = text.find("\nStarted: ");
  std::string out;
  out.reserve(text.size() + line.size());
  if (started == std::string_view::npos) {
    out.append(line);
    out.append(text);
  } else {
    // `started` is the newline before "Started: "; the +1 keeps it in the first part, so the
    // inserted line begins on its own row.
    out.append(text.substr(0, started + 1));
    out.append(line);
    out.append(text.substr(started + 1));
  }
  return out;
}

std::string DisplayText(std::string_view text, std::string_view table_name, std::string_view table_id) {
  std::string from = fmt::format("\nTable: {} ({}), ", table_name, table_id);
  size_t at = text.find(from);
  if (at == std::string_view::npos) return std::string(text);
  std::string out;
  out.reserve(text.size());
  out.append(text.substr(0, at));
  out.append(fmt::format("\nTable: {}, ", table_name));
  out.append(text.substr(at + from.size()));
  return out;
}

}  // namespace cardora::history
