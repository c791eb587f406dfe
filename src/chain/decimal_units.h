// Exact decimal amounts typed by people ("12.5" dollars, "300" gwei, "2" POL)
// read into whole units of the token or coin, without any floating-point step.
#pragma once

#include <cstdint>
#include <string_view>

#include "base/error.h"

namespace cardora::chain {

inline const base::Error kInvalidExactAmount = base::Error::Fixed("invalid exact amount");
inline const base::Error kTooManyDecimalPlaces = base::Error::Fixed("too many decimal places");

// The largest number of decimals an amount may be read with (wei per POL).
inline constexpr int kMaxDecimals = 18;
// The longest text DecimalUnits reads.
inline constexpr size_t kMaxExactAmountLength = 24;

// The text as a count of units above zero, where one whole is 10^decimals
// units: "12.5" with 6 decimals is 12,500,000. The text is ASCII digits with
// at most one point that has digits on both sides; no sign, exponent, space
// or grouping. Errors:
//   kInvalidExactAmount: an empty text or one over 24 characters, decimals
//     outside 0..18, more than one point or none before it, any other
//     character, zero, or more than INT64_MAX units;
//   kTooManyDecimalPlaces: nothing after the point, or more digits after it
//     than decimals.
base::Result<int64_t> DecimalUnits(std::string_view text, int decimals);

}  // namespace cardora::chain
