// Duration texts from configuration files: ParseDuration never crashes, and
// whatever it accepts writes back (FormatDuration) to a text that parses to
// the same value.
#include <string>

#include "config/duration.h"
#include "fuzz/check.h"

using namespace cardora;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text = fuzz::AsText(data, size);
  auto parsed = config::ParseDuration(text);
  if (!parsed) return 0;
  const std::string written = config::FormatDuration(*parsed);
  auto again = config::ParseDuration(written);
  FUZZ_CHECK_MSG(again.has_value() && *again == *parsed, written);
  return 0;
}
