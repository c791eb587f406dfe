/*
 * Compares SharedRng with a plain base::Pcg built from the same words, then checks that two
 * default-built ones differ.
 */
#include "floor/shared_rng.h"

#include <numeric>
#include <span>
#include <vector>

#include <gtest/gtest.h>

namespace cardora::floor {
namespace {

// Fixed words give base::Pcg's own draws, and Perm is its Fisher-Yates pass
// over the identity order.
TEST(SharedRng, FixedWordsFollowThePcg) {
  SharedRng shared(11, 22);
  base::Pcg pcg(11, 22);
  EXPECT_EQ(shared.Below(1000), pcg.Below(1000));
  EXPECT_EQ(shared.IntBelow(37), pcg.IntBelow(37));
  // Only the shared generator gets this call, so the equal draws after it also show that a bound
  // of 0 uses up no state.
  EXPECT_EQ(shared.IntBelow(0), 0);
  EXPECT_EQ(shared.Float64(), pcg.Float64());
  std::vector<size_t> want(50);
  std::iota(want.begin(), want.end(), size_t{0});
  pcg.Shuffle(std::span<size_t>(want));
  EXPECT_EQ(shared.Perm(50), want);
  EXPECT_EQ(shared.Below(1u << 30), pcg.Below(1u << 30));
  EXPECT_TRUE(shared.Perm(0).empty());
}

TEST(SharedRng, StartsFromRandomWords) {
  SharedRng a, b;
  std::vector<uint64_t> drawsA, drawsB;
  for (int i = 0; i < 4; ++i) {
    drawsA.push_back(a.Below(UINT64_MAX));
    drawsB.push_back(b.Below(UINT64_MAX));
  }
  // A chance match would need four equal pairs of draws.
  EXPECT_NE(drawsA, drawsB);
}

}  // namespace
}  // namespace cardora::floor
