/*
 * Turns hexadecimal characters into values through HexDigitValue, whose -1 is how the other two
 * functions recognise a character that is no digit.
 */
#include "chain/hex.h"

namespace cardora::chain {

int HexDigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool AllHexDigits(std::string_view text) {
  for (char c : text) {
    if (HexDigitValue(c) < 0) return false;
  }
  return true;
}

bool DecodeHex(std::string_view digits, std::span<uint8_t> out) {
  // Checked first because the loop indexes digits by the size of out; odd lengths fail here too.
  if (digits.size() != out.size() * 2) return false;
  for (size_t i = 0; i < out.size(); ++i) {
    const int high = HexDigitValue(digits[2 * i]);
    const int low = HexDigitValue(digits[2 * i + 1]);
    if (high < 0 || low < 0) return false;
    // 'a' and 'f' give 10 << 4 | 15 = 0xaf.
    out[i] = static_cast<uint8_t>(high << 4 | low);
  }
  return true;
}

}  // namespace cardora::chain
