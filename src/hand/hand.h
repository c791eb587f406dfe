// One hand of any of the club's games as a deterministic state machine.
//
// New(Context) checks the context, shuffles with the context's committed seed,
// posts the forced bets, deals and runs to the first waiting state: a seat
// must bet ("betting"), a seat must draw ("drawing"), a paced deal waits for
// AdvanceDeal ("dealing"), or the hand is over ("complete"; it may already be
// complete when New returns). Only the owner moves it, through Act, Draw,
// Timeout, AdvanceDeal and SetRunItTwice (plus ShowCards once it is over); it
// has no clock, lock or randomness of its own. Everything that happened is in
// Events(); cards there are named by their position in the first shuffle.
//
// Refused moves return errors wrapping ErrIllegalAction and change nothing.
// Engine failures (the deck ran out, an evaluator error, ...) are returned
// from the move that ran the engine; the hand is then unusable.
// Not safe for concurrent use: the owner serialises every call.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/json_integer.h"
#include "cards/cards.h"
#include "deck/deck.h"
#include "eval/eval.h"
#include "hand/errors.h"
#include "hand/events.h"
#include "hand/pots.h"
#include "hand/rake.h"
#include "hand/round.h"
#include "variant/spec.h"

namespace cardora::hand {

using cards::Card;

// The stake tuple of a hand. BlindAnte is not read by the hand: the table
// turns it into an ante before the hand starts.
struct Stakes {
  int64_t BlindAnte = 0;
  int64_t SmallBlind = 0;
  int64_t BigBlind = 0;
  int64_t Ante = 0;
  int64_t BringIn = 0;
  int64_t SmallBet = 0;
  int64_t BigBet = 0;

  bool operator==(const Stakes&) const = default;
};

// JSON: the field names as keys, in field order; a zero BlindAnte is left out.
// from_json takes missing or null keys as 0 and throws nlohmann's type_error
// for anything but a JSON integer within range (callers catch it at their edge).
template <class BasicJson>
void to_json(BasicJson& j, const Stakes& s) {
  j = BasicJson::object();
  if (s.BlindAnte != 0) j["BlindAnte"] = s.BlindAnte;
  j["SmallBlind"] = s.SmallBlind;
  j["BigBlind"] = s.BigBlind;
  j["Ante"] = s.Ante;
  j["BringIn"] = s.BringIn;
  j["SmallBet"] = s.SmallBet;
  j["BigBet"] = s.BigBet;
}

template <class BasicJson>
void from_json(const BasicJson& j, Stakes& s) {
  Stakes out;
  auto get = [&](const char* key, int64_t& field) {
    auto it = j.find(key);
    if (it == j.end() || it->is_null()) return;
    auto v = base::JSONInteger<int64_t>(*it);
    if (!v) throw BasicJson::type_error::create(302, std::string(key) + " must be an integer within range", &*it);
    field = *v;
  };
  get("BlindAnte", out.BlindAnte);
  get("SmallBlind", out.SmallBlind);
  get("BigBlind", out.BigBlind);
  get("Ante", out.Ante);
  get("BringIn", out.BringIn);
  get("SmallBet", out.SmallBet);
  get("BigBet", out.BigBet);
  s = out;
}

// One seat as the table hands it in (occupied or not).
struct SeatInput {
  bool RunItTwice = false;  // agrees to run an all-in board twice
  int64_t Seat = 0;         // carried unchanged
  std::string AccountID;    // carried unchanged
  int64_t Stack = 0;        // chips at the start of the hand
  bool In = false;          // dealt into this hand
  int64_t DeadBlind = 0;    // owed, posted as dead money
  int64_t LiveBlind = 0;    // owed, posted as a live bet

