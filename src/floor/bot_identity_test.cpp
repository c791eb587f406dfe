#include "floor/bot_identity.h"

#include <algorithm>
#include <cctype>
#include <set>
#include <string>
#include <unordered_set>
#include <vector>

#include <gtest/gtest.h>

namespace cardora::floor {
namespace {

std::string folded(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

bool allDigits(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

TEST(BotHandles, FollowTheNameRules) {
  const auto handles = botHandles();
  ASSERT_EQ(handles.size(), 259u);
  std::set<std::string> seen;
  for (const std::string& h : handles) {
    EXPECT_GE(h.size(), 4u) << h;
    EXPECT_LE(h.size(), 15u) << h;
    for (char c : h) EXPECT_TRUE(std::isalnum(static_cast<unsigned char>(c)) || c == '_') << h;
    EXPECT_FALSE(std::isdigit(static_cast<unsigned char>(h.back()))) << h;
    EXPECT_TRUE(seen.insert(folded(h)).second) << "repeated ignoring case: " << h;
  }
}

TEST(BotKeys, AdjectiveNounAndNumber) {
  const std::vector<std::pair<uint64_t, std::string>> cases = {
      {0, "AmberFox"},     {1, "AtlasFox"},          {49, "WinterFox"},
      {50, "AmberOwl"},    {999, "WinterSparrow"},   {1000, "AmberFox2"},
      {1001, "AtlasFox2"}, {2999, "WinterSparrow3"}, {123456, "CopperOtter124"},
  };
  for (const auto& [n, key] : cases) EXPECT_EQ(legacyBotKey(n), key) << n;
}

// Pins the handle list, its shuffle and the number seeds: a changed name for
// an identity would be refused by the store's claimed names from then on.
// The texts were also worked out by a separate Python model of the generator.
TEST(BotScreenNames, Golden) {
  const std::vector<std::pair<uint64_t, std::string>> golden = {
      {0, "PokerFaceLena"},
      {1, "Stingray"},
      {258, "Soul_Read"},
      {259, "PokerFaceLena6757"},
      {260, "Stingray2852"},
      {269, "LAG_Lucas0301"},  // leading zeros
      {259 * 10'001, "PokerFaceLena67572"},
      {259 * 10'001 + 258, "Soul_Read84149"},
  };
  for (const auto& [n, name] : golden) EXPECT_EQ(botScreenName(n), name) << n;
}

TEST(BotScreenNames, CyclesAndWidths) {
  const auto handles = botHandles();
  std::set<std::string> bare;
  for (uint64_t n = 0; n < 259; ++n) {
    EXPECT_EQ(botScreenName(n), handles[n]);
    bare.insert(botScreenName(n));
  }
  EXPECT_EQ(bare.size(), 259u);

  // Handle k with the given number of digits after it.
  const struct {
    uint64_t n;
    size_t k;
    size_t digits;
  } cases[] = {
      {259, 0, 4},                   // cycle 1
      {259 * 2 + 17, 17, 4},         // cycle 2
      {259 * 10'000 + 258, 258, 4},  // cycle 10000, the last of four digits
      {259 * 10'001, 0, 5},          // cycle 10001, the first of five
      {259 * 110'000 + 5, 5, 5},     // the last of five
      {259 * 110'001 + 5, 5, 6},     // the first of six
      {UINT64_MAX, UINT64_MAX % 259, 17},
  };
  for (const auto& c : cases) {
    const std::string name = botScreenName(c.n);
    const std::string& handle = handles[c.k];
    ASSERT_TRUE(name.starts_with(handle)) << c.n << " " << name;
    EXPECT_EQ(name.size(), handle.size() + c.digits) << c.n << " " << name;
    EXPECT_TRUE(allDigits(std::string_view(name).substr(handle.size()))) << c.n << " " << name;
  }
}

// One width of one handle is a full cycle of its numbers: the last cycle of
// four digits steps on from the first without repeating any.
TEST(BotScreenNames, NumbersOfOneHandleNeverRepeatWithinAWidth) {
  std::unordered_set<std::string> seen;
  for (uint64_t cycle = 1; cycle <= 10'000; ++cycle) {
    ASSERT_TRUE(seen.insert(botScreenName(259 * cycle + 42)).second) << cycle;
  }
}

TEST(BotScreenNames, First300000DistinctIgnoringCase) {
  std::unordered_set<std::string> seen;
  seen.reserve(300'000);
  for (uint64_t n = 0; n < 300'000; ++n) {
    ASSERT_TRUE(seen.insert(folded(botScreenName(n))).second) << n << " " << botScreenName(n);
  }
}

}  // namespace
}  // namespace cardora::floor
