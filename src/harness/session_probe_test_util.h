// Single routines of a session's step, reached from its tests under the
// session's mutex. Rare draws (a bot's leave chance once an orbit, the fixed
// bots' target, a compliment after a shown hand) are then checked over
// thousands of tries without playing thousands of orbits or hands.
#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/json.h"
#include "base/time.h"
#include "hand/hand.h"
#include "harness/session.h"

namespace cardora::harness {

struct SessionProbe {
  // Seats a bot as the upkeep does, without the upkeep's own conditions.
  static base::Result<void> SeatBot(Session& s, int64_t seat) {
    std::lock_guard lock(s.mu_);
    return s.seatBotLocked(seat);
  }

  // One pass of the automatic-bot upkeep.
  static bool AutomaticBots(Session& s, base::Time now) {
    std::lock_guard lock(s.mu_);
    return s.automaticBotsLocked(now);
  }

  // Every automatic bot's leave chance last drawn an orbit ago: what a whole
  // orbit played at the table leaves behind.
  static void OrbitPassedForAutomaticBots(Session& s) {
    std::lock_guard lock(s.mu_);
    for (auto& [seat, orbit] : s.autoBotOrbit_) orbit = s.tbl_.Orbit() - 1;
  }

  // One pass of the fixed-bot turnover.
  static bool RotateBots(Session& s) {
    std::lock_guard lock(s.mu_);
    return s.rotateBots();
  }

  // The turnover last ran an orbit ago; its target may be drawn again from
  // orbit targetDue.
  static void OrbitPassedForTurnover(Session& s, int64_t targetDue) {
    std::lock_guard lock(s.mu_);
    s.botOrbit_ = s.tbl_.Orbit() - 1;
    s.nextBotTargetOrbit_ = targetDue;
  }

  // The orbit from which the fixed bots' target is drawn again.
  static int64_t NextTargetOrbit(Session& s) {
    std::lock_guard lock(s.mu_);
    return s.nextBotTargetOrbit_;
  }

  // The compliment the dealer log asks for once it has narrated h's end.
  static void Compliment(Session& s, const hand::Hand& h) {
    std::lock_guard lock(s.mu_);
    s.BotCompliment(h);
  }

  // Calls edit with the kept preflop plan (an optional; its fields hand,
  // handNumber, events, seat, action).
  template <class Edit>
  static void WithPlan(Session& s, Edit&& edit) {
    std::lock_guard lock(s.mu_);
    edit(s.preflopPlan_);
  }

  // The bet the driver would choose for the seat to act now (the walk of the
  // events, the snapshot, the records and the engine), timed in nanoseconds,
  // without acting and with the generator left as it was; nullopt when no
  // bet decision is pending.
  struct TimedDecision {
    hand::Action Action;
    int64_t Nanos = 0;
  };
  static std::optional<TimedDecision> DecideTimed(Session& s) {
    std::lock_guard lock(s.mu_);
    const hand::Hand* h = s.tbl_.Hand();
    if (!h || h->Complete()) return std::nullopt;
    const auto d = h->Next();
    if (!d || !d->Bet) return std::nullopt;
    const base::Pcg saved = s.rng_;
    const auto t0 = std::chrono::steady_clock::now();
    TimedDecision out{s.botBetAction(*h, *d), 0};
    const auto t1 = std::chrono::steady_clock::now();
    s.rng_ = saved;
    out.Nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(t1 - t0).count();
    return out;
  }

  // The replay frames kept with the hand the session holds, and the same
  // frames' views written as value trees (base::DumpJSON(ToJSON(view))).
  struct ReplayTexts {
    std::vector<std::string> Stored;
    std::vector<std::string> Tree;
  };
  static ReplayTexts Replay(Session& s) {
    std::lock_guard lock(s.mu_);
    ReplayTexts out;
    if (!s.currentHistory_) return out;
    for (const auto& f : s.currentHistory_->Replay) out.Stored.push_back(f.View);
    s.replayViews(*s.currentHistory_, [&](std::string, const View& v, const auto&) {
      out.Tree.push_back(base::DumpJSON(ToJSON(v)));
    });
    return out;
  }
};

}  // namespace cardora::harness
