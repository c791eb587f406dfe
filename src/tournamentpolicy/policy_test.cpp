/*
 * Checks the rule with a table in which a row starts from one accepted set-up and changes what it
 * wants to test. The loop calls the rule six times per row, crossing both purchase settings with
 * three profile ids, and expects the same answer from the six calls.
 */
#include "tournamentpolicy/policy.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace cardora::tournamentpolicy {
namespace {

// The defaults alone must be accepted, or rows that expect a refusal would prove nothing about the
// field they change. Rows name fields in declaration order, as designated initializers require, so
// a new field's place matters.
struct Case {
  std::string name;
  std::string game = "nlhe";
  std::string kind = "sng";
  std::string mode;
  int64_t seats = 6;
  int64_t entry = 50000;
  std::vector<int64_t> payouts = {65, 35};
  bool want = true;
};

TEST(RealMoneyBotsAllowed, Cases) {
  // 1000000 is a whole multiple of 10000, so just the upper limit refuses it; 55000 lies in range
  // and fails on the step. 50, 60, -10 and 101, -1 both add up to 100, so the range check on
  // single shares has to refuse them.
  std::vector<Case> cases = {
      {.name = "six-max nlhe at 5 cents"},
      {.name = "entry 1000000", .entry = 1000000, .want = false},
      {.name = "entry 55000", .entry = 55000, .want = false},
      {.name = "entry 10000", .entry = 10000},
      {.name = "entry 990000", .entry = 990000},
      {.name = "entry 995000", .entry = 995000, .want = false},
      {.name = "entry 0", .entry = 0, .want = false},
      {.name = "entry negative", .entry = -10000, .want = false},
      {.name = "two seats", .seats = 2, .payouts = {100}, .want = false},
      {.name = "three seats", .seats = 3, .payouts = {100}},
      {.name = "payouts 60 30", .payouts = {60, 30}, .want = false},
      {.name = "four payouts at three seats", .seats = 3, .payouts = {40, 30, 20, 10}, .want = false},
      {.name = "four payouts at four seats", .seats = 4, .payouts = {40, 30, 20, 10}},
      {.name = "payouts 50 60 -10", .payouts = {50, 60, -10}, .want = false},
      {.name = "payout above 100", .payouts = {101, -1}, .want = false},
      {.name = "no payouts", .payouts = {}, .want = false},
      {.name = "a zero share", .payouts = {100, 0}},
      {.name = "huge shares cannot wrap", .payouts = {INT64_MAX, INT64_MAX, 2}, .want = false},
      {.name = "kind mtt", .kind = "mtt", .want = false},
      {.name = "rotation rose", .game = "rose", .want = false},
      {.name = "8-game", .game = "8-game"},
      {.name = "lowball_triple", .game = "lowball_triple"},
      {.name = "standard mode", .mode = "standard"},
      {.name = "double or nothing", .mode = "double_or_nothing", .payouts = {20, 20, 20, 20, 20}},
      {.name = "turbo mode", .mode = "turbo", .want = false},
  };
  for (const auto& c : cases) {
    for (bool purchases : {false, true}) {
      for (const char* profile : {"", "standard", "deep-stack"}) {
        EXPECT_EQ(RealMoneyBotsAllowed(c.game, c.kind, profile, c.mode, c.seats, c.entry, c.payouts, purchases),
                  c.want)
            << c.name << " purchases=" << purchases << " profile=" << profile;
      }
    }
  }
}

}  // namespace
}  // namespace cardora::tournamentpolicy
