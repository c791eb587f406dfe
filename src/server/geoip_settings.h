// The [geoip] section of the configuration and its check.
//
// Stand-in until the location package provides location::Config, Validate and
// DefaultBannedCountries: the record has the same fields and keys, the check
// covers the age and database rules, and the default list is the same 149
// codes. Code outside this file names only GeoIPConfig, ValidateGeoIP and
// DefaultBannedCountries, so the switch is made here.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/error.h"

namespace cardora::server {

struct GeoIPConfig {
  bool Enabled = false;
  std::string Database;
  std::vector<std::string> BannedCountries;
  std::vector<std::string> TrustedProxies;
  int64_t MaxAgeDays = 0;

  bool operator==(const GeoIPConfig&) const = default;
};

// The 149 prohibited country codes of a new configuration, in their order.
const std::vector<std::string>& DefaultBannedCountries();

// The first failure of the section's rules, or nothing.
base::Result<void> ValidateGeoIP(const GeoIPConfig& cfg);

}  // namespace cardora::server
