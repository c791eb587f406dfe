// Polygon (Ethereum) account addresses: "0x" and 40 hexadecimal digits, kept
// and compared in lower case, shown in their EIP-55 checksummed form, and
// read from people as payout recipients.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "base/error.h"

namespace cardora::chain {

// The USDC token contract on Polygon PoS; never a payout recipient.
inline constexpr std::string_view kUSDCTokenContract = "0x3c499c542cef5e3811e1192ce70d8cc03d5c3359";

inline const base::Error kInvalidRecipient = base::Error::Fixed("invalid Polygon recipient");
inline const base::Error kInvalidChecksum = base::Error::Fixed("invalid address checksum");
inline const base::Error kNotAnAddress = base::Error::Fixed("chain: not a hexadecimal address");

inline constexpr size_t kAddressBytes = 20;

// True for "0x" followed by exactly 40 hexadecimal digits in any case.
bool IsHexAddress(std::string_view text);

// The lower-case text of 20 address bytes.
std::string AddressText(std::span<const uint8_t, kAddressBytes> bytes);

// The EIP-55 form of a hexadecimal address given in any case: each letter
// upper case where the matching nibble of Keccak-256 of the lower-case
// digits is 8 or more. kNotAnAddress unless IsHexAddress(address).
base::Result<std::string> ChecksumAddress(std::string_view address);

// A payout recipient typed by a person, as "0x" and 40 lower-case digits.
// kInvalidRecipient: not "0x" and 40 hexadecimal digits, the zero address,
// or the USDC token in any case. kInvalidChecksum: the letters mix cases
// and are not exactly the EIP-55 form. All lower-case and all upper-case
// digits carry no checksum and pass.
base::Result<std::string> WithdrawalAddress(std::string_view text);

}  // namespace cardora::chain
