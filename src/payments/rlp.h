// Ethereum's recursive length prefix (RLP) encoding, and a decoder that
// accepts only the canonical form: minimal length prefixes, a single byte
// below 0x80 written as itself, and (read as integers) no leading zero byte.
// A decoded text always encodes back to the very same bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "base/error.h"

namespace cardora::payments::rlp {

inline const base::Error kInvalidRLP = base::Error::Fixed("invalid or non-canonical RLP");

// Nesting deeper than this is refused by Decode.
inline constexpr int kMaxDepth = 16;

// Appends the encoding of a byte string.
void AppendBytes(std::vector<uint8_t>& out, std::span<const uint8_t> bytes);
// Appends the encoding of an integer: its minimal big-endian bytes (none for 0).
void AppendUint(std::vector<uint8_t>& out, uint64_t n);
// Appends a list prefix for a payload of this many bytes, then the payload.
void AppendList(std::vector<uint8_t>& out, std::span<const uint8_t> payload);

// One decoded item: a byte string (its bytes point into the input) or a list.
struct Item {
  bool IsList = false;
  std::span<const uint8_t> Bytes;
  std::vector<Item> Items;
};

// The one item the whole input encodes canonically; kInvalidRLP for a
// truncated or non-canonical encoding, trailing bytes, or nesting deeper than
// kMaxDepth.
base::Result<Item> Decode(std::span<const uint8_t> input);

// A string item read as an unsigned integer of at most maxBytes bytes with no
// leading zero byte (zero is the empty string); nothing otherwise.
std::optional<std::span<const uint8_t>> UintBytes(const Item& item, size_t maxBytes);
std::optional<uint64_t> Uint64(const Item& item);

}  // namespace cardora::payments::rlp
