/*
 * Writes the message by length, since a string_view need not be null-terminated, and flushes
 * before aborting.
 */
#include "base/abort.h"

#include <cstdio>
#include <cstdlib>

namespace cardora::base {

void Abort(std::string_view message) {
  std::fwrite(message.data(), 1, message.size(), stderr);
  std::fputc('\n', stderr);
  std::fflush(stderr);
  std::abort();
}

}  // namespace cardora::base
