// Text helpers shared by every package: quoting as messages show it, lists
// written as "[2 4 6]", and ASCII case and space handling.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace cardora::base {

// Double-quoted, backslash-escaped text: \a \b \f \n \r \t \v \\ \" for those
// characters, \xNN for bytes that are not valid UTF-8 and for other ASCII
// control characters, \uNNNN for non-printing code points; printable UTF-8 is
// kept as it is. Quote("a\"b") == "\"a\\\"b\"".
std::string Quote(std::string_view text);

// Space-separated list in brackets: [2 4 6]; the empty list is [].
std::string FormatList(std::span<const int> values);
std::string FormatList(std::span<const int64_t> values);

// White space is the ASCII set \t \n \v \f \r and space.
std::string_view TrimSpace(std::string_view text);
std::string ToUpperASCII(std::string_view text);
std::string ToLowerASCII(std::string_view text);
// Equal when ASCII letters are compared without regard to case.
bool EqualFoldASCII(std::string_view a, std::string_view b);

}  // namespace cardora::base
