// Shared pieces of the table-session benchmarks: a six-seat no-limit hold'em
// table at 5/10 with an open human seat, and a session made from a config or
// the benchmark program aborts.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <utility>

#include "base/time.h"
#include "harness/session.h"
#include "variant/builtin.h"

namespace cardora::benchfixture {

inline harness::Config SixMaxNLHE(int64_t seed) {
  harness::Config c;
  c.Table.ID = "bench";
  c.Table.Layout = 6;
  c.Table.Stakes = hand::Stakes{.SmallBlind = 5, .BigBlind = 10};
  for (const auto& s : variant::Starting()) {
    if (s.ID == "nlhe") c.Table.Spec = s;
  }
  c.Table.DefaultBuyIn = 1000;
  c.OpenHumanSeat = true;
  c.Seed = seed;
  return c;
}

inline std::unique_ptr<harness::Session> MakeSession(harness::Config c, std::shared_ptr<base::ManualClock> clock) {
  auto s = harness::New(std::move(c), std::move(clock));
  if (!s) std::abort();
  return std::move(*s);
}

}  // namespace cardora::benchfixture
