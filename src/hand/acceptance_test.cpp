// Acceptance suite: random legal play of all nine games over many fixed seeds,
// every hand checked against the invariants an owner relies on (chips are
// conserved, the log is well formed and names every card once, the reveal
// recomputes the deck, no viewer sees a hole card it may not, the stored log
// reads back), plus three golden event logs pinned byte for byte.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <numeric>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "base/text.h"
#include "hand/hand.h"
#include "hand/hand_errors.h"
#include "hand/snapshot.h"
#include "variant/registry.h"

namespace cardora::hand {
namespace {

// ---- Random hands ----

// Deterministic across platforms: raw 64-bit draws, bounded by modulo (the
// tiny bias does not matter for a test driver).
class Rng {
 public:
  explicit Rng(uint64_t seed) : gen_(seed) {}
  uint64_t Next() { return gen_(); }
  // A bound of zero or less gives 0 and takes nothing from the generator; otherwise the result
  // lies between 0 and n - 1.
  int64_t Below(int64_t n) { return n <= 0 ? 0 : static_cast<int64_t>(gen_() % static_cast<uint64_t>(n)); }
  // Both ends are included: Between(2, 9) is 2 plus one of eight values. When hi is below lo the
  // result is lo.
  int64_t Between(int64_t lo, int64_t hi) { return lo + Below(hi - lo + 1); }
  bool Chance(int percent) { return Below(100) < percent; }
  // Takes one draw for each byte and keeps its low eight bits, so Hex(32) uses 32 draws and
  // returns 64 characters.
  std::string Hex(size_t bytes) {
    std::string out;
    for (size_t i = 0; i < bytes; ++i) out += fmt::format("{:02x}", static_cast<unsigned>(gen_() & 0xff));
    return out;
  }

