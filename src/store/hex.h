// The one test of stored hex texts: addresses, hashes, withdrawal ids and
// request keys.
#pragma once

#include <cstddef>
#include <string_view>

namespace cardora::store {

// True when text is "0x" followed by exactly 2n lower-case hex digits that
// are not all zeros (n bytes of a non-zero value).
inline bool depositHex(std::string_view text, size_t n) {
  if (text.size() != 2 + 2 * n || text.substr(0, 2) != "0x") return false;
  bool nonZero = false;
  for (char c : text.substr(2)) {
    const bool digit = c >= '0' && c <= '9';
    const bool lower = c >= 'a' && c <= 'f';
    if (!digit && !lower) return false;
    if (c != '0') nonZero = true;
  }
  return nonZero;
}

}  // namespace cardora::store
