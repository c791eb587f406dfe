#include "web/throttle.h"

#include <atomic>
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

}  // namespace
}  // namespace cardora::web
