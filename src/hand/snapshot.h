// What a viewer outside the hand may see of it.
//
// A hand holds every card in the clear. Three viewers exist: one seat (it sees
// its own hole cards), the public (spectators and every other player: face-up
// cards only) and everything (the system itself). Which hole cards are face
// up is decided by the log: a hole card is public once a CardRevealed event
// names its seat and slot; board and up cards are public as they are dealt.
//
//   TakeSnapshot(hand, viewer)  the hand's state with hole cards filtered and
//                               the pending decision only for the seat asked;
//   Project(hand, viewer)       the card events of the log as card references,
//                               with a card value only where the viewer may know it;
//   PublicCards(hand)           every card face up for everybody (the dead
//                               cards of the computer players' simulations).
//
// All return copies and change nothing; the caller holds the owner's lock
// while calling them and may keep the results afterwards. The optional show
// after the hand is Hand::CanShowCards / Hand::ShowCards.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cards/cards.h"
#include "hand/hand.h"
#include "hand/pots.h"

namespace cardora::hand {

// Whose view is wanted. Any value other than the three is the public view.
using ViewerKind = uint8_t;
inline constexpr ViewerKind ViewerSeat = 0;
inline constexpr ViewerKind ViewerPublic = 1;
inline constexpr ViewerKind ViewerAll = 2;

struct Viewer {
  ViewerKind Kind = ViewerPublic;
  int64_t Seat = -1;  // meaningful for ViewerSeat only

  static Viewer ForSeat(int64_t seat) { return Viewer{ViewerSeat, seat}; }
  static Viewer Public() { return Viewer{ViewerPublic, -1}; }
  static Viewer All() { return Viewer{ViewerAll, -1}; }

  friend bool operator==(const Viewer&, const Viewer&) = default;
};

// One table seat as a viewer sees it.
struct SeatView {
  int64_t Seat = 0;
  bool In = false;      // dealt into this hand
  bool Folded = false;
  bool AllIn = false;   // false once the hand is complete
  int64_t Stack = 0;    // chips behind (the round's figure during betting)
  int64_t Committed = 0;  // chips bet on this street during betting, else 0
  std::vector<cards::Card> Up;
  std::vector<cards::Card> Hole;  // only the hole cards this viewer may see
  int64_t HoleCount = 0;          // hole cards held, shown or not

  friend bool operator==(const SeatView&, const SeatView&) = default;
};

struct Snapshot {
  std::vector<std::vector<cards::Card>> Boards;  // both boards of a hand run twice, else empty
  std::string HandID;
  std::string TableID;
  std::string VariantID;
  std::string Phase;
  std::string Street;  // empty outside the game's streets
  int64_t Button = 0;
  std::vector<cards::Card> Board;  // the first runout's board when run twice
  std::vector<SeatView> Seats;
  int64_t Pot = 0;            // every chip in the hand, this street's bets included; 0 once complete
  std::vector<hand::Pot> Pots;  // live pots while the hand runs; none once complete
  int64_t Rake = 0;           // the result's rake once complete, else 0
  int64_t CollectedPot = 0;   // chips gathered from finished streets and dead money; 0 once complete
  std::string ShuffleCommit;
  bool Complete = false;
  std::optional<hand::Decision> Decision;  // only for the deciding seat and ViewerAll
};

// Where a card went. Slot is the index in the hand, board or up cards (0 for
// a burn); Seat is -1 for board and burn cards.
struct CardRef {
  int64_t Deck = 0;
  int64_t Slot = 0;
  std::string Place;  // "hole", "up", "board" or "burn"
  int64_t Seat = -1;

  friend bool operator==(const CardRef&, const CardRef&) = default;
};

// One card event of the log as a viewer sees it.
struct Projection {
  int64_t Seq = 0;   // position in the log, counting from 1
  std::string Type;  // "burned", "dealt" or "card_revealed"
  CardRef Ref;
  std::optional<cards::Card> Card;  // none when the viewer may not know it

  friend bool operator==(const Projection&, const Projection&) = default;
};

inline constexpr char kPlaceBurn[] = "burn";

hand::Snapshot TakeSnapshot(const Hand& hand, const Viewer& viewer);

// The card events in log order. A face-down card's "dealt" projection never
// carries its card for other viewers, even once it is revealed later: the
// "card_revealed" projection does.
std::vector<Projection> Project(const Hand& hand, const Viewer& viewer);

// The board, the second board's cards that are not on the first, every seat's
// up cards seat by seat, then every revealed hole card seat by seat in slot
// order.
std::vector<cards::Card> PublicCards(const Hand& hand);

}  // namespace cardora::hand
