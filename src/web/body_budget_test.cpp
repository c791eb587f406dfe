#include "web/body_budget.h"

#include <map>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace cardora::web {
namespace {

using Take = BodyBudget::Take;

TEST(BodyBudgetTest, SharesAndTheReserveInTurn) {
  // 100 bytes in all, 40 per client, the top 20 kept for bodies of at most
  // 10 bytes, one such per client.
  BodyBudget budget({.total = 100, .perClient = 40, .reserve = 20, .smallBody = 10});
  std::map<std::string, BodyHold> holds;
  struct Step {
    std::string hold;  // client "/" request
    bool small;
    uint64_t growTo;   // 0: the hold ends
    Take want;
    uint64_t inFlight;
  };
  const std::vector<Step> steps = {
      {"a/1", false, 30, Take::kTaken, 30},
      {"a/2", false, 10, Take::kTaken, 40},
      {"a/2", false, 11, Take::kOverShare, 40},   // a holds its 40
      {"a/3", true, 1, Take::kOverShare, 40},     // whatever the body
      {"b/1", false, 40, Take::kTaken, 80},       // the part outside the reserve is spent
      {"c/1", false, 1, Take::kFull, 80},
      {"c/2", true, 10, Take::kTaken, 90},        // a small body from the reserve
      {"c/3", true, 1, Take::kFull, 90},          // one small body's worth per client
      {"d/1", true, 6, Take::kTaken, 96},
      {"d/1", true, 10, Take::kTaken, 100},       // grows within its small body
      {"e/1", true, 1, Take::kFull, 100},         // the reserve is spent too
      {"a/1", false, 0, Take::kTaken, 70},        // a request ends: its bytes are free
      {"e/1", true, 10, Take::kTaken, 80},        // from the general part again
      {"c/3", true, 10, Take::kTaken, 90},
      {"b/1", false, 0, Take::kTaken, 50},
      {"a/2", false, 0, Take::kTaken, 40},
      {"c/2", true, 0, Take::kTaken, 30},
      {"c/3", true, 0, Take::kTaken, 20},
      {"d/1", true, 0, Take::kTaken, 10},
      {"e/1", true, 0, Take::kTaken, 0},
      {"a/3", true, 0, Take::kTaken, 0},  // those refused held nothing
      {"c/1", false, 0, Take::kTaken, 0},
  };
  for (const auto& s : steps) {
    SCOPED_TRACE(s.hold + " to " + std::to_string(s.growTo));
    const std::string client = s.hold.substr(0, s.hold.find('/'));
    auto it = holds.find(s.hold);
    if (s.growTo == 0) {
      ASSERT_NE(it, holds.end());
      holds.erase(it);
    } else {
      if (it == holds.end()) it = holds.emplace(s.hold, budget.Open(client, s.small)).first;
      const uint64_t before = it->second.Held();
      EXPECT_EQ(it->second.GrowTo(s.growTo), s.want);
      EXPECT_EQ(it->second.Held(), s.want == Take::kTaken ? s.growTo : before);
    }
    EXPECT_EQ(budget.InFlight(), s.inFlight);
  }
  EXPECT_EQ(budget.Clients(), 0u);
}

TEST(BodyBudgetTest, WhatAClientHoldsIsWhatItsRequestsHold) {
  // Random requests of a few clients grow and end; at every step each
  // client's holding is the sum of its requests', within its share, and the
  // whole within the total.
  constexpr uint64_t kTotal = 1000, kShare = 300, kReserve = 100, kSmall = 40;
  BodyBudget budget({kTotal, kShare, kReserve, kSmall});
  std::mt19937 rng(7);
  std::vector<std::pair<std::string, BodyHold>> holds;
  for (int step = 0; step < 5000; ++step) {
    const int op = static_cast<int>(rng() % 4);
    if (op == 0 || holds.empty()) {
      const std::string client = "c" + std::to_string(rng() % 6);
      holds.emplace_back(client, budget.Open(client, rng() % 2 == 0));
    } else if (op == 1) {
      holds.erase(holds.begin() + static_cast<std::ptrdiff_t>(rng() % holds.size()));
    } else {
      auto& [client, hold] = holds[rng() % holds.size()];
      hold.GrowTo(hold.Held() + rng() % 60);
    }
    std::map<std::string, uint64_t> sums;
    uint64_t total = 0;
    for (const auto& [client, hold] : holds) {
      sums[client] += hold.Held();
      total += hold.Held();
    }
    ASSERT_EQ(budget.InFlight(), total) << "step " << step;
    ASSERT_LE(total, kTotal);
    for (const auto& [client, sum] : sums) {
      ASSERT_EQ(budget.HeldBy(client), sum) << client << " at step " << step;
      ASSERT_LE(sum, kShare);
    }
    ASSERT_EQ(budget.Clients(), sums.size());
  }
  holds.clear();
  EXPECT_EQ(budget.InFlight(), 0u);
  EXPECT_EQ(budget.Clients(), 0u);
}

TEST(BodyBudgetTest, AHoldMovesAndResetsOnce) {
  BodyBudget budget(50);
  BodyHold a = budget.Open("x", false);
  ASSERT_EQ(a.GrowTo(30), Take::kTaken);
  BodyHold b = std::move(a);
  EXPECT_EQ(budget.InFlight(), 30u);
  a.Reset();  // moved from: holds nothing
  EXPECT_EQ(budget.InFlight(), 30u);
  EXPECT_EQ(b.GrowTo(20), Take::kTaken);  // never gives back
  EXPECT_EQ(b.Held(), 30u);
  EXPECT_EQ(b.GrowTo(51), Take::kOverShare);  // the share is the whole budget here
  b = BodyHold();
  EXPECT_EQ(budget.InFlight(), 0u);
  EXPECT_EQ(budget.Clients(), 0u);
}

}  // namespace
}  // namespace cardora::web
