#include "deck/index_draw.h"

#include <gtest/gtest.h>

#include <vector>

namespace cardora::deck {
namespace {

// Hands out chosen outputs and counts how many were taken.
struct Scripted {
  std::vector<uint64_t> outputs;
  size_t taken = 0;
  uint64_t Next() { return outputs.at(taken++); }
};

constexpr uint64_t kMax = ~uint64_t{0};

TEST(IndexDrawTest, VersionTwoRejectsBelowTwoToTheSixtyFourModM) {
  struct Case {
    uint64_t m;
    std::vector<uint64_t> outputs;
    uint64_t want;
    size_t taken;
  } cases[] = {
      {3, {1}, 1, 1},               // 2^64 mod 3 = 1: 1 is accepted
      {3, {0, 5}, 2, 2},            // 0 is rejected
      {6, {3, 2, 4}, 4, 3},         // 2^64 mod 6 = 4: 3 and 2 rejected
      {6, {kMax}, kMax % 6, 1},
      {52, {51}, 51, 1},            // 2^64 mod 52 = 16
      {52, {15, 0, 16}, 16, 3},
      {52, {1000}, 1000 % 52, 1},
      {4, {0}, 0, 1},               // powers of two reject nothing
      {1ull << 63, {5}, 5, 1},
      {kMax, {kMax - 1}, kMax - 1, 1},  // 2^64 mod (2^64 - 1) = 1
      {kMax, {0, kMax}, 0, 2},
  };
  for (const auto& c : cases) {
    Scripted s{c.outputs};
    EXPECT_EQ(UniformIndex(s, c.m), c.want) << "m=" << c.m;
    EXPECT_EQ(s.taken, c.taken) << "m=" << c.m;
  }
}

TEST(IndexDrawTest, VersionOneMultipliesAndMasks) {
  struct Case {
    uint64_t m;
    std::vector<uint64_t> outputs;
    uint64_t want;
    size_t taken;
  } cases[] = {
      {4, {0xff}, 3, 1},                          // power of two: mask
      {2, {0x10}, 0, 1},
      {3, {1ull << 63}, 1, 1},                    // 3 * 2^63: hi 1, lo 2^63
      {3, {0, 1ull << 63}, 1, 2},                 // lo 0 < t = 1: redraw
      {3, {0xAAAAAAAAAAAAAAABull}, 2, 1},         // 3x = 2^65 + 1: lo 1 < 3 but not < t
      {52, {kMax}, 51, 1},
      {52, {0, 1ull << 62, (1ull << 62) + 1}, 13, 3},  // lo 0 < t = 16 twice, then 52
  };
  for (const auto& c : cases) {
    Scripted s{c.outputs};
    EXPECT_EQ(IndexV1(s, c.m), c.want) << "m=" << c.m;
    EXPECT_EQ(s.taken, c.taken) << "m=" << c.m;
  }
}

}  // namespace
}  // namespace cardora::deck
