#include "store/doc_functions.h"

#include <array>
#include <optional>
#include <string_view>

#include "store/doc_scan.h"
#include "store/sql.h"

namespace cardora::store {
namespace {

constexpr std::string_view kZeroTime = "0001-01-01T00:00:00Z";
constexpr std::array<std::string_view, 2> kDateMembers = {"startsAt", "createdAt"};

// The text a member's raw value gives as json_extract reads it, "" for an
// absent or null member; nullopt for anything else than a plain string.
std::optional<std::string_view> plainText(std::string_view raw) {
  if (raw.empty() || raw == "null") return std::string_view();
  if (raw.size() < 2 || raw.front() != '"' || raw.find('\\') != std::string_view::npos) return std::nullopt;
  return raw.substr(1, raw.size() - 2);
}

void tournamentDate(sqlite3_context* ctx, int, sqlite3_value** argv) {
  if (sqlite3_value_type(argv[0]) != SQLITE_TEXT) return sqlite3_result_null(ctx);
  const auto* text = reinterpret_cast<const char*>(sqlite3_value_text(argv[0]));
  const std::string_view doc(text, static_cast<size_t>(sqlite3_value_bytes(argv[0])));
  std::array<std::string_view, kDateMembers.size()> found;
  if (!ScanMembers(doc, kDateMembers, found)) return sqlite3_result_null(ctx);
  auto date = plainText(found[0]);
  if (date && (date->empty() || *date == kZeroTime)) date = plainText(found[1]);
  if (!date) return sqlite3_result_null(ctx);
  sqlite3_result_text(ctx, date->data(), static_cast<int>(date->size()), SQLITE_TRANSIENT);
}

}  // namespace

base::Result<void> RegisterDocFunctions(sqlite3* db) {
  if (sqlite3_create_function_v2(db, "tournament_date", 1, SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_INNOCUOUS,
                                 nullptr, tournamentDate, nullptr, nullptr, nullptr) != SQLITE_OK) {
    return std::unexpected(sql::LastError(db));
  }
  return {};
}

}  // namespace cardora::store