  bool operator==(const SeatInput&) const = default;
};

// Everything a hand starts from.
struct Context {
  bool PacedStreets = false;  // pause in "dealing" before every street change
  bool Tournament = false;    // no run-it-twice
  std::string HandID;         // required
  std::string TableID;
  std::shared_ptr<const variant::Spec> Spec;  // required; shared, never changed
  hand::Stakes Stakes;
  int64_t Button = 0;
  std::vector<SeatInput> Seats;  // one per seat of the table
  deck::Seed Seed;               // must be a version 2 seed
  std::vector<Card> Deck;        // empty: the standard 52 cards; else distinct cards 1..52
  int64_t RakeBasisPoints = 0;   // 0..10000
  int64_t RakeCap = 0;           // >= 0; 0 takes no rake
};

// A seat inside the running hand.
struct Seat {
  SeatInput Input;
  int64_t Stack = 0;       // chips behind (outside "betting"; see Hand::Stack)
  std::vector<Card> Hole;  // face-down cards in dealing order
  std::vector<Card> Up;    // face-up cards in dealing order
  bool Folded = false;
  bool AllIn = false;

  bool In() const { return Input.In; }
};

// The hand's state name.
using Phase = std::string_view;
inline constexpr Phase kPhaseBetting = "betting";
inline constexpr Phase kPhaseDrawing = "drawing";
inline constexpr Phase kPhaseDealing = "dealing";
inline constexpr Phase kPhaseShowdown = "showdown";
inline constexpr Phase kPhaseComplete = "complete";

// Where a dealt card goes (the Place of a Dealt event).
inline constexpr char kPlaceHole[] = "hole";
inline constexpr char kPlaceUp[] = "up";
inline constexpr char kPlaceBoard[] = "board";

// What a draw-round seat may exchange.
struct DrawRequest {
  int64_t Held = 0;  // hole cards held
  int64_t Min = 0;   // always 0: standing pat is allowed
  int64_t Max = 0;   // min(Held, the street's draw maximum)

  bool operator==(const DrawRequest&) const = default;
};

// What the hand waits for: exactly one of Bet and Draw is set.
struct Decision {
  int64_t Seat = -1;
  std::optional<hand::Legal> Bet;
  std::optional<DrawRequest> Draw;
};

// A card the rabbit hunt shows, with its deck position.
struct RabbitCard {
  cards::Card Card;
  int64_t Deck = 0;

  bool operator==(const RabbitCard&) const = default;
};

// The cards one street after the end of the hand would have brought.
struct RabbitStreet {
  std::string Street;
  std::vector<RabbitCard> Cards;

  bool operator==(const RabbitStreet&) const = default;
};

// True when a hand of this game and kind may run an all-in board twice: a
// cash hand of a board game in no-limit or pot-limit.
bool SupportsRunItTwice(const variant::Spec& spec, bool tournament);

class Hand;

// Builds and starts a hand (see the top of this file). A context that fails
// validation, or an engine error while starting, gives the error and no hand.
base::Result<Hand> New(Context ctx);

class Hand {
 public:
  Hand(Hand&&) noexcept = default;
  Hand& operator=(Hand&&) noexcept = default;
  Hand(const Hand&) = default;
  Hand& operator=(const Hand&) = default;

  // ---- Moves (the owner only) ----

  // The seat asked and for what; nullopt when nothing waits on a seat.
  std::optional<Decision> Next() const;
  // A betting action of the seat Next names ("hand: illegal action: ..." when refused).
  base::Result<void> Act(const Action& action);
  // The discards (hole-card indexes) of the seat Next names; empty stands pat.
  base::Result<void> Draw(std::span<const int64_t> discards);
  // The default move: stand pat, else check, else fold (marked automatic).
  base::Result<void> Timeout();
  // Deals the next paced street or runout street ("hand: no pending deal" otherwise).
  base::Result<void> AdvanceDeal();
  // Stores a seat's consent to run the board twice; ignored once decided.
  void SetRunItTwice(int64_t seat, bool consent);
  // After the hand: may this seat still show hidden hole cards?
  bool CanShowCards(int64_t seat) const;
  // After the hand: turns the seat's hole cards up and logs a Shown record.
  base::Result<void> ShowCards(int64_t seat);

  // ---- Readers ----

