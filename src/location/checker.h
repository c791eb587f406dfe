// The GeoIP checker: from which address a request really came (also behind
// reverse proxies the operator trusts) and in which country that address
// lies, according to a MaxMind DB country (or city) database.
//
// A checker is built once by Open or Unavailable and only read afterwards:
// ClientIP, IsHTTPS and Observe run on every request worker at once without
// a lock (the MMDB reader serves concurrent lookups). Lookup, Now and Build
// are public so tests and callers may put their own in place before sharing
// the checker. The checker decides nothing about access; Observation says how
// far the lookup got and the location gates judge it.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/error.h"
#include "base/time.h"
#include "location/ip.h"
#include "location/request.h"

struct MMDB_s;

namespace cardora::location {

// The geoip section of the configuration.
struct Config {
  bool Enabled = true;
  std::string Database = "geoip/dbip-country-lite.mmdb";
  std::vector<std::string> BannedCountries;  // upper-case codes
  std::vector<std::string> TrustedProxies;   // CIDR prefixes, "10.0.0.0/8"
  int64_t MaxAgeDays = 45;
};

// The four rules, first failure wins: max_age_days 1..365 (unless disabled
// with 0), a database path when enabled, known banned codes, parsable
// trusted prefixes (a bare address is refused).
base::Result<void> Validate(const Config& config);

// Observation statuses.
inline constexpr std::string_view kStatusDisabled = "disabled";
inline constexpr std::string_view kStatusLoopback = "loopback";
inline constexpr std::string_view kStatusDatabaseUnavailable = "database_unavailable";
inline constexpr std::string_view kStatusDatabaseStale = "database_stale";
inline constexpr std::string_view kStatusLookupError = "lookup_error";
inline constexpr std::string_view kStatusLocated = "located";
inline constexpr std::string_view kStatusUnknown = "unknown";

// JSON keys in order: "ip", "country", "status", "databaseBuild".
struct Observation {
  std::string IP;       // empty when no valid address was found
  std::string Country;  // set only when located
  std::string Status;
  int64_t DatabaseBuild = 0;

  bool operator==(const Observation&) const = default;
};
nlohmann::ordered_json ToJson(const Observation& obs);

class Checker {
 public:
  using LookupFunc = std::function<base::Result<std::string>(const IPAddr&)>;
  using NowFunc = std::function<base::Time()>;

  // Validates, then (when enabled) opens and verifies the database and
  // checks that its type names "country" or "city". An old database opens;
  // its observations say "database_stale"; a build time more than a day
  // ahead of Now is refused ("geoip: implausible build time"), as is
  // metadata too short to read safely. A failure leaves nothing open.
  static base::Result<std::unique_ptr<Checker>> Open(const Config& config);
  // A checker without database (its observations say "database_unavailable"
  // while enabled); trusted prefixes that do not parse are skipped.
  static std::unique_ptr<Checker> Unavailable(const Config& config);

  ~Checker();
  Checker(const Checker&) = delete;
  Checker& operator=(const Checker&) = delete;

  // Releases the database; Lookup is cleared. Safe to call twice.
  void Close();

  // The client's address: the peer, or for a trusted proxy the right-most
  // untrusted "X-Forwarded-For" entry; the invalid address when the header
  // is malformed, too long or has more than 32 entries.
  IPAddr ClientIP(const Request& request) const;
  // TLS, or from a trusted proxy exactly one "X-Forwarded-Proto" saying https.
  bool IsHTTPS(const Request& request) const;
  Observation Observe(const Request& request) const;

  // True when address lies in one of the trusted prefixes.
  bool Trusted(const IPAddr& address) const;

  const Config& config() const { return config_; }

  LookupFunc Lookup;  // empty without a database
  NowFunc Now;        // the system clock unless replaced
  int64_t Build = 0;  // the database's build time, Unix seconds; 0 without one
  // The database's metadata as opened: its type, and its English
  // description (else its first); empty without a database.
  std::string DatabaseType;
  std::string Description;

 private:
  explicit Checker(Config config);

  Config config_;
  std::vector<IPPrefix> proxies_;
  MMDB_s* db_ = nullptr;
};

// Whether a database built at `build` (Unix seconds) is stale at `now` under
// a limit of maxAgeDays: no build time (0 or below), or a build more than
// maxAgeDays × 24 hours before now. Observe's "database_stale" is this test.
bool DatabaseStale(int64_t build, base::Time now, int64_t maxAgeDays);
// Why DatabaseStale holds, in words that follow "the database": "has no
// valid build date", or "is stale: built 2025-11-16T00:00:00Z, 46 days ago,
// past the limit of 45 days" (days begun counted); nothing while fresh.
std::optional<std::string> StaleDatabase(int64_t build, base::Time now, int64_t maxAgeDays);

// Whom the operator's location flags credit for the data the checker
// loaded: a DB-IP file (its type begins "DBIP") gets "IP Geolocation by
// DB-IP" and DB-IP's address; any other database "IP geolocation: " and its
// description (else its type), without an address; no database, nothing.
struct DataAttribution {
  std::string Text;
  std::string URL;
};
DataAttribution Attribution(const Checker* checker);

// IsHTTPS that is safe on an absent checker (only TLS counts then).
bool IsHTTPS(const Checker* checker, const Request& request);

// The TCP peer's address (IPv4-mapped IPv6 unmapped); invalid when it does not parse.
IPAddr PeerIP(const Request& request);
// A loopback peer and none of "X-Forwarded-For", "Forwarded", "X-Real-IP".
bool DirectLoopback(const Request& request);

// Checks every search-tree record of an open database and decodes each
// distinct data record once: libmaxminddb has no verify call of its own.
// Records are measured before they are decoded: one nested deeper than 32
// containers or expanding (through pointers) to more than 65536 values, or a
// file whose records together expand to more than 2^22 values plus four per
// data byte, is refused.
base::Result<void> VerifyDatabase(MMDB_s* db);

}  // namespace cardora::location
