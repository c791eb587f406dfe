/*
 * Turns bytes into unpadded Base64 and back, makes random references and reads seat lists. Both
 * Base64 variants share encode and decode and differ only in the alphabet passed in, from which
 * table builds the reverse lookup for decoding. Malformed Base64 comes back as an error, while a
 * malformed seat list comes back as an empty one.
 */
#include "store/encoding.h"

#include <array>

#include "base/json.h"
#include "base/json_integer.h"
#include "base/random.h"

namespace cardora::store {

namespace {

// A character's position is its 6-bit value, so the order must not change. The two alphabets
// differ only at 62 and 63.
constexpr std::string_view kStd = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::string_view kURL = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

std::string encode(std::span<const uint8_t> in, std::string_view alphabet) {
  std::string out;
  // The exact output length: 1, 2 and 3 bytes give 2, 3 and 4 characters.
  out.reserve((in.size() * 4 + 2) / 3);
  size_t i = 0;
  for (; i + 3 <= in.size(); i += 3) {
    // "foo" is 0x666F6F, which splits into 25, 38, 61 and 47, giving "Zm9v".
    uint32_t v = (uint32_t{in[i]} << 16) | (uint32_t{in[i + 1]} << 8) | in[i + 2];
    out += alphabet[(v >> 18) & 63];
    out += alphabet[(v >> 12) & 63];
    out += alphabet[(v >> 6) & 63];
    out += alphabet[v & 63];
  }
  size_t rest = in.size() - i;
  if (rest == 1) {
    uint32_t v = uint32_t{in[i]} << 16;
    out += alphabet[(v >> 18) & 63];
    out += alphabet[(v >> 12) & 63];
  } else if (rest == 2) {
    uint32_t v = (uint32_t{in[i]} << 16) | (uint32_t{in[i + 1]} << 8);
    out += alphabet[(v >> 18) & 63];
    out += alphabet[(v >> 12) & 63];
    out += alphabet[(v >> 6) & 63];
  }
  return out;
}

std::array<int8_t, 256> table(std::string_view alphabet) {
  std::array<int8_t, 256> t{};
  // -1 marks characters outside the alphabet; 0 would not do, as it is the value of "A".
  t.fill(-1);
  for (size_t i = 0; i < alphabet.size(); ++i) t[static_cast<uint8_t>(alphabet[i])] = static_cast<int8_t>(i);
  return t;
}

base::Result<std::string> decode(std::string_view text, const std::array<int8_t, 256>& t) {
  if (text.size() % 4 == 1) return std::unexpected(kBadBase64);
  std::string out;
  out.reserve(text.size() * 3 / 4);
  uint32_t acc = 0;
  // Counts the bits in acc not yet written out. "Zh" gives 25 and 33: one byte 0x66 is written and
  // the four bits 0001 remain, so the text is refused, while "Zg" leaves 0000 and decodes to "f".
  int bits = 0;
  for (char c : text) {
    int8_t v = t[static_cast<uint8_t>(c)];
    if (v < 0) return std::unexpected(kBadBase64);
    acc = (acc << 6) | static_cast<uint32_t>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out += static_cast<char>((acc >> bits) & 0xFF);
    }
  }
  // The bits left over must be zero: otherwise two texts would decode to
  // the same bytes.
  if (bits > 0 && (acc & ((1u << bits) - 1)) != 0) return std::unexpected(kBadBase64);
  return out;
}

}  // namespace

std::string Base64Std(std::span<const uint8_t> bytes) { return encode(bytes, kStd); }
std::string Base64URL(std::span<const uint8_t> bytes) { return encode(bytes, kURL); }

base::Result<std::string> DecodeBase64Std(std::string_view text) {
  // Built once, on the first call, and shared by later ones.
  static const auto t = table(kStd);
  return decode(text, t);
}

base::Result<std::string> DecodeBase64URL(std::string_view text) {
  static const auto t = table(kURL);
  return decode(text, t);
}

std::string RandomReference() {
  static constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567";
  std::array<uint8_t, kReferenceLength> bytes{};
  base::RandomBytes(bytes);
  std::string out(kReferenceLength, 'A');
  // 256 is a multiple of 32, so the modulo favours no character.
  for (size_t i = 0; i < kReferenceLength; ++i) out[i] = kAlphabet[bytes[i] % 32];
  return out;
}

std::vector<int64_t> DecodeSeatList(std::string_view text) {
  std::vector<int64_t> seats;
  auto parsed = base::ParseJSON(text);
  if (!parsed || !parsed->is_array()) return seats;
  for (const auto& v : *parsed) {
    auto seat = base::JSONInteger<int64_t>(v);
    // One bad entry drops the seats already read, so "[0,1.5]" gives an empty list and not {0}.
    // Callers cannot tell this from a list that was empty.
    if (!seat) return {};
    seats.push_back(*seat);
  }
  return seats;
}

}  // namespace cardora::store