 private:
  std::mt19937_64 gen_;
};

struct Game {
  // Used for the registry lookup and also as the test's name suffix, where GoogleTest accepts only
  // letters, digits and underscores.
  std::string id;
  int64_t maxSeats;
  Stakes stakes;
};

std::vector<Game> Games() {
  const Stakes blinds{.SmallBlind = 1, .BigBlind = 2};
  const Stakes limitBlinds{.SmallBlind = 1, .BigBlind = 2, .SmallBet = 2, .BigBet = 4};
  const Stakes stud{.Ante = 1, .BringIn = 2, .SmallBet = 5, .BigBet = 10};
  return {
      {"nlhe", 9, blinds},       {"lhe", 9, limitBlinds},  {"plo", 9, blinds},
      {"plo8", 9, blinds},       {"omaha_hilo", 9, limitBlinds},
      {"stud", 7, stud},         {"stud_hilo", 7, stud},   {"razz", 7, stud},
      {"lowball_triple", 6, limitBlinds},
  };
}

// GoogleTest finds this by argument-dependent lookup and prints the id of a failing parameter
// instead of its raw bytes.
void PrintTo(const Game& game, std::ostream* os) { *os << game.id; }

const variant::Spec& SpecOf(const std::string& id) {
  const variant::Spec* spec = variant::BuiltinRegistry().Find(id);
  if (spec == nullptr) std::abort();
  return *spec;
}

// The shared form of SpecOf, needed because a Context holds its spec by shared pointer. An unknown
// id ends the whole test program, as there is nothing left to play.
std::shared_ptr<const variant::Spec> SharedSpecOf(const std::string& id) {
  auto spec = variant::BuiltinRegistry().Shared(id);
  if (spec == nullptr) std::abort();
  return spec;
}

// Builds the table for one seed, with at least two seats dealt in. The draws happen in a fixed
// order, so adding, removing or moving one changes what the existing seeds play, and a seed noted
// from an earlier failure no longer gives the same hand.
Context RandomContext(const Game& game, Rng& rng, uint64_t seed) {
  Context ctx;
  ctx.HandID = fmt::format("{}-{}", game.id, seed);
  ctx.TableID = "t1";
  ctx.Spec = SharedSpecOf(game.id);
  ctx.Stakes = game.stakes;
  const int64_t n = rng.Between(2, game.maxSeats);
  ctx.Button = rng.Below(n);
  ctx.PacedStreets = rng.Chance(30);
  ctx.Tournament = rng.Chance(15);
  if (rng.Chance(70)) {
    // Rates run up to 1000 basis points, which is ten percent. A cap of 0 can come up together
    // with a positive rate, and CheckLedger then expects no rake.
    ctx.RakeBasisPoints = rng.Between(0, 1000);
    ctx.RakeCap = rng.Between(0, 60);
  }
  const bool blinds = ctx.Spec->Forced.Blinds;
  int64_t in = 0;
  for (int64_t s = 0; s < n; ++s) {
    SeatInput seat;
    seat.Seat = s;
    seat.AccountID = fmt::format("p{}", s);
    seat.In = rng.Chance(85);
    const int64_t kind = rng.Below(10);
    // One seat in ten starts empty, three in ten get 1 to 30 chips and six in ten get 50 to 2000.
    // The short stacks bring about all-ins and side pots.
    seat.Stack = kind == 0 ? 0 : kind <= 3 ? rng.Between(1, 30) : rng.Between(50, 2000);
    if (!seat.In && rng.Chance(50)) seat.Stack = 0;
    seat.RunItTwice = rng.Chance(60);
    // Extra blinds are drawn only for seats dealt in to a game with blinds. They can also fall on
    // a seat whose stack is 0, so posting with too few chips is covered.
    if (seat.In && blinds) {
      if (rng.Chance(10)) seat.DeadBlind = game.stakes.SmallBlind;
      if (rng.Chance(10)) seat.LiveBlind = game.stakes.BigBlind;
    }
    in += seat.In ? 1 : 0;
    ctx.Seats.push_back(seat);
  }
  // At least two players dealt in.
  for (int64_t s = 0; in < 2 && s < n; ++s) {
    if (ctx.Seats[s].In) continue;
    ctx.Seats[s].In = true;
    // A seat added here gets at least 100 chips, while one dealt in by the draw above may still
    // have none.
    ctx.Seats[s].Stack = std::max<int64_t>(ctx.Seats[s].Stack, 100);
    ++in;
  }
  // Sometimes the table supplies the deck: all 52 cards in its own order, or
  // in the draw game a short deck that forces the muck to be reshuffled.
  if (rng.Chance(15)) {
    ctx.Deck = cards::NewDeck();
    // A Fisher-Yates shuffle written out by hand: std::shuffle leaves its use of the generator to
    // the library, so the same seed could give different decks on different platforms.
    for (size_t i = ctx.Deck.size(); i > 1; --i) std::swap(ctx.Deck[i - 1], ctx.Deck[static_cast<size_t>(rng.Below(static_cast<int64_t>(i)))]);
    // The lower bound leaves one card beyond five for each seat: with six seats the deck has 31 to
    // 52 cards.
    if (ctx.Spec->Family == variant::kFamilyDraw && rng.Chance(70)) ctx.Deck.resize(static_cast<size_t>(rng.Between(5 * n + 1, 52)));
  }
  ctx.Seed.ServerSeed = rng.Hex(32);
  ctx.Seed.TableSalt = rng.Hex(16);
  // Entropy is added for the seats dealt in, in seat order, so the list can be shorter than the
  // seat list.
  for (const auto& seat : ctx.Seats) {
    if (seat.In) ctx.Seed.PlayerEntropy.push_back(rng.Hex(32));
  }
  return ctx;
}

// ---- Invariant checks ----

// Everything that is known about the log so far, kept while it grows.
struct LogState {
  size_t checked = 0;                    // events already examined
  std::set<std::pair<int64_t, int64_t>> revealed;  // (seat, slot)
  std::set<int64_t> positions;           // deck positions dealt or burned
  // Also contained in positions; kept apart because CheckViews counts the cards at these positions
  // as hidden.
  std::set<int64_t> burned;
};

std::string FormatCards(const std::vector<cards::Card>& cs) { return cards::Format(cs); }

// Checks the events appended since the last call against the hand as it is
// right after the move that appended them.
void CheckNewEvents(const Hand& h, LogState& st, const std::string& trace) {
  const auto& events = h.Events();
  // The counter stays in st, so each event is examined once. The call has to follow each move
  // directly: a Dealt event is compared with the card now in its slot, and a later draw can
  // replace that card.
  for (; st.checked < events.size(); ++st.checked) {
    const Event& e = events[st.checked];
    SCOPED_TRACE(fmt::format("event {} ({})", st.checked + 1, EventType(e)));
    if (const auto* b = std::get_if<Burned>(&e)) {
      // Burned and dealt positions go into one set, so a position that is first burned and then
      // dealt fails as well.
      EXPECT_TRUE(st.positions.insert(b->Deck).second) << "position burned twice " << b->Deck << trace;
      st.burned.insert(b->Deck);
      EXPECT_TRUE(h.DeckCard(b->Deck).has_value()) << trace;
    } else if (const auto* d = std::get_if<Dealt>(&e)) {
      EXPECT_TRUE(st.positions.insert(d->Deck).second) << "position dealt twice " << d->Deck << trace;
      const auto card = h.DeckCard(d->Deck);
      ASSERT_TRUE(card.has_value()) << trace;
      const std::vector<cards::Card>* list = nullptr;
      // Declared outside the branches because list may point into it and is still read after they
      // end.
      std::vector<std::vector<cards::Card>> boards;
      if (d->Place == kPlaceBoard) {
        EXPECT_EQ(d->Seat, -1) << trace;
        // Runout 0 is the common board. When the hand is run twice the runouts count from 1, so
        // runout 2 is boards[1].
        if (d->Runout == 0) {
          list = &h.Board();
        } else {
          boards = h.Boards();
          ASSERT_EQ(boards.size(), 2u) << trace;
          list = &boards[static_cast<size_t>(d->Runout - 1)];
        }
      } else if (d->Place == kPlaceHole) {
        list = &h.Hole(d->Seat);
      } else {
        ASSERT_EQ(d->Place, kPlaceUp) << trace;
        list = &h.Up(d->Seat);
      }
      ASSERT_LT(d->Slot, static_cast<int64_t>(list->size())) << trace;
      EXPECT_EQ((*list)[static_cast<size_t>(d->Slot)], *card) << "dealt card differs from its deck position" << trace;
    } else if (const auto* r = std::get_if<CardRevealed>(&e)) {
      EXPECT_TRUE(st.revealed.insert({r->Seat, r->Slot}).second) << "slot revealed twice" << trace;
      const auto& hole = h.Hole(r->Seat);
      ASSERT_LT(r->Slot, static_cast<int64_t>(hole.size())) << trace;
      // Looks the other way round: the card now in the slot must lead back to the deck position
      // that the reveal names.
      EXPECT_EQ(h.DeckIndex(hole[static_cast<size_t>(r->Slot)]), std::optional<int64_t>(r->Deck)) << trace;
    } else if (std::holds_alternative<HandStarted>(e)) {
      EXPECT_EQ(st.checked, 0u) << "HandStarted must come first" << trace;
    }
  }
}

// No viewer but ViewerAll and the owner sees an unrevealed hole card.
void CheckViews(const Hand& h, const LogState& st, const std::string& trace) {
  // Depends on st being up to date, so CheckNewEvents runs first after each move. A reveal missing
  // from st would be reported here as a leak.
  const int64_t n = h.TableSize();
  std::set<uint8_t> hidden;  // card values no outsider may see
  for (int64_t s = 0; s < n; ++s) {
    const auto& hole = h.Hole(s);
    for (size_t slot = 0; slot < hole.size(); ++slot) {
      if (!st.revealed.contains({s, static_cast<int64_t>(slot)})) hidden.insert(hole[slot].value);
    }
  }
  // A burned card stays hidden from outsiders to the end, whether or not the hand goes to
  // showdown.
  for (const int64_t pos : st.burned) hidden.insert(h.DeckCard(pos)->value);

  const auto decision = h.Next();
  if (!h.Complete()) {
    // The optional show belongs to the time after the hand, so no seat may have it while play goes
    // on.
    for (int64_t s = 0; s < n; ++s) EXPECT_FALSE(h.CanShowCards(s)) << trace;
  }
  // An unknown kind acts as public; a seat outside the table sees no hole card.
  std::vector<Viewer> viewers{Viewer::Public(), Viewer{7, 0}, Viewer::ForSeat(-1), Viewer::ForSeat(n)};
  for (int64_t s = 0; s < n; ++s) viewers.push_back(Viewer::ForSeat(s));
  for (const Viewer& v : viewers) {
    SCOPED_TRACE(fmt::format("viewer kind {} seat {}", v.Kind, v.Seat));
    const Snapshot snap = TakeSnapshot(h, v);
    ASSERT_EQ(snap.Seats.size(), static_cast<size_t>(n));
    for (int64_t s = 0; s < n; ++s) {
      const SeatView& sv = snap.Seats[static_cast<size_t>(s)];
      const auto& hole = h.Hole(s);
      // The number of hole cards is open to each of these viewers; only the faces are held back.
      EXPECT_EQ(sv.HoleCount, static_cast<int64_t>(hole.size()));
      if (v.Kind == ViewerSeat && v.Seat == s) {
        EXPECT_EQ(sv.Hole, hole) << trace;
        continue;
      }
      // What an outsider should see: the revealed slots alone, in slot order. With slots 0 and 2
      // of four turned up, the list holds two cards, not four with gaps.
      std::vector<cards::Card> expect;
      for (size_t slot = 0; slot < hole.size(); ++slot) {
        if (st.revealed.contains({s, static_cast<int64_t>(slot)})) expect.push_back(hole[slot]);
      }
      EXPECT_EQ(sv.Hole, expect) << "seat " << s << " leaks hole cards " << FormatCards(sv.Hole) << trace;
    }
    // The pending decision, with its legal amounts or draw limits, goes only to the seat that is
    // asked. The public viewer and the other seats must get none.
    const bool ownDecision = decision && v.Kind == ViewerSeat && decision->Seat == v.Seat;
    EXPECT_EQ(snap.Decision.has_value(), ownDecision) << trace;

    for (const Projection& p : Project(h, v)) {
      if (!p.Card) continue;
      EXPECT_EQ(p.Card, h.DeckCard(p.Ref.Deck));
      EXPECT_NE(p.Ref.Place, kPlaceBurn) << "burn card shown at seq " << p.Seq << trace;
      // Another player's hole card may appear only in the projection of its reveal. The earlier
      // deal event must stay without a card even after the reveal, so both the place and the type
      // are checked.
      if (p.Ref.Place == kPlaceHole && !(v.Kind == ViewerSeat && v.Seat == p.Ref.Seat)) {
        EXPECT_EQ(p.Type, "card_revealed") << "hole card shown at seq " << p.Seq << trace;
      }
    }
  }
  for (const cards::Card c : PublicCards(h)) {
    EXPECT_FALSE(hidden.contains(c.value)) << "PublicCards leaks " << c.String() << trace;
  }

  // Everything: every hole card, every burn, and the pending decision.
  const Snapshot all = TakeSnapshot(h, Viewer::All());
  for (int64_t s = 0; s < n; ++s) EXPECT_EQ(all.Seats[static_cast<size_t>(s)].Hole, h.Hole(s));
  EXPECT_EQ(all.Decision.has_value(), decision.has_value());
  for (const Projection& p : Project(h, Viewer::All())) EXPECT_TRUE(p.Card.has_value());
}

// The int64_t start value makes accumulate add in 64 bits; a plain 0 would make it add in int.
int64_t Sum(const std::vector<int64_t>& v) { return std::accumulate(v.begin(), v.end(), int64_t{0}); }

// The start total must include seats that are not dealt in, because the loop adds up the stack of
// every seat at the table.
void CheckChips(const Hand& h, int64_t start, const std::string& trace) {
  int64_t behind = 0;
  for (int64_t s = 0; s < h.TableSize(); ++s) {
    EXPECT_GE(h.Stack(s), 0) << trace;
    behind += h.Stack(s);
  }
  if (h.Complete()) {
    // After the end the pots have been paid into the stacks, so the rake is all that is missing
    // from them. During play the missing part is the pot.
    EXPECT_EQ(behind + h.ResultRef().Rake, start) << "chips not conserved" << trace;
  } else {
    EXPECT_EQ(behind + h.PotTotal(), start) << "chips not conserved" << trace;
    const Snapshot snap = TakeSnapshot(h, Viewer::Public());
    EXPECT_EQ(snap.Pot, h.PotTotal()) << trace;
    // Main and side pots must add up to the whole pot after each move, including in the middle of
    // a betting round.
    int64_t pots = 0;
    for (const Pot& p : snap.Pots) pots += p.Amount;
    EXPECT_EQ(pots, h.PotTotal()) << trace;
  }
}

// Every seat's chips follow from the log: what it started with, less what it
// posted and bet, plus what came back uncalled and what it was awarded.
void CheckLedger(const Hand& h, const Context& ctx, const std::string& trace) {
  std::vector<int64_t> put(ctx.Seats.size(), 0), won(ctx.Seats.size(), 0);
  int64_t rake = 0;
  for (const Event& e : h.Events()) {
    if (const auto* f = std::get_if<ForcedBetPosted>(&e)) put[f->Seat] += f->Amount;
    // Amount is what the move added, not the level it reached: a seat that bets 10 and later calls
    // a raise to 30 has to log 10 and then 20.
    if (const auto* a = std::get_if<ActionTaken>(&e)) put[a->Seat] += a->Amount;
    // Subtracted from what the seat put in rather than counted as a win, so that put can be
    // compared with the contributions in the result.
    if (const auto* u = std::get_if<UncalledReturned>(&e)) put[u->Seat] -= u->Amount;
    if (const auto* p = std::get_if<PotAwarded>(&e)) won[p->Seat] += p->Amount;
    if (const auto* r = std::get_if<RakeTaken>(&e)) rake += r->Amount;
  }
  const Result& r = h.ResultRef();
  EXPECT_EQ(rake, r.Rake) << trace;

  // Rake: only past the first street or after a draw; the floor of the rate
  // times the pots, at most the cap.
  bool rakeable = false;
  for (const Event& e : h.Events()) {
    // The first street has index 0, so a hand that ends there without a draw is expected to pay no
    // rake.
    if (const auto* sa = std::get_if<StreetAdvanced>(&e)) rakeable |= sa->Index > 0;
    rakeable |= std::holds_alternative<Drew>(e);
  }
  const int64_t total = Total(r.Pots);
  // The integer division rounds down: 250 basis points of a pot of 130 are 32500 / 10000, so 3
  // chips, and then the cap applies.
  const int64_t want = rakeable ? std::min(ctx.RakeCap, ctx.RakeBasisPoints * total / 10000) : 0;
  EXPECT_EQ(r.Rake, want) << "rake of a pot of " << total << trace;

  // After the uncalled excess went back, nobody put in more than the next.
  std::vector<int64_t> in = r.Contributions;
  // Sorting through reverse iterators puts the largest contribution first.
  std::sort(in.rbegin(), in.rend());
  if (in.size() >= 2 && in[1] > 0) {
    // Contributions of 30, 30 and 10 pass. With 50, 30 and 10, the top 20 chips had no caller and
    // should have gone back.
    EXPECT_EQ(in[0], in[1]) << "uncalled excess kept" << trace;
  }

  // Halves: the first runout and the high half take the odd chip.
  const bool twice = !r.Boards.empty();
  for (size_t i = 0; i < r.Pots.size(); ++i) {
    // The awards share what is left of the pot after its own part of the rake. A pot without an
    // entry in PotRake counts as unraked.
    const int64_t after = r.Pots[i].Amount - (i < r.PotRake.size() ? r.PotRake[i] : 0);
    std::map<std::string, int64_t> byKind;
    std::map<int64_t, int64_t> byRunout;
    for (const Award& a : r.Awards) {
      if (a.Pot != static_cast<int64_t>(i)) continue;
      byRunout[a.Runout] += a.Amount;
      // Kinds are added up only for a hand run once. In a hand run twice only the split between
      // the runouts is checked, not the high and low parts inside each.
      if (!twice) byKind[a.Kind] += a.Amount;
    }
    if (twice) {
      // Of 15 chips the first runout gets (15 + 1) / 2 = 8 and the second 15 / 2 = 7; an even pot
      // gives both the same.
      EXPECT_EQ(byRunout[1], (after + 1) / 2) << "pot " << i << trace;
      EXPECT_EQ(byRunout[2], after / 2) << "pot " << i << trace;
    } else if (byKind.contains("high") && byKind.contains("low") && h.Spec().LowQualifier > 0) {
      // Reached only if both halves were awarded in a game with a low qualifier. When no low
      // qualifies there is no low award, and the branch below expects the high hand to take
      // everything.
      EXPECT_EQ(byKind["high"], (after + 1) / 2) << "pot " << i << trace;
      EXPECT_EQ(byKind["low"], after / 2) << "pot " << i << trace;
    } else {
      EXPECT_EQ(byRunout[0], after) << "pot " << i << trace;
    }
  }
  for (size_t s = 0; s < ctx.Seats.size(); ++s) {
    // A seat that starts with 100, puts in 30 and wins 57 must end with 127.
    EXPECT_EQ(ctx.Seats[s].Stack - put[s] + won[s], r.Stacks[s]) << "seat " << s << " ledger" << trace;
    if (s < r.Contributions.size()) {
      EXPECT_EQ(put[s], r.Contributions[s]) << "seat " << s << trace;
    }
    // A seat that is not dealt in may hold chips but must neither pay nor win any.
    if (!ctx.Seats[s].In) {
      EXPECT_EQ(put[s] + won[s], 0) << trace;
    }
  }
}

// Awards go to seats that may win the pot and hold the best hand for the
// half they are paid; the showdown lists every live seat as shown or mucked,
// and a mucked hand is never turned up.
void CheckShowdown(const Hand& h, const std::string& trace) {
  const Result& r = h.ResultRef();
  if (r.Uncontested) {
    EXPECT_EQ(r.Awards.size(), 1u) << trace;
    // True only before the optional show, which adds a Shown event even to an uncontested hand;
    // the driver therefore calls this check first.
    for (const Event& e : h.Events()) EXPECT_FALSE(std::holds_alternative<Shown>(e)) << trace;
    return;
  }
  const bool twice = !r.Boards.empty();
  const eval::Shape shape = eval::DefaultBackend().Info(h.Spec().Showdown)->Shape;
  for (const Award& a : r.Awards) {
    SCOPED_TRACE(fmt::format("award to seat {} from pot {} ({}, runout {})", a.Seat, a.Pot, a.Kind, a.Runout));
    ASSERT_LT(a.Pot, static_cast<int64_t>(r.Pots.size())) << trace;
    const Pot& pot = r.Pots[static_cast<size_t>(a.Pot)];
    EXPECT_TRUE(pot.CanWin(a.Seat)) << trace;
    EXPECT_EQ(a.Runout == 0, !twice) << trace;
    // Runout numbers count from 1 when the hand is run twice, while the evaluations are indexed
    // from 0.
    const auto& evals = twice ? r.RunoutEvals.at(static_cast<size_t>(a.Runout - 1)) : r.Evals;
    // The low rank is used only in games that split the pot. Without a split the game's single
    // ranking is held in Hi, whatever the award's kind says.
    const bool low = a.Kind == "low" && shape.Split;
    std::optional<eval::Rank> best;
    // The comparison covers only the seats eligible for this pot, since a short stack's better
    // hand may win the main pot but not a side pot.
    for (const int64_t s : pot.Eligible) {
      const auto it = evals.find(s);
      // In the low half, a seat without a qualifying low does not compete.
      if (it == evals.end() || (low && !it->second.HasLow)) continue;
      const eval::Rank rank = low ? it->second.Lo : it->second.Hi;
      // The smaller rank is the better hand.
      if (!best || rank < *best) best = rank;
    }
    ASSERT_TRUE(evals.contains(a.Seat)) << trace;
    const eval::Evaluation& mine = evals.at(a.Seat);
    // Ranks are compared, not seats, so each of several tied winners passes.
    EXPECT_EQ(low ? mine.Lo : mine.Hi, best) << "award to a hand that is not the best" << trace;
    EXPECT_EQ(a.Label, low ? mine.LoLabel : mine.HiLabel) << trace;
  }

  // Show order: seat by seat after a hand run twice; otherwise clockwise from
  // the seat after the last bettor of the last round (after the button when
  // it had no bet), that bettor last.
  int64_t aggressor = -1;
  for (const Event& e : h.Events()) {
    if (std::holds_alternative<Shown>(e)) break;
    // A new street on the common board clears the last bettor. A bet before an all-in therefore no
    // longer decides the show order once further streets have been dealt.
    if (const auto* sa = std::get_if<StreetAdvanced>(&e); sa != nullptr && sa->Runout == 0) aggressor = -1;
    if (const auto* a = std::get_if<ActionTaken>(&e); a != nullptr && (a->Kind == kActionBet || a->Kind == kActionRaise)) {
      aggressor = a->Seat;
    }
  }
  const int64_t n = h.TableSize();
  const int64_t from = (aggressor >= 0 ? aggressor : h.Button()) + 1;
  // Counts clockwise from the first seat to show. With six seats and seat 4 as the last bettor,
  // from is 5: seat 5 ranks 0, seat 0 ranks 1 and seat 4 ranks 5. Adding n matters because % keeps
  // the sign of a negative number.
  auto rank = [&](int64_t seat) { return twice ? seat : ((seat - from) % n + n) % n; };

  std::set<int64_t> live, revealed;
  for (int64_t s = 0; s < h.TableSize(); ++s) {
    if (h.In(s) && !h.Folded(s)) live.insert(s);
  }
  int64_t showns = 0;
  for (const Event& e : h.Events()) {
    // Shown events after HandEnded would come from the optional show and are not part of the
    // showdown.
    if (std::holds_alternative<HandEnded>(e)) break;
    // Collected in log order, so a seat whose cards were turned up at an earlier all-in can no
    // longer be listed as mucked.
    if (const auto* c = std::get_if<CardRevealed>(&e)) revealed.insert(c->Seat);
    const auto* sh = std::get_if<Shown>(&e);
    if (sh == nullptr) continue;
    ++showns;
    std::set<int64_t> seen;
    for (const ShownHand& hand : sh->Hands) EXPECT_TRUE(seen.insert(hand.Seat).second) << trace;
    for (size_t i = 1; i < sh->Hands.size(); ++i) {
      EXPECT_LT(rank(sh->Hands[i - 1].Seat), rank(sh->Hands[i].Seat)) << "show order" << trace;
    }
    for (const int64_t m : sh->Mucked) {
      EXPECT_TRUE(seen.insert(m).second) << trace;
      EXPECT_FALSE(revealed.contains(m)) << "mucked seat " << m << " was turned up" << trace;
    }
    // Each live seat must be listed exactly once, as shown or as mucked: the inserts above catch
    // duplicates, and this catches a seat left out or one that had folded.
    EXPECT_EQ(seen, live) << trace;
    if (twice) {
      EXPECT_TRUE(sh->Mucked.empty()) << trace;
    }
  }
  // One showdown event is expected for each runout.
  EXPECT_EQ(showns, twice ? 2 : 1) << trace;
}

// Has to run before any optional show, because it expects HandEnded to be the very last event.
void CheckFinished(const Hand& h, int64_t start, const std::string& trace) {
  const auto& events = h.Events();
  ASSERT_FALSE(events.empty());
  int64_t ended = 0;
  for (const Event& e : events) ended += std::holds_alternative<HandEnded>(e) ? 1 : 0;
  EXPECT_EQ(ended, 1) << trace;
  const auto* last = std::get_if<HandEnded>(&events.back());
  ASSERT_NE(last, nullptr) << "HandEnded is not last" << trace;
  const auto* first = std::get_if<HandStarted>(&events.front());
  ASSERT_NE(first, nullptr) << trace;

  const Result& r = h.ResultRef();
  EXPECT_EQ(last->Stacks, r.Stacks) << trace;
  EXPECT_EQ(Sum(r.Stacks) + r.Rake, start) << trace;
  int64_t paid = 0;
  for (const Award& a : r.Awards) paid += a.Amount;
  // The stacks alone would not prove this, since two errors could cancel out; here the awards
  // themselves are added up against the pots.
  EXPECT_EQ(paid + r.Rake, Total(r.Pots)) << "awards and rake do not add up to the pots" << trace;
  EXPECT_EQ(last->Pots, static_cast<int64_t>(r.Pots.size())) << trace;
  // Exactly one of the two must be set: a finished hand either went to showdown or was won without
  // one.
  EXPECT_NE(r.Showdown, r.Uncontested) << trace;

  // The reveal recomputes the committed deck the hand dealt from.
  EXPECT_TRUE(last->Reveal.VerifyCommitment(first->ShuffleCommit)) << trace;
  const auto& supplied = h.Context().Deck;
  // A deck supplied by the table has to be passed in its original order, because that is what the
  // shuffle started from. Without one the start is a new deck.
  const auto deck = last->Reveal.Deck(supplied.empty() ? cards::NewDeck() : supplied);
  ASSERT_EQ(deck.size(), supplied.empty() ? 52u : supplied.size()) << trace;
  const auto size = static_cast<int64_t>(deck.size());
  // Compared position by position, because events and snapshots refer to cards by their deck
  // position.
  for (int64_t i = 0; i < size; ++i) EXPECT_EQ(h.DeckCard(i), std::optional(deck[static_cast<size_t>(i)])) << trace;
  EXPECT_FALSE(h.DeckCard(size).has_value());
  EXPECT_FALSE(h.DeckCard(-1).has_value());

  // Every card still held is distinct and has a position.
  std::set<uint8_t> seen;
  for (int64_t s = 0; s < h.TableSize(); ++s) {
    for (const auto* list : {&h.Hole(s), &h.Up(s)}) {
      for (const cards::Card c : *list) {
        // One set covers the hole and up cards of all seats, so the same card at two seats is
        // found as well as one held twice by a single seat.
        EXPECT_TRUE(seen.insert(c.value).second) << "card held twice " << c.String() << trace;
        EXPECT_TRUE(h.DeckIndex(c).has_value()) << trace;
      }
    }
  }

  // The stored log reads back to the same events.
  const std::string text = EncodeEvents(events);
  auto back = DecodeEvents(text);
  ASSERT_TRUE(back.has_value()) << back.error() << trace;
  EXPECT_TRUE(*back == events) << "event log JSON does not read back" << trace;

  // Moves after the end are refused without effect.
  Hand copy = h;
  EXPECT_TRUE(base::Is(copy.Act(Action{.Kind = kActionCheck}).error(), ErrIllegalAction));
  EXPECT_TRUE(base::Is(copy.Draw({}).error(), ErrIllegalAction));
  EXPECT_FALSE(copy.Timeout().has_value());
  EXPECT_FALSE(copy.AdvanceDeal().has_value());
  EXPECT_EQ(copy.Events().size(), events.size());
}

// The record of an optional show after the hand: the evaluated hand after a
// showdown, else "a hand" with the hole cards' positions.
void CheckOptionalShow(const Hand& h, const Context& ctx, int64_t s, const std::string& trace) {
  // Reads the last event, so it has to be called directly after ShowCards and before anything else
  // is appended.
  const auto* record = std::get_if<Shown>(&h.Events().back());
  ASSERT_NE(record, nullptr) << trace;
  ASSERT_EQ(record->Hands.size(), 1u) << trace;
  EXPECT_TRUE(record->Mucked.empty()) << trace;
  const ShownHand& sh = record->Hands[0];
  EXPECT_EQ(sh.Seat, s) << trace;
  auto positions = [&](const std::vector<cards::Card>& cs) {
    std::vector<int64_t> out;
    for (const cards::Card c : cs) out.push_back(*h.DeckIndex(c));
    return out;
  };
  if (h.ResultRef().Showdown) {
    // Board games evaluate the hole cards against the board. The others have no board, so the
    // seat's up cards join its hole cards and an empty board is passed.
    std::vector<cards::Card> pocket = h.Hole(s);
    const bool board = ctx.Spec->Family == variant::kFamilyBoard;
    if (!board) pocket.insert(pocket.end(), h.Up(s).begin(), h.Up(s).end());
    const auto ev = eval::DefaultBackend().Evaluate(ctx.Spec->Showdown, pocket,
                                                    board ? h.Board() : std::vector<cards::Card>{});
    ASSERT_TRUE(ev.has_value()) << ev.error() << trace;
    EXPECT_EQ(sh.HighLabel, ev->HiLabel) << trace;
    // The positions must also come in the same order as the evaluator's best cards, because the
    // lists are compared element by element.
    EXPECT_EQ(sh.HighDeck, positions(ev->HiBest)) << trace;
    // Without a qualifying low, both the label and the list of positions have to be empty.
    EXPECT_EQ(sh.LowLabel, ev->HasLow ? ev->LoLabel : "") << trace;
    EXPECT_EQ(sh.LowDeck, ev->HasLow ? positions(ev->LoBest) : std::vector<int64_t>{}) << trace;
  } else {
    EXPECT_EQ(sh.HighLabel, "a hand") << trace;
    EXPECT_EQ(sh.HighDeck, positions(h.Hole(s))) << trace;
    EXPECT_TRUE(sh.LowDeck.empty()) << trace;
  }
}

// What a refused move must leave unchanged.
struct Fingerprint {
  size_t events = 0;
  std::string phase;
  // Taken as the viewer who sees everything, so a refused move that changed a hidden card would
  // show up too.
  std::vector<SeatView> seats;
  int64_t pot = 0;
  std::optional<int64_t> asked;

