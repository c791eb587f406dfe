// The [geoip] section of the configuration: the location package's Config,
// its check and the default list of prohibited countries.
#pragma once

#include <string>
#include <vector>

#include "base/error.h"
#include "location/checker.h"
#include "location/countries.h"

namespace cardora::location {

// Configurations compare field by field (the record itself declares no equality).
inline bool operator==(const Config& a, const Config& b) {
  return a.Enabled == b.Enabled && a.Database == b.Database && a.BannedCountries == b.BannedCountries &&
         a.TrustedProxies == b.TrustedProxies && a.MaxAgeDays == b.MaxAgeDays;
}

}  // namespace cardora::location

namespace cardora::config {

using GeoIPConfig = location::Config;

// The 149 prohibited country codes of a new configuration, in their order.
inline const std::vector<std::string>& DefaultBannedCountries() {
  static const std::vector<std::string> kCodes = location::DefaultBannedCountryCodes();
  return kCodes;
}

// The first failure of the section's rules, or nothing.
inline base::Result<void> ValidateGeoIP(const GeoIPConfig& cfg) { return location::Validate(cfg); }

}  // namespace cardora::config
