#include "location/request.h"

namespace cardora::location {
namespace {

bool equalFoldASCII(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

}  // namespace

std::vector<std::string_view> Request::Values(std::string_view name) const {
  std::vector<std::string_view> out;
  for (const auto& [key, value] : Headers) {
    if (equalFoldASCII(key, name)) out.push_back(value);
  }
  return out;
}

bool Request::Has(std::string_view name) const {
  for (const auto& h : Headers) {
    if (equalFoldASCII(h.first, name)) return true;
  }
  return false;
}

}  // namespace cardora::location
