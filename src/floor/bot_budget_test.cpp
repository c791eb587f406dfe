/*
 * Checks the key texts and the budget in three ways: exact strings from SeatKey, a table of
 * scripted cases, and a long seeded run against a std::set that serves as the model. The helper
 * functions turn an index into a distinct key, so a case can fill the budget to a given level and
 * then name the next unheld key by number. Each case and the random run start from an empty
 * budget.
 */
#include "floor/bot_budget.h"

#include <functional>
#include <set>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "base/pcg.h"

namespace cardora::floor {
namespace {

// Ten seats to a table: cashKey(41) is "cash:Mercury 4:1".
std::string cashKey(int i) { return std::string(SeatKey::Cash(fmt::format("Mercury {}", i / 10), i % 10).view()); }
std::string sngKey(int i) { return std::string(SeatKey::Sng("sng-7", fmt::format("bot:Bot{}", i)).view()); }

TEST(SeatKeys, Formats) {
  EXPECT_EQ(SeatKey::Cash("real-Mercury IV", 5).view(), "cash:real-Mercury IV:5");
  EXPECT_EQ(SeatKey::Sng("sng-7", "bot:AmberFox").view(), "sng:sng-7:bot:AmberFox");
  // A 200-letter id outgrows the 96-byte inline buffer, so this also covers the text moving to the
  // heap.
  const std::string longID(200, 't');
  EXPECT_EQ(SeatKey::Cash(longID, 12).view(), "cash:" + longID + ":12");
}

TEST(BotSeatBudget, Cases) {
  struct Step {
    enum { Acquire, Release } op;
    std::string key;
    // Ignored for Release steps, which return nothing.
    bool want = true;  // acquire's answer
  };
  struct Case {
    const char* name;
    int cashHeld;  // cash keys acquired first
    int sngHeld;   // then sit-and-go keys
    std::vector<Step> steps;
    size_t seats, cashSeats;
  };
  // 117 bytes, more than the 64 each slot reserves, so the slot's string has to grow.
  const std::string longKey = "sng:" + std::string(100, 'x') + ":bot:AmberFox";
  const std::vector<Case> cases = {
      {"a key already held is refused", 1, 1,
       {{Step::Acquire, cashKey(0), false}, {Step::Acquire, sngKey(0), false}}, 2, 1},
      {"the 41st cash key is refused, sit-and-go keys go on to 120", 40, 0,
       {{Step::Acquire, cashKey(40), false},
        {Step::Acquire, sngKey(0)},
        {Step::Acquire, cashKey(41), false}},
       41, 40},
      {"sit-and-go keys fill the rest up to 120", 40, 80,
       {{Step::Acquire, sngKey(80), false}, {Step::Acquire, cashKey(40), false}}, 120, 40},
      {"a full budget refuses a cash key below 40 cash", 10, 110, {{Step::Acquire, cashKey(10), false}}, 120, 10},
      {"releasing a cash key gives its cash place back", 40, 0,
       {{Step::Release, cashKey(3)}, {Step::Acquire, cashKey(40)}, {Step::Acquire, cashKey(41), false}}, 40, 40},
      {"releasing a sit-and-go key at 120 gives a place back", 40, 80,
       {{Step::Release, sngKey(5)}, {Step::Acquire, cashKey(40), false}, {Step::Acquire, sngKey(5)}}, 120, 40},
      {"releasing an unknown key changes nothing", 3, 3,
       {{Step::Release, cashKey(3)}, {Step::Release, sngKey(3)}, {Step::Release, ""}, {Step::Release, "cash:"}},
       6, 3},
      {"releasing twice releases once", 2, 0, {{Step::Release, cashKey(0)}, {Step::Release, cashKey(0)}}, 1, 1},
      {"a long key is held and released like any other", 0, 0,
       {{Step::Acquire, longKey}, {Step::Acquire, longKey, false}, {Step::Release, longKey}, {Step::Acquire, longKey}},
       1, 0},
      {"only the prefix makes a cash key", 0, 0,
       {{Step::Acquire, "Cash:T:1"}, {Step::Acquire, "cash"}, {Step::Acquire, "cash:"}}, 3, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BotSeatBudget budget;
    // Set-up acquires must all succeed; a failure ends the test here instead of giving misleading
    // results in the steps.
    for (int i = 0; i < c.cashHeld; ++i) ASSERT_TRUE(budget.acquire(cashKey(i)));
    for (int i = 0; i < c.sngHeld; ++i) ASSERT_TRUE(budget.acquire(sngKey(i)));
    for (const Step& s : c.steps) {
      if (s.op == Step::Acquire) {
        EXPECT_EQ(budget.acquire(s.key), s.want) << s.key;
      } else {
        budget.release(s.key);
      }
    }
    EXPECT_EQ(budget.seats(), c.seats);
    EXPECT_EQ(budget.cashSeats(), c.cashSeats);
  }
}

// The budget against a plain set, over random acquires and releases from a
// pool of keys larger than the budget (fixed seed): the same answers, the
// same keys held, the limits kept. Exercises the slots' collisions,
// wrap-around and shifts on removal.
TEST(BotSeatBudget, MatchesASetOverRandomUse) {
  base::Pcg rng(55, 120);
  BotSeatBudget budget;
  std::set<std::string> held;
  size_t cashHeld = 0;
  std::vector<std::string> keys;
  for (int i = 0; i < 150; ++i) keys.push_back(cashKey(i));
  for (int i = 0; i < 150; ++i) keys.push_back(sngKey(i));

  for (int step = 0; step < 200'000; ++step) {
    const std::string& key = keys[rng.Below(keys.size())];
    const bool cash = key.starts_with("cash:");
    // Mostly acquires, so that the budget stays near full.
    if (rng.Below(100) < 55) {
      // The model's own answer, worked out before the call: not held, below 120 in all and, for a
      // cash key, below 40 cash.
      const bool want = !held.contains(key) && held.size() < kBotSeatLimit && (!cash || cashHeld < kCashBotSeatLimit);
      ASSERT_EQ(budget.acquire(key), want) << step << " " << key;
      if (want) {
        held.insert(key);
        cashHeld += cash;
      }
    } else {
      // A key not held leaves the model alone but still goes to release, which checks that unknown
      // keys are ignored.
      if (held.erase(key) > 0) cashHeld -= cash;
      budget.release(key);
    }
    ASSERT_EQ(budget.seats(), held.size());
    ASSERT_EQ(budget.cashSeats(), cashHeld);
    // The counters would not show a key made unreachable by a bad shift, so all 300 keys are
    // looked up, 201 times over the run.
    if (step % 997 == 0) {
      for (const std::string& k : keys) ASSERT_EQ(budget.holds(k), held.contains(k)) << step << " " << k;
    }
  }
}

}  // namespace
}  // namespace cardora::floor
