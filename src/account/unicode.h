// The Unicode facts account rules rely on, from ICU: general categories,
// the White_Space property, lower-casing and simple case folding.
//
// Text is walked as UTF-8. A byte that does not start a valid sequence is one
// "character" of its own (kInvalidRune), never a letter, digit, mark or space;
// mappings keep such bytes as they are.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace cardora::account {

inline constexpr char32_t kInvalidRune = 0xFFFFFFFF;

// Decodes the character at text[i] into rune (kInvalidRune for a bad byte)
// and returns its length in bytes (1 for a bad byte).
size_t DecodeRuneAt(std::string_view text, size_t i, char32_t& rune);

// Number of characters, a bad byte counting as one.
size_t CountRunes(std::string_view text);
bool ValidUTF8(std::string_view text);

bool IsLetter(char32_t r);        // category L
bool IsDecimalDigit(char32_t r);  // category Nd
bool IsMark(char32_t r);          // category M
bool IsWhiteSpace(char32_t r);    // property White_Space

// Removes leading and trailing White_Space characters.
std::string_view TrimUnicodeSpace(std::string_view text);
// Every character lower-cased (Unicode's simple lower-case mapping).
std::string ToLowerUnicode(std::string_view text);
// Every character simple-case-folded.
std::string FoldCase(std::string_view text);

}  // namespace cardora::account
