// Keccak-256 as Ethereum uses it: the original Keccak padding (0x01), not the
// SHA3-256 standard's (0x06), so Keccak256("") is 0xc5d2...a470.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace cardora::chain {

using Hash = std::array<uint8_t, 32>;

Hash Keccak256(std::span<const uint8_t> data);
Hash Keccak256(std::string_view text);

// The first four bytes of Keccak256(signature) as "0x" and eight lower-case
// hexadecimal digits: the call data of a contract function without
// arguments, Selector("paused()") == "0x5c975abb".
std::string Selector(std::string_view signature);

}  // namespace cardora::chain
