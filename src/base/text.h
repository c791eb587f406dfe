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

// Appends the code point (at most U+10FFFF) as UTF-8.
void AppendUTF8(std::string& out, uint32_t cp);
// The length of the well-formed multi-byte UTF-8 sequence at s[at] (RFC 3629:
// no overlong form, no surrogate, nothing above U+10FFFF), or 0 for anything
// else, an ASCII byte and the end of s included.
size_t UTF8SequenceLength(std::string_view s, size_t at);

}  // namespace cardora::base
