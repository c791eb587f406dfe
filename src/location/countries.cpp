/*
 * Turns the raw country tables into one checked, read-only structure and answers lookups from it.
 * The first call to data() runs build(), which aborts the process on a bad entry, and the public
 * functions read the result through data(). A start-up constant makes that first call, so a broken
 * table stops the program early.
 */
#include "location/countries.h"

#include <algorithm>
#include <set>

#include "base/abort.h"
#include "location/countries_data.h"

namespace cardora::location {
namespace {

struct Data {
  // The transparent comparator lets a string_view be looked up without building a std::string.
  std::map<std::string, std::string, std::less<>> names;
  std::vector<std::string> codes;
  std::set<std::string, std::less<>> known;
  std::vector<Country> banned;
};

[[noreturn]] void badPolicy(std::string_view code) {
  base::Abort(std::string("invalid country admission policy: ") + std::string(code));
}

Data build() {
  Data d;
  for (size_t i = 0; i < internal::kCountryNameTableSize; ++i) {
    const auto& e = internal::kCountryNameTable[i];
    // emplace reports false for a code already present, so a duplicate aborts instead of being
    // silently dropped.
    if (std::string_view(e.name).empty() || !d.names.emplace(e.code, e.name).second) badPolicy(e.code);
  }
  for (size_t i = 0; i < internal::kCountryCodeListSize; ++i) {
    const std::string code = internal::kCountryCodeList[i];
    if (code.size() != 2 || !d.names.contains(code) || !d.known.insert(code).second) badPolicy(code);
    d.codes.push_back(code);
  }
  // Each listed code was found in the name table and is unique, so equal sizes prove that both
  // hold the same codes.
  if (d.known.size() != d.names.size()) badPolicy("name table and code list differ");
  std::set<std::string> seen;
  for (size_t i = 0; i < internal::kDefaultBannedTableSize; ++i) {
    const auto& e = internal::kDefaultBannedTable[i];
    if (!d.known.contains(std::string_view(e.code)) || !seen.insert(e.code).second ||
        std::string_view(e.name).empty()) {
      badPolicy(e.code);
    }
    d.banned.push_back(Country{e.code, e.name});
  }
  return d;
}

const Data& data() {
  static const Data d = build();
  return d;
}

// Checked when the process starts, not at the first request.
[[maybe_unused]] const bool checkedAtStart = (data(), true);

}  // namespace

// The stored map has another comparator type, so it is copied by iterator range.
std::map<std::string, std::string> CountryNames() { return {data().names.begin(), data().names.end()}; }
std::string CountryNameOr(std::string_view code) {
  const auto& names = data().names;
  auto it = names.find(code);
  return it == names.end() ? std::string(code) : it->second;
}
std::vector<std::string> CountryCodes() { return data().codes; }
std::vector<Country> DefaultBannedCountries() { return data().banned; }
std::vector<std::string> DefaultBannedCountryCodes() {
  std::vector<std::string> out;
  for (const auto& c : data().banned) out.push_back(c.Code);
  return out;
}
bool IsKnownCountry(std::string_view code) { return data().known.contains(code); }

}  // namespace cardora::location
