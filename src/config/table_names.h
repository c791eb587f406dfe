// Table ids and lobby display names.
//
// A Namer hands out ids per base name ("Mercury I" ... "Mercury XX",
// "Mercury 21") and display names from a list of 64 places, taken in turn
// (" 2", " 3" appended from the second pass on). Not thread-safe: its owner
// guards it.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <utility>

namespace cardora::config {

class Namer {
 public:
  // The name for an offering index and its base: "Mercury I".
  std::pair<std::string, std::string> name(int64_t index);
  // The next display name: "Outback", ..., "Outback 2".
  std::string displayName();

 private:
  std::map<std::string, int64_t, std::less<>> next_;
  int64_t displayAt_ = 0;
};

// Lower case; spaces, commas, hyphens and underscores become "-"; other
// characters but digits and letters are dropped; "-" trimmed; "table" when empty.
std::string slug(std::string_view name);

}  // namespace cardora::config
