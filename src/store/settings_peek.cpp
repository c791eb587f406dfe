/*
 * Reads the stored settings document over a read-only SQLite handle of its own. It checks for the
 * file, then for the table, then for the row; the first one missing gives an empty optional, while
 * a failing call gives an error. The handle is closed on each way out once it has been opened.
 */
#include "store/settings_peek.h"

#include <sqlite3.h>

#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include <fmt/format.h>

namespace cardora::store {

base::Result<std::optional<std::string>> PeekStoredSettings(const std::string& path) {
  struct stat st;
  // Asked before opening, since a missing file is an answer here and SQLite would report it as a
  // failed open.
  if (::stat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) return std::nullopt;
    return base::Fail(fmt::format("store: read settings of {}: {}", path, std::strerror(errno)));
  }
  // Relative names get "./": the text is only ever a file name, never one
  // SQLite reads specially.
  const std::string name = !path.empty() && path.front() != '/' ? "./" + path : path;
  sqlite3* db = nullptr;
  int rc = sqlite3_open_v2(name.c_str(), &db, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, nullptr);
  auto failed = [&]() -> base::Result<std::optional<std::string>> {
    // The message is copied before the close, because its text belongs to the handle. A failed
    // open can leave a handle too, so it is closed here as well.
    std::string message =
        fmt::format("store: read settings of {}: {}", path, db ? sqlite3_errmsg(db) : "out of memory");
    sqlite3_close_v2(db);
    return base::Fail(message);
  };
  if (rc != SQLITE_OK) return failed();
  sqlite3_busy_timeout(db, 5000);
  // No settings table: a file the server never finished opening.
  sqlite3_stmt* has = nullptr;
  if (sqlite3_prepare_v2(db,
                         "SELECT count(*) FROM sqlite_master WHERE type = 'table' AND name = 'server_configuration'",
                         -1, &has, nullptr) != SQLITE_OK) {
    return failed();
  }
  rc = sqlite3_step(has);
  // The count is read before the statement is finalized, which ends its column values.
  const bool table = rc == SQLITE_ROW && sqlite3_column_int64(has, 0) > 0;
  sqlite3_finalize(has);
  if (rc != SQLITE_ROW) return failed();
  std::optional<std::string> document;
  if (table) {
    sqlite3_stmt* row = nullptr;
    if (sqlite3_prepare_v2(db, "SELECT document FROM server_configuration WHERE id = 1", -1, &row, nullptr) !=
        SQLITE_OK) {
      return failed();
    }
    rc = sqlite3_step(row);
    if (rc == SQLITE_ROW) {
      const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(row, 0));
      // A NULL column gives an empty text, not an empty optional. The length is asked after the
      // text, so it counts the UTF-8 bytes.
      document = std::string(text ? text : "", static_cast<size_t>(sqlite3_column_bytes(row, 0)));
    }
    sqlite3_finalize(row);
    if (rc != SQLITE_ROW && rc != SQLITE_DONE) return failed();
  }
  sqlite3_close_v2(db);
  return document;
}

}  // namespace cardora::store
