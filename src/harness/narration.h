// Hand narration: the dealer's lines for a running hand's event log, told
// incrementally, and the per-seat display state they leave behind (last
// action, action flash, winnings).
//
// The Narrator keeps only narration state; everything it needs from its
// session (player names, writing a line, the show-cards rule, the end-of-hand
// work) comes through a NarrationHost. Events are told apart by type.
#pragma once

#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "hand/hand.h"
#include "harness/dealer_log.h"

namespace cardora::harness {

class NarrationHost {
 public:
  virtual ~NarrationHost() = default;
  // The seat's player, or "seat %d" when the seat has no player.
  virtual std::string SeatName(int64_t seat) const = 0;
  // Writes one dealer line (the log, and the hand's record while capturing).
  virtual void Line(std::string_view text, std::string_view event) = 0;
  // A mucked seat that may still choose to show gets no "mucks" line.
  virtual bool MayChooseShow(const hand::Hand& h, int64_t seat) const {
    (void)h;
    (void)seat;
    return false;
  }
  // A Drew event at this index of the log (replay draws).
  virtual void RecordDraw(const hand::Hand& h, size_t eventIndex, int64_t seat) {
    (void)h;
    (void)eventIndex;
    (void)seat;
  }
  // The three steps of the end of a hand, around the "Hand complete" line:
  // OfferShows before it, FinishHistory and BotCompliment after it.
  virtual void OfferShows(const hand::Hand& h) { (void)h; }
  virtual void FinishHistory(const hand::Hand& h, const hand::HandEnded& ended) {
    (void)h;
    (void)ended;
  }
  virtual void BotCompliment(const hand::Hand& h) { (void)h; }
};

// What a narration call needs from the table besides the hand.
struct NarrationContext {
  std::string_view Currency;  // amounts as history::Amount writes them for it
  int64_t HandNumber = 0;     // the table's hand number (for the hand label)
  int64_t NowMs = 0;          // Unix milliseconds, for action flashes
};

class Narrator {
 public:
  // Narrates the events of h not yet narrated (a new hand id starts over).
  void Consume(const hand::Hand& h, NarrationHost& host, const NarrationContext& ctx);
  // A new hand: clears the narration position and the per-hand maps.
  void OnNewHand();
  // Forgets a seat's display state (seating, leaving).
  void ForgetFlash(int64_t seat) { actionFlashes.erase(seat); }

  std::string logged;     // id of the hand being narrated
  size_t loggedAt = 0;    // its events already narrated
  std::map<int64_t, std::string> lastAction;
  std::map<int64_t, ActionFlashView> actionFlashes;
  std::map<int64_t, int64_t> won;
  bool showdown = false;

 private:
  void event(const hand::Hand& h, size_t index, NarrationHost& host, const NarrationContext& ctx);
  std::vector<cards::Card> boardCards(const hand::Hand& h, int64_t runout, size_t from, size_t to) const;

  // Deck positions of the board cards by runout (0: the shared board) and slot.
  std::vector<std::vector<int64_t>> boardDeck_;
  std::string scratch_;
};

// The action text: "calls 20", "raises to 60", "checks (auto)", "bets $1.50,
// and is all in". Amounts through history::Amount when currency is given,
// else plain numbers.
std::string ActionText(const hand::ActionTaken& a, const std::string_view* currency);
ActionFlashView ActionFlashFor(std::string_view handID, size_t index, const hand::ActionTaken& a, int64_t nowMs);
// "Full House, Aces full of Kings [As Ad Ah Kc Kd]", with the low half when shown.
std::string ShowText(const hand::Hand& h, const hand::ShownHand& shown);
// The cards at these deck positions as one text; positions outside the deck are skipped.
std::string ShowCards(const hand::Hand& h, std::span<const int64_t> deck);
// The header of a street, empty when it has none.
std::string_view StreetHeader(std::string_view street);
std::string_view ForcedBetPhrase(std::string_view kind);
// A bot's display name: a non-empty configured name first, then a fixed name
// for seats 1 to 6, else "Bot %d".
std::string BotName(int64_t seat, std::span<const std::string> configured);

}  // namespace cardora::harness
