#include "web/throttle.h"

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace cardora::web {
namespace {

using namespace std::chrono_literals;

TEST(LoginThrottleTest, FixedWindowFromTheFirstFailure) {
  base::ManualClock clock;
  LoginThrottle t(8, 5min, clock);
  for (int i = 0; i < 8; ++i) {
    EXPECT_FALSE(t.Blocked("k")) << i;
    t.Fail("k");
    clock.Advance(10s);
  }
  EXPECT_TRUE(t.Blocked("k"));
  EXPECT_FALSE(t.Blocked("other"));
  clock.Set(clock.Now() - 80s + 5min);  // exactly 5 minutes after the first failure: still closed
  EXPECT_TRUE(t.Blocked("k"));
  clock.Advance(1ns);
  EXPECT_FALSE(t.Blocked("k"));
  t.Fail("k");
  EXPECT_FALSE(t.Blocked("k"));
  for (int i = 0; i < 7; ++i) t.Fail("r");
  t.Reset("r");
  EXPECT_EQ(t.Keys(), 1u);
}

TEST(LoginThrottleTest, ReserveCountsParallelAttempts) {
  base::ManualClock clock;
  LoginThrottle t(8, 5min, clock);
  std::atomic<int> passed{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 50; ++i) {
    threads.emplace_back([&] {
      if (t.TryReserve("k")) ++passed;
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(passed, 8);
}

TEST(LoginThrottleTest, SweepAndKeyCap) {
  base::ManualClock clock;
  LoginThrottle t(8, 5min, clock, 3);
  t.Fail("a");
  t.Fail("b");
  t.Fail("c");
  EXPECT_TRUE(t.Blocked("d"));  // full of open windows
  clock.Advance(6min);
  EXPECT_EQ(t.Sweep(), 3u);
  EXPECT_FALSE(t.Blocked("d"));
}

// A key costs the same memory whatever its length, keys that differ only
// at their end are told apart, and the byte cap refuses new keys once the
// windows fill it.
TEST(LoginThrottleTest, KeysCostAFixedSizeAndTheByteCapHolds) {
  base::ManualClock clock;
  const size_t empty = LoginThrottle(8, 5min, clock).MemoryBytes();
  const std::string big(64 * 1024, 'n');
  const size_t room = empty + 16 * 1024;
  LoginThrottle t(8, 5min, clock, 200'000, room);
  size_t kept = 0;
  for (int i = 0; i < 1000; ++i) {
    const std::string key = "username|" + big + std::to_string(i) + "|127.0.0.1";
    if (!t.TryReserve(key)) break;
    ++kept;
    EXPECT_LE(t.MemoryBytes(), room);
  }
  EXPECT_EQ(t.Keys(), kept);
  EXPECT_GT(kept, 16 * 1024 / (LoginThrottle::WindowBytes() + 2 * sizeof(void*)) / 2);
  EXPECT_LT(kept, 1000u);
  // Full of open windows: a new key is refused, known ones still count.
  EXPECT_TRUE(t.Blocked("username|" + big + "new|127.0.0.1"));
  EXPECT_FALSE(t.Blocked("username|" + big + "0|127.0.0.1"));
  for (int i = 1; i < 8; ++i) t.Fail("username|" + big + "0|127.0.0.1");
  EXPECT_TRUE(t.Blocked("username|" + big + "0|127.0.0.1"));
  EXPECT_FALSE(t.Blocked("username|" + big + "1|127.0.0.1"));
}

// An ended window's key is freed: by the sweep, by a test of the key, or to
// make room for a new one; the table's memory goes back to an empty table's.
TEST(LoginThrottleTest, EndedWindowsAreFreed) {
  base::ManualClock clock;
  LoginThrottle t(8, 5min, clock, 100);
  const size_t empty = t.MemoryBytes();
  for (int i = 0; i < 100; ++i) t.Fail("k" + std::to_string(i));
  EXPECT_GT(t.MemoryBytes(), empty + 100 * LoginThrottle::WindowBytes() - 1);
  EXPECT_TRUE(t.Blocked("new"));
  clock.Advance(5min + 1ns);
  EXPECT_FALSE(t.Blocked("k0"));  // tested after its end: gone
  EXPECT_EQ(t.Keys(), 99u);
  EXPECT_TRUE(t.TryReserve("k0"));  // a new window: the table is full again
  EXPECT_EQ(t.Keys(), 100u);
  EXPECT_TRUE(t.TryReserve("new"));  // the full table sweeps the ended ones
  EXPECT_EQ(t.Keys(), 2u);
  clock.Advance(5min + 1ns);
  EXPECT_EQ(t.Sweep(), 2u);
  EXPECT_EQ(t.Keys(), 0u);
  EXPECT_LE(t.MemoryBytes(), empty + 16 * sizeof(void*));
}

}  // namespace
}  // namespace cardora::web
