// Checks of a hand's context before anything is built; the first failure wins.
#include <fmt/format.h>

#include "hand/context.h"
#include "hand/hand_errors.h"

namespace cardora::hand {

namespace {

base::Result<void> Fail(std::string message) { return base::Fail(std::move(message)); }

}  // namespace

base::Result<void> ValidateContext(const Context& ctx) {
  if (ctx.RakeBasisPoints < 0 || ctx.RakeBasisPoints > 10000 || ctx.RakeCap < 0) {
    return base::Fail(ErrInvalidRakePolicy);
  }
  if (ctx.HandID.empty()) return base::Fail(ErrMissingHandID);
  const auto n = static_cast<int64_t>(ctx.Seats.size());
  if (n < 2) return Fail(fmt::format("hand: need at least two seats, got {}", n));
  if (ctx.Button < 0 || ctx.Button >= n) {
    return Fail(fmt::format("hand: button seat {} is outside a {}-seat table", ctx.Button, n));
  }
  if (ctx.Seed.ServerSeed.empty()) return base::Fail(ErrMissingSeed);
  for (int64_t i = 0; i < n; ++i) {
    if (ctx.Seats[i].Stack < 0) return Fail(fmt::format("hand: seat {} has a negative stack", i));
  }
  int64_t in = 0;
  for (const auto& s : ctx.Seats) in += s.In ? 1 : 0;
  if (in < 2) return Fail(fmt::format("hand: need at least two players dealt in, got {}", in));
  // A context without game rules fails like one with empty
  // rules: on their first missing requirement.
  static const variant::Spec kNoSpec;
  const variant::Spec& spec = ctx.Spec ? *ctx.Spec : kNoSpec;
  const bool blinds = spec.Forced.Blinds;
  if (blinds && (ctx.Stakes.SmallBlind <= 0 || ctx.Stakes.BigBlind <= 0)) {
    return Fail(fmt::format("hand: {} posts blinds but the stakes have none", spec.ID));
  }
  for (int64_t i = 0; i < n; ++i) {
    const auto& s = ctx.Seats[i];
    if (s.DeadBlind > 0 && !blinds) {
      return Fail(fmt::format("hand: seat {} owes a dead blind but {} posts no blinds", i, spec.ID));
    }
    if (s.DeadBlind > 0 && !s.In) return Fail(fmt::format("hand: seat {} owes a dead blind but is not dealt in", i));
    if (s.DeadBlind < 0) return Fail(fmt::format("hand: seat {} owes a negative dead blind", i));
    if (s.LiveBlind < 0 || (s.LiveBlind > 0 && (!blinds || !s.In))) {
      return Fail(fmt::format("hand: seat {} has an invalid live blind", i));
    }
  }
  if (spec.Forced.BringIn && ctx.Stakes.BringIn <= 0) {
    return Fail(fmt::format("hand: {} has a bring-in but the stakes have none", spec.ID));
  }
  if (spec.Betting.Kind == variant::kBettingFixed && (ctx.Stakes.SmallBet <= 0 || ctx.Stakes.BigBet <= 0)) {
    return Fail(fmt::format("hand: {} is fixed limit but the stakes have no bet sizes", spec.ID));
  }
  // Beyond the table above: only version 2 seeds may deal (a version 1 key is
  // the published commitment itself, so anyone could compute the deck), and a
  // supplied deck must be a set of real cards, since every card's deck
  // position is looked up by its value.
  if (ctx.Seed.Version != 0 && ctx.Seed.Version != 2) {
    return base::Fail(base::Detail(ErrSeedVersion, fmt::format("{}", ctx.Seed.Version)));
  }
  // The engine starts street 0 at once; a game without streets
  // (never registered, since the registry validates) must not reach it.
  if (spec.Streets.empty()) return Fail(fmt::format("hand: {} has no streets", spec.ID));
  bool seen[53] = {};
  for (const Card c : ctx.Deck) {
    if (!c.Valid()) {
      return base::Fail(base::Detail(ErrInvalidDeck, fmt::format("card value {} is not a card", c.value)));
    }
    if (seen[c.value]) return base::Fail(base::Detail(ErrInvalidDeck, fmt::format("card {} appears twice", c.String())));
    seen[c.value] = true;
  }
  return {};
}

}  // namespace cardora::hand
