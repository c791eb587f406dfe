/*
 * Produces table names from fixed word lists and turns names into slugs. A Namer keeps two
 * independent kinds of state: a count for each base name and one position in the list of display
 * names. Both only move forward, so the result of a call depends on the calls before it. The slug
 * function keeps no state.
 */
#include "config/table_names.h"

#include <array>

#include <fmt/format.h>

namespace cardora::config {
namespace {

// displayName uses the literal 64 for its wrap and its pass number, so a change to the length of
// this list must be made there too.
constexpr std::array<std::string_view, 64> kDisplayNames{
    "Outback",     "Riverbend",     "Copper Cove", "Silver Creek",   "Harbour Lights", "Highland",
    "Sunset Bay",  "Ironwood",      "Bluewater",   "Redwood",        "Lakeside",       "Cedar Point",
    "Fairhaven",   "Granite Ridge", "Seabrook",    "Willow Creek",   "Kingsbridge",    "Orchard",
    "Northstar",   "Whispering Pines", "Aurora",   "Coral Cove",     "Red Bluff",      "Oak Hollow",
    "Copperfield", "Clearwater",    "Windmill",    "Driftwood",      "Nightfall",      "Silverlake",
    "Canyon",      "Highwater",     "Sandstone",   "Wattle Grove",   "Portside",       "Fern Valley",
    "Hillcrest",   "Moonlight",     "Stonebridge", "Evergreen",      "Rosewood",       "Briarwood",
    "Golden Bay",  "Wildflower",    "Saltwater",   "Juniper",        "Crescent",       "Stillwater",
    "Crossroads",  "Blackwood",     "Whitewater",  "Mornington",     "Pinecrest",      "Riverton",
    "Starlight",   "Clifftop",      "Eastwind",    "Tallwood",       "Foxglove",       "Bluehaven",
    "Gumtree",     "Oceanside",     "Sunridge",    "Rainforest"};

constexpr std::array<std::string_view, 9> kBases{"Mercury", "Venus",  "Earth",   "Mars", "Jupiter",
                                                 "Saturn",  "Uranus", "Neptune", "Pluto"};

constexpr std::array<std::string_view, 20> kRoman{"I",   "II",  "III",  "IV",   "V",   "VI",  "VII",
                                                  "VIII", "IX", "X",    "XI",   "XII", "XIII", "XIV",
                                                  "XV",  "XVI", "XVII", "XVIII", "XIX", "XX"};

}  // namespace

std::pair<std::string, std::string> Namer::name(int64_t index) {
  // The remainder takes the sign of index in C++, so a negative one is shifted back into range: -1
  // becomes 8, "Pluto". Index 9 wraps to 0, "Mercury".
  int64_t slot = index % int64_t(kBases.size());
  if (slot < 0) slot += int64_t(kBases.size());
  std::string base(kBases[size_t(slot)]);
  // A base not seen before starts at 0, so its first number is 1. The count belongs to the base
  // and not the index: indexes 0 and 9 in turn give "Mercury I" and "Mercury II".
  int64_t n = ++next_[base];
  // The numeral list ends at 20, and later numbers are written in digits.
  std::string name = n <= 20 ? fmt::format("{} {}", base, kRoman[size_t(n - 1)]) : fmt::format("{} {}", base, n);
  return {std::move(name), std::move(base)};
}

std::string Namer::displayName() {
  int64_t i = displayAt_++;
  std::string name(kDisplayNames[size_t(i % 64)]);
  // Position 64 starts the second pass: 64 / 64 + 1 = 2.
  if (i >= 64) name += fmt::format(" {}", i / 64 + 1);
  return name;
}

std::string slug(std::string_view name) {
  std::string out;
  for (char c : name) {
    // The ranges are plain ASCII, so the bytes of accented letters match none of them and are
    // dropped.
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    if (c == ' ' || c == ',' || c == '-' || c == '_') {
      out += '-';
    } else if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) {
      out += c;
    }
  }
  // Only the ends are trimmed. Hyphens inside stay as they are, so "A, B" becomes "a--b".
  size_t start = out.find_first_not_of('-');
  if (start == std::string::npos) return "table";
  size_t end = out.find_last_not_of('-');
  return out.substr(start, end - start + 1);
}

}  // namespace cardora::config
