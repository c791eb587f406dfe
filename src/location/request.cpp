/*
 * Finds headers by scanning the stored lines in order.
 */
#include "location/request.h"

#include "base/text.h"

namespace cardora::location {

// The views point into Headers, so they must not outlive the request or a change to its header
// list.
std::vector<std::string_view> Request::Values(std::string_view name) const {
  std::vector<std::string_view> out;
  for (const auto& [key, value] : Headers) {
    if (base::EqualFoldASCII(key, name)) out.push_back(value);
  }
  return out;
}

bool Request::Has(std::string_view name) const {
  for (const auto& h : Headers) {
    if (base::EqualFoldASCII(h.first, name)) return true;
  }
  return false;
}

}  // namespace cardora::location
