// Text encodings shared by the store's operations.
//
// Base64 comes in the two RFC 4648 alphabets, both without padding: the
// URL-safe one for account ids and session tokens, the standard one for
// password salts, password hashes and stored token hashes. Decoding is
// strict: any padding, a character outside the alphabet, a length that no
// encoding has (4n+1) or non-zero unused bits of the last character fail
// with kBadBase64, so every byte string has exactly one accepted text.
//
// RandomReference is the random part of ledger references: 26 characters
// over "A".."Z" and "2".."7", one per random byte of the system's
// cryptographic source taken modulo 32.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace cardora::store {

inline const base::Error kBadBase64 = base::Error::Fixed("store: malformed base64");

std::string Base64Std(std::span<const uint8_t> bytes);
std::string Base64URL(std::span<const uint8_t> bytes);
inline std::string Base64Std(std::string_view bytes) {
  return Base64Std(std::span(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
}
inline std::string Base64URL(std::string_view bytes) {
  return Base64URL(std::span(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
}

base::Result<std::string> DecodeBase64Std(std::string_view text);
base::Result<std::string> DecodeBase64URL(std::string_view text);

// A hand row's seat list, a JSON array of integers ("[0,2,5]"); empty when
// the text does not parse or an entry is not an integer within int64.
std::vector<int64_t> DecodeSeatList(std::string_view text);

inline constexpr size_t kReferenceLength = 26;
std::string RandomReference();

}  // namespace cardora::store