  hand::Phase Phase() const { return phase_; }
  bool Complete() const { return complete_; }
  int64_t Button() const { return ctx_.Button; }
  int64_t TableSize() const { return static_cast<int64_t>(seats_.size()); }
  const std::string& HandID() const { return ctx_.HandID; }
  const std::string& TableID() const { return ctx_.TableID; }
  const variant::Spec& Spec() const { return *ctx_.Spec; }
  const hand::Stakes& Stakes() const { return ctx_.Stakes; }
  const hand::Context& Context() const { return ctx_; }
  // The seed's commitment, published in HandStarted.
  const std::string& ShuffleCommit() const { return commit_; }
  int64_t Street() const { return street_; }
  // The current street's name; empty outside the game's streets.
  std::string_view StreetName() const;
  const std::vector<Card>& Board() const { return board_; }
  const std::vector<hand::Seat>& Seats() const { return seats_; }
  // Chips behind; during "betting" the round's figure.
  int64_t Stack(int64_t seat) const;
  // Chips in the pot from the seat, this street's bet included during "betting".
  int64_t Committed(int64_t seat) const;
  // The seat's bet on this street during "betting", else 0.
  int64_t StreetCommitted(int64_t seat) const;
  const std::vector<Card>& Hole(int64_t seat) const { return seats_[seat].Hole; }
  const std::vector<Card>& Up(int64_t seat) const { return seats_[seat].Up; }
  bool Folded(int64_t seat) const { return seats_[seat].Folded; }
  bool In(int64_t seat) const { return seats_[seat].In(); }
  // During "betting" the round's all-in flag, else the seat's.
  bool AllIn(int64_t seat) const;
  int64_t LiveCount() const;
  // Every committed chip, this street's bets included during "betting".
  int64_t PotTotal() const;
  const std::vector<Event>& Events() const { return events_; }
  hand::Result Result() const { return ends_; }
  const hand::Result& ResultRef() const { return ends_; }
  // The open betting round (only in "betting"), else nullptr.
  const hand::Round* Round() const { return round_ ? &*round_ : nullptr; }
  std::optional<Card> DeckCard(int64_t position) const;
  std::optional<int64_t> DeckIndex(Card card) const;
  // True when a CardRevealed event names this seat's hole slot.
  bool Revealed(int64_t seat, int64_t slot) const;
  int64_t RakeBasisPoints() const { return ctx_.RakeBasisPoints; }
  int64_t RakeCap() const { return ctx_.RakeCap; }
  // Both boards of a hand run twice (copies), else empty.
  std::vector<std::vector<Card>> Boards() const { return boards_; }
  // After a hand won without a showdown in a board game: the cards the
  // remaining streets would have brought.
  std::vector<RabbitStreet> RabbitHunt() const;
  // The board followed by every rabbit card.
  std::vector<Card> BoardWouldHaveBeen() const;

 private:
  friend base::Result<Hand> New(hand::Context ctx);
  Hand() = default;

  template <class E>
  void emit(E&& e) {
    events_.emplace_back(std::forward<E>(e));
  }

  // Construction (hand.cpp, deal.cpp).
  base::Result<void> start();
  base::Result<void> pump();

  // Forced bets and dealing (deal.cpp).
  void postAntes();
  base::Result<void> postBlinds();
  base::Result<void> postBringIn();
  int64_t bringInSeat() const;
  bool bringInBetter(Card a, Card b) const;
  bool allInDeal() const;
  base::Result<void> dealInitial();
  base::Result<void> deal(const variant::Deal& d);
  std::optional<Card> drawCard();
  const std::vector<Card>& liveDeck() const { return reshuffles_ > 0 ? full_ : original_; }
  bool reshuffle(bool all);
  bool mayReshuffle() const;
  bool isFinalDraw() const;
  int64_t pendingDraw() const;

  // Streets (streets.cpp).
  base::Result<void> startStreet(int64_t index);
  base::Result<void> beginBetting();
  void actingOrder(std::vector<int64_t>& out) const;
  int64_t boardLeader(bool lowest) const;
  base::Result<void> endBetting();
  void syncFromRound();
  base::Result<void> advanceStreet();
  bool bettingClosed() const;

