// The raw built-in country tables behind countries.h.
#pragma once

#include <cstddef>

namespace cardora::location::internal {

struct CountryEntry {
  const char* code;
  const char* name;
};

extern const CountryEntry kCountryNameTable[];
extern const size_t kCountryNameTableSize;
extern const char* const kCountryCodeList[];
extern const size_t kCountryCodeListSize;
extern const CountryEntry kDefaultBannedTable[];
extern const size_t kDefaultBannedTableSize;

}  // namespace cardora::location::internal
