// The settings document (JSON kept in the database, edited by operators): any
// bytes give a checked configuration or an error. An accepted document's
// configuration makes a document (configurationDocument, which spells out
// the defaults the first one may leave out) that decodes, through its TOML
// form, to a configuration making the very same document again.
#include <string>

#include "base/json.h"
#include "config/settings_document.h"
#include "fuzz/check.h"

using namespace cardora;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto doc = base::ParseJSON(fuzz::AsText(data, size));
  if (!doc) return 0;
  const config::RealTournamentSettings real{true, {}, {}};
  const config::PaymentSettings payments;
  auto cfg = config::decodeSettingsDocument(*doc, real, payments);
  if (!cfg) return 0;
  auto again = config::configurationDocument(*cfg);
  FUZZ_CHECK_MSG(again.has_value(), again ? std::string() : again.error().message());
  auto back = config::decodeSettingsDocument(*again, real, payments);
  FUZZ_CHECK_MSG(back.has_value(), back ? std::string() : back.error().message() + "\n" + base::DumpJSON(*again));
  auto third = config::configurationDocument(*back);
  FUZZ_CHECK_MSG(third.has_value() && *third == *again, base::DumpJSON(*again));
  return 0;
}
