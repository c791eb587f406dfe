// The payments file, read at every start: any bytes give the payment
// settings or an error, and accepted settings write back (as the import
// writes the file) to a text that reads back the same.
#include <string>

#include "config/settings_document.h"
#include "config/toml_write.h"
#include "fuzz/check.h"

using namespace cardora;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto got = config::parsePaymentConfiguration(fuzz::AsText(data, size));
  if (!got) return 0;
  config::TomlTable table{
      {"payments", config::TomlValue{config::recordTable(got->Payments)}},
      {"real_tournaments", config::TomlValue{config::recordTable(got->RealTournaments)}}};
  auto text = config::renderToml(table, 2);
  FUZZ_CHECK(text.has_value());
  auto back = config::parsePaymentConfiguration(*text);
  FUZZ_CHECK_MSG(back.has_value(), back ? *text : back.error().message() + "\n" + *text);
  FUZZ_CHECK_MSG(back->Payments == got->Payments && back->RealTournaments == got->RealTournaments, *text);
  return 0;
}
