/*
 * Reads a decimal text into an int64_t by splitting it at the point, checking both parts and then
 * pushing the digits through one running total. The total is scaled by pushing zeros for the
 * missing decimals, so each step has the same overflow check.
 */
#include "chain/decimal_units.h"

namespace cardora::chain {
namespace {

// True for an empty text, which lets an amount without a point pass with its empty fraction.
bool AllDigits(std::string_view text) {
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// value = value * 10 + digit, false on overflow.
bool PushDigit(int64_t& value, int digit) {
  // On false, value may hold a wrapped result, so the caller must drop it.
  return !__builtin_mul_overflow(value, 10, &value) && !__builtin_add_overflow(value, digit, &value);
}

}  // namespace

base::Result<int64_t> DecimalUnits(std::string_view text, int decimals) {
  if (text.empty() || text.size() > kMaxExactAmountLength || decimals < 0 || decimals > kMaxDecimals) {
    return base::Fail(kInvalidExactAmount);
  }
  std::string_view whole = text;
  std::string_view fraction;
  const size_t point = text.find('.');
  if (point != std::string_view::npos) {
    whole = text.substr(0, point);
    fraction = text.substr(point + 1);
    if (fraction.find('.') != std::string_view::npos || whole.empty()) return base::Fail(kInvalidExactAmount);
    // The order of these checks decides the message: a missing or too long
    // fraction is named before its characters are looked at.
    if (fraction.empty() || fraction.size() > static_cast<size_t>(decimals)) {
      return base::Fail(kTooManyDecimalPlaces);
    }
  }
  if (!AllDigits(whole) || !AllDigits(fraction)) return base::Fail(kInvalidExactAmount);

  int64_t units = 0;
  for (char c : whole) {
    if (!PushDigit(units, c - '0')) return base::Fail(kInvalidExactAmount);
  }
  // The fraction continues the same total: "12.5" with 6 decimals goes 12, 125, then five zeros
  // make 12,500,000.
  for (char c : fraction) {
    if (!PushDigit(units, c - '0')) return base::Fail(kInvalidExactAmount);
  }
  for (size_t i = fraction.size(); i < static_cast<size_t>(decimals); ++i) {
    if (!PushDigit(units, 0)) return base::Fail(kInvalidExactAmount);
  }
  // Catches "0" and "0.000000" alike, since both end with a total of 0.
  if (units == 0) return base::Fail(kInvalidExactAmount);
  return units;
}

}  // namespace cardora::chain
