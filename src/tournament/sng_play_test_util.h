// Playing a single-table sit-and-go in the tests: a manager world with room
// for several running tournaments, entrants saved with their entry rows, and
// scripted hands on the real session stepped at the manual clock.
#pragma once

#include <chrono>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "harness/session.h"
#include "tournament/manager_test_util.h"

namespace cardora::tournament::testing {

using namespace std::chrono_literals;

// Plays the table's next hand until the session owes its save: the first
// seat asked moves all in, the next one asked calls, every other seat checks
// or folds (bots play for themselves). Equal stacks bust at most one player
// a hand. False when no hand was dealt and settled.
inline bool PlayHand(harness::Session& s, base::ManualClock& clock, int guard = 4000) {
  std::optional<int64_t> shover, caller;
  bool dealt = false;
  auto step = [&] {
    if (!s.StepAt(clock.Now())) clock.Advance(250ms);
  };
  for (int i = 0; i < guard; ++i) {
    const hand::Hand* h = s.Table().Hand();
    if (h == nullptr || h->Complete()) {
      if (dealt && h == nullptr && s.TournamentSnapshot().AwaitingSave) return true;
      step();
      continue;
    }
    dealt = true;
    auto d = h->Next();
    if (!d || !d->Bet || s.IsBot(d->Seat)) {
      step();
      continue;
    }
    const hand::Legal& b = *d->Bet;
    harness::Command c;
    if (!shover) {
      shover = d->Seat;
      if (b.CanRaise) {
        c = {.Name = "raise", .To = b.RaiseMax};
      } else if (b.CanBet) {
        c = {.Name = "bet", .To = b.BetMax};
      } else {
        c = {.Name = b.CanCall ? "call" : "check"};
      }
    } else if (!caller && d->Seat != *shover) {
      caller = d->Seat;
      c = {.Name = b.CanCall ? "call" : "check"};
    } else {
      c = {.Name = b.CanCheck ? "check" : "fold"};
    }
    if (auto r = s.Act(d->Seat, c); !r) {
      ADD_FAILURE() << "seat " << d->Seat << " " << c.Name << ": " << r.error();
      return false;
    }
  }
  return false;
}

class SNGFixture : public ManagerFixture {
 protected:
  void SetUp() override {
    ManagerFixture::SetUp();
    ASSERT_TRUE(Start());
    SetMaxRunning(10);
  }
  void SetMaxRunning(int64_t n) {
    auto conf = std::make_shared<config::Config>(tables_->app());
    conf->SNG.MaxRunning = n;
    manager_->setRuntimeConfig(conf);
  }
  // t with members first..first+n-1 entered at its entry, saved with their
  // "sng_entry" rows.
  void Enter(SNGTournament t, int n, int first = 0) {
    std::vector<store::TournamentMoney> rows;
    for (int m = first; m < first + n; ++m) {
      t.Players.push_back(Member(m, t.Config.Entry));
      rows.push_back({AccountID(m), -t.Config.Entry, "sng_entry"});
    }
    auto saved = Save(t, rows);
    ASSERT_TRUE(saved) << saved.error();
  }
  // A play-money six-max SNG at entry with payouts, its levels ten minutes.
  static SNGTournament Play(const std::string& id, int64_t entry, std::vector<int64_t> payouts) {
    SNGTournament t = SixMax(id, entry);
    t.Config.Payouts = std::move(payouts);
    t.Config.LevelDuration = 10min;
    return t;
  }
  void Pass() { manager_->Pass(); }
  floor::TableEntryPtr TableOf(const std::string& id) { return tables_->get(id + "-table"); }
  // Plays hand after hand with a pass after each until the tournament leaves
  // "Running" or stop says so; the number of hands played.
  template <class Stop>
  int PlayUntil(const std::string& id, Stop stop, int maxHands = 400) {
    for (int hand = 0; hand < maxHands; ++hand) {
      const SNGTournament t = Held(id);
      if (t.Status != kRunning || stop(t)) return hand;
      floor::TableEntryPtr entry = TableOf(id);
      if (entry == nullptr) {
        ADD_FAILURE() << "no table for " << id;
        return hand;
      }
      clock_->Advance(5s);  // the level clock moves on between hands
      if (!PlayHand(*entry->sess, *clock_)) {
        ADD_FAILURE() << "no hand settled at " << id << " after " << hand << " hands";
        return hand;
      }
      Pass();
    }
    ADD_FAILURE() << id << " still running after " << maxHands << " hands";
    return maxHands;
  }
  int64_t Chips(int m) { return *db_->Balance(AccountID(m)); }
  int64_t Rows(const std::string& id, const std::string& kind) {
    return raw_->Int(fmt::format("SELECT COUNT(*) FROM sng_money WHERE tournament_id = '{}' AND kind = '{}'", id, kind));
  }
};

}  // namespace cardora::tournament::testing
