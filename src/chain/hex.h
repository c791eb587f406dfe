// Hexadecimal digits as chain data writes them: "0x" text of bytes, words and
// addresses, read in either case.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace cardora::chain {

// The value of one hexadecimal digit (0-9, a-f, A-F), or -1.
int HexDigitValue(char c);

// True when text is only hexadecimal digits (either case); "" is true.
bool AllHexDigits(std::string_view text);

// Reads exactly 2 * out.size() hexadecimal digits (no "0x") into out, high
// nibble first. False, with out unspecified, for any other length or
// character.
bool DecodeHex(std::string_view digits, std::span<uint8_t> out);

}  // namespace cardora::chain
