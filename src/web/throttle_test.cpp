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

// What is left of a key's window, for a refused client's Retry-After: from
// its first failure, whatever came after; nothing once it has ended, or for
// a key without one.
TEST(LoginThrottleTest, LeftIsTheTimeToTheEndOfTheKeysWindow) {
  base::ManualClock clock;
  LoginThrottle t(2, 5min, clock);
  EXPECT_EQ(t.Left("k"), base::Duration::zero());
  EXPECT_TRUE(t.TryReserve("k"));
  clock.Advance(70s);
  EXPECT_TRUE(t.TryReserve("k"));
  EXPECT_FALSE(t.TryReserve("k"));
  EXPECT_EQ(t.Left("k"), base::Duration(230s));
  EXPECT_EQ(t.Left("other"), base::Duration::zero());
  clock.Advance(230s);
  EXPECT_EQ(t.Left("k"), base::Duration::zero());  // ends now: still closed, nothing left
  EXPECT_FALSE(t.TryReserve("k"));
  clock.Advance(1ns);
  EXPECT_EQ(t.Left("k"), base::Duration::zero());
  EXPECT_TRUE(t.TryReserve("k"));  // a new window
  EXPECT_EQ(t.Left("k"), base::Duration(5min));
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

// A full table lets a key it does not hold in: the window closest to its end
// makes room (an ended one when there is one), and the windows it keeps
// count as before.
TEST(LoginThrottleTest, AFullTableLetsANewKeyInInPlaceOfTheWindowClosestToItsEnd) {
  base::ManualClock clock;
  LoginThrottle t(2, 5min, clock, 3);
  t.Fail("a");
  clock.Advance(1s);
  t.Fail("b");
  t.Fail("b");
  clock.Advance(1s);
  t.Fail("c");
  EXPECT_TRUE(t.Blocked("b"));
  EXPECT_FALSE(t.Blocked("d"));  // full of open windows, and d has no failures
  EXPECT_TRUE(t.TryReserve("d"));
  EXPECT_EQ(t.Keys(), 3u);
  EXPECT_EQ(t.WindowsDropped(), 1u);
  EXPECT_TRUE(t.TryReserve("a"));  // a was dropped: a new window
  EXPECT_FALSE(t.Blocked("a"));
  EXPECT_FALSE(t.Blocked("c"));
  EXPECT_EQ(t.WindowsDropped(), 2u);  // b went for a
  EXPECT_FALSE(t.Blocked("b"));
  // c, d and a are held: their second failure within the window blocks.
  t.Fail("c");
  EXPECT_TRUE(t.Blocked("c"));
  // A window renewed after its end moves behind the others.
  clock.Advance(5min);  // c (opened 2 s after the start) has ended; d and a not
  EXPECT_FALSE(t.Blocked("d"));
  clock.Advance(1ns);
  t.Fail("c");  // renewed: ends last now
  EXPECT_FALSE(t.Blocked("c"));
  EXPECT_TRUE(t.TryReserve("e"));  // d goes: it ends first
  EXPECT_EQ(t.Keys(), 3u);
  t.Fail("c");
  EXPECT_TRUE(t.Blocked("c"));
  clock.Advance(6min);
  EXPECT_EQ(t.Sweep(), 3u);
  EXPECT_FALSE(t.Blocked("c"));
}

// A key costs the same memory whatever its length, keys that differ only
// at their end are told apart, and the byte cap holds: once the windows fill
// it, new keys take the place of the oldest.
TEST(LoginThrottleTest, KeysCostAFixedSizeAndTheByteCapHolds) {
  base::ManualClock clock;
  const size_t empty = LoginThrottle(8, 5min, clock).MemoryBytes();
  const std::string big(64 * 1024, 'n');
  const size_t room = empty + 16 * 1024;
  LoginThrottle t(8, 5min, clock, 200'000, room);
  for (int i = 0; i < 1000; ++i) {
    const std::string key = "username|" + big + std::to_string(i) + "|127.0.0.1";
    ASSERT_TRUE(t.TryReserve(key)) << i;
    EXPECT_LE(t.MemoryBytes(), room);
  }
  const size_t kept = t.Keys();
  EXPECT_GT(kept, 16 * 1024 / (LoginThrottle::WindowBytes() + 2 * sizeof(void*)) / 2);
  EXPECT_LT(kept, 1000u);
  EXPECT_EQ(t.WindowsDropped(), 1000u - kept);
  // The newest windows are the ones kept, and they count as ever.
  const std::string last = "username|" + big + "999|127.0.0.1";
  for (int i = 1; i < 8; ++i) t.Fail(last);
  EXPECT_TRUE(t.Blocked(last));
  EXPECT_FALSE(t.Blocked("username|" + big + "998|127.0.0.1"));
  EXPECT_FALSE(t.Blocked("username|" + big + "new|127.0.0.1"));
  EXPECT_EQ(t.Keys(), kept);
}

// An ended window's key is freed: by the sweep, by a test of the key, or to
// make room for a new one; the table's memory goes back to an empty table's.
TEST(LoginThrottleTest, EndedWindowsAreFreed) {
  base::ManualClock clock;
  LoginThrottle t(8, 5min, clock, 100);
  const size_t empty = t.MemoryBytes();
  for (int i = 0; i < 100; ++i) t.Fail("k" + std::to_string(i));
  EXPECT_GT(t.MemoryBytes(), empty + 100 * LoginThrottle::WindowBytes() - 1);
  clock.Advance(5min + 1ns);
  EXPECT_FALSE(t.Blocked("k0"));  // tested after its end: gone
  EXPECT_EQ(t.Keys(), 99u);
  EXPECT_TRUE(t.TryReserve("k0"));  // a new window: the table is full again
  EXPECT_EQ(t.Keys(), 100u);
  EXPECT_TRUE(t.TryReserve("new"));  // the full table frees one ended window
  EXPECT_EQ(t.Keys(), 100u);
  EXPECT_EQ(t.WindowsDropped(), 0u);  // an ended one, not an open one
  EXPECT_EQ(t.Sweep(), 98u);         // the rest of the ended ones
  EXPECT_EQ(t.Keys(), 2u);
  clock.Advance(5min + 1ns);
  EXPECT_EQ(t.Sweep(), 2u);
  EXPECT_EQ(t.Keys(), 0u);
  EXPECT_LE(t.MemoryBytes(), empty + 16 * sizeof(void*));
}

// No call costs work that grows with the table: a request whose key a full
// table does not hold looks at one window (the one it replaces), whether the
// table holds a hundred windows or twenty thousand, and a sweep looks at the
// windows it frees and one more.
TEST(LoginThrottleTest, ACallLooksAtAFewWindowsWhateverTheTableSize) {
  for (size_t size : {size_t{2'000}, size_t{20'000}}) {
    SCOPED_TRACE(size);
    base::ManualClock clock;
    LoginThrottle t(20, 1h, clock, size);
    for (size_t i = 0; i < size; ++i) t.Fail("fill" + std::to_string(i));
    clock.Advance(1s);
    const uint64_t before = t.WindowsVisited();
    constexpr int kCalls = 500;
    for (int i = 0; i < kCalls; ++i) {
      ASSERT_TRUE(t.TryReserve("new" + std::to_string(i)));
      EXPECT_FALSE(t.Blocked("other" + std::to_string(i)));
      t.Fail("fill" + std::to_string(size - 1));  // a held key
    }
    EXPECT_EQ(t.WindowsVisited() - before, uint64_t{kCalls});
    EXPECT_EQ(t.Keys(), size);
    // The windows of the fill end; each new key frees one of them.
    clock.Advance(1h);
    const uint64_t ended = t.WindowsVisited();
    for (int i = 0; i < kCalls; ++i) ASSERT_TRUE(t.TryReserve("later" + std::to_string(i)));
    EXPECT_EQ(t.WindowsVisited() - ended, uint64_t{kCalls});
    EXPECT_EQ(t.WindowsDropped(), uint64_t{kCalls});
    const uint64_t swept = t.WindowsVisited();
    const size_t freed = t.Sweep();
    EXPECT_EQ(t.WindowsVisited() - swept, freed);
    EXPECT_EQ(freed, size - 2 * kCalls);  // the fill's windows left
    EXPECT_EQ(t.Keys(), size_t{2 * kCalls});
  }
}

// A full table says so once per run of drops, at most once a minute, and
// outside its lock (the hook may use the throttle).
TEST(LoginThrottleTest, AFullTableSaysSoOncePerRun) {
  base::ManualClock clock;
  std::vector<std::string> lines;
  LoginThrottle* self = nullptr;
  ThrottleOptions options{.maxWindows = 10, .name = "sign-up throttle"};
  options.log = [&](const std::string& line) {
    lines.push_back(line + " / " + std::to_string(self->Keys()));
  };
  LoginThrottle t(20, 1h, clock, options);
  self = &t;
  for (int i = 0; i < 50; ++i) t.Fail("a" + std::to_string(i));
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0],
            "sign-up throttle: full at 10 windows; new keys take the place of the windows closest to their end (1 "
            "dropped so far) / 10");
  // Room again (a reset), then another run within the minute: no line yet.
  t.Reset("a49");
  t.Fail("b0");
  for (int i = 1; i < 20; ++i) t.Fail("b" + std::to_string(i));
  EXPECT_EQ(lines.size(), 1u);
  // The minute over, the run's next drop is reported; the run's later ones
  // are not.
  clock.Advance(61s);
  t.Fail("c0");
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_NE(lines[1].find("(60 dropped so far)"), std::string::npos) << lines[1];
  t.Fail("c1");
  t.Fail("c2");
  EXPECT_EQ(lines.size(), 2u);
  // Room again, a minute later a new run: reported.
  t.Reset("c2");
  t.Fail("d0");
  clock.Advance(61s);
  t.Fail("d1");
  EXPECT_EQ(lines.size(), 3u);
}

}  // namespace
}  // namespace cardora::web
