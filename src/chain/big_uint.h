// Unsigned integers of any size for chain quantities: balances, amounts,
// fees and gas costs in wei, which outgrow 64 bits. An owner of one OpenSSL
// BIGNUM (RAII); copies are deep, a moved-from value is zero.
//
// Texts read are bounded (kMaxBigUintDigits) so that a reply from outside
// cannot make a conversion run for long; 2^256 - 1 needs 64 hexadecimal or
// 78 decimal digits.
#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

struct bignum_st;

namespace cardora::chain {

inline const base::Error kInvalidNumber = base::Error::Fixed("chain: invalid number");

inline constexpr size_t kMaxBigUintDigits = 1024;

class BigUint {
 public:
  BigUint();  // zero
  explicit BigUint(uint64_t value);
  BigUint(const BigUint& other);
  BigUint& operator=(const BigUint& other);
  BigUint(BigUint&& other) noexcept;
  BigUint& operator=(BigUint&& other) noexcept;
  ~BigUint();

  // Big-endian bytes, leading zero bytes allowed; no bytes is zero.
  static BigUint FromBytes(std::span<const uint8_t> bigEndian);
  // "0x" and 1 to kMaxBigUintDigits hexadecimal digits in either case,
  // leading zeros allowed; else kInvalidNumber.
  static base::Result<BigUint> FromHex(std::string_view text);
  // 1 to kMaxBigUintDigits decimal digits, leading zeros allowed; no sign,
  // point or space; else kInvalidNumber.
  static base::Result<BigUint> FromDecimal(std::string_view text);

  // Decimal digits without leading zeros ("0" for zero).
  std::string ToDecimal() const;
  // "0x" and lower-case digits without leading zeros ("0x0" for zero): the
  // JSON-RPC quantity form.
  std::string ToHex() const;
  // Minimal big-endian bytes: no leading zero byte, none at all for zero.
  std::vector<uint8_t> ToBytes() const;

  bool IsZero() const;
  // The value when it fits 64 bits.
  std::optional<uint64_t> ToUint64() const;

  friend BigUint operator+(const BigUint& a, const BigUint& b);
  friend BigUint operator*(const BigUint& a, const BigUint& b);
  friend std::strong_ordering operator<=>(const BigUint& a, const BigUint& b);
  friend bool operator==(const BigUint& a, const BigUint& b) { return (a <=> b) == 0; }

  // a - b as exact decimal text, "-" first when b is the larger ("0" when
  // they are equal).
  friend std::string SignedDifference(const BigUint& a, const BigUint& b);

 private:
  explicit BigUint(bignum_st* owned) : bn_(owned) {}
  // The value; a shared zero when this one was moved from.
  const bignum_st* get() const;

  bignum_st* bn_;
};

}  // namespace cardora::chain