  bool operator==(const Fingerprint&) const = default;
};

Fingerprint FingerprintOf(const Hand& h) {
  const auto decision = h.Next();
  return Fingerprint{.events = h.Events().size(),
                     .phase = std::string(h.Phase()),
                     .seats = TakeSnapshot(h, Viewer::All()).Seats,
                     .pot = h.PotTotal(),
                     .asked = decision ? std::optional(decision->Seat) : std::nullopt};
}

// ---- The driver ----

struct Outcome {
  // Filled in by PlayRandomHand, and returned half filled if the hand had to be abandoned after a
  // failure.
  bool showdown = false;
  bool runTwice = false;
  bool paced = false;
  bool draws = false;
  bool showCards = false;
  int64_t moves = 0;
};

int64_t StartingChips(const Context& ctx) {
  int64_t total = 0;
  // Counts the seats that are not dealt in as well, to match the sum over all stacks in
  // CheckChips.
  for (const auto& s : ctx.Seats) total += s.Stack;
  return total;
}

// Picks a random legal betting action from the options.
Action RandomAction(const Legal& legal, Rng& rng) {
  // One draw picks the direction: below 15 a fold where allowed, below 60 a check or call,
  // otherwise a bet or raise. If the chosen kind is not open, the lines further down take over, so
  // a seat that can no longer raise still checks or calls.
  const int64_t r = rng.Below(100);
  if (legal.CanFold && r < 15) return Action{.Kind = kActionFold};
  if (r < 60) {
    if (legal.CanCheck) return Action{.Kind = kActionCheck};
    if (legal.CanCall) return Action{.Kind = kActionCall};
  }
  auto amount = [&](int64_t lo, int64_t hi) {
    // The minimum and the maximum are each picked one time in four, since amount rules tend to
    // break at their limits; the rest falls anywhere in the range.
    const int64_t pick = rng.Below(4);
    if (pick == 0 || lo == hi) return lo;
    if (pick == 1) return hi;
    return rng.Between(lo, hi);
  };
  if (legal.CanBet) return Action{.Kind = kActionBet, .To = amount(legal.BetMin, legal.BetMax)};
  if (legal.CanRaise) return Action{.Kind = kActionRaise, .To = amount(legal.RaiseMin, legal.RaiseMax)};
  if (legal.CanCheck) return Action{.Kind = kActionCheck};
  if (legal.CanCall) return Action{.Kind = kActionCall};
  return Action{.Kind = kActionFold};
}

// An action the options forbid, or nothing when every try would be legal.
std::optional<Action> IllegalAction(const Legal& legal, Rng& rng) {
  // One draw picks the rule to break. If that move happens to be legal here, the result is empty
  // and no other case is tried.
  switch (rng.Below(4)) {
    case 0:
      if (!legal.CanCheck) return Action{.Kind = kActionCheck};
      break;
    case 1:
      // One chip above the maximum is the smallest amount that has to be refused.
      if (legal.CanRaise) return Action{.Kind = kActionRaise, .To = legal.RaiseMax + 1};
      if (legal.CanBet) return Action{.Kind = kActionBet, .To = legal.BetMax + 1};
      break;
    case 2:
      if (!legal.CanFold) return Action{.Kind = kActionFold};
      break;
    default:
      // A kind the hand does not know is illegal in any situation, so this case always yields a
      // move.
      return Action{.Kind = "shove"};
  }
  return std::nullopt;
}

// Plays one hand to its end with random legal moves, checking everything
// after every move. Returns what the hand went through.
Outcome PlayRandomHand(const Game& game, uint64_t seed) {
  Outcome out;
  // Spreads neighbouring seeds far apart before they reach the generator. Unsigned overflow wraps
  // by definition, so the value is the same on each platform.
  Rng rng(seed * 0x9e3779b97f4a7c15ULL + 12345);
  const Context ctx = RandomContext(game, rng, seed);
  const int64_t start = StartingChips(ctx);
  // Grows with each move and is added to the failure messages, so a failure shows the game, the
  // seed and the moves that led to it.
  std::string trace = fmt::format("\n  game {} seed {}; moves:", game.id, seed);
  auto made = New(ctx);
  if (!made.has_value()) {
    ADD_FAILURE() << "New failed: " << made.error() << trace;
    return out;
  }
  Hand h = std::move(*made);
  out.paced = ctx.PacedStreets;
  LogState st;
  // The checks run once before the first move, because the hand's start can already have logged
  // forced bets and dealt cards.
  CheckNewEvents(h, st, trace);
  CheckViews(h, st, trace);
  CheckChips(h, start, trace);

  for (int guard = 0; !h.Complete(); ++guard) {
    // A failed ASSERT leaves only the checking function it stands in, so the loop asks for fatal
    // failures itself. The limit of 2000 moves ends a hand that makes no progress.
    if (guard > 2000 || ::testing::Test::HasFatalFailure()) {
      ADD_FAILURE() << "hand does not end" << trace;
      return out;
    }
    ++out.moves;
    if (rng.Chance(5)) {
      // The choice may change at any moment and for any seat, including one that has folded or is
      // not being asked.
      const int64_t seat = rng.Below(h.TableSize());
      const bool consent = rng.Chance(50);
      h.SetRunItTwice(seat, consent);
      trace += fmt::format(" rit({},{})", seat, consent);
    }
    base::Result<void> moved;
    if (h.Phase() == kPhaseDealing) {
      EXPECT_FALSE(h.Next().has_value()) << trace;
      // Nobody is asked while a deal is pending: other moves are refused.
      const Fingerprint before = FingerprintOf(h);
      auto timeout = h.Timeout();
      // Timeout reports that nobody is waiting, while the two player moves are refused as illegal
      // actions.
      EXPECT_TRUE(!timeout && base::Is(timeout.error(), ErrNothingWaiting)) << trace;
      auto act = h.Act(Action{.Kind = kActionCheck});
      EXPECT_TRUE(!act && base::Is(act.error(), ErrIllegalAction)) << trace;
      auto draw = h.Draw({});
      EXPECT_TRUE(!draw && base::Is(draw.error(), ErrIllegalAction)) << trace;
      EXPECT_TRUE(FingerprintOf(h) == before) << trace;
      trace += " deal";
      moved = h.AdvanceDeal();
    } else {
      const auto decision = h.Next();
      if (!decision) {
        ADD_FAILURE() << "nothing waits in phase " << h.Phase() << trace;
        return out;
      }
      EXPECT_FALSE(h.AdvanceDeal().has_value()) << "AdvanceDeal outside dealing" << trace;
      if (rng.Chance(6)) {
        trace += fmt::format(" timeout[{}]", decision->Seat);
        // The timeout may also deal a street or end the hand, so the old size is kept: the event
        // at that index is the move itself.
        const size_t before = h.Events().size();
        moved = h.Timeout();
        if (moved.has_value() && h.Events().size() > before) {
          const Event& e = h.Events()[before];
          if (decision->Draw) {
            // A player who runs out of time in a draw keeps all cards, which is logged as a draw
            // of 0.
            const auto* drew = std::get_if<Drew>(&e);
            EXPECT_TRUE(drew != nullptr && drew->Seat == decision->Seat && drew->Count == 0) << trace;
          } else {
            const auto* act = std::get_if<ActionTaken>(&e);
            // Out of time in a betting round means a check where that is free and a fold
            // otherwise, marked as automatic.
            EXPECT_TRUE(act != nullptr && act->Auto && act->Seat == decision->Seat &&
                        act->Kind == (decision->Bet->CanCheck ? kActionCheck : kActionFold))
                << "timeout move" << trace;
          }
        }
      } else if (decision->Draw) {
        out.draws = true;
        const DrawRequest& req = *decision->Draw;
        if (rng.Chance(5)) {
          // Too many discards, an index out of range and an index given twice
          // are refused and change nothing.
          std::vector<int64_t> bad;
          switch (rng.Below(3)) {
            case 0:
              // With five cards held this gives the indices 0 to 5, one more than there are cards.
              bad.resize(static_cast<size_t>(req.Held + 1));
              std::iota(bad.begin(), bad.end(), 0);
              break;
            case 1:
              // Valid indices run from 0 to Held - 1, so Held is the first one outside.
              bad = {req.Held};
              break;
            default:
              bad = {0, 0};
              break;
          }
          const Fingerprint before = FingerprintOf(h);
          auto refused = h.Draw(bad);
          EXPECT_TRUE(!refused && base::Is(refused.error(), ErrIllegalAction))
              << "accepted discards " << base::FormatList(bad) << trace;
          EXPECT_TRUE(FingerprintOf(h) == before) << "a refused draw changed the hand" << trace;
        }
        // Shuffling all the slots and keeping a random number of them gives distinct indices in
        // mixed order, so the hand has to accept discards that are not sorted.
        std::vector<int64_t> slots(static_cast<size_t>(req.Held));
        std::iota(slots.begin(), slots.end(), 0);
        for (size_t i = slots.size(); i > 1; --i) std::swap(slots[i - 1], slots[static_cast<size_t>(rng.Below(static_cast<int64_t>(i)))]);
        // Relies on Max not being above Held: a longer list would be filled up with zeros and name
        // slot 0 more than once.
        slots.resize(static_cast<size_t>(rng.Between(0, req.Max)));
        trace += fmt::format(" draw[{}]{}", decision->Seat, base::FormatList(slots));
        moved = h.Draw(slots);
      } else {
        const Legal& legal = *decision->Bet;
        EXPECT_EQ(legal.Seat, decision->Seat);
        if (rng.Chance(8)) {
          if (auto bad = IllegalAction(legal, rng)) {
            // The refused try does not use up the turn: the unchanged hand still asks the same
            // seat, and the legal move below must then work.
            const Fingerprint before = FingerprintOf(h);
            auto refused = h.Act(*bad);
            EXPECT_TRUE(!refused && base::Is(refused.error(), ErrIllegalAction))
                << "accepted illegal " << bad->Kind << " " << bad->To << trace;
            EXPECT_TRUE(FingerprintOf(h) == before) << "a refused action changed the hand" << trace;
          }
        }
        const Action a = RandomAction(legal, rng);
        trace += fmt::format(" {}[{}]", a.Kind, decision->Seat);
        if (a.Kind == kActionBet || a.Kind == kActionRaise) trace += fmt::format("{}", a.To);
        moved = h.Act(a);
      }
    }
    if (!moved.has_value()) {
      ADD_FAILURE() << "move failed: " << moved.error() << trace;
      return out;
    }
    CheckNewEvents(h, st, trace);
    CheckViews(h, st, trace);
    CheckChips(h, start, trace);
  }

  CheckFinished(h, start, trace);
  // Paced streets hold even the showdown until the owner deals on.
  if (ctx.PacedStreets && h.ResultRef().Showdown) {
    // The trace serves as the record here: ending in a deal means that AdvanceDeal, and not a
    // player's move, brought the showdown.
    EXPECT_TRUE(trace.ends_with(" deal")) << "paced showdown without AdvanceDeal" << trace;
  }
  CheckLedger(h, ctx, trace);
  CheckShowdown(h, trace);

  // The rabbit hunt: after an uncontested board hand, the cards the next
  // streets would have brought (burns skipped), none of them seen before.
  const auto rabbit = h.RabbitHunt();
  // Cards are expected only for an uncontested board hand whose deck is complete; in all other
  // cases the rabbit hunt must be empty.
  const bool hunts = h.ResultRef().Uncontested && ctx.Spec->Family == variant::kFamilyBoard &&
                     (ctx.Deck.empty() || ctx.Deck.size() == 52);
  std::vector<cards::Card> would = h.Board();
  // The highest position dealt or burned so far, or -1 if there was none.
  int64_t lastPos = st.positions.empty() ? -1 : *st.positions.rbegin();
  for (const RabbitStreet& street : rabbit) {
    EXPECT_FALSE(street.Cards.empty()) << trace;
    for (const RabbitCard& c : street.Cards) {
      EXPECT_EQ(h.DeckCard(c.Deck), std::optional(c.Card)) << trace;
      // Positions have to rise strictly. Gaps are allowed, because the burns between streets are
      // skipped.
      EXPECT_GT(c.Deck, lastPos) << "rabbit card already dealt" << trace;
      lastPos = c.Deck;
      would.push_back(c.Card);
    }
  }
  // Without a rabbit hunt this list is simply the board as it was dealt.
  EXPECT_EQ(h.BoardWouldHaveBeen(), would) << trace;
  if (hunts) {
    EXPECT_EQ(would.size(), 5u) << trace;
  } else {
    EXPECT_TRUE(rabbit.empty()) << trace;
  }
  const Result& r = h.ResultRef();
  out.showdown = r.Showdown;
  out.runTwice = !r.Boards.empty();
  if (out.runTwice) {
    EXPECT_TRUE(SupportsRunItTwice(*ctx.Spec, ctx.Tournament)) << trace;
    EXPECT_EQ(r.Boards.size(), 2u) << trace;
  }

  // The optional show after the hand, for a few seats.
  for (int64_t s = 0; s < h.TableSize(); ++s) {
    bool hidden = false;
    // One slot that has not been revealed is enough to leave the seat something to show.
    for (size_t slot = 0; slot < h.Hole(s).size(); ++slot) hidden |= !st.revealed.contains({s, static_cast<int64_t>(slot)});
    const bool can = h.CanShowCards(s);
    // The expected rule in full: dealt in, not folded, and at least one hole card still hidden.
    EXPECT_EQ(can, h.In(s) && !h.Folded(s) && hidden) << "CanShowCards of seat " << s << trace;
    if (!rng.Chance(50)) continue;
    const size_t before = h.Events().size();
    auto shown = h.ShowCards(s);
    if (!can) {
      EXPECT_FALSE(shown.has_value()) << trace;
      if (!shown) {
        EXPECT_EQ(shown.error().message(), "these cards cannot be shown") << trace;
      }
      EXPECT_EQ(h.Events().size(), before) << trace;
      continue;
    }
    out.showCards = true;
    EXPECT_TRUE(shown.has_value()) << trace;
    // After the show no slot is hidden, so a second show of the same seat must be impossible.
    EXPECT_FALSE(h.CanShowCards(s)) << trace;
    CheckOptionalShow(h, ctx, s, trace);
    CheckNewEvents(h, st, trace);
    CheckViews(h, st, trace);
    EXPECT_EQ(TakeSnapshot(h, Viewer::Public()).Seats[static_cast<size_t>(s)].Hole, h.Hole(s)) << trace;
  }
  if (out.showCards) {
    // The log is read back again because the shows appended events after CheckFinished had tested
    // it.
    auto back = DecodeEvents(EncodeEvents(h.Events()));
    EXPECT_TRUE(back.has_value() && *back == h.Events()) << "log with shows does not read back" << trace;
  }
  return out;
}

// Two seats dealt in with no chips and two that fold after putting in a
// dead blind and the small blind: the tied folded chips are dead money that
// the two live seats contest at showdown.
TEST(DeadMoney, PotWithoutAnEligibleSeatIsStillPaid) {
  Context ctx;
  ctx.HandID = "dead";
  ctx.Spec = SharedSpecOf("nlhe");
  ctx.Stakes = Stakes{.SmallBlind = 5, .BigBlind = 10};
  ctx.Button = 0;
  ctx.Seats = {SeatInput{.Seat = 0, .Stack = 100, .In = true, .DeadBlind = 5},
               SeatInput{.Seat = 1, .Stack = 100, .In = true}, SeatInput{.Seat = 2, .Stack = 0, .In = true},
               SeatInput{.Seat = 3, .Stack = 0, .In = true}};
  ctx.Seed.ServerSeed = "dead-money";
  auto made = New(ctx);
  ASSERT_TRUE(made.has_value()) << made.error();
  // Seats 2 and 3 have no chips and are never asked, so the second fold ends the betting and the
  // hand runs to its showdown.
  for (const int64_t seat : {0, 1}) {
    ASSERT_EQ(made->Next()->Seat, seat);
    auto folded = made->Act(Action{.Kind = kActionFold});
    ASSERT_TRUE(folded.has_value()) << folded.error();
  }
  ASSERT_TRUE(made->Complete());
  const Result& result = made->ResultRef();
  EXPECT_EQ(Sum(result.Stacks) + result.Rake, 200);
  ASSERT_EQ(result.Pots.size(), 1u);
  // Five from the dead blind of seat 0 and five from the small blind of seat 1; the other two
  // seats had nothing to post.
  EXPECT_EQ(result.Pots[0].Amount, 10);
  EXPECT_EQ(result.Pots[0].Eligible, (std::vector<int64_t>{2, 3}));
  EXPECT_TRUE(result.Showdown);
  // The folded seats lose exactly what they put in: 200 - 10 = 190.
  EXPECT_EQ(result.Stacks[0] + result.Stacks[1], 190);
}

class RandomPlay : public ::testing::TestWithParam<Game> {};

TEST_P(RandomPlay, EveryHandKeepsTheInvariants) {
  const Game& game = GetParam();
  constexpr uint64_t kHands = 300;
  int64_t showdowns = 0, runTwice = 0, draws = 0, shows = 0;
  for (uint64_t seed = 1; seed <= kHands; ++seed) {
    const Outcome o = PlayRandomHand(game, seed);
    // Stops at the first bad hand, also after a mere EXPECT failure, so that its trace is not
    // buried under those of later seeds.
    if (::testing::Test::HasFailure()) {
      ADD_FAILURE() << "stopping at seed " << seed;
      return;
    }
    // The flags add as 0 or 1, so the totals count the hands that reached each part.
    showdowns += o.showdown;
    runTwice += o.runTwice;
    draws += o.draws;
    shows += o.showCards;
  }
  // The random play must reach the interesting parts of the game.
  EXPECT_GT(showdowns, 0);
  EXPECT_GT(shows, 0);
  const variant::Spec& spec = SpecOf(game.id);
  if (spec.Family == variant::kFamilyDraw) {
    EXPECT_GT(draws, 0);
  }
  if (SupportsRunItTwice(spec, false)) {
    EXPECT_GT(runTwice, 0);
  } else {
    // A game that does not support running it twice must never do so, although seats agree to it
    // at random there too.
    EXPECT_EQ(runTwice, 0);
  }
}

INSTANTIATE_TEST_SUITE_P(AllGames, RandomPlay, ::testing::ValuesIn(Games()),
                         [](const ::testing::TestParamInfo<Game>& info) { return info.param.id; });

// ---- Golden event logs ----
//
// Three hands with fixed seeds and scripted moves; their stored logs are
// pinned in testdata/ byte for byte. Set CARDORA_UPDATE_GOLDEN=1 to rewrite
// the files after a deliberate change (and check the new logs by hand).

struct Golden {
  // Also goes into the hand id and the server seed, so renaming an entry changes the hand's inputs
  // and not just the path of its file.
  std::string name;  // testdata/<name>.json
  std::string game;
  std::vector<int64_t> stacks;
  int64_t button;
  Stakes stakes;
  int64_t rakeBasisPoints;
  int64_t rakeCap;
  // "fold", "check", "call", "bet N", "raise N", "draw I J ..." or "deal".
  std::vector<std::string> moves;
};

void PrintTo(const Golden& g, std::ostream* os) { *os << g.name; }

std::vector<Golden> Goldens() {
  return {
      {"golden_nlhe",
       "nlhe",
       {400, 300, 250},
       0,
       Stakes{.SmallBlind = 5, .BigBlind = 10},
       500,
       20,
       {"raise 30", "call", "call", "check", "bet 40", "fold", "call", "check", "check", "bet 60", "call"}},
      {"golden_stud_hilo",
       "stud_hilo",
       {300, 300, 300},
       2,
       Stakes{.Ante = 2, .BringIn = 5, .SmallBet = 10, .BigBet = 20},
       0,
       0,
       {"call", "call", "raise 10", "call", "call", "check", "check", "check", "bet 20", "call", "call", "check",
        "check", "check", "check", "bet 20", "call", "fold"}},
      {"golden_lowball_triple",
       "lowball_triple",
       {200, 200, 200},
       1,
       Stakes{.SmallBlind = 2, .BigBlind = 4, .SmallBet = 4, .BigBet = 8},
       1000,
       5,
       {"call", "call", "check", "draw 0 1", "draw 4", "draw", "check", "bet 4", "call", "fold", "draw 2",
        "draw", "check", "check", "draw 0 1 2", "draw 3", "bet 8", "call"}},
  };
}

std::vector<int64_t> Numbers(std::istringstream& in) {
  std::vector<int64_t> out;
  // Reads until no further number follows. A verb that stands alone gives an empty list, which for
  // a draw means keeping all cards.
  for (int64_t v; in >> v;) out.push_back(v);
  return out;
}

class GoldenLog : public ::testing::TestWithParam<Golden> {};

TEST_P(GoldenLog, ReplaysByteForByte) {
  const Golden& g = GetParam();
  Context ctx;
  ctx.HandID = g.name;
  ctx.TableID = "golden";
  ctx.Spec = SharedSpecOf(g.game);
  ctx.Stakes = g.stakes;
  ctx.Button = g.button;
  ctx.RakeBasisPoints = g.rakeBasisPoints;
  ctx.RakeCap = g.rakeCap;
  for (size_t i = 0; i < g.stacks.size(); ++i) {
    ctx.Seats.push_back(SeatInput{.Seat = static_cast<int64_t>(i),
                                  .AccountID = fmt::format("p{}", i),
                                  .Stack = g.stacks[i],
                                  .In = true});
    ctx.Seed.PlayerEntropy.push_back(fmt::format("entropy-{}", i));
  }
  // All seed parts are fixed text, so the deck and with it the whole log are the same on each run.
  ctx.Seed.ServerSeed = "golden-" + g.name;
  ctx.Seed.TableSalt = "golden-salt";

  auto made = New(ctx);
  ASSERT_TRUE(made.has_value()) << made.error();
  Hand& h = *made;
  for (size_t i = 0; i < g.moves.size(); ++i) {
    SCOPED_TRACE(fmt::format("move {}: {}", i, g.moves[i]));
    // The script names no seats: each move goes to whoever is asked next. It must fit the hand
    // exactly, with no move left over after the end and, as checked below, none missing.
    ASSERT_FALSE(h.Complete());
    std::istringstream in(g.moves[i]);
    std::string verb;
    in >> verb;
    base::Result<void> moved;
    if (verb == "deal") {
      moved = h.AdvanceDeal();
    } else if (verb == "draw") {
      const auto discards = Numbers(in);
      moved = h.Draw(discards);
    } else {
      const auto to = Numbers(in);
      // The number is the total to reach, not the chips to add: in the stud hand, raise 10
      // completes the bring-in of 5 to 10. Moves without a number pass 0.
      moved = h.Act(Action{.Kind = verb, .To = to.empty() ? 0 : to[0]});
    }
    ASSERT_TRUE(moved.has_value()) << moved.error();
  }
  ASSERT_TRUE(h.Complete());
  ASSERT_TRUE(h.ResultRef().Showdown);
  const std::string got = EncodeEvents(h.Events());

  const std::string path = std::string(CARDORA_TESTDATA_DIR) + "/" + g.name + ".json";
  // Only the exact value 1 rewrites the file. The comparison below then reads back what was just
  // written, so such a run does not test the log against the older one.
  if (const char* update = std::getenv("CARDORA_UPDATE_GOLDEN"); update != nullptr && std::string(update) == "1") {
    // The unnamed stream is destroyed at the end of the statement, which writes out and closes the
    // file before it is opened again for reading.
    std::ofstream(path, std::ios::binary) << got;
  }
  std::ifstream file(path, std::ios::binary);
  ASSERT_TRUE(file.good()) << "missing " << path;
  // The extra parentheses around the first iterator keep the line from being parsed as a function
  // declaration.
  const std::string want((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  EXPECT_EQ(got, want);
  // Decodes the text from the file rather than the fresh encoding, so logs already stored are
  // shown to stay readable.
  auto back = DecodeEvents(want);
  ASSERT_TRUE(back.has_value()) << back.error();
  EXPECT_TRUE(*back == h.Events());
}

// Tests are named after the game, and GoogleTest needs unique names, so a second golden hand of
// the same game would need another naming rule.
INSTANTIATE_TEST_SUITE_P(Fixtures, GoldenLog, ::testing::ValuesIn(Goldens()),
                         [](const ::testing::TestParamInfo<Golden>& info) { return info.param.game; });

}  // namespace
}  // namespace cardora::hand
