// Base64 without padding, in the two alphabets accounts use: the standard one
// ("+", "/") for salts and hashes, the URL-safe one ("-", "_") for ids and
// session tokens.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace cardora::account {

std::string EncodeBase64(std::span<const uint8_t> bytes);     // standard alphabet
std::string EncodeBase64URL(std::span<const uint8_t> bytes);  // URL-safe alphabet

// Strict decoding of the unpadded standard alphabet: padding, line breaks,
// other characters and an impossible length (4n+1) give nullopt.
std::optional<std::vector<uint8_t>> DecodeBase64(std::string_view text);

}  // namespace cardora::account
