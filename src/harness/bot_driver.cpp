// The session's computer players: seating under the owner's bot budget, the
// decision records built from the running hand, the dispatch to the bot
// engines, the preflop plan, compliments, and giving the budget back.
#include <charconv>
#include <set>

#include <fmt/format.h>

#include "bot/bot.h"
#include "hand/snapshot.h"
#include "harness/bot_records.h"
#include "harness/session.h"

namespace cardora::harness {

using namespace std::chrono_literals;

// ---- Records ----

int64_t StreetNumber(std::string_view name) {
  // Strips ordinal endings, so "3rd" becomes "3" and "7th" becomes "7". What is left must be a
  // number from end to end; a name such as "flop" gives 0.
  while (!name.empty() && (name.back() == 'r' || name.back() == 'd' || name.back() == 't' || name.back() == 'h')) {
    name.remove_suffix(1);
  }
  int64_t n = 0;
  auto [end, ec] = std::from_chars(name.data(), name.data() + name.size(), n);
  if (name.empty() || ec != std::errc() || end != name.data() + name.size()) return 0;
  return n;
}

HandWalk WalkHand(std::span<const hand::Event> events) {
  HandWalk w;
  // Runs a pot total alongside the events. Posts of 5 and 10 followed by preflop amounts of 5 and
  // 10 make 30, so a first flop bet of 20 is stored with PotBefore 30 and the action after it with
  // 50.
  int64_t pot = 0, board = 0;
  for (const auto& e : events) {
    if (const auto* f = std::get_if<hand::ForcedBetPosted>(&e)) {
      pot += f->Amount;
    } else if (const auto* s = std::get_if<hand::StreetAdvanced>(&e)) {
      if (s->Name == "flop") {
        board = 3;
      } else if (s->Name == "turn") {
        board = 4;
      } else if (s->Name == "river") {
        board = 5;
      } else if (s->Name == "preflop") {
        board = 0;
      }
    } else if (const auto* a = std::get_if<hand::ActionTaken>(&e)) {
      if (board == 0) {
        w.FirstRound.push_back(*a);
      } else {
        bot::StreetAction sa;
        // Copies the shared part of the action; the two fields that follow exist only in
        // StreetAction and are filled in separately.
        static_cast<hand::ActionTaken&>(sa) = *a;
        sa.BoardCount = board;
        sa.PotBefore = pot;
        w.Streets.push_back(std::move(sa));
      }
      // Added after the action is stored, so PotBefore leaves out the action's own chips.
      pot += a->Amount;
    }
  }
  return w;
}

std::vector<bot::RazzAction> RazzActions(std::span<const hand::Event> events) {
  std::vector<bot::RazzAction> out;
  // Actions that come before the first street event count as third street.
  int64_t street = 3;
  for (const auto& e : events) {
    if (const auto* s = std::get_if<hand::StreetAdvanced>(&e)) {
      street = StreetNumber(s->Name);
    } else if (const auto* a = std::get_if<hand::ActionTaken>(&e)) {
      bot::RazzAction ra;
      static_cast<hand::ActionTaken&>(ra) = *a;
      ra.Street = street;
      out.push_back(std::move(ra));
    }
  }
  return out;
}

bool InPosition(int64_t actor, int64_t button, int64_t seats, std::span<const bot::Opponent> opponents) {
  // Distance clockwise from the button, where the button itself counts as the full table because
  // it acts last. With six seats and button 4, seat 5 is at 1, seat 3 at 5 and seat 4 at 6. Adding
  // seats keeps a negative remainder in range.
  auto distance = [&](int64_t seat) {
    const int64_t d = ((seat - button) % seats + seats) % seats;
    return d == 0 ? seats : d;
  };
  const int64_t mine = distance(actor);
  for (const auto& o : opponents) {
    // Opponents without chips are passed over, since they have no betting left to do behind the
    // actor.
    if (o.Stack > 0 && distance(o.Seat) > mine) return false;
  }
  return true;
}

bool PushFoldApplies(bool planPushFold, std::string_view game, std::string_view street, const hand::Snapshot& snap) {
  if (!planPushFold || game != "nlhe" || street != "preflop") return false;
  for (const auto& v : snap.Seats) {
    // One seat that holds chips but is not in this hand is enough to rule the plan out.
    if (!v.In && v.Stack >= 1) return false;
  }
  return true;
}

std::map<int64_t, int64_t> StartStacks(const hand::Hand& h, const hand::Snapshot& snap) {
  std::map<int64_t, int64_t> out;
  for (const auto& v : snap.Seats) {
    // Chips already put in plus chips still behind give the stack at the start: 40 committed and
    // 960 left make 1000.
    if (v.In) out[v.Seat] = h.Committed(v.Seat) + v.Stack;
  }
  return out;
}

// ---- Seats ----

bot::Archetype Session::botArchetype(int64_t seat) const {
  // A non-bot seat counts as balanced. For a bot, a profile under its account ID comes before the
  // list indexed by seat, and balanced is the last resort.
  if (!isBot(seat)) return bot::kBalanced;
  if (const table::Seat* s = tbl_.SeatRef(seat)) {
    if (auto it = cfg_.BotProfiles.find(s->AccountID); it != cfg_.BotProfiles.end()) return it->second;
  }
  if (seat >= 0 && seat < static_cast<int64_t>(cfg_.BotArchetypes.size())) {
    return cfg_.BotArchetypes[static_cast<size_t>(seat)];
  }
  return bot::kBalanced;
}

bot::Archetype Session::BotArchetype(int64_t seat) {
  std::lock_guard lock(mu_);
  return botArchetype(seat);
}

// The permit is claimed before seating and given back if seating fails. After success it stays
// claimed until forgetManualBotLocked or releaseBotBudgetLocked returns it.
base::Result<void> Session::seatBotLocked(int64_t seat) {
  // 1.
  if (cfg_.BotSeatPermit && !cfg_.BotSeatPermit(seat)) return base::Fail(ErrBotCapacity);
  // 2.
  std::string name;
  if (seat >= 0 && seat < static_cast<int64_t>(cfg_.BotNames.size())) name = cfg_.BotNames[static_cast<size_t>(seat)];
  if (name.empty()) name = botName(seat);
  // 3.
  const int64_t stack = seatStack(cfg_.BotStack);
  // Once a cash game with blinds has dealt a hand, a new bot waits for the blind; otherwise it is
  // seated directly.
  const bool waitForBlind = cashTable() && tbl_.HandNumber() > 0 && tbl_.CurrentSpec().Forced.Blinds;
  auto seated = waitForBlind ? tbl_.SeatPlayerWaitingForBlind(seat, name, stack) : tbl_.SeatPlayer(seat, name, stack);
  // 4.
  if (!seated) {
    if (cfg_.BotSeatRelease) cfg_.BotSeatRelease(seat);
    return seated;
  }
  // 5-6.
  setRunItTwiceLocked(seat, true);
  bots_[seat] = true;
  // 7.
  int64_t stay = cfg_.BotOrbitsMin;
  // A minimum of 3 and a maximum of 5 give a span of 3, so the bot stays 3, 4 or 5 orbits. With
  // equal limits no random number is drawn.
  const int64_t span = cfg_.BotOrbitsMax - cfg_.BotOrbitsMin + 1;
  if (span > 1) stay += rng_.IntBelow(span);
  botUntil_[seat] = tbl_.Orbit() + stay;
  // 8.
  botLeaveAt_[seat] = now() + cfg_.BotTenure + base::Duration(std::chrono::seconds(rng_.IntBelow(120)));
  // 9.
  botReturn_.erase(seat);
  return {};
}

void Session::forgetManualBotLocked(int64_t seat) {
  // Must come before bots_.erase, since isBot has to still recognise the seat for its budget to be
  // returned.
  if (isBot(seat) && cfg_.BotSeatRelease) cfg_.BotSeatRelease(seat);
  bots_.erase(seat);
  botUntil_.erase(seat);
  botLeaveAt_.erase(seat);
  botReturn_.erase(seat);
  narrator_.lastAction.erase(seat);
  narrator_.ForgetFlash(seat);
  narrator_.won.erase(seat);
}

void Session::releaseBotBudgetLocked() {
  if (!cfg_.BotSeatRelease) return;
  for (const auto& [seat, held] : bots_) {
    // Entries whose flag is false hold no budget and are skipped.
    if (held) cfg_.BotSeatRelease(seat);
  }
  // From here new bots are refused, and clearing the release callback keeps the budget from being
  // returned twice.
  cfg_.BotSeatPermit = [](int64_t) { return false; };
  cfg_.BotSeatRelease = nullptr;
}

// ---- Decisions ----

base::Result<void> Session::botAct(const hand::Hand& h, const hand::Decision& d) {
  const bot::Style style = botArchetype(d.Seat).Style(cfg_.BotStyle);
  // Taken out and cleared whatever the decision turns out to be, so a plan serves one decision at
  // most.
  std::optional<PreflopPlan> plan = std::move(preflopPlan_);
  preflopPlan_.reset();
  if (d.Draw) {
    const auto picked = style.Discard(h.Hole(d.Seat), d.Draw->Max, rng_);
    std::vector<int64_t> discards(picked.begin(), picked.end());
    return tbl_.Draw(discards);
  }
  if (d.Bet) {
    // The plan is used only if the hand has not moved since it was made; otherwise the action is
    // worked out afresh.
    if (plan && planFits(*plan, h, d.Seat)) return tbl_.Act(plan->action);
    return tbl_.Act(botBetAction(h, d));
  }
  return base::Fail("harness: a decision with neither a bet nor a draw");
}

// Tries the game-specific players first. Each returns nothing for a game it does not handle, and
// the general style then decides from the pot and the street's commitments.
hand::Action Session::botBetAction(const hand::Hand& h, const hand::Decision& d) {
  if (auto a = razzBotAction(h, d)) return *a;
  if (auto a = holdemBotAction(h, d)) return *a;
  const bot::Style style = botArchetype(d.Seat).Style(cfg_.BotStyle);
  return style.ActionAtPot(*d.Bet, h.PotTotal(), h.StreetCommitted(d.Seat), rng_);
}

std::optional<hand::Action> Session::holdemBotAction(const hand::Hand& h, const hand::Decision& d) {
  const variant::Spec& game = tbl_.CurrentSpec();
  if (game.ID != "nlhe" && game.ID != "lhe" && game.ID != "plo") return std::nullopt;
  // The snapshot is the public one; the bot's own hidden cards are added separately through
  // h.Hole, so it decides without the hidden cards of others.
  const hand::Snapshot snap = hand::TakeSnapshot(h, hand::Viewer::Public());
  HandWalk walk = WalkHand(h.Events());
  const hand::Stakes stakes = tbl_.Stakes();

  bot::PostflopSituation s;
  s.Archetype = botArchetype(d.Seat);
  s.Variant = game.ID;
  s.Seat = d.Seat;
  s.Button = h.Button();
  s.TableSize = h.TableSize();
  s.BigBlind = stakes.BigBlind;
  for (const auto& v : snap.Seats) {
    if (v.In) s.Players.push_back(v.Seat);
  }
  s.Hole = h.Hole(d.Seat);
  s.Actions = std::move(walk.FirstRound);
  s.Legal = *d.Bet;

  // Preflop returns early, so the board, pot and opponent fields below are filled only for later
  // streets.
  if (h.StreetName() == "preflop") {
    if (PushFoldApplies(botPushFold6040(), game.ID, h.StreetName(), snap)) {
      bot::PushFoldSituation p;
      // Copies the preflop part of s, leaving just the stacks, small blind and ante to add.
      static_cast<bot::PreflopSituation&>(p) = s;
      p.StartStacks = StartStacks(h, snap);
      p.SmallBlind = stakes.SmallBlind;
      p.Ante = stakes.Ante;
      // The push-or-fold player may give no answer, in which case the ordinary preflop player
      // decides.
      if (auto a = bot::PushFold6040(p)) return a;
    }
    return bot::Preflop(rng_, s);
  }

  s.Board = h.Board();
  for (const auto& v : snap.Seats) {
    if (!v.In) continue;
    // Folded seats are listed too, with the last field false, because their chips are still in the
    // pot.
    s.Contributions.push_back({v.Seat, h.Committed(v.Seat), !v.Folded});
    if (v.Seat == d.Seat) {
      s.Stack = v.Stack;
    } else if (!v.Folded) {
      s.Opponents.push_back({v.Seat, v.Stack, v.Committed, botArchetype(v.Seat)});
    }
  }
  s.History = std::move(walk.Streets);
  s.Pot = h.PotTotal();
  s.Committed = h.StreetCommitted(d.Seat);
  // Needs the opponents with their stacks, so it follows the loop that collects them.
  s.InPosition = InPosition(d.Seat, h.Button(), h.TableSize(), s.Opponents);
  return bot::Postflop(rng_, s);
}

std::optional<hand::Action> Session::razzBotAction(const hand::Hand& h, const hand::Decision& d) {
  if (tbl_.CurrentSpec().ID != "razz") return std::nullopt;
  const hand::Snapshot snap = hand::TakeSnapshot(h, hand::Viewer::Public());
  bot::RazzSituation s;
  s.Seat = d.Seat;
  s.Street = StreetNumber(h.StreetName());
  s.Pot = h.PotTotal();
  // Starts with the hidden cards; the loop appends the seat's own up cards, so Cards ends up
  // holding the whole hand.
  s.Cards = h.Hole(d.Seat);
  s.Public = hand::PublicCards(h);
  for (const auto& v : snap.Seats) {
    if (!v.In) continue;
    s.Contributions.push_back({v.Seat, h.Committed(v.Seat), !v.Folded});
    if (v.Seat == d.Seat) {
      s.Stack = v.Stack;
      s.Up = v.Up;
      s.Cards.insert(s.Cards.end(), v.Up.begin(), v.Up.end());
    } else if (!v.Folded) {
      bot::RazzOpponent o;
      o.Seat = v.Seat;
      o.Stack = v.Stack;
      o.Committed = v.Committed;
      o.Archetype = botArchetype(v.Seat);
      o.Up = v.Up;
      s.Opponents.push_back(std::move(o));
    }
  }
  s.Actions = RazzActions(h.Events());
  s.Legal = *d.Bet;
  s.Archetype = botArchetype(d.Seat);
  return bot::Razz(rng_, s);
}

// ---- Pacing ----

bool Session::planFits(const PreflopPlan& plan, const hand::Hand& h, int64_t seat) const {
  // The address alone is not enough, since a later hand could occupy the same memory. The hand
  // number rules that out, and the event count shows whether anything has happened since the plan
  // was made.
  return plan.hand == &h && plan.handNumber == tbl_.HandNumber() && plan.events == h.Events().size() &&
         plan.seat == seat;
}

// Decides a preflop action ahead of its time in order to learn whether it is a fold, because folds
// may come sooner than other actions. Without a delay there is nothing to shorten, so no plan is
// made.
void Session::planPreflopBot(const hand::Hand& h, const hand::Decision& d) {
  if (!d.Bet || h.StreetName() != "preflop" || cfg_.BotDelay <= base::Duration::zero()) {
    preflopPlan_.reset();
    return;
  }
  // A plan that still fits is kept. Making it again would use up more random numbers and move
  // nextBotAt_ a second time.
  if (preflopPlan_ && planFits(*preflopPlan_, h, d.Seat)) return;
  preflopPlan_ = PreflopPlan{&h, tbl_.HandNumber(), h.Events().size(), d.Seat, botBetAction(h, d)};
  if (preflopPlan_->action.Kind == hand::kActionFold) {
    // Takes the full delay off and adds a random part of it. With a delay of 2 s and nextBotAt_ at
    // t + 2 s, the fold lands somewhere from t up to just under t + 2 s.
    nextBotAt_ = nextBotAt_ - cfg_.BotDelay + base::Duration(rng_.IntBelow(cfg_.BotDelay.count()));
  }
}

// ---- Compliments ----

void Session::BotCompliment(const hand::Hand& h) {
  if (failed() || !h.Complete()) return;
  // 1.
  std::set<int64_t> winners;
  bool shown = false;
  for (const auto& e : h.Events()) {
    if (const auto* p = std::get_if<hand::PotAwarded>(&e)) winners.insert(p->Seat);
    if (std::holds_alternative<hand::Shown>(e)) shown = true;
  }
  // A hand that ended without cards being shown gets no compliment.
  if (!shown) return;
  // 2.
  const hand::Snapshot snap = hand::TakeSnapshot(h, hand::Viewer::Public());
  std::vector<int64_t> candidates;
  for (const auto& v : snap.Seats) {
    // Leaves the bots that stayed to the end and won no pot; a bot that won even a side pot is not
    // a candidate.
    if (v.In && isBot(v.Seat) && !v.Folded && !winners.contains(v.Seat)) candidates.push_back(v.Seat);
  }
  if (candidates.empty()) return;
  // 3.
  if (rng_.IntBelow(100) >= 3) return;
  // Reached in about 3 of 100 eligible hands. The candidate list is known to be non-empty here, so
  // the random index is valid.
  const int64_t seat = candidates[static_cast<size_t>(rng_.IntBelow(static_cast<int64_t>(candidates.size())))];
  const std::string text = rng_.IntBelow(2) == 0 ? "nice hand" : "nh";
  // 4. Straight to the log: no chat rules, no hand history.
  const std::string name = seatName(seat);
  auto entry = std::make_shared<LogEntry>();
  entry->Line = fmt::format("{}: {}", name, text);
  entry->Message.Kind = "chat";
  entry->Message.Text = text;
  entry->Message.Name = name;
  log_.Append(std::move(entry));
}

}  // namespace cardora::harness