  // End of the hand (showdown.cpp).
  base::Result<void> awardUncontested();
  base::Result<void> resolveShowdown();
  base::Result<eval::Evaluation> evaluate(int64_t seat) const;
  std::vector<int64_t> showOrder(const std::vector<int64_t>& live, const std::map<int64_t, eval::Evaluation>& evals,
                                 const std::vector<Pot>& pots) const;
  void reveal(int64_t seat);
  ShownHand shownHand(int64_t seat, const eval::Evaluation& ev) const;
  base::Result<void> awardPot(int64_t potIndex, const Pot& pot, int64_t amount,
                              const std::map<int64_t, eval::Evaluation>& evals, std::vector<Award>& awards);
  void pay(int64_t potIndex, const Pot& pot, int64_t share, const std::vector<int64_t>& winners,
           const char* kind, bool lowLabel, const std::map<int64_t, eval::Evaluation>& evals,
           std::vector<Award>& awards);
  // Every seat's contribution, in a buffer reused across calls.
  const std::vector<Contribution>& contributions();
  void returnUncalled();
  std::vector<int64_t> stacks() const;
  RakeSplit takeRake(const std::vector<Pot>& pots);
  std::vector<int64_t> deckIndices(std::span<const Card> cs) const;
  // Completes the result (money, pots, awards, stacks, reveal) around the
  // outcome fields the caller set, keeps it and appends HandEnded.
  void finish(hand::Result result, RakeSplit split, std::vector<Pot> pots, std::vector<Award> awards);
  std::vector<int64_t> liveSeats() const;

  // Runouts (runout.cpp).
  bool canRunTwice() const;
  void beginRunTwice();
  void revealClosedRunout();
  base::Result<void> resolveRunTwice();

  hand::Context ctx_;
  std::string commit_;
  eval::Info info_;

  // original_ is the first shuffle; the deck dealt from is original_ until a
  // muck reshuffle, then full_ (see liveDeck).
  std::vector<Card> original_;
  std::vector<Card> full_;
  size_t deckPos_ = 0;
  std::vector<Card> burned_;
  // Sizes board_ and burned_ are given at their first card.
  size_t boardReserve_ = 0;
  size_t burnReserve_ = 0;
  std::vector<Card> muck_;
  std::vector<Card> roundMuck_;
  uint64_t reshuffles_ = 0;
  std::array<int64_t, 53> index_{};

  std::vector<Card> board_;
  std::vector<std::vector<Card>> boards_;
  int64_t runout_ = 0;
  int64_t runoutStreet_ = 0;
  int64_t payoutRunout_ = 0;
  bool runoutDecided_ = false;
  bool runoutRevealed_ = false;

  std::vector<hand::Seat> seats_;
  hand::Phase phase_;
  int64_t street_ = 0;
  std::optional<hand::Round> round_;
  // The lists of the last closed round, reused by the next one.
  std::vector<int64_t> roundOrder_;
  std::vector<RoundSeat> roundSeats_;
  std::vector<int64_t> committed_;
  // Per seat, in one list: the forced bets of the current street, whether the
  // seat has drawn on it, and bit i set once hole slot i was revealed by a
  // CardRevealed event.
  struct SeatMarks {
    int64_t Forced = 0;
    uint64_t Revealed = 0;
    bool Drawn = false;
  };
  std::vector<SeatMarks> marks_;
  int64_t smallBlind_ = -1;
  int64_t bigBlind_ = -1;
  int64_t bringIn_ = -1;
  int64_t lastAggressor_ = -1;
  std::vector<int64_t> drawOrder_;
  bool drewAny_ = false;

  std::vector<Event> events_;
  hand::Result ends_;
  // Scratch lists of the end of the hand, kept to save allocations.
  std::vector<Contribution> contribs_;
  mutable std::vector<char> shows_;
  mutable std::vector<int64_t> hiWinners_;
  mutable std::vector<int64_t> loWinners_;
  bool complete_ = false;
};

}  // namespace cardora::hand
