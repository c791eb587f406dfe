// A tournament table's stored checkpoint: DecodeTournamentSnapshot never
// crashes on any bytes; what it accepts is written back by
// EncodeTournamentSnapshot as text that reads back to the same checkpoint.
#include <string>

#include "fuzz/check.h"
#include "harness/tournament.h"

using namespace cardora;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto snap = harness::DecodeTournamentSnapshot(fuzz::AsText(data, size));
  if (!snap) {
    FUZZ_CHECK_MSG(base::Is(snap.error(), harness::ErrBadTournamentSnapshot), snap.error().message());
    return 0;
  }
  const std::string text = harness::EncodeTournamentSnapshot(*snap);
  auto again = harness::DecodeTournamentSnapshot(text);
  FUZZ_CHECK_MSG(again && *again == *snap, text);
  return 0;
}
