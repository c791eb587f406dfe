/*
 * Checks and formats hexadecimal account addresses. The public functions that take text first pass
 * it through IsHexAddress, which makes cutting off the "0x" valid, and then work on a lower-case
 * copy. Checksummed rebuilds the mixed-case form from those digits, both for display and to verify
 * what a person typed.
 */
#include "chain/address.h"

#include "base/random.h"
#include "base/text.h"
#include "chain/hex.h"
#include "chain/keccak.h"

namespace cardora::chain {
namespace {

constexpr std::string_view kZeroAddress = "0x0000000000000000000000000000000000000000";

// EIP-55 on lower-case digits (no "0x").
std::string Checksummed(std::string_view lowerDigits) {
  const Hash hash = Keccak256(lowerDigits);
  std::string out = "0x";
  out.reserve(2 + lowerDigits.size());
  for (size_t i = 0; i < lowerDigits.size(); ++i) {
    // Each hash byte covers two digits: digit 0 takes the high nibble of byte 0, digit 1 the low
    // nibble.
    const uint8_t nibble = i % 2 == 0 ? hash[i / 2] >> 4 : hash[i / 2] & 0x0f;
    const char c = lowerDigits[i];
    out += c >= 'a' && c <= 'f' && nibble >= 8 ? static_cast<char>(c - 'a' + 'A') : c;
  }
  return out;
}

}  // namespace

bool IsHexAddress(std::string_view text) {
  return text.size() == 2 + 2 * kAddressBytes && text.starts_with("0x") && AllHexDigits(text.substr(2));
}

std::string AddressText(std::span<const uint8_t, kAddressBytes> bytes) { return "0x" + base::HexEncode(bytes); }

base::Result<std::string> ChecksumAddress(std::string_view address) {
  if (!IsHexAddress(address)) return base::Fail(kNotAnAddress);
  return Checksummed(base::ToLowerASCII(address.substr(2)));
}

base::Result<std::string> WithdrawalAddress(std::string_view text) {
  if (!IsHexAddress(text)) return base::Fail(kInvalidRecipient);
  std::string lower = base::ToLowerASCII(text);
  // Compared in lower case, so no spelling of either address gets past, and before the checksum
  // test, so kInvalidRecipient wins.
  if (lower == kZeroAddress || lower == kUSDCTokenContract) return base::Fail(kInvalidRecipient);
  // Looks at the original text, since lower has lost the case information.
  const std::string_view digits = text.substr(2);
  const bool hasLower = digits.find_first_of("abcdef") != std::string_view::npos;
  const bool hasUpper = digits.find_first_of("ABCDEF") != std::string_view::npos;
  if (hasLower && hasUpper && Checksummed(std::string_view(lower).substr(2)) != text) {
    return base::Fail(kInvalidChecksum);
  }
  return lower;
}

}  // namespace cardora::chain
