#include "server/geoip_log.h"

#include <filesystem>

#include <fmt/format.h>

namespace cardora::server {

location::Config WithAbsoluteDatabase(location::Config config) {
  if (config.Database.empty()) return config;
  std::error_code ec;
  std::filesystem::path abs = std::filesystem::absolute(config.Database, ec);
  if (!ec) config.Database = abs.lexically_normal().string();
  return config;
}

std::string GeoIPUnavailableLine(const base::Error& err) {
  return fmt::format("GeoIP unavailable; {}: {}", kGeoIPDenied, err.message());
}

bool GeoIPStaleness::Check() {
  const location::Config& config = checker_.config();
  if (!config.Enabled || !checker_.Lookup) return false;
  const auto stale = location::StaleDatabase(checker_.Build, checker_.Now(), config.MaxAgeDays);
  if (!stale) {
    // Only a clock set back makes a stale database fresh again; should it
    // age past the limit once more, that is said again.
    reported_ = false;
    return false;
  }
  if (!reported_ && log_) log_(fmt::format("GeoIP database {} {}; {}", config.Database, *stale, kGeoIPDenied));
  reported_ = true;
  return true;
}

}  // namespace cardora::server
