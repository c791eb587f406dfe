// Replay records whose compressed document is the input: mutations reach the
// JSON document, its steps and changes instead of dying in the gzip reader.
// See replay_check.h for what is checked.
#include <string>

#include "fuzz/check.h"
#include "fuzz/replay_check.h"
#include "history/gzip.h"

using namespace cardora;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string record(history::kReplayMagic);
  auto compressed = history::GzipAppend(record, fuzz::AsText(data, size), 1);
  FUZZ_CHECK(compressed.has_value());
  fuzz::CheckReplay(record);
  return 0;
}
