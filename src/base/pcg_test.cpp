#include "base/pcg.h"

#include <algorithm>
#include <array>
#include <numeric>
#include <vector>

#include <gtest/gtest.h>

namespace cardora::base {
namespace {

// The PCG-DXSM reference sequence for the seed words (1, 2): pins the
// multiplier, increment and output permutation.
TEST(PcgTest, ReferenceSequence) {
  Pcg rng(1, 2);
  const std::array<uint64_t, 3> want = {0xc4f5a58656eef510ULL, 0x9dcec3ad077dec6cULL, 0xc8d04605312f8088ULL};
  for (uint64_t w : want) EXPECT_EQ(rng.Next(), w);
}

TEST(PcgTest, SameSeedSameSequenceAndSeedRestarts) {
  Pcg a(42, 0), b(42, 0);
  std::vector<uint64_t> first;
  for (int i = 0; i < 100; ++i) {
    first.push_back(a.Next());
    EXPECT_EQ(first.back(), b.Next());
  }
  a.Seed(42, 0);
  for (int i = 0; i < 100; ++i) EXPECT_EQ(a.Next(), first[i]);
  Pcg c(43, 0);
  EXPECT_NE(c.Next(), first[0]);
}

TEST(PcgTest, Float64IsLow53BitsOfOneDraw) {
  Pcg a(7, 9), b(7, 9);
  for (int i = 0; i < 1000; ++i) {
    double u = a.Float64();
    uint64_t raw = b.Next();
    EXPECT_EQ(u, static_cast<double>(raw & ((uint64_t{1} << 53) - 1)) / 9007199254740992.0);
    EXPECT_GE(u, 0.0);
    EXPECT_LT(u, 1.0);
  }
}

TEST(PcgTest, BelowStaysInRangeAndIsRoughlyUniform) {
  Pcg rng(3, 4);
  std::array<int, 7> counts{};
  const int n = 70000;
  for (int i = 0; i < n; ++i) {
    uint64_t v = rng.Below(7);
    ASSERT_LT(v, 7u);
    ++counts[v];
  }
  for (int c : counts) EXPECT_NEAR(c, n / 7, 400);  // about 4.3 standard deviations
  EXPECT_EQ(rng.Below(0), 0u);
  EXPECT_EQ(rng.Below(1), 0u);
  EXPECT_EQ(rng.IntBelow(-5), 0);
  // A bound just above half the range rejects about half its first draws and
  // still answers inside it.
  const uint64_t big = (uint64_t{1} << 63) + 1;
  for (int i = 0; i < 1000; ++i) ASSERT_LT(rng.Below(big), big);
}

TEST(PcgTest, BelowOfOneTakesExactlyOneDraw) {
  // A single draw per small bound: the bots' draw counts depend on it.
  Pcg a(5, 6), b(5, 6);
  for (int i = 0; i < 100; ++i) {
    a.Below(100);
    b.Next();
  }
  EXPECT_EQ(a.Next(), b.Next());
}

TEST(PcgTest, ShuffleIsFisherYatesFromTheLastIndexDown) {
  Pcg a(11, 12), b(11, 12);
  std::vector<int> items(10);
  std::iota(items.begin(), items.end(), 0);
  std::vector<int> want = items;
  for (size_t i = want.size() - 1; i > 0; --i) std::swap(want[i], want[b.Below(i + 1)]);
  a.Shuffle(std::span<int>(items));
  EXPECT_EQ(items, want);
  std::sort(items.begin(), items.end());
  for (int i = 0; i < 10; ++i) EXPECT_EQ(items[i], i);
}

}  // namespace
}  // namespace cardora::base
