// What the log says of the GeoIP database behind the location checks: a
// database that could not be opened, and one that is stale, at start and
// when a running server's database ages past its limit. Both name what the
// location checks then refuse: cash-table seating (with its waiting lists,
// reservations and returns to a seat) and tournament registration, to
// everyone but requests made straight from this machine.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "location/checker.h"

namespace cardora::server {

inline constexpr std::string_view kGeoIPDenied =
    "cash-table seating and tournament registration will be denied, except to requests made straight from this "
    "machine";

// The settings with `database` made absolute against the working directory
// (lexically: the file need not exist); unchanged when it is empty.
location::Config WithAbsoluteDatabase(location::Config config);

// "GeoIP unavailable; <kGeoIPDenied>: <the opening error>".
std::string GeoIPUnavailableLine(const base::Error& err);

// Logs once that the checker's database is stale: "GeoIP database <path>
// is stale: built <RFC 3339>, <n> days ago, past the limit of <m> days;
// <kGeoIPDenied>" (or "... <path> has no valid build date; ..."). Nothing
// for a checker that is disabled or has no database. Check runs at start and
// then from the maintenance worker; it reads the checker's own clock, the
// one its observations are judged by.
class GeoIPStaleness {
 public:
  GeoIPStaleness(const location::Checker& checker, std::function<void(const std::string&)> log)
      : checker_(checker), log_(std::move(log)) {}

  // Logs when the database is stale and was not when last checked (or this
  // is the first check); true when it is stale.
  bool Check();

 private:
  const location::Checker& checker_;
  std::function<void(const std::string&)> log_;
  bool reported_ = false;
};

}  // namespace cardora::server
