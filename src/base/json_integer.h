// Integers read from JSON: the one reader every package uses for outside input.
//
// JSONInteger<T>(j) accepts only a JSON integer (a number written without a
// fraction or an exponent) whose value fits T, and refuses everything else:
// 1.5, 1e19, -0.0, 9223372036854775808 for int64_t, the string "7", true and
// null. Never read an integer with nlohmann's get_to/get<T>: it truncates
// fractions and converting an out-of-range double is undefined behaviour.
//
//   auto n = base::JSONInteger<int64_t>(j);                 // std::optional<int64_t>
//   auto v = base::JSONInteger<int64_t>(j, kInvalidReveal);  // Result<int64_t>, the reader's own error
//
// JSONIntegerText<T>(text) does the same for a number kept as its JSON text
// (history::JsonValue keeps numbers that way). A key that may be absent or
// null is the caller's decision: test for it before calling.
#pragma once

#include <charconv>
#include <concepts>
#include <cstdint>
#include <limits>
#include <optional>
#include <string_view>
#include <type_traits>
#include <utility>

#include "base/error.h"

namespace cardora::base {

template <class T>
concept JSONIntegerType = std::integral<T> && !std::same_as<T, bool>;

// The integer j holds when it is a JSON integer within T's range.
template <JSONIntegerType T, class BasicJson>
std::optional<T> JSONInteger(const BasicJson& j) {
  if (j.is_number_unsigned()) {
    auto v = j.template get<typename BasicJson::number_unsigned_t>();
    if (std::in_range<T>(v)) return static_cast<T>(v);
    return std::nullopt;
  }
  if (j.is_number_integer()) {
    auto v = j.template get<typename BasicJson::number_integer_t>();
    if (std::in_range<T>(v)) return static_cast<T>(v);
  }
  return std::nullopt;  // floats, strings, booleans, null, objects, arrays
}

// The same, failing with `error` (the calling reader's own) on a refusal.
template <JSONIntegerType T, class BasicJson>
Result<T> JSONInteger(const BasicJson& j, const Error& error) {
  if (auto v = JSONInteger<T>(j)) return *v;
  return Fail(error);
}

// The integer written as the JSON number text `text` ("-12"), when it is an
// integer within T's range: no fraction, exponent, leading zero or '+'.
template <JSONIntegerType T>
std::optional<T> JSONIntegerText(std::string_view text) {
  bool negative = !text.empty() && text.front() == '-';
  std::string_view digits = negative ? text.substr(1) : text;
  if (digits.empty() || digits.front() < '0' || digits.front() > '9') return std::nullopt;
  if (digits.front() == '0' && digits.size() > 1) return std::nullopt;
  uint64_t magnitude = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), magnitude);
  if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  if (!negative) {
    if (std::in_range<T>(magnitude)) return static_cast<T>(magnitude);
    return std::nullopt;
  }
  if (magnitude == 0) return T{0};  // "-0" is the integer 0
  if constexpr (std::is_signed_v<T>) {
    // -magnitude without overflow: the most negative value has no positive twin.
    uint64_t most = static_cast<uint64_t>(-(static_cast<int64_t>(std::numeric_limits<T>::min()) + 1)) + 1;
    if (magnitude > most) return std::nullopt;
    return static_cast<T>(-static_cast<int64_t>(magnitude - 1) - 1);
  } else {
    return std::nullopt;
  }
}

}  // namespace cardora::base
