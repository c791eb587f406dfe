// Helpers for the table tests: configurations, seating and passive play.
#pragma once

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "table/table.h"
#include "variant/registry.h"

namespace cardora::table::tabletest {

inline variant::Spec Game(std::string_view code) { return *variant::BuiltinRegistry().Find(code); }

// A six-seat play-chip table of the game with blinds 5/10, bring-in 3 and
// bets 10/20 (ante 1 in games with antes).
inline Config BaseConfig(std::string_view game = "nlhe", int64_t layout = 6) {
  Config cfg;
  cfg.ID = "t1";
  cfg.Layout = layout;
  cfg.Salt = "salt";
  cfg.Spec = Game(game);
  cfg.Stakes = hand::Stakes{.BlindAnte = 0, .SmallBlind = 5, .BigBlind = 10, .Ante = 1, .BringIn = 3,
                            .SmallBet = 10, .BigBet = 20};
  return cfg;
}

inline Table MustNew(Config cfg) {
  auto t = New(std::move(cfg));
  EXPECT_TRUE(t.has_value()) << (t ? "" : t.error().message());
  return std::move(*t);
}

// Seats "p<i>" with the stack at every listed seat.
inline void SeatAll(Table& t, const std::vector<int64_t>& seats, int64_t stack = 1000) {
  for (int64_t s : seats) {
    auto ok = t.RestorePlayer(s, "p" + std::to_string(s), stack);
    ASSERT_TRUE(ok) << ok.error().message();
  }
}

inline std::string Msg(const base::Result<void>& r) { return r ? "" : r.error().message(); }
template <class T>
std::string Msg(const base::Result<T>& r) {
  return r ? "" : r.error().message();
}

// Checks or calls (stands pat on draws, deals paced streets) until the hand is complete.
inline void PlayPassive(Table& t) {
  for (int guard = 0; guard < 1000; ++guard) {
    const hand::Hand* h = t.Hand();
    ASSERT_NE(h, nullptr);
    if (h->Complete()) return;
    auto d = t.Next();
    if (!d) {
      ASSERT_TRUE(t.AdvanceDeal());
      continue;
    }
    if (d->Draw) {
      ASSERT_TRUE(t.Draw({}));
      continue;
    }
    const auto& legal = *d->Bet;
    auto ok = t.Act(hand::Action{.Kind = legal.CanCheck ? "check" : "call"});
    ASSERT_TRUE(ok) << ok.error().message();
  }
  FAIL() << "hand did not end";
}

// Folds every decision until the hand is complete.
inline void FoldOut(Table& t) {
  for (int guard = 0; guard < 1000; ++guard) {
    const hand::Hand* h = t.Hand();
    ASSERT_NE(h, nullptr);
    if (h->Complete()) return;
    auto d = t.Next();
    ASSERT_TRUE(d.has_value());
    auto ok = t.Act(hand::Action{.Kind = d->Bet->CanCheck ? "check" : "fold"});
    ASSERT_TRUE(ok) << ok.error().message();
  }
}

}  // namespace cardora::table::tabletest
