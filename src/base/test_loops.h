// How many times the long loops of a test run: the property tests over
// thousands of random operations, the replays of many played hands. Under
// AddressSanitizer (CI's sanitizer pass) one turn of such a loop costs several
// times what it costs in Release, so there the same tests run over a quarter
// of the turns, while the Release build runs them all.
// CARDORA_TEST_FULL_LOOPS=1 in the environment runs every loop in full under
// the sanitizers too.
#pragma once

#include <algorithm>
#include <cstdlib>
#include <string_view>

namespace cardora::base {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
inline constexpr int kSanitizedLoopShare = 4;
#else
inline constexpr int kSanitizedLoopShare = 1;
#endif

// `full` turns in Release; under the sanitizers a quarter of them (at least
// `least`, which keeps the loop long enough for what the test counts after it).
inline int TestLoops(int full, int least = 1) {
  if constexpr (kSanitizedLoopShare == 1) return full;
  const char* all = std::getenv("CARDORA_TEST_FULL_LOOPS");
  if (all != nullptr && std::string_view(all) == "1") return full;
  return std::min(full, std::max(least, full / kSanitizedLoopShare));
}

}  // namespace cardora::base
