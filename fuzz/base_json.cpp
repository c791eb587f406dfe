// The base JSON reader and writer, and the integer reader every package uses.
// ParseJSON never throws; an accepted value writes (DumpJSON) text that reads
// back to an equal value and writes the same text again. For every number in
// the value, JSONInteger and JSONIntegerText of its written text agree.
#include <string>

#include "base/json.h"
#include "base/json_integer.h"
#include "fuzz/check.h"

using namespace cardora;

namespace {

void CheckNumbers(const nlohmann::json& j) {
  if (j.is_structured()) {
    for (const auto& item : j) CheckNumbers(item);
    return;
  }
  if (!j.is_number()) {
    FUZZ_CHECK(!base::JSONInteger<int64_t>(j).has_value());
    return;
  }
  const std::string text = base::DumpJSON(j);
  FUZZ_CHECK_MSG(base::JSONInteger<int64_t>(j) == base::JSONIntegerText<int64_t>(text), text);
  FUZZ_CHECK_MSG(base::JSONInteger<uint64_t>(j) == base::JSONIntegerText<uint64_t>(text), text);
  FUZZ_CHECK_MSG(base::JSONInteger<int32_t>(j) == base::JSONIntegerText<int32_t>(text), text);
  FUZZ_CHECK_MSG(base::JSONInteger<uint8_t>(j) == base::JSONIntegerText<uint8_t>(text), text);
  if (auto n = base::JSONInteger<int64_t>(j)) FUZZ_CHECK_MSG(std::to_string(*n) == text || text == "-0", text);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text = fuzz::AsText(data, size);
  auto ordered = base::ParseOrderedJSON(text);
  auto value = base::ParseJSON(text);
  FUZZ_CHECK(ordered.has_value() == value.has_value());
  if (!value) {
    FUZZ_CHECK(base::Is(value.error(), base::kBadJSON));
    return 0;
  }
  const std::string written = base::DumpJSON(*value);
  auto again = base::ParseJSON(written);
  FUZZ_CHECK_MSG(again.has_value(), written);
  FUZZ_CHECK_MSG(*again == *value, written);
  FUZZ_CHECK(base::DumpJSON(*again) == written);
  const std::string ordered_written = base::DumpJSON(*ordered);
  auto ordered_again = base::ParseOrderedJSON(ordered_written);
  FUZZ_CHECK(ordered_again && base::DumpJSON(*ordered_again) == ordered_written);
  CheckNumbers(*value);
  return 0;
}
