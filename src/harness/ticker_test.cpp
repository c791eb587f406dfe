#include "harness/ticker.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "base/test_waits.h"

namespace cardora::harness {
namespace {

using namespace std::chrono_literals;
using Ms = std::chrono::milliseconds;

Ticker::Options Manual(std::shared_ptr<base::ManualClock> clock) {
  return Ticker::Options{.Clock = std::move(clock), .Threads = false};
}

// The observer sees each step's lateness and run time on the ticker's clock.
TEST(TickerSchedule, ObserverSeesLatenessAndRunTime) {
  const base::Time start = base::Time::Unix(1'800'000'000);
  auto clock = std::make_shared<base::ManualClock>(start);
  std::vector<std::pair<base::Duration, base::Duration>> seen;
  Ticker::Options o = Manual(clock);
  o.StepObserver = [&](base::Duration late, base::Duration ran) { seen.emplace_back(late, ran); };
  Ticker ticker(o);
  const uint64_t id = ticker.Add(10ms, [&] { clock->Advance(3ms); });
  clock->Advance(15ms);  // due at 10 ms
  ASSERT_EQ(ticker.RunDue(), 1);
  clock->Advance(2ms);  // 20 ms: on time
  ASSERT_EQ(ticker.RunDue(), 1);
  ticker.Remove(id);
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0], std::make_pair(base::Duration(5ms), base::Duration(3ms)));
  EXPECT_EQ(seen[1], std::make_pair(base::Duration(0ms), base::Duration(3ms)));
}

// Entries registered at given offsets, the clock moved to each poll time in
// turn with one RunDue there; each entry's runs, as offsets from the start
// (a whole second, so on every interval's grid).
TEST(TickerSchedule, EntriesRunAtTheirOwnDueTimes) {
  struct Entry {
    Ms addAt;
    Ms interval;
    std::vector<int> want;  // ms after the start
  };
  struct Case {
    const char* name;
    std::vector<Entry> entries;
    std::vector<int> polls;  // empty: every millisecond up to the last wanted run + 2
    int phases = 0;          // Options::Phases (without threads, 0 is one)
  };
  const Case cases[] = {
      {"the first run one interval after Add, on the grid", {{0ms, 50ms, {50, 100}}}, {}},
      {"each at its own interval", {{0ms, 50ms, {50, 100}}, {0ms, 20ms, {20, 40, 60, 80, 100}}}, {}},
      {"added between grid points: the first point an interval on", {{7ms, 20ms, {40, 60, 80}}}, {}},
      {"added on a grid point: one interval on", {{20ms, 20ms, {40, 60}}}, {}},
      {"added later, then run in the same pass as the earlier entry",
       {{0ms, 50ms, {50, 100, 150}}, {3ms, 50ms, {100, 150}}},
       {}},
      {"intervals that do not divide each other", {{0ms, 40ms, {40, 80}}, {5ms, 30ms, {60, 90}}}, {}},
      {"missed ticks are not made up", {{0ms, 10ms, {10, 45, 50, 60}}}, {0, 10, 45, 50, 55, 60, 62}},
      {"a poll before the due time runs nothing", {{0ms, 10ms, {10}}}, {0, 9, 10, 19}},
      {"four phases: entries take the offsets in turn, the first at zero",
       {{0ms, 40ms, {40, 80}}, {0ms, 40ms, {50, 90}}, {0ms, 40ms, {60, 100}}, {0ms, 40ms, {70, 110}},
        {0ms, 40ms, {40, 80}}},
       {},
       4},
      {"an offset entry added late: the first of its due times an interval on",
       {{0ms, 20ms, {20, 40, 60}}, {15ms, 20ms, {50}}},
       {},
       2},
      {"missed ticks are not made up, and the offset stays",
       {{0ms, 20ms, {20, 75, 80, 100}}, {0ms, 20ms, {30, 75, 90}}},
       {0, 20, 30, 75, 80, 89, 90, 100, 102},
       2},
      {"one phase: all on the multiples", {{0ms, 40ms, {40, 80}}, {0ms, 40ms, {40, 80}}}, {}, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const base::Time start = base::Time::Unix(1'800'000'000);
    auto clock = std::make_shared<base::ManualClock>(start);
    Ticker::Options options = Manual(clock);
    options.Phases = c.phases;
    Ticker ticker(options);
    std::vector<std::vector<int>> runs(c.entries.size());
    std::vector<int> polls = c.polls;
    if (polls.empty()) {
      int last = 0;
      for (const auto& e : c.entries) last = std::max(last, e.want.back());
      for (int t = 0; t <= last + 2; ++t) polls.push_back(t);
    }
    std::vector<uint64_t> ids(c.entries.size());
    // Registration happens at its offset, before that millisecond's poll.
    auto addDue = [&](base::Time now) {
      for (size_t i = 0; i < c.entries.size(); ++i) {
        if (ids[i] == 0 && start + c.entries[i].addAt <= now) {
          ids[i] = ticker.Add(c.entries[i].interval, [&runs, &clock, start, i] {
            runs[i].push_back(static_cast<int>((clock->Now() - start) / 1ms));
          });
        }
      }
    };
    for (int t : polls) {
      clock->Set(start + Ms(t));
      addDue(clock->Now());
      ticker.RunDue();
    }
    for (size_t i = 0; i < c.entries.size(); ++i) EXPECT_EQ(runs[i], c.entries[i].want) << "entry " << i;
    for (uint64_t id : ids) ticker.Remove(id);
    EXPECT_EQ(ticker.Entries(), 0u);
  }
}

TEST(TickerSchedule, RemovedEntriesNeverRunAgain) {
  auto clock = std::make_shared<base::ManualClock>();
  Ticker ticker(Manual(clock));
  int a = 0, b = 0, self = 0;
  const uint64_t idA = ticker.Add(10ms, [&] { ++a; });
  ticker.Add(10ms, [&] { ++b; });
  uint64_t idSelf = 0;
  idSelf = ticker.Add(10ms, [&] {
    ++self;
    ticker.Remove(idSelf);  // from inside its own step: returns at once
  });
  clock->Advance(10ms);
  EXPECT_EQ(ticker.RunDue(), 3);
  ticker.Remove(idA);
  ticker.Remove(idA);  // twice, and an id never given: no effect
  ticker.Remove(999);
  EXPECT_EQ(ticker.Entries(), 1u);
  for (int i = 0; i < 5; ++i) {
    clock->Advance(10ms);
    ticker.RunDue();
  }
  EXPECT_EQ(a, 1);
  EXPECT_EQ(self, 1);
  EXPECT_EQ(b, 6);
}

// ---- With threads, on real time ----

TEST(TickerConcurrency, RemoveWaitsOutTheStepInProgress) {
  Ticker ticker(Ticker::Options{.StallAfter = 1h});
  std::promise<void> entered;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<int> calls{0};
  std::atomic<bool> finished{false};
  const uint64_t id = ticker.Add(1ms, [&] {
    if (calls.fetch_add(1) == 0) {
      entered.set_value();
      released.wait();
      finished = true;
    }
  });
  const ::testing::AssertionResult stepRan = base::testing::Ready(entered.get_future(), "the ticker's first step");
  if (!stepRan) release.set_value();  // a late step must not hold the ticker's stop
  ASSERT_TRUE(stepRan);
  std::promise<bool> removed;  // the value: whether the step had finished
  std::future<bool> removedAt = removed.get_future();
  std::thread remover([&] {
    ticker.Remove(id);
    removed.set_value(finished.load());
  });
  // Remove must still be waiting while the step is held (a bounded look, not
  // a timer the ticker depends on).
  EXPECT_EQ(removedAt.wait_for(50ms), std::future_status::timeout);
  release.set_value();
  ASSERT_TRUE(base::testing::Ready(removedAt, "Remove to return once the step ended"));
  EXPECT_TRUE(removedAt.get());
  remover.join();
  EXPECT_EQ(calls.load(), 1);
  EXPECT_EQ(ticker.Entries(), 0u);
}

// Threads add and remove entries while the ticker runs them: a step never
// starts or runs on after Remove returned, and nothing is left behind.
TEST(TickerConcurrency, RegistrationRacesNeverStepAfterRemove) {
  Ticker ticker(Ticker::Options{.StallAfter = 1ms, .MaxThreads = 3});
  std::atomic<int> violations{0};
  std::atomic<int> hung{0};
  std::vector<std::thread> threads;
  for (int th = 0; th < 4; ++th) {
    threads.emplace_back([&, th] {
      for (int i = 0; i < 60; ++i) {
        struct Record {
          std::atomic<bool> gone{false};
          std::atomic<int> calls{0};
          std::atomic<int> spins{0};  // a step that takes a little while
        };
        auto rec = std::make_shared<Record>();
        const uint64_t id = ticker.Add(std::chrono::microseconds(100 + 50 * th), [rec, &violations] {
          if (rec->gone) ++violations;
          rec->calls.fetch_add(1);
          for (int spin = 0; spin < 2000; ++spin) rec->spins.fetch_add(1, std::memory_order_relaxed);
          if (rec->gone) ++violations;
        });
        // Every other entry is removed at once, the rest after a step began.
        if (i % 2 == 1) {
          auto until = std::chrono::steady_clock::now() + 10s;
          while (rec->calls.load() == 0 && std::chrono::steady_clock::now() < until) std::this_thread::yield();
          if (rec->calls.load() == 0) ++hung;
        }
        ticker.Remove(id);
        rec->gone = true;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(violations.load(), 0);
  EXPECT_EQ(hung.load(), 0);
  EXPECT_EQ(ticker.Entries(), 0u);
}

// One step blocks (as an owner's callback waiting on a slow database might):
// the other entries keep their ticks on another thread.
TEST(TickerConcurrency, AStuckStepStallsOnlyItself) {
  Ticker ticker(Ticker::Options{.StallAfter = 2ms, .MaxThreads = 4});
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<int> stuckCalls{0};
  std::mutex mu;
  std::condition_variable cv;
  int others = 0;
  const uint64_t stuck = ticker.Add(1ms, [&] {
    if (stuckCalls.fetch_add(1) == 0) released.wait();
  });
  const uint64_t other = ticker.Add(1ms, [&] {
    std::lock_guard lock(mu);
    ++others;
    cv.notify_all();
  });
  // Wait until the stuck step holds its thread, then for ticks beside it.
  EXPECT_TRUE(base::testing::WaitUntil(mu, cv, [&] { return stuckCalls.load() >= 1 && others >= 1; },
                                       "the stuck step and a tick of the other entry"));
  int before = 0;
  {
    std::lock_guard lock(mu);
    before = others;
  }
  EXPECT_TRUE(base::testing::WaitUntil(mu, cv, [&] { return others >= before + 20; },
                                       "20 more ticks of the other entry beside the stuck step"));
  EXPECT_EQ(stuckCalls.load(), 1);  // no second call while the first still runs
  EXPECT_GE(ticker.Threads(), 2);
  release.set_value();
  ticker.Remove(stuck);
  ticker.Remove(other);
}

}  // namespace
}  // namespace cardora::harness
