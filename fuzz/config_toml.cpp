// Configuration text from an operator's file: the reader and the decoder,
// legacy and split forms, answer a value or an error for any bytes; they
// never stop the process.
#include <string>

#include "config/config_decode.h"
#include "config/toml_parse.h"
#include "fuzz/check.h"

using namespace cardora;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text = fuzz::AsText(data, size);
  (void)config::parseToml(text);
  (void)config::decodeConfiguration(text, "fuzz", false);
  (void)config::decodeConfiguration(text, "fuzz", true);
  return 0;
}
