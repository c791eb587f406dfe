/*
 * Writes and reads RLP so that one value has exactly one accepted encoding. The append functions
 * add to the caller's buffer, and a list's payload must be fully encoded before AppendList can
 * write its length. Decode walks the input recursively and hands out spans into it, so the input
 * must outlive the items; the integer readers then apply their stricter rule to a decoded item.
 */
#include "payments/rlp.h"

namespace cardora::payments::rlp {
namespace {

// Up to 55 the length sits in the first byte; above that the first byte gives the count of length
// bytes and the length follows. A string of 56 bytes gets b8 38: 0x80 + 55 + 1, then 56.
void AppendPrefix(std::vector<uint8_t>& out, uint8_t shortBase, size_t length) {
  if (length <= 55) {
    out.push_back(static_cast<uint8_t>(shortBase + length));
    return;
  }
  uint8_t be[8];
  int n = 0;
  for (size_t v = length; v != 0; v >>= 8) be[n++] = static_cast<uint8_t>(v & 0xff);
  out.push_back(static_cast<uint8_t>(shortBase + 55 + n));
  while (n > 0) out.push_back(be[--n]);
}

// Reads one item at input[pos..]; advances pos past it.
base::Result<Item> DecodeAt(std::span<const uint8_t> input, size_t& pos, int depth) {
  if (pos >= input.size() || depth > kMaxDepth) return base::Fail(kInvalidRLP);
  const uint8_t first = input[pos++];
  const size_t left = input.size() - pos;
  Item item;
  if (first < 0x80) {
    item.Bytes = input.subspan(pos - 1, 1);
    return item;
  }
  const bool list = first >= 0xc0;
  const uint8_t base = list ? 0xc0 : 0x80;
  size_t length = 0;
  if (first - base <= 55) {
    length = first - base;
  } else {
    const size_t lengthBytes = first - base - 55;  // 1..8
    // The count is tested first, so input[pos] is only read when it exists.
    if (lengthBytes > left || input[pos] == 0) return base::Fail(kInvalidRLP);
    for (size_t i = 0; i < lengthBytes; ++i) length = (length << 8) | input[pos + i];
    pos += lengthBytes;
    if (length <= 55) return base::Fail(kInvalidRLP);  // a long form for a short item
  }
  // Compared by subtraction, since pos plus a length near 2^64 would wrap around and pass.
  if (length > input.size() - pos) return base::Fail(kInvalidRLP);
  const std::span<const uint8_t> payload = input.subspan(pos, length);
  pos += length;
  if (!list) {
    // One byte below 0x80 must stand for itself.
    if (length == 1 && payload[0] < 0x80) return base::Fail(kInvalidRLP);
    item.Bytes = payload;
    return item;
  }
  item.IsList = true;
  size_t inner = 0;
  while (inner < payload.size()) {
    // The child sees just the payload, so it cannot run past the end of its list.
    auto child = DecodeAt(payload, inner, depth + 1);
    if (!child) return child;
    item.Items.push_back(std::move(*child));
  }
  return item;
}

}  // namespace

void AppendBytes(std::vector<uint8_t>& out, std::span<const uint8_t> bytes) {
  if (bytes.size() == 1 && bytes[0] < 0x80) {
    out.push_back(bytes[0]);
    return;
  }
  AppendPrefix(out, 0x80, bytes.size());
  out.insert(out.end(), bytes.begin(), bytes.end());
}

void AppendUint(std::vector<uint8_t>& out, uint64_t n) {
  uint8_t be[8];
  int len = 0;
  for (uint64_t v = n; v != 0; v >>= 8) be[len++] = static_cast<uint8_t>(v & 0xff);
  uint8_t bytes[8];
  for (int i = 0; i < len; ++i) bytes[i] = be[len - 1 - i];
  AppendBytes(out, std::span<const uint8_t>(bytes, static_cast<size_t>(len)));
}

void AppendList(std::vector<uint8_t>& out, std::span<const uint8_t> payload) {
  AppendPrefix(out, 0xc0, payload.size());
  out.insert(out.end(), payload.begin(), payload.end());
}

base::Result<Item> Decode(std::span<const uint8_t> input) {
  size_t pos = 0;
  auto item = DecodeAt(input, pos, 0);
  if (!item) return item;
  if (pos != input.size()) return base::Fail(kInvalidRLP);
  return item;
}

std::optional<std::span<const uint8_t>> UintBytes(const Item& item, size_t maxBytes) {
  if (item.IsList || item.Bytes.size() > maxBytes) return std::nullopt;
  // Zero has no bytes at all, so a first byte of 0 is never minimal.
  if (!item.Bytes.empty() && item.Bytes[0] == 0) return std::nullopt;
  return item.Bytes;
}

std::optional<uint64_t> Uint64(const Item& item) {
  auto bytes = UintBytes(item, 8);
  if (!bytes) return std::nullopt;
  uint64_t v = 0;
  for (uint8_t b : *bytes) v = (v << 8) | b;
  return v;
}

}  // namespace cardora::payments::rlp
