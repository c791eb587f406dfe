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

constexpr std::array<std::string_view, 1> kPlayersMember = {"players"};
constexpr std::array<std::string_view, 1> kAccountMember = {"accountId"};

// Calls fn with the raw text of each element of a list the scan vouched
// for, in order, while fn returns true; false when fn stopped it.
template <class F>
bool forEachElement(std::string_view list, F&& fn) {
  auto space = [](char c) { return c == ' ' || c == '\n' || c == '\r' || c == '\t'; };
  size_t i = 1;
  while (space(list[i])) ++i;
  if (list[i] == ']') return true;
  for (;;) {
    const size_t start = i;
    int depth = 0;
    for (;; ++i) {
      const char c = list[i];
      if (c == '"') {
        for (++i; list[i] != '"'; ++i) {
          if (list[i] == '\\') ++i;
        }
      } else if (c == '{' || c == '[') {
        ++depth;
      } else if (c == '}' || c == ']') {
        if (depth == 0) break;
        --depth;
      } else if (c == ',' && depth == 0) {
        break;
      }
    }
    size_t end = i;
    while (space(list[end - 1])) --end;
    if (!fn(list.substr(start, end - start))) return false;
    if (list[i] == ']') return true;
    ++i;
    while (space(list[i])) ++i;
  }
}

// tournament_player(data, account): the raw text of the first element of
// the document's players list whose accountId is the account, "{}" when
// none is (or there is no list), as json_each and json_extract find it.
// NULL when the scan cannot vouch for the document, the players member is
// neither absent, null nor a list, or an element up to the match is not an
// object whose accountId is absent, null or a plain string.
void tournamentPlayer(sqlite3_context* ctx, int, sqlite3_value** argv) {
  if (sqlite3_value_type(argv[0]) != SQLITE_TEXT || sqlite3_value_type(argv[1]) != SQLITE_TEXT) {
    return sqlite3_result_null(ctx);
  }
  const std::string_view doc(reinterpret_cast<const char*>(sqlite3_value_text(argv[0])),
                             static_cast<size_t>(sqlite3_value_bytes(argv[0])));
  const std::string_view account(reinterpret_cast<const char*>(sqlite3_value_text(argv[1])),
                                 static_cast<size_t>(sqlite3_value_bytes(argv[1])));
  std::array<std::string_view, 1> players;
  if (!ScanMembers(doc, kPlayersMember, players)) return sqlite3_result_null(ctx);
  const std::string_view list = players[0];
  if (list.empty() || list == "null") return sqlite3_result_text(ctx, "{}", 2, SQLITE_STATIC);
  if (list.front() != '[') return sqlite3_result_null(ctx);
  std::string_view match;
  bool undecided = false;
  forEachElement(list, [&](std::string_view element) {
    std::array<std::string_view, 1> id;
    if (element.front() != '{' || !ScanMembers(element, kAccountMember, id)) {
      undecided = true;
      return false;
    }
    if (id[0].empty() || id[0] == "null") return true;
    auto text = plainText(id[0]);
    if (!text) {
      undecided = true;
      return false;
    }
    if (*text != account) return true;
    match = element;
    return false;
  });
  if (undecided) return sqlite3_result_null(ctx);
  if (match.empty()) return sqlite3_result_text(ctx, "{}", 2, SQLITE_STATIC);
  sqlite3_result_text(ctx, match.data(), static_cast<int>(match.size()), SQLITE_TRANSIENT);
}

}  // namespace

base::Result<void> RegisterDocFunctions(sqlite3* db) {
  if (sqlite3_create_function_v2(db, "tournament_date", 1, SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_INNOCUOUS,
                                 nullptr, tournamentDate, nullptr, nullptr, nullptr) != SQLITE_OK) {
    return std::unexpected(sql::LastError(db));
  }
  if (sqlite3_create_function_v2(db, "tournament_player", 2, SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_INNOCUOUS,
                                 nullptr, tournamentPlayer, nullptr, nullptr, nullptr) != SQLITE_OK) {
    return std::unexpected(sql::LastError(db));
  }
  return {};
}

}  // namespace cardora::store
