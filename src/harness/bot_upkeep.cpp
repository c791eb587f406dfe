// Computer players between hands: automatic bots at play-money cash tables,
// the ".botfill" bots of one player, top-ups and rebuys, and the turnover of
// a table's fixed bots.
#include <fmt/format.h>

#include "history/amount.h"
#include "harness/session.h"

namespace cardora::harness {

using namespace std::chrono_literals;

namespace {

// A seat counts only if it can be dealt into the next hand: one that has asked to sit out is
// already left out, and so is one without chips.
bool activeSeat(const table::Seat& s) {
  return s.State == table::SeatState::kPlaying && !s.SitOutPending && !s.SitOutAllPending && s.Stack > 0;
}

}  // namespace

// A table without a currency counts as play money. Automatic bots, requested bots and top-ups all
// depend on this test.
bool Session::playMoney() const { return tbl_.CurrencyID().empty() || tbl_.CurrencyID() == "PLAY"; }

// Counts players and bots alike, since the callers ask whether a game can go on and not who is in
// it.
int64_t Session::activeSeats() const {
  int64_t n = 0;
  for (int64_t i = 0; i < tbl_.Layout(); ++i) n += activeSeat(*tbl_.SeatRef(i)) ? 1 : 0;
  return n;
}

// Entries whose flag is false are skipped. The result is a copy, so callers can walk it while
// Leave and the forget call change the bot records.
std::vector<int64_t> Session::botSeatList() const {
  std::vector<int64_t> out;
  for (const auto& [seat, held] : bots_) {
    if (held) out.push_back(seat);
  }
  return out;
}

bool Session::waitlistEmpty() const { return tbl_.Waitlist().empty(); }

// ---- Automatic bots ----

int64_t Session::firstBotOrbit() const { return tbl_.Orbit() + (tbl_.OrbitHands() > 0 ? 1 : 0); }

// The bookkeeping changes only after the table has accepted the leave; on failure the error is
// recorded and the seat stays as it was. The seat then stays closed to automatic bots for 60 to
// 180 seconds, because IntBelow(121) gives 0 to 120.
bool Session::leaveAutomaticBotLocked(int64_t seat, base::Time now) {
  if (auto r = tbl_.Leave(seat); !r) {
    fail(r.error());
    return false;
  }
  forgetManualBotLocked(seat);
  autoBotOrbit_.erase(seat);
  autoBotReturn_[seat] = now + base::Duration(std::chrono::seconds(60 + rng_.IntBelow(121)));
  return true;
}

// One pass between hands; the result tells whether the table changed. Departures come first and a
// pass with a departure seats nobody, so a seat is never emptied and filled in the same call.
bool Session::automaticBotsLocked(base::Time now) {
  if (!cfg_.AutoBots || tbl_.Tournament() || !playMoney() || draining_ || tbl_.Hand()) return false;
  const int64_t layout = tbl_.Layout();
  // 1. A retiring table sends every bot away.
  if (cashRetired_) {
    bool left = false;
    for (int64_t seat : botSeatList()) {
      if (!leaveAutomaticBotLocked(seat, now)) return left;
      left = true;
    }
    return left;
  }
  // 2. Once per orbit, each bot may leave.
  bool left = false;
  const int64_t active = activeSeats();
  // The chance to leave is 1 in 50 heads-up or with two active seats, and 1 in 10 otherwise. It is
  // fixed before the loop, so one bot leaving does not change the odds of the next.
  const int64_t n = layout == 2 || active == 2 ? 50 : 10;
  for (int64_t seat : botSeatList()) {
    auto it = autoBotOrbit_.find(seat);
    if (it == autoBotOrbit_.end()) {
      // A bot seen for the first time is only registered. If hands have been played in this orbit,
      // the next one is stored: joining in the middle of orbit 4 stores 5, so the first roll comes
      // in orbit 6.
      autoBotOrbit_[seat] = firstBotOrbit();
    } else if (it->second < tbl_.Orbit()) {
      // Stored before the roll, so repeated calls within one orbit cannot roll again.
      it->second = tbl_.Orbit();
      if (rng_.IntBelow(n) == 0) {
        if (!leaveAutomaticBotLocked(seat, now)) return left;
        left = true;
      }
    }
  }
  // 3. Bots left without players give up the table now and then.
  if (!botSeatList().empty() && activeSeats() < 2) {
    // The first pass with fewer than two active seats only starts the clock. After that there is
    // one roll every 120 seconds for all bots together, and they leave as a group.
    if (autoBotLonelyAt_.IsZero()) {
      autoBotLonelyAt_ = now + base::Duration(120s);
    } else if (!(now < autoBotLonelyAt_)) {
      autoBotLonelyAt_ = now + base::Duration(120s);
      if (rng_.IntBelow(layout == 2 ? 50 : 10) == 0) {
        for (int64_t seat : botSeatList()) {
          if (!leaveAutomaticBotLocked(seat, now)) return left;
          left = true;
        }
      }
    }
  } else {
    // Play has resumed or the bots are gone, so the next lonely spell gets its full 120 seconds.
    autoBotLonelyAt_ = base::Time();
  }
  // 4. Room for players who wait.
  if (!waitlistEmpty()) {
    // An empty seat already serves the waiting player, so no bot has to go. Each path in this
    // block returns, which also keeps bots from joining while anyone waits.
    for (int64_t i = 0; i < layout; ++i) {
      if (tbl_.SeatRef(i)->State == table::SeatState::kEmpty) return left;
    }
    auto bots = botSeatList();
    if (bots.empty()) return left;
    return leaveAutomaticBotLocked(bots.back(), now) || left;
  }
  // 5.
  if (left) return true;
  // 6.
  if (cfg_.AutoBotPermit && !cfg_.AutoBotPermit()) return false;
  // 7. No bot before the first player.
  if (cfg_.AutoBotDormant) {
    bool player = false;
    for (int64_t i = 0; i < layout; ++i) player = player || (tbl_.SeatRef(i)->Occupied() && !isBot(i));
    if (!player) return false;
    // Cleared for good: once a player has sat down, bots may keep joining even after that player
    // leaves.
    cfg_.AutoBotDormant = false;
  }
  // 8. Timing.
  if (nextAutoBotAt_.IsZero()) {
    // The first attempt comes 20 to 90 seconds after the table becomes eligible.
    nextAutoBotAt_ = now + base::Duration(std::chrono::seconds(20 + rng_.IntBelow(71)));
    return false;
  }
  if (now < nextAutoBotAt_) return false;
  // Set before the rolls below, so an attempt that fails also waits 10 to 40 seconds.
  nextAutoBotAt_ = now + base::Duration(std::chrono::seconds(10 + rng_.IntBelow(31)));
  // 9. The join roll at an occupied table.
  bool occupied = false;
  for (int64_t i = 0; i < layout; ++i) occupied = occupied || tbl_.SeatRef(i)->Occupied();
  // With 30 percent, rolls of 0 to 29 go on and 30 to 99 give up. An empty table skips the roll,
  // and so does a percentage of 0.
  if (occupied && cfg_.AutoBotJoinPercent > 0 && rng_.IntBelow(100) >= cfg_.AutoBotJoinPercent) return false;
  // 10. Room: half of the attempts keep one seat free of bots.
  const int64_t c = rng_.IntBelow(2);
  // With six seats, c = 0 allows a sixth bot while c = 1 stops at five.
  if (!(static_cast<int64_t>(botSeatList().size()) < layout - c)) return false;
  std::vector<int64_t> order(static_cast<size_t>(layout));
  for (int64_t i = 0; i < layout; ++i) order[static_cast<size_t>(i)] = i;
  rng_.Shuffle(std::span<int64_t>(order));
  int64_t chosen = -1;
  for (int64_t seat : order) {
    if (tbl_.SeatRef(seat)->State != table::SeatState::kEmpty) continue;
    auto ret = autoBotReturn_.find(seat);
    // This seat's last automatic bot left too recently; another empty seat may still be taken.
    if (ret != autoBotReturn_.end() && now < ret->second) continue;
    chosen = seat;
    break;
  }
  if (chosen < 0) return false;
  // 11.
  if (auto r = seatBotLocked(chosen); !r) {
    // Running out of bot capacity is an expected refusal and is not recorded as a session error.
    if (!base::Is(r.error(), ErrBotCapacity)) fail(r.error());
    return false;
  }
  autoBotOrbit_[chosen] = firstBotOrbit();
  return true;
}

// ---- Bots on request ----

bool Session::manualBotRequesterSeatedLocked(std::string_view name) const {
  // The owner's name is cleared when the bots are retired, so an empty name must never match a
  // seat.
  if (name.empty()) return false;
  for (int64_t i = 0; i < tbl_.Layout(); ++i) {
    const table::Seat* s = tbl_.SeatRef(i);
    if (s->Occupied() && !isBot(i) && s->AccountID == name) return true;
  }
  return false;
}

// Holds mu_ for the whole call, so the checks, the seating and publish see one state. During a
// hand the request is only marked, and seatBots carries it out later.
base::Result<void> Session::FillPlayMoneyBots(std::string_view name) {
  std::lock_guard lock(mu_);
  // 1.
  if (tbl_.Tournament() || !playMoney()) return base::Fail(ErrBotFillPlayMoneyOnly);
  // 2.
  if (draining_ || cashRetired_) return base::Fail(ErrTableStopping);
  if (err_) return base::Fail(*err_);
  // 3.
  if (!manualBotRequesterSeatedLocked(name)) return base::Fail(ErrBotFillTakeSeat);
  // 4.
  if (cfg_.AutoBots) return {};
  // 5.
  retireManualBotsLocked();
  if (err_) return base::Fail(*err_);
  // 6.
  if (manualBots_ && manualBotOwner_ != name) return base::Fail(ErrBotsAssigned);
  // 7.
  manualBots_ = true;
  manualBotOwner_ = std::string(name);
  // A request that is still waiting is accepted again without a second fill.
  if (manualBotFill_) return {};
  manualBotFill_ = true;
  if (!tbl_.Hand()) fillManualBotsLocked();
  publish();
  if (err_) return base::Fail(*err_);
  return {};
}

bool Session::fillManualBotsLocked() {
  if (!manualBotFill_ || tbl_.Hand()) return false;
  if (!manualBotRequesterSeatedLocked(manualBotOwner_)) return retireManualBotsLocked();
  // A request is used up by one attempt: it is cleared before the waitlist check, so waiting
  // players cancel the fill instead of postponing it.
  manualBotFill_ = false;
  if (!waitlistEmpty()) return true;
  for (int64_t seat = tbl_.Layout() - 1; seat >= 0; --seat) {
    if (tbl_.SeatRef(seat)->State != table::SeatState::kEmpty) continue;
    if (auto r = seatBotLocked(seat); !r) {
      if (!base::Is(r.error(), ErrBotCapacity)) fail(r.error());
      // The first refusal ends the fill, since capacity refused for one seat is not asked for
      // again in this call.
      break;
    }
  }
  return true;
}

// Gives up one bot per call, so a longer waitlist is served over several passes.
bool Session::yieldManualBotLocked() {
  if (!manualBots_ || tbl_.Hand() || waitlistEmpty()) return false;
  auto bots = botSeatList();
  if (bots.empty()) return false;
  if (auto r = tbl_.Leave(bots.back()); !r) {
    fail(r.error());
    return false;
  }
  forgetManualBotLocked(bots.back());
  return true;
}

bool Session::retireManualBotsLocked() {
  if (!manualBots_ || manualBotRequesterSeatedLocked(manualBotOwner_)) return false;
  manualBotFill_ = false;
  manualBotOwner_.clear();
  // The fill is cancelled and the owner cleared even during a hand, but the bots keep their seats
  // until it is over. Because manualBots_ stays set, a later call completes the work.
  if (tbl_.Hand()) return false;
  auto bots = botSeatList();
  for (auto it = bots.rbegin(); it != bots.rend(); ++it) {
    const table::Seat* s = tbl_.SeatRef(*it);
    // A seat that is already empty needs no Leave, but its bot record still has to go.
    if (s && s->Occupied()) {
      if (auto r = tbl_.Leave(*it); !r) {
        fail(r.error());
        return false;
      }
    }
    forgetManualBotLocked(*it);
  }
  manualBots_ = false;
  return true;
}

// ---- Upkeep ----

bool Session::topUpCashBots() {
  if (!cfg_.BotAutoTopUp || tbl_.Tournament() || !playMoney() || draining_ || cashRetired_ || tbl_.Hand()) {
    return false;
  }
  const int64_t target = seatStack(cfg_.BotStack);
  // A bot is topped up once it has lost at least 5 percent: with a target of 1000 a stack of 950
  // is refilled and one of 951 is not.
  const int64_t threshold = target - target / 20;
  bool any = false;
  for (int64_t seat = 0; seat < tbl_.Layout(); ++seat) {
    const table::Seat* s = tbl_.SeatRef(seat);
    // Below 20 chips the threshold is the stack itself: a full stack is left
    // alone (the table refuses a top-up that adds nothing).
    if (!isBot(seat) || !s->Occupied() || s->Stack > threshold || s->Stack >= target) continue;
    // Read before the top-up, because s points at the table's own seat and the added amount is
    // computed from the old stack.
    const int64_t before = s->Stack;
    const bool sittingOut = s->State == table::SeatState::kSittingOut;
    if (auto r = tbl_.TopUpTo(seat, target); !r) {
      fail(base::Wrap(r.error(), "bot top-up"));
      return true;
    }
    // A bot that went broke and was sat out does not come back through chips alone; it has to ask
    // for entry and wait for the blind.
    if (before <= 0 && sittingOut) {
      if (auto r = tbl_.ReturnForEntry(seat, table::kWaitForBlind); !r) {
        fail(base::Wrap(r.error(), "bot top-up return"));
        return true;
      }
    }
    lineEvent(fmt::format("{} adds {} chips (stack {})", seatName(seat), history::Amount(tbl_.CurrencyID(), target - before),
                          history::Amount(tbl_.CurrencyID(), target)),
              "topup");
    any = true;
  }
  return any;
}

bool Session::rebuyBustedBots() {
  bool any = false;
  for (int64_t seat = 0; seat < tbl_.Layout(); ++seat) {
    const table::Seat* s = tbl_.SeatRef(seat);
    if (!isBot(seat) || !s->Occupied() || s->Stack > 0) continue;
    if (auto r = buyIn(seat, 0); !r) {
      fail(r.error());
      return false;
    }
    any = true;
  }
  return any;
}

// Runs only for tables with fixed bots and a minimum stay. Leaving is decided once per orbit,
// while empty seats can be refilled on each call.
bool Session::rotateBots() {
  if (cfg_.Bots <= 0 || cfg_.BotOrbitsMin <= 0) return false;
  const int64_t orbit = tbl_.Orbit(), handNumber = tbl_.HandNumber();
  const base::Time at = now();
  bool changed = false;
  // 1. Once per orbit: the target, then at most one leaver.
  if (botOrbit_ < orbit) {
    botOrbit_ = orbit;
    if (cfg_.Bots < cfg_.BotMax && orbit >= nextBotTargetOrbit_) {
      botTarget_ = cfg_.BotMax;
      // With Bots = 2 and BotMax = 5, the target is 5 in one case out of three and otherwise 2, 3
      // or 4 with equal chance. It holds for 2 to 4 orbits.
      if (rng_.IntBelow(3) != 0) botTarget_ = cfg_.Bots + rng_.IntBelow(cfg_.BotMax - cfg_.Bots);
      nextBotTargetOrbit_ = orbit + 2 + rng_.IntBelow(3);
    }
    const auto bots = botSeatList();
    const bool tooMany = static_cast<int64_t>(bots.size()) > botTarget_;
    int64_t leaver = -1;
    int64_t leaverUntil = 0;
    for (int64_t seat : bots) {
      auto stay = botUntil_.find(seat);
      const int64_t until = stay == botUntil_.end() ? 0 : stay->second;
      auto tenure = botLeaveAt_.find(seat);
      // Three reasons make a bot due: its orbits are used up, there are more bots than the target,
      // or its time has run out. A bot without a stored orbit reads as 0 and is due at once.
      const bool due = orbit >= until || tooMany || (tenure != botLeaveAt_.end() && !(at < tenure->second));
      // The bot whose stay ended earliest goes first; on a tie the earlier one in the list is
      // kept.
      if (due && (leaver < 0 || until < leaverUntil)) {
        leaver = seat;
        leaverUntil = until;
      }
    }
    // Nobody leaves if that could drop the game below two active seats. The orbit is already
    // marked, so the next try waits for the next orbit.
    if (leaver >= 0 && activeSeats() > 2) {
      if (auto r = tbl_.Leave(leaver); !r) {
        fail(r.error());
        return false;
      }
      forgetManualBotLocked(leaver);
      // Counted in hands: leaving at hand 40 with a break of 5 keeps the seat free of fixed bots
      // until hand 45.
      botReturn_[leaver] = handNumber + cfg_.BotBreakHands;
      changed = true;
    }
  }
  // 2.
  if (!waitlistEmpty()) return changed;
  // 3. Refill from the top seat down.
  for (int64_t seat = tbl_.Layout() - 1; seat >= 0 && static_cast<int64_t>(botSeatList().size()) < botTarget_; --seat) {
    if (isBot(seat) || tbl_.SeatRef(seat)->State != table::SeatState::kEmpty) continue;
    if (auto ret = botReturn_.find(seat); ret != botReturn_.end()) {
      if (handNumber < ret->second) continue;
    } else if (cfg_.Bots == cfg_.BotMax) {
      continue;
    }
    if (auto r = seatBotLocked(seat); !r) {
      if (!base::Is(r.error(), ErrBotCapacity)) fail(r.error());
      break;
    }
    changed = true;
  }
  return changed;
}

bool Session::seatBots(base::Time t) {
  // The first step that changes something ends the call, so the later ones wait for the next pass.
  // Requested bots come first, and giving up a seat to the waitlist comes before automatic bots
  // and rotation.
  return fillManualBotsLocked() || yieldManualBotLocked() || automaticBotsLocked(t) || (cashTable() && rotateBots());
}

}  // namespace cardora::harness
