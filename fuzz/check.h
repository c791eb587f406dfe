// What the fuzz targets share: a check that stops the run with a message when
// a documented property fails (libFuzzer then saves the input as a crash).
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

namespace cardora::fuzz {

[[noreturn]] inline void Broken(const char* what, const char* file, int line, std::string_view detail) {
  std::fprintf(stderr, "%s:%d: property failed: %s\n", file, line, what);
  if (!detail.empty()) std::fprintf(stderr, "  %.*s\n", static_cast<int>(detail.size()), detail.data());
  std::abort();
}

inline std::string_view AsText(const uint8_t* data, size_t size) {
  return std::string_view(reinterpret_cast<const char*>(data), size);
}

}  // namespace cardora::fuzz

// FUZZ_CHECK(cond) and FUZZ_CHECK_MSG(cond, detail), detail any text.
#define FUZZ_CHECK(cond) FUZZ_CHECK_MSG(cond, std::string_view())
#define FUZZ_CHECK_MSG(cond, detail)                                         \
  do {                                                                       \
    if (!(cond)) ::cardora::fuzz::Broken(#cond, __FILE__, __LINE__, detail); \
  } while (0)
