// The age limit `-check-geoip` judges a GeoIP file by. With neither -config
// nor -db on the command line it is the built-in 45 days. With either, it is
// the club's own geoip.max_age_days, read where the club's server would find
// it, and nothing is written: the settings stored in the club's database
// (the -db flag, else the database the configuration file names, as at
// start-up) once a first start has stored them; before that, the
// configuration files the first start would import (-config); without
// those, the built-in settings.
#pragma once

#include <cstdint>
#include <string>

#include "base/error.h"
#include "server/cmdline.h"

namespace cardora::server {

struct GeoIPLimit {
  int64_t days = 45;
  // Where the club's limit was read ("the settings stored in <database>",
  // the configuration file's path, "the built-in settings"); empty for the
  // built-in limit with no settings named.
  std::string source;
};

// The limit for these flags. A stored value outside 1 to 365 fails as the
// start does ("config: database: geoip.max_age_days: ..."); files that do
// not load fail with Load's error.
base::Result<GeoIPLimit> CheckGeoIPLimit(const Flags& flags);

}  // namespace cardora::server
