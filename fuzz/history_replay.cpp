// Stored replay records as raw bytes (the magic and a gzip stream, or the
// legacy JSON array of frames); see replay_check.h for what is checked.
#include "fuzz/check.h"
#include "fuzz/replay_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  cardora::fuzz::CheckReplay(cardora::fuzz::AsText(data, size));
  return 0;
}
