// The built-in country data: the 249 ISO 3166-1 alpha-2 codes with English
// display names, and the default list of 149 prohibited countries.
//
// The data is checked the first time any of it is used; a default entry that
// is not a known code, occurs twice or has no name aborts the process with
// "invalid country admission policy: <code>". Every function hands out a copy,
// so the built-in data never changes.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace cardora::location {

struct Country {
  std::string Code;  // upper-case two-letter code
  std::string Name;

  bool operator==(const Country&) const = default;
};

// Code to display name, 249 entries.
std::map<std::string, std::string> CountryNames();
// The display name of one code without copying the table: the code itself
// when the table has none.
std::string CountryNameOr(std::string_view code);
// The 249 codes in alphabetical order.
std::vector<std::string> CountryCodes();
// The 149 default prohibited countries, in their built-in order.
std::vector<Country> DefaultBannedCountries();
// Just the codes of DefaultBannedCountries, in the same order.
std::vector<std::string> DefaultBannedCountryCodes();

// True for one of the 249 codes, compared exactly (upper case).
bool IsKnownCountry(std::string_view code);

}  // namespace cardora::location
