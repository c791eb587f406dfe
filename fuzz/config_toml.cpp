// Configuration text from an operator's file: the reader and the decoder,
// legacy and split forms, answer a value or an error for any bytes; they
// never stop the process. A configuration that decodes writes back
// (encodeConfiguration) to a text that decodes to the same configuration.
#include <string>

#include "config/config_decode.h"
#include "config/toml_parse.h"
#include "fuzz/check.h"

using namespace cardora;

namespace {

void roundTrip(const config::Config& cfg) {
  auto written = config::encodeConfiguration(cfg, 0);
  FUZZ_CHECK_MSG(written.has_value(), written ? std::string() : written.error().message());
  auto back = config::decodeConfiguration(*written, "written", false);
  FUZZ_CHECK_MSG(back.has_value(), back ? *written : back.error().message() + "\n" + *written);
  FUZZ_CHECK_MSG(*back == cfg, *written);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text = fuzz::AsText(data, size);
  (void)config::parseToml(text);
  if (auto legacy = config::decodeConfiguration(text, "fuzz", false)) roundTrip(*legacy);
  if (auto split = config::decodeConfiguration(text, "fuzz", true)) roundTrip(*split);
  return 0;
}
