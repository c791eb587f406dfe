// Helpers of the session tests: a small cash-table configuration and a
// session on a manual clock, stepped at the clock's time.
#pragma once

#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "base/json.h"
#include "base/time.h"
#include "harness/session.h"
#include "variant/builtin.h"

namespace cardora::harness::harnesstest {

using namespace std::chrono_literals;

inline variant::Spec SpecOf(std::string_view id) {
  for (const auto& s : variant::Starting()) {
    if (s.ID == id) return s;
  }
  return {};
}

inline Config BaseConfig(std::string_view game = "nlhe") {
  Config c;
  c.Table.ID = "t1";
  c.Table.Layout = 6;
  c.Table.Stakes = hand::Stakes{.SmallBlind = 5, .BigBlind = 10, .SmallBet = 10, .BigBet = 20};
  c.Table.Spec = SpecOf(game);
  c.Table.MinBuyIn = 100;
  c.Table.MaxBuyIn = 2000;
  c.Table.DefaultBuyIn = 1000;
  c.OpenHumanSeat = true;
  c.Seed = 42;
  return c;
}

struct Rig {
  std::shared_ptr<base::ManualClock> clock = std::make_shared<base::ManualClock>(base::Time::Unix(1'800'000'000));
  std::unique_ptr<Session> s;

  Rig() = default;
  explicit Rig(Config c) {
    auto made = New(std::move(c), clock);
    if (!made) {
      ADD_FAILURE() << made.error();
    } else {
      s = std::move(*made);
    }
  }
  bool Step(base::Duration d = 0ns) {
    clock->Advance(d);
    return s->StepAt(clock->Now());
  }
  // Steps (without moving time) until a hand waits on a seat; -1 if none.
  int64_t Asked(int limit = 50) {
    for (int i = 0; i < limit; ++i) {
      const hand::Hand* h = s->Table().Hand();
      if (h && !h->Complete()) {
        if (auto d = h->Next()) return d->Seat;
      }
      if (!Step()) {
        h = s->Table().Hand();
        if (h && !h->Complete()) {
          if (auto d = h->Next()) return d->Seat;
        }
      }
    }
    return -1;
  }
  // One quick hand: every seat asked folds, then hold and settlement.
  void FoldHand() {
    int64_t asked = Asked();
    ASSERT_GE(asked, 0);
    while (s->Table().Hand() && !s->Table().Hand()->Complete()) {
      auto r = s->Act(Asked(), {.Name = "fold"});
      ASSERT_TRUE(r.has_value()) << r.error();
    }
    ASSERT_TRUE(Step());
    ASSERT_TRUE(Step());
  }
  // Folded hands until the orbit count reaches `orbit`, at most `hands` of
  // them.
  void FoldUntilOrbit(int64_t orbit, int hands = 200) {
    for (int played = 0; s->Orbit() < orbit; ++played) {
      ASSERT_LT(played, hands) << "waited " << hands << " hands for orbit " << orbit << "; at orbit " << s->Orbit();
      ASSERT_NO_FATAL_FAILURE(FoldHand());
    }
  }
  table::Seat Seat(int64_t i) { return *s->Table().Seat(i); }
};

// Cards come from a fresh server seed every hand: keep where cards are and
// how many, not which (and that a commitment is there, not its digits).
inline nlohmann::ordered_json Normalized(const View& v) {
  nlohmann::ordered_json j = ToJSON(v);
  j["logEpoch"] = "EPOCH";
  if (j.contains("commitment")) j["commitment"] = "COMMITMENT";
  auto mask = [](nlohmann::ordered_json& list) {
    for (auto& c : list) c = "??";
  };
  mask(j["board"]);
  if (j.contains("boards")) {
    for (auto& b : j["boards"]) mask(b);
  }
  for (auto& s : j["seats"]) {
    mask(s["hole"]);
    mask(s["up"]);
  }
  return j;
}

inline void ExpectGoldenView(const std::string& name, const View& v) {
  std::string path = std::string(CARDORA_TESTDATA_DIR) + "/views/" + name + ".json";
  std::string got = base::DumpJSONIndented(Normalized(v)) + "\n";
  if (std::getenv("CARDORA_UPDATE_GOLDEN")) {
    std::ofstream(path) << got;
    return;
  }
  std::ifstream in(path);
  ASSERT_TRUE(in.good()) << "missing golden file " << path;
  std::stringstream want;
  want << in.rdbuf();
  EXPECT_EQ(got, want.str()) << name;
}

}  // namespace cardora::harness::harnesstest
