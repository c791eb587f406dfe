// Stored tournament documents read by the quick scan: whatever the bytes,
// a text the scan vouches for is one the full JSON parser accepts, with the
// same values for the members found (and absent where it found none), and
// the club's guarantee exposure read quickly equals the one read by the
// full parse, error message included.
#include <array>
#include <string>

#include <nlohmann/json.hpp>

#include "fuzz/check.h"
#include "store/doc_scan.h"
#include "store/guarantee_exposure.h"

using namespace cardora;

namespace {
constexpr std::array<std::string_view, 4> kKeys = {"realMoney", "treasury", "guarantee", "config"};
constexpr std::string_view kTreasury = "0x1111111111111111111111111111111111111111";
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text = fuzz::AsText(data, size);
  std::array<std::string_view, kKeys.size()> found;
  if (store::ScanMembers(text, kKeys, found)) {
    const nlohmann::json doc = nlohmann::json::parse(text, nullptr, false);
    FUZZ_CHECK(!doc.is_discarded() && doc.is_object());
    for (size_t k = 0; k < kKeys.size(); ++k) {
      if (found[k].empty()) {
        FUZZ_CHECK_MSG(!doc.contains(kKeys[k]), kKeys[k]);
        continue;
      }
      const nlohmann::json value = nlohmann::json::parse(found[k], nullptr, false);
      FUZZ_CHECK_MSG(!value.is_discarded() && doc.contains(kKeys[k]) && value == doc.at(kKeys[k]), kKeys[k]);
    }
  }
  auto quick = store::GuaranteeExposure(text, kTreasury);
  auto parsed = store::GuaranteeExposureParsed(text, kTreasury);
  FUZZ_CHECK(quick.has_value() == parsed.has_value());
  if (quick) {
    FUZZ_CHECK(*quick == *parsed);
  } else {
    FUZZ_CHECK_MSG(quick.error().message() == parsed.error().message(), quick.error().message());
  }
  return 0;
}
