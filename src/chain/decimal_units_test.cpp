/*
 * Tests DecimalUnits in two ways: a table of chosen texts with their exact result or error, and
 * 100,000 random texts compared with a second implementation. RandomText produces the texts and
 * Reference judges them in wider arithmetic, so overflow there needs no checks at each step. Both
 * tests compare which error comes back as well as whether there is one, so the order of the checks
 * in DecimalUnits is held fixed too.
 */
#include "chain/decimal_units.h"

#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace cardora::chain {
namespace {

TEST(DecimalUnitsTest, Cases) {
  struct Case {
    std::string text;
    int decimals;
    int64_t want;          // the units, or
    // A null error marks an accepted case; want is compared only then and is 0 in the refused
    // rows.
    const base::Error* error;  // the refusal
  };
  const base::Error* invalid = &kInvalidExactAmount;
  const base::Error* places = &kTooManyDecimalPlaces;
  // The limits come in pairs: INT64_MAX units and one more, 24 characters and 25, 18 decimals and
  // 19. "10" with 18 decimals is refused because 10^19 exceeds INT64_MAX, about 9.22 * 10^18.
  const std::vector<Case> cases = {
      {"12.5", 6, 12'500'000, nullptr},
      {"0.000001", 6, 1, nullptr},
      {"007", 6, 7'000'000, nullptr},
      {"1.2345678", 9, 1'234'567'800, nullptr},
      {"300", 9, 300'000'000'000, nullptr},
      {"2", 18, 2'000'000'000'000'000'000, nullptr},
      {"9223372036854.775807", 6, INT64_MAX, nullptr},
      {"9223372036854775807", 0, INT64_MAX, nullptr},
      {"000000000000000000000001", 18, 1'000'000'000'000'000'000, nullptr},  // 24 characters
      {"1", 0, 1, nullptr},
      {"1.", 6, 0, places},
      {"1.2345678", 6, 0, places},
      {"1.5", 0, 0, places},
      {"1.x234567", 6, 0, places},  // the fraction's length is judged before its characters
      {".5", 6, 0, invalid},
      {"1.2.3", 6, 0, invalid},
      {".", 6, 0, invalid},
      {"-1", 6, 0, invalid},
      {"+1", 6, 0, invalid},
      {"1e6", 6, 0, invalid},
      {" 1", 6, 0, invalid},
      {"1 ", 6, 0, invalid},
      {"1,000", 6, 0, invalid},
      {"1.-5", 6, 0, invalid},
      {"١", 6, 0, invalid},  // an Arabic-Indic digit
      {"", 6, 0, invalid},
      {std::string(25, '1'), 0, 0, invalid},
      {"0", 6, 0, invalid},
      {"0.000000", 6, 0, invalid},
      {"9223372036854.775808", 6, 0, invalid},
      {"9223372036854775808", 0, 0, invalid},
      {"10", 18, 0, invalid},
      {"1", 19, 0, invalid},
      {"1", -1, 0, invalid},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text + " with " + std::to_string(c.decimals) + " decimals");
    auto got = DecimalUnits(c.text, c.decimals);
    if (c.error == nullptr) {
      ASSERT_TRUE(got.has_value()) << got.error();
      EXPECT_EQ(*got, c.want);
    } else {
      ASSERT_FALSE(got.has_value()) << *got;
      EXPECT_TRUE(base::Is(got.error(), *c.error)) << got.error();
    }
  }
}

// An independent reading of the same rules in 128-bit arithmetic: a whole
// part of at most 19 significant digits times 10^18 stays far below 2^127,
// and one of more digits is out of range whatever the fraction.
const base::Error* Reference(const std::string& text, int decimals, int64_t& units) {
  // The limits are written as plain numbers, so a change to the constants in the header shows up
  // as a disagreement.
  if (text.empty() || text.size() > 24 || decimals < 0 || decimals > 18) return &kInvalidExactAmount;
  const size_t points = std::count(text.begin(), text.end(), '.');
  const size_t point = text.find('.');
  // A point at index 0 means that no whole part precedes it. Without any point, find gives npos,
  // which passes this check and makes the substr below take the whole text.
  if (points > 1 || point == 0) return &kInvalidExactAmount;
  const std::string whole = text.substr(0, point);
  const std::string fraction = points == 1 ? text.substr(point + 1) : "";
  // Must come before the digit check, as in DecimalUnits, or "1.x234567" with 6 decimals would
  // give the other error.
  if (points == 1 && (fraction.empty() || fraction.size() > static_cast<size_t>(decimals))) {
    return &kTooManyDecimalPlaces;
  }
  const auto digits = [](const std::string& s) {
    return std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
  };
  if (!digits(whole) || !digits(fraction)) return &kInvalidExactAmount;
  // npos here means that the whole part is all zeros, which is no reason to refuse: "0.000001" is
  // one unit.
  const size_t significant = whole.find_first_not_of('0');
  // 20 significant digits are at least 10^19, already above INT64_MAX. Refusing them here also
  // keeps the 128-bit total below 10^37.
  if (significant != std::string::npos && whole.size() - significant > 19) return &kInvalidExactAmount;
  __int128 value = 0;
  for (char c : whole) value = value * 10 + (c - '0');
  // Runs once per decimal, taking a fraction digit while there is one and 0 afterwards: "1.5" with
  // 3 decimals goes 1, 15, 150, 1500.
  for (int i = 0; i < decimals; ++i) {
    value = value * 10 + (i < static_cast<int>(fraction.size()) ? fraction[i] - '0' : 0);
  }
  if (value <= 0 || value > INT64_MAX) return &kInvalidExactAmount;
  units = static_cast<int64_t>(value);
  return nullptr;
}

// Texts near the rules' edges: mostly digits and points, now and then
// another character, lengths around the limit.
std::string RandomText(std::mt19937_64& rng) {
  static constexpr std::string_view kRare = "-+e x,";
  // Up to 26 characters, two more than the limit, so texts that are too long come up as well as
  // empty ones.
  std::uniform_int_distribution<int> length(0, 26);
  std::uniform_int_distribution<int> pick(0, 99);
  std::string text;
  const int n = length(rng);
  for (int i = 0; i < n; ++i) {
    const int p = pick(rng);
    // Of the 100 equally likely picks, 85 give a digit and 12 a point; the remaining 3 give a rare
    // character.
    if (p < 85) {
      text += static_cast<char>('0' + p % 10);
    } else if (p < 97) {
      text += '.';
    } else {
      text += kRare[p % kRare.size()];
    }
  }
  return text;
}

TEST(DecimalUnitsTest, AgreesWithA128BitReference) {
  // A fixed seed repeats the same texts on each run with the same standard library, so a failure
  // can be reproduced.
  std::mt19937_64 rng(20240605);
  // One step beyond each end of the accepted range 0 to 18.
  std::uniform_int_distribution<int> decimals(-1, 19);
  int accepted = 0;
  for (int i = 0; i < 100'000; ++i) {
    const std::string text = RandomText(rng);
    const int d = decimals(rng);
    int64_t want = 0;
    const base::Error* error = Reference(text, d, want);
    auto got = DecimalUnits(text, d);
    SCOPED_TRACE(text + " with " + std::to_string(d) + " decimals");
    if (error == nullptr) {
      ASSERT_TRUE(got.has_value()) << got.error();
      // ASSERT, not EXPECT, stops at the first disagreement instead of reporting thousands.
      ASSERT_EQ(*got, want);
      ++accepted;
    } else {
      ASSERT_FALSE(got.has_value()) << *got;
      ASSERT_TRUE(base::Is(got.error(), *error)) << got.error();
    }
  }
  // The texts must reach the accepting path often enough to mean something.
  EXPECT_GT(accepted, 5'000);
}

}  // namespace
}  // namespace cardora::chain
