// The session record, New, Run and the step.
#include "harness/session.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>

#include <fmt/format.h>

#include "base/random.h"
#include "base/text.h"
#include "harness/clock.h"
#include "harness/ticker.h"

namespace cardora::harness {

using namespace std::chrono_literals;

namespace {

// Five zeros stand for a style left unset, which New replaces with its defaults. An all-zero style
// therefore cannot be configured.
bool isZeroStyle(const bot::Style& s) {
  return s.FoldToBetPercent == 0 && s.BetWhenCheckedPercent == 0 && s.RaisePercent == 0 && s.WagerPotPercent == 0 &&
         s.DrawPercent == 0;
}

// The generator's two words: from the configured seed, else from the system's source.
base::Result<base::Pcg> seedGenerator(int64_t seed) {
  // A seed of 0 means none was given. Any other seed fixes both words and so makes the session's
  // draws repeatable; seed 5, for instance, gives the words 5 and 0.
  if (seed != 0) {
    uint64_t bits = static_cast<uint64_t>(seed);
    return base::Pcg(bits, bits >> 32);
  }
  uint8_t raw[16];
  if (auto r = base::ReadSystemRandom(raw); !r) return base::Fail(base::Wrap(r.error(), "harness: bot seed"));
  // Builds a word with the lowest byte first: the loop starts at raw[off + 7] and shifts it up, so
  // raw[off] ends in the low eight bits. Offsets 0 and 8 use each of the 16 bytes once.
  auto word = [&](int off) {
    uint64_t w = 0;
    for (int i = 7; i >= 0; --i) w = (w << 8) | raw[off + i];
    return w;
  };
  return base::Pcg(word(0), word(8));
}

}  // namespace

// The ordered object keeps the keys in insertion order, so the text is stable. An empty name and a
// closed time of 0 are left out rather than written.
nlohmann::ordered_json ToJSON(const SeatWindow& w) {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  j["seat"] = w.Seat;
  if (!w.Name.empty()) j["name"] = w.Name;
  j["bot"] = w.Bot;
  j["windows"] = w.Windows;
  if (w.ClosedForSeconds != 0) j["closedForSeconds"] = w.ClosedForSeconds;
  return j;
}

// Checks and completes the config before anything is built, since later steps rely on the
// defaults: the range check needs BotMax filled in. Errors are returned, not kept in the session.
// A null clock selects the wall clock.
base::Result<std::unique_ptr<Session>> New(Config cfg, std::shared_ptr<const base::Clock> clock) {
  // 1. Real money: durable settlement, no bots, and never the unpaid local player.
  if (cfg.Table.CurrencyID == "USDC") {
    if (!cfg.CashSettlement || cfg.Bots > 0 || cfg.BotMax > 0 || cfg.BotStart > 0 || cfg.AutoBots) {
      return base::Fail(ErrRealMoneyConfig);
    }
    if (!cfg.OpenHumanSeat) return base::Fail(ErrRealMoneyLocalPlayer);
  }
  // 2. Defaults, in this order.
  if (cfg.Tick <= base::Duration::zero()) cfg.Tick = 50ms;
  if (cfg.BotDelay < base::Duration::zero()) cfg.BotDelay = base::Duration::zero();
  if (cfg.LogLines <= 0) cfg.LogLines = 2000;
  // A value of 0 becomes 5 only at a table with a decision clock. The negative case comes after it
  // on purpose: -1 ends as 0 and is not then turned into 5.
  if (cfg.BustSeconds == 0 && cfg.Table.Clock.ActionSeconds > 0) cfg.BustSeconds = 5;
  if (cfg.BustSeconds < 0) cfg.BustSeconds = 0;
  if (isZeroStyle(cfg.BotStyle)) {
    cfg.BotStyle = bot::Style{.FoldToBetPercent = 15, .BetWhenCheckedPercent = 80, .RaisePercent = 55,
                              .WagerPotPercent = 75, .DrawPercent = 60};
  }
  if (cfg.BotOrbitsMin < 0) cfg.BotOrbitsMin = 0;
  // Runs after the minimum is fixed, so the range cannot be inverted: a minimum of -1 and a
  // maximum of -3 become 0 and 0.
  if (cfg.BotOrbitsMax < cfg.BotOrbitsMin) cfg.BotOrbitsMax = cfg.BotOrbitsMin;
  if (cfg.BotBreakHands <= 0) cfg.BotBreakHands = 1;
  if (cfg.BotTenure <= base::Duration::zero()) cfg.BotTenure = 240s;
  if (cfg.BotMax == 0) cfg.BotMax = cfg.Bots;
  // 3. The bot range must fit, leaving seat 0 to "You" when it is not open.
  int64_t layout = cfg.Table.Layout;
  // With 6 seats, a BotMax of 6 is accepted only if the human seat is open; otherwise seat 0 is
  // taken by the local player and 5 is the most.
  if (cfg.Bots < 0 || cfg.BotMax < cfg.Bots || layout < cfg.BotMax || (cfg.BotMax == layout && !cfg.OpenHumanSeat)) {
    return base::Fail(
        fmt::format("harness: bot range {}..{} will not fit in {} seats", cfg.Bots, cfg.BotMax, layout));
  }
  // 4.
  if (cfg.BotStart != 0 && (cfg.BotStart < cfg.Bots || cfg.BotStart > cfg.BotMax)) {
    return base::Fail(ErrStartOutsideRange);
  }
  // 5.
  auto tbl = table::New(cfg.Table);
  if (!tbl) return base::Fail(tbl.error());
  // 6.
  auto rng = seedGenerator(cfg.Seed);
  if (!rng) return base::Fail(rng.error());
  // 7.
  if (!clock) clock = std::make_shared<MonotonicWallClock>();
  // The config is moved into the session here, so everything below reads it through s->cfg_. The
  // pointer has not left this function yet, which is why the Locked helpers can run without the
  // mutex.
  std::unique_ptr<Session> s(new Session(std::move(cfg), std::move(*tbl), std::move(clock), *rng));
  // 8. The bot target.
  const Config& c = s->cfg_;
  s->botTarget_ = c.Bots;
  if (c.Bots < c.BotMax) {
    // A configured start wins. Otherwise the target is drawn with both ends included: Bots 1 and
    // BotMax 4 give 1 plus a draw of 0 to 3.
    s->botTarget_ = c.BotStart > 0 ? c.BotStart : c.Bots + s->rng_.IntBelow(c.BotMax - c.Bots + 1);
    if (s->botTarget_ < 2) s->botTarget_ = 2;
    s->nextBotTargetOrbit_ = 2 + s->rng_.IntBelow(3);
  }
  // 9. The first bots take the top seats; a budget refusal ends the seating.
  for (int64_t seat = c.Table.Layout - s->botTarget_; seat < c.Table.Layout; ++seat) {
    if (auto r = s->seatBotLocked(seat); !r) {
      if (base::Is(r.error(), ErrBotCapacity)) break;
      // Bots seated in earlier rounds already hold budget seats, and the session is about to be
      // dropped, so they are given back before the error is returned.
      s->releaseBotBudgetLocked();
      return base::Fail(r.error());
    }
  }
  // 10. The local test player.
  if (!c.OpenHumanSeat) {
    if (auto r = s->tbl_.SeatPlayer(0, "You", s->seatStack(c.HumanStack)); !r) {
      s->releaseBotBudgetLocked();
      return base::Fail(r.error());
    }
    s->disconnectedAt_[0] = s->now();
  }
  return s;
}

// The parameter cfg is moved into cfg_ first, and rotation_ and log_ then read the member. Members
// are initialised in the order of their declaration, so cfg_ has to stay declared ahead of both.
Session::Session(Config cfg, table::Table tbl, std::shared_ptr<const base::Clock> clock, base::Pcg rng)
    : cfg_(std::move(cfg)),
      rotation_(cfg_.Rotation),
      tbl_(std::move(tbl)),
      rng_(rng),
      clock_(std::move(clock)),
      log_(static_cast<size_t>(cfg_.LogLines), base::RandomBase32()) {
  lastGame_ = tbl_.CurrentSpec().ID;
}

Session::~Session() {
  // A started session leaves the ticker before it dies.
  std::lock_guard run(runMu_);
  if (ticker_ != nullptr && !stopped_) ticker_->Remove(tickerEntry_);
}

// Keeps the first error and ignores later ones, so Err reports the original cause. Nothing in this
// function clears it, and a step on a failed session returns at once.
void Session::fail(const base::Error& err) {
  if (!err_) err_ = err;
}

std::optional<base::Error> Session::Err() const {
  std::lock_guard lock(mu_);
  return err_;
}

// A positive amount is taken as it is; 0 or less falls through to the table's default buy-in, then
// to 100 big bets, then to 100 big blinds. A big blind of 5 without a default gives 500, and one
// below 1 gives 200.
int64_t Session::seatStack(int64_t amount) const {
  if (amount > 0) return amount;
  if (tbl_.DefaultBuyIn() > 0) return tbl_.DefaultBuyIn();
  hand::Stakes st = tbl_.Stakes();
  if (st.BigBet > 0) return 100 * st.BigBet;
  if (st.BigBlind >= 1) return 100 * st.BigBlind;
  return 200;
}

// ---- Run ----

void Session::Run(std::stop_token stop) {
  // The process's ticker steps the session; this thread only waits for the
  // stop request (a blocked thread costs nothing, one waking every tick does).
  Start();
  {
    std::mutex waitMu;
    std::condition_variable_any cv;
    std::unique_lock lock(waitMu);
    // The predicate is always false, so a spurious wake-up goes back to sleep and only the stop
    // request ends the wait. A request made earlier ends it at once.
    cv.wait(lock, stop, [] { return false; });
  }
  Stop();
}

void Session::Start() { Start(Ticker::Shared()); }

void Session::Start(Ticker& ticker) {
  std::lock_guard run(runMu_);
  // A second Start does nothing, and neither does one after Stop: a stopped session cannot be
  // started again.
  if (stopped_ || ticker_ != nullptr) return;
  ticker_ = &ticker;
  // The ticker passes a zero time, which StepAt replaces with the session's own clock.
  tickerEntry_ = ticker.Add(cfg_.Tick, [this] { StepAt(base::Time()); });
}

// No session lock is held while the ticker entry goes: a step may be waiting for it.
void Session::Stop() {
  std::lock_guard run(runMu_);
  if (stopped_) return;
  stopped_ = true;
  // Waits out a step in progress: none runs after this.
  if (ticker_ != nullptr) ticker_->Remove(tickerEntry_);
  // Bots seated when the session was made hold budget seats even when it never ran.
  std::lock_guard lock(mu_);
  // Taken only after the ticker entry is gone, because a step in progress needs mu_ to finish. The
  // stopped_ check above makes the release happen once.
  releaseBotBudgetLocked();
}

// ---- The step ----

bool Session::StepAt(base::Time t) {
  std::lock_guard lock(mu_);
  // Read after the lock is held, so a step that had to wait works with the current time and not
  // with the time it was called.
  if (t.IsZero()) t = now();
  return stepLocked(t);
}

// Runs the stages in order and returns after the first that acts, so one call makes at most one
// move and the next call starts from the top. True means that the step did something; false can
// still follow a publication, as with the time bank announcement or a newly armed deadline. The
// caller holds mu_.
bool Session::stepLocked(base::Time t) {
  // 1.
  if (failed()) return false;
  // 2.
  applyClientExits();
  // 3.
  if (retireManualBotsLocked()) {
    publish();
    return true;
  }
  // 4-6.
  chargeTimeBank(t);
  if (expireDecision(t)) return true;
  announceTimeBank(t);
  // 7.
  if (closeBustOffer(t)) {
    publish();
    return true;
  }
  // The stages above can record an error while returning false, and a failed session must not go
  // on to deal or settle.
  if (failed()) return false;
  // 8.
  if (expireOffers(t)) {
    publish();
    return true;
  }
  const hand::Hand* h = tbl_.Hand();
  // 9. Dealing.
  if (h && !h->Complete() && h->Phase() == hand::kPhaseDealing) {
    clearClock();
    // A zero time means that no wait is set. The first step of a deal sets it, and with a
    // DealDelay of 0 the same step goes on to deal.
    if (nextDealAt_.IsZero()) nextDealAt_ = t + cfg_.DealDelay;
    if (t < nextDealAt_) return false;
    if (auto r = tbl_.AdvanceDeal(); !r) {
      fail(r.error());
      return false;
    }
    // Cleared so that the next deal gets a full delay of its own.
    nextDealAt_ = base::Time();
    nextBotAt_ = t + cfg_.BotDelay;
    consume();
    publish();
    return true;
  }
  // 10. The completed hand: hold, then settle.
  if (h && h->Complete()) {
    consume();
    if (failed()) return false;
    // The first step after completion publishes the finished hand and starts the hold; a later one
    // settles. Even a HandDelay of 0 therefore takes two steps, which lets viewers see the result
    // before the table is cleared.
    if (holdUntil_.IsZero()) {
      holdUntil_ = t + cfg_.HandDelay;
      publish();
      return true;
    }
    if (t < holdUntil_ || showPromptOpen(t)) return false;
    // Collected before Settle, which can change the seats: those playing with no sit-out
    // requested. The account is stored as well because a seat number can pass to someone else.
    std::map<int64_t, std::string> resume;
    if (cfg_.AutoTopUp) {
      for (const auto& seat : tbl_.Seats()) {
        if (seat.State == table::SeatState::kPlaying && !seat.SitOutPending && !seat.SitOutAllPending &&
            !seat.SitOutNextBigBlind && !seat.SitOutAllNextBigBlind) {
          resume.emplace(seat.Index, seat.AccountID);
        }
      }
    }
    auto settled = tbl_.Settle();
    if (!settled) {
      fail(settled.error());
      return false;
    }
    if (!speed_.start.IsZero()) {
      // Keeps at most 50 finish times. When full, the oldest becomes the new start of the
      // measurement and leaves the list, so 49 plus the new one remain and count and period still
      // match.
      if (speed_.finished.size() >= 50) {
        speed_.start = speed_.finished.front();
        speed_.finished.erase(speed_.finished.begin());
      }
      speed_.finished.push_back(t);
    }
    tournamentSettled();
    for (const auto& rel : settled->Released) {
      // A top-up requested by the departed player must not reach whoever takes the seat next.
      manualTopUps_.erase(rel.Seat);
      removed_[rel.Seat] = rel;
    }
    holdUntil_ = base::Time();
    clearClock();
    nextHandAt_ = t + cfg_.NextHandDelay;
    resumeTopUp_ = std::move(resume);
    nextAutoTopUpAt_ = base::Time();
    announceGameChange();
    publish();
    return true;
  }
  // 11. Upkeep between hands.
  if (!h) {
    // The chain stops at the first call that changes something, so each kind of upkeep gets its
    // own publication and the next step continues with the rest. Unseating comes first, so
    // departed players are gone before chips are added.
    if ((cashTable() && unseatClosedWindows(t)) || applyManualTopUps() || autoTopUps(t) || topUpCashBots() ||
        (!cfg_.BotAutoTopUp && cashTable() && rebuyBustedBots())) {
      publish();
      return true;
    }
    if (failed()) return false;
  }
  // 12. A hand waiting on a seat.
  if (h) {
    consume();
    // Fetched again after consume instead of trusting the earlier pointer. Without a pending
    // decision there is nothing to do in this step.
    h = tbl_.Hand();
    if (!h) return false;
    auto d = h->Next();
    if (!d) return false;
    int64_t seat = d->Seat;
    if (isBot(seat)) {
      // Called on each step that finds this bot to act, before the delay is tested, and not only
      // on the step in which it acts.
      planPreflopBot(*h, *d);
      if (t < nextBotAt_) return false;
      if (auto r = botAct(*h, *d); !r) {
        fail(r.error());
        return false;
      }
      nextBotAt_ = t + cfg_.BotDelay;
      consume();
      publish();
      return true;
    }
    if (immediateTimeout(seat)) {
      if (auto r = tbl_.Timeout(); !r) {
        fail(r.error());
        return false;
      }
      nextBotAt_ = t + cfg_.BotDelay;
      consume();
      publish();
      return true;
    }
    // Publishes only when a deadline is newly armed, so a player who is thinking does not cause a
    // publication on every tick.
    if (armDeadline(*h, seat)) publish();
    return false;
  }
  // 13.
  if (draining_) return false;
  // 14.
  if (seatBots(t)) {
    publish();
    return true;
  }
  // 15.
  if (t < nextHandAt_) return false;
  nextHandAt_ = base::Time();
  // 16.
  if (tbl_.ApplyNextBigBlindSitOuts()) {
    withdrawBlindOffer();
    publish();
    return true;
  }
  // 17.
  if (!tournamentBeforeHand(t)) return false;
  // 18.
  if (!tbl_.CanStartHand()) {
    // Approvals count for one planned hand; if it cannot start they lapse, and so does any open
    // offer.
    blindApprovals_.clear();
    if (withdrawBlindOffer()) publish();
    return false;
  }
  // 19.
  auto [ready, changed] = prepareBlindPosts(t);
  // Not ready means that the blinds are still being arranged. The hand waits, and later steps try
  // again.
  if (!ready) {
    if (changed) publish();
    return changed;
  }
  // 20.
  auto started = tbl_.StartHand();
  if (!started) {
    fail(started.error());
    return false;
  }
  withdrawBlindOffer();
  blindApprovals_.clear();
  // Set by the first hand only, so the hourly rate does not include the time before play began.
  if (speed_.start.IsZero()) speed_.start = t;
  onNewHand();
  nextBotAt_ = t + cfg_.BotDelay;
  consume();
  publish();
  return true;
}


bool Session::isBot(int64_t seat) const {
  // Looks the seat up without inserting it. A missing entry and one stored as false both mean that
  // the seat is not a bot's.
  auto it = bots_.find(seat);
  return it != bots_.end() && it->second;
}

// ---- Hands per hour ----

int64_t Session::PerHour(base::Time t) {
  std::lock_guard lock(mu_);
  return perHourLocked(t);
}

// Counts the hands finished in the last hour, or since the start if that is shorter, and scales
// them to an hour. Seven hands in 40 minutes are 10.5, reported as 11. The early return also keeps
// the divisor above zero.
int64_t Session::perHourLocked(base::Time t) const {
  if (speed_.start.IsZero() || t <= speed_.start) return 0;
  base::Time from = std::max(speed_.start, t - base::Duration(3600s));
  int64_t count = 0;
  for (const auto& f : speed_.finished) {
    // The lower end is excluded: after trimming, the start is itself the finish of a dropped hand
    // and must not be counted.
    if (f > from && f <= t) ++count;
  }
  __int128 len = (t - from).count();
  __int128 num = static_cast<__int128>(count) * 3'600'000'000'000LL;
  // Rounded to the nearest whole number, halves away from zero (all positive here).
  return static_cast<int64_t>((2 * num + len) / (2 * len));
}

int64_t Session::BotTarget() {
  std::lock_guard lock(mu_);
  return botTarget_;
}

uint64_t Session::Seq() {
  std::lock_guard lock(mu_);
  return seq_;
}

uint64_t Session::LogSeq() {
  std::lock_guard lock(mu_);
  return log_.Seq();
}

// Returns copies made under the lock, so the caller can read them while the session goes on
// logging.
std::vector<std::string> Session::LogLines() {
  std::lock_guard lock(mu_);
  std::vector<std::string> out;
  out.reserve(log_.Size());
  for (size_t i = 0; i < log_.Size(); ++i) out.push_back(log_.At(i)->Line);
  return out;
}

std::string Session::LastAction(int64_t seat) {
  std::lock_guard lock(mu_);
  auto it = narrator_.lastAction.find(seat);
  // A seat with no recorded action gives an empty string, and the lookup adds no entry.
  return it == narrator_.lastAction.end() ? std::string() : it->second;
}

}  // namespace cardora::harness
