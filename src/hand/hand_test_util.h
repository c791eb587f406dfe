// Helpers for the hand tests: contexts, seeds found by search, a compact
// one-line form of every event, and passive drivers.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "base/text.h"
#include "cards/cards.h"
#include "hand/hand.h"
#include "variant/builtin.h"

namespace cardora::hand::handtest {

// An unknown id gives a default Spec and no error, so a mistyped game name is not noticed here but
// only when the spec is used.
inline variant::Spec SpecOf(std::string_view id) {
  for (auto& s : variant::Starting()) {
    if (s.ID == id) return s;
  }
  return {};
}

// Replaces the context's shared game rules by an edited copy.
inline void EditSpec(Context& ctx, const std::function<void(variant::Spec&)>& edit) {
  // The spec is shared and const, so it is copied, edited and put back under a new pointer. Other
  // contexts that hold the old pointer keep the old rules. ctx.Spec must not be null.
  variant::Spec spec = *ctx.Spec;
  edit(spec);
  ctx.Spec = std::make_shared<const variant::Spec>(std::move(spec));
}

// The salt is fixed, so the server string alone decides the shuffle, and a string found by
// FindSeed gives the same deck when passed to MakeContext.
inline deck::Seed SeedOf(std::string server) {
  deck::Seed s;
  s.ServerSeed = std::move(server);
  s.TableSalt = "salt";
  return s;
}

// A context of n seats, all dealt in with the given stacks (one stack for all
// when a single value is given), blinds 5/10, ante 1, bring-in 3, bets 10/20.
inline Context MakeContext(std::string_view game, std::vector<int64_t> stacks, int64_t button = 0,
                           std::string server = "seed-0") {
  Context ctx;
  ctx.HandID = "h1";
  ctx.TableID = "t1";
  ctx.Spec = std::make_shared<const variant::Spec>(SpecOf(game));
  // One set of stakes serves all games, because a hand posts only what its game uses: nlhe posts
  // the blinds and ignores the ante, stud posts antes and the bring-in.
  ctx.Stakes = Stakes{.BlindAnte = 0, .SmallBlind = 5, .BigBlind = 10, .Ante = 1, .BringIn = 3, .SmallBet = 10, .BigBet = 20};
  ctx.Button = button;
  // The table has as many seats as there are stacks, and seat i belongs to account "p<i>".
  for (size_t i = 0; i < stacks.size(); ++i) {
    ctx.Seats.push_back(SeatInput{.RunItTwice = false,
                                  .Seat = static_cast<int64_t>(i),
                                  .AccountID = fmt::format("p{}", i),
                                  .Stack = stacks[i],
                                  .In = true,
                                  .DeadBlind = 0,
                                  .LiveBlind = 0});
  }
  ctx.Seed = SeedOf(std::move(server));
  return ctx;
}

// The first seed "find-<i>" whose shuffle of deck satisfies pred.
inline std::string FindSeed(const std::vector<cards::Card>& deck,
                            const std::function<bool(const std::vector<cards::Card>&)>& pred, int limit = 200000) {
  std::vector<cards::Card> d = deck;
  // An empty deck stands for the full fresh one, which is what the callers pass when they do not
  // need special cards.
  if (d.empty()) d = cards::NewDeck();
  for (int i = 0; i < limit; ++i) {
    std::string server = fmt::format("find-{}", i);
    // Index 0 is the opening shuffle, so pred sees the cards at the positions they will be dealt
    // from. Three given cards at three given positions, in any order, come up about once in 22,100
    // shuffles (52 choose 3), well within the default limit.
    if (pred(SeedOf(server).ShuffleAt(d, 0))) return server;
  }
  // Not finding a seed gives an empty string, so callers assert on that before they use it.
  return "";
}

inline std::vector<cards::Card> Cards(std::string_view text) { return cards::ParseList(text).value(); }

// One line per event, e.g. "post 1 big_blind 10", "deal 0 hole 1 #3".
inline std::string Describe(const Event& e) {
  // Runout 0 prints nothing, which keeps the lines of an ordinary hand short; runout 1 prints "r1
  // ".
  auto runout = [](int64_t r) { return r ? fmt::format("r{} ", r) : std::string(); };
  return std::visit(
      [&](const auto& ev) -> std::string {
        using T = std::decay_t<decltype(ev)>;
        if constexpr (std::is_same_v<T, HandStarted>) {
          return fmt::format("started b{}", ev.Button);
        } else if constexpr (std::is_same_v<T, ForcedBetPosted>) {
          return fmt::format("post {} {} {}{}", ev.Seat, ev.Kind, ev.Amount, ev.AllIn ? " allin" : "");
        } else if constexpr (std::is_same_v<T, Burned>) {
          return fmt::format("burn #{}", ev.Deck);
        } else if constexpr (std::is_same_v<T, Dealt>) {
          // A negative seat marks a board card. Only these carry the runout prefix.
          if (ev.Seat < 0) return fmt::format("deal {}board {} #{}", runout(ev.Runout), ev.Slot, ev.Deck);
          return fmt::format("deal {} {} {} #{}", ev.Seat, ev.Place, ev.Slot, ev.Deck);
        } else if constexpr (std::is_same_v<T, StreetAdvanced>) {
          return fmt::format("street {}{}", runout(ev.Runout), ev.Name);
        } else if constexpr (std::is_same_v<T, ActionTaken>) {
          // To is the seat's total on the street and Amount the chips this action added: a small
          // blind of 5 calling 10 prints "call 10 +5".
          return fmt::format("act {} {} {} +{}{}{}", ev.Seat, ev.Kind, ev.To, ev.Amount, ev.AllIn ? " allin" : "",
                             ev.Auto ? " auto" : "");
        } else if constexpr (std::is_same_v<T, Drew>) {
          return fmt::format("drew {} {}/{}", ev.Seat, ev.Count, ev.Replaced);
        } else if constexpr (std::is_same_v<T, CardRevealed>) {
          return fmt::format("reveal {} {} #{}", ev.Seat, ev.Slot, ev.Deck);
        } else if constexpr (std::is_same_v<T, UncalledReturned>) {
          return fmt::format("uncalled {} {}", ev.Seat, ev.Amount);
        } else if constexpr (std::is_same_v<T, PotAwarded>) {
          return fmt::format("award {}{} {} {} {} {}", runout(ev.Runout), ev.PotIndex, ev.Pot, ev.Kind, ev.Seat,
                             ev.Amount);
        } else if constexpr (std::is_same_v<T, RakeTaken>) {
          return fmt::format("rake {}", ev.Amount);
        } else if constexpr (std::is_same_v<T, Shown>) {
          std::vector<int64_t> seats;
          for (const auto& h : ev.Hands) seats.push_back(h.Seat);
          return fmt::format("shown {}{} mucked {}", runout(ev.Runout), base::FormatList(seats),
                             base::FormatList(ev.Mucked));
        } else if constexpr (std::is_same_v<T, RunoutsStarted>) {
          return fmt::format("runouts {} shared {} seats {}", ev.Count, ev.Shared,
                             base::FormatList(ev.Seats));
        } else {
          // Reached by HandEnded, and by any event type added later without a branch of its own.
          return "ended";
        }
      },
      e);
}

// from skips events a test has already matched; a value past the end gives an empty list.
inline std::vector<std::string> Describe(std::span<const Event> events, size_t from = 0) {
  std::vector<std::string> out;
  for (size_t i = from; i < events.size(); ++i) out.push_back(Describe(events[i]));
  return out;
}

// Checks when free, else calls.
inline base::Result<void> Passive(Hand& h) {
  auto d = h.Next();
  if (!d) return base::Fail("nothing to do");
  // The draw is handled first because a draw decision is not a betting one, and Bet is read
  // without a check below. An empty list keeps all cards.
  if (d->Draw) return h.Draw({});
  Action a;
  a.Kind = d->Bet->CanCheck ? kActionCheck : kActionCall;
  return h.Act(a);
}

}  // namespace cardora::hand::handtest
