/*
 * Finds the greatest age in days that the settings allow under geoip.max_age_days, together with
 * words for where it was found. Settings stored in the database come first, then the configuration
 * file, then the built-in value. A source that exists but cannot be read or decoded ends the
 * search with an error, so a broken setting is not passed over for the next source.
 */
#include "server/geoip_limit.h"

#include <sys/stat.h>

#include <cerrno>

#include <fmt/format.h>

#include "base/json.h"
#include "base/json_integer.h"
#include "config/config_load.h"
#include "config/settings_load.h"
#include "configfiles/configfiles.h"
#include "store/settings_peek.h"

namespace cardora::server {
namespace {

constexpr int64_t kBuiltInMaxAgeDays = 45;

// geoip.max_age_days of a stored settings document, as the start decodes it:
// absent (or 0) is the built-in 45.
base::Result<int64_t> storedMaxAgeDays(const std::string& document) {
  const std::string key = "config: database: geoip.max_age_days: ";
  auto doc = base::ParseJSON(document);
  if (!doc || !doc->is_object()) return base::Fail("config: database: invalid configuration document");
  auto geoip = doc->find("geoip");
  if (geoip == doc->end() || geoip->is_null()) return kBuiltInMaxAgeDays;
  if (!geoip->is_object()) return base::Fail("config: database: geoip: expected a table");
  auto value = geoip->find("max_age_days");
  if (value == geoip->end() || value->is_null()) return kBuiltInMaxAgeDays;
  auto days = base::JSONInteger<int64_t>(*value);
  if (!days) return base::Fail(key + "expected an integer");
  // Zero means unset and must be caught before the range check, which would refuse it: 0 gives 45,
  // while 366 is an error.
  if (*days == 0) return kBuiltInMaxAgeDays;
  if (*days < 1 || *days > 365) return base::Fail(key + "geoip max_age_days must be from 1 to 365");
  return *days;
}

}  // namespace

base::Result<GeoIPLimit> CheckGeoIPLimit(const Flags& flags) {
  // With neither a configuration nor a database named, nothing is read.
  if (!flags.configNamed && flags.db.empty()) return GeoIPLimit{};
  auto dbPath = config::configurationDBPath(flags.config, flags.db);
  if (!dbPath) return base::Fail(dbPath.error());
  auto stored = store::PeekStoredSettings(*dbPath);
  if (!stored) return base::Fail(stored.error());
  if (*stored) {
    auto days = storedMaxAgeDays(**stored);
    if (!days) return base::Fail(days.error());
    return GeoIPLimit{*days, "the settings stored in " + *dbPath};
  }
  // No stored settings yet: what the first start would import. Only a
  // configuration missing altogether takes the built-in settings.
  const std::string resolved = configfiles::Resolve(flags.config);
  auto read = configfiles::Read(resolved);
  struct stat st;
  // stat must agree that nothing is at the path, so a file that is there but out of reach (EACCES,
  // say) is reported as an error. errno is read last because only a failed stat sets it.
  const bool missing = !read && base::Is(read.error(), configfiles::kFileNotFound) &&
                       ::stat(resolved.c_str(), &st) != 0 && errno == ENOENT;
  if (missing) return GeoIPLimit{kBuiltInMaxAgeDays, "the built-in settings"};
  if (!read) return base::Fail(base::Error::Caused("config: " + read.error().message(), read.error()));
  auto loaded = config::Load(resolved);
  if (!loaded) return base::Fail(loaded.error());
  return GeoIPLimit{loaded->GeoIP.MaxAgeDays, read->Path};
}

}  // namespace cardora::server
