/*
 * Supplies the default list of banned country codes, built on first use and then shared by
 * reference, and checks a GeoIP section rule by rule, stopping at the first one broken.
 */
#include "server/geoip_settings.h"

#include <string_view>

#include "base/text.h"

namespace cardora::server {

const std::vector<std::string>& DefaultBannedCountries() {
  static const std::vector<std::string> kCodes = [] {
    constexpr std::string_view kList =
        "AU BD CO EG PF IN MY ME NC MK PK AE US AF AX AL AS AI AQ AG AW BB BZ BJ BT BV IO BN BF BI CM CF "
        "TD CX CC KM CD CG CK CI CU CW CZ DJ DM TL GQ ER SZ ET FK FJ TF GA GM GE GH GD GU GN GW GY HT HM "
        "VA HK IR IQ IL JP JO KE BH KI KW LA LV LS LR LY MW MV ML MH MR YT FM MS MA MZ MM NA NR NL NE NG "
        "NU NF KP MP NO PW PS PE PN PL PR QA RU RW SH LC KN MF VC WS ST SA SN SL SG SX LK SB SO ZA GS SR "
        "SD SJ SY TJ TZ TG TK TO TN TR TC TV UG UM VI VU WF EH YE ZM ZW";
    std::vector<std::string> codes;
    // Each code takes three characters with its space, so i = 3 gives "BD". A missing or doubled
    // space would garble the codes after it.
    for (size_t i = 0; i < kList.size(); i += 3) codes.emplace_back(kList.substr(i, 2));
    return codes;
  }();
  return kCodes;
}

base::Result<void> ValidateGeoIP(const GeoIPConfig& cfg) {
  // An age of 0 passes only while the section is disabled; 366 fails even then.
  if ((cfg.Enabled || cfg.MaxAgeDays != 0) && (cfg.MaxAgeDays < 1 || cfg.MaxAgeDays > 365)) {
    return base::Fail("geoip max_age_days must be from 1 to 365");
  }
  if (cfg.Enabled && cfg.Database.empty()) return base::Fail("geoip database is required when enabled");
  for (const std::string& code : cfg.BannedCountries) {
    // Only the shape counts: "ZZ" passes, "au" fails.
    bool shaped = code.size() == 2 && code[0] >= 'A' && code[0] <= 'Z' && code[1] >= 'A' && code[1] <= 'Z';
    if (!shaped) return base::Fail("invalid banned country " + base::Quote(code));
  }
  return {};
}

}  // namespace cardora::server
