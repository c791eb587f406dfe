// Stored event logs: DecodeEvents never crashes and fails only with
// kBadEventLog; an accepted log encodes to a text that decodes to the same
// events, and encoding that again gives the same text.
#include <string>

#include "fuzz/check.h"
#include "hand/events.h"

using namespace cardora;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto events = hand::DecodeEvents(fuzz::AsText(data, size));
  if (!events) {
    FUZZ_CHECK(base::Is(events.error(), hand::kBadEventLog));
    return 0;
  }
  for (const hand::Event& e : *events) FUZZ_CHECK(!hand::EventType(e).empty());
  const std::string written = hand::EncodeEvents(*events);
  auto again = hand::DecodeEvents(written);
  FUZZ_CHECK_MSG(again.has_value(), written);
  FUZZ_CHECK_MSG(*again == *events, written);
  FUZZ_CHECK(hand::EncodeEvents(*again) == written);
  return 0;
}
