/*
 * Turns a hand's event log into dealer lines and per-seat display state. Consume walks the events
 * from loggedAt and passes each to event(), which picks a branch by the event's type, words the
 * line with the free functions here and sends it through the host. Dealt events also fill
 * boardDeck_, from which boardCards can later rebuild a whole flop. Consume must run after each
 * move for the lines to keep pace with the hand; a call with no new events writes nothing.
 */
#include "harness/narration.h"

#include <array>
#include <variant>

#include <fmt/format.h>

#include "base/text.h"
#include "cards/cards.h"
#include "history/amount.h"

namespace cardora::harness {
namespace {

constexpr std::string_view kEmDash = "\xE2\x80\x94";  // U+2014

// A null currency gives the bare number, which is how lastAction gets its plain text.
std::string money(int64_t amount, const std::string_view* currency) {
  if (currency) return history::Amount(*currency, amount);
  return fmt::format("{}", amount);
}

std::string boardSuffix(int64_t runout) {
  if (runout > 0) return fmt::format(" (Board {})", runout);
  return {};
}

// An unlisted kind comes back unchanged, as a view into the caller's string, so the result must
// not outlive that string.
std::string_view verb(std::string_view kind) {
  if (kind == "fold") return "folds";
  if (kind == "check") return "checks";
  if (kind == "call") return "calls";
  if (kind == "bet") return "bets";
  if (kind == "raise") return "raises";
  return kind;
}

}  // namespace

// Empty has two meanings: a board street, which gets no header, or a name not listed here. event()
// therefore tests the four board names again before it writes "<name> street".
std::string_view StreetHeader(std::string_view street) {
  if (street == "preflop" || street == "flop" || street == "turn" || street == "river") return {};
  if (street == "final") return "Final betting round";
  if (street == "predraw1") return "First betting round";
  if (street == "predraw2") return "Second betting round";
  if (street == "predraw3") return "Third betting round";
  return {};  // the caller writes "<name> street" for the rest
}

std::string_view ForcedBetPhrase(std::string_view kind) {
  if (kind == "ante") return "the ante";
  if (kind == "small_blind") return "the small blind";
  if (kind == "big_blind") return "the big blind";
  if (kind == "bring_in") return "the bring-in";
  if (kind == "dead_blind") return "a dead blind";
  if (kind == "missed_blind") return "a missed blind";
  return kind;
}

// Calls and bets tell Amount, raises tell To. A call with To 50 and Amount 35 reads "calls 35"; a
// completed raise with To 20 and Amount 15 reads "completes to 20".
std::string ActionText(const hand::ActionTaken& a, const std::string_view* currency) {
  std::string out;
  bool raise = a.Kind == "raise";
  out.append(raise && a.Completed ? std::string_view("completes") : verb(a.Kind));
  if (a.Auto) out.append(" (auto)");
  if (a.Kind == "call" || a.Kind == "bet") {
    out.push_back(' ');
    out.append(money(a.Amount, currency));
  } else if (raise) {
    out.append(" to ");
    out.append(money(a.To, currency));
  }
  if (a.AllIn) out.append(", and is all in");
  return out;
}

// All-in wins over a completion, and a completion shows as BET although its Kind is "raise". The
// event index in the ID keeps two equal actions of one seat apart. A flash made at 1000 ends at
// 2700.
ActionFlashView ActionFlashFor(std::string_view handID, size_t index, const hand::ActionTaken& a, int64_t nowMs) {
  ActionFlashView f;
  f.ID = fmt::format("{}:{}", handID, index);
  if (a.AllIn) {
    f.Label = "ALL-IN";
  } else if (a.Completed) {
    f.Label = "BET";
  } else {
    f.Label = base::ToUpperASCII(a.Kind);
  }
  f.UntilMs = nowMs + 1700;
  return f;
}

std::string ShowCards(const hand::Hand& h, std::span<const int64_t> deck) {
  std::vector<cards::Card> cs;
  cs.reserve(deck.size());
  for (int64_t pos : deck) {
    if (auto c = h.DeckCard(pos)) cs.push_back(*c);
  }
  return cards::Format(cs);
}

std::string ShowText(const hand::Hand& h, const hand::ShownHand& shown) {
  std::string_view label = shown.HighLabel.empty() ? std::string_view("a hand") : std::string_view(shown.HighLabel);
  std::string high = ShowCards(h, shown.HighDeck);
  if (!shown.LowLabel.empty()) {
    std::string low = ShowCards(h, shown.LowDeck);
    // When both halves print the same cards, they are bracketed once, after both labels.
    if (low == high) return fmt::format("{} and {} [{}]", label, shown.LowLabel, high);
    return fmt::format("{} [{}] and {} [{}]", label, high, shown.LowLabel, low);
  }
  return fmt::format("{} [{}]", label, high);
}

// configured is indexed by the seat itself, the fixed names by seat - 1: seat 1 falls back to the
// first fixed name, while seats 0 and 7 become "Bot 0" and "Bot 7".
std::string BotName(int64_t seat, std::span<const std::string> configured) {
  if (seat >= 0 && static_cast<size_t>(seat) < configured.size() && !configured[seat].empty()) {
    return configured[seat];
  }
  static constexpr std::array<std::string_view, 6> kNames = {"Marta", "Tobias", "Ingrid", "Rafael", "Noor", "Hugo"};
  if (seat >= 1 && seat <= 6) return std::string(kNames[seat - 1]);
  return fmt::format("Bot {}", seat);
}

void Narrator::OnNewHand() {
  logged.clear();
  loggedAt = 0;
  lastAction.clear();
  actionFlashes.clear();
  won.clear();
  showdown = false;
  boardDeck_.clear();
}

void Narrator::Consume(const hand::Hand& h, NarrationHost& host, const NarrationContext& ctx) {
  // A changed id resets only the position and the board. The per-seat maps and showdown are
  // cleared by OnNewHand, which also empties logged, so the next Consume takes this branch for any
  // non-empty id.
  if (logged != h.HandID()) {
    logged = h.HandID();
    loggedAt = 0;
    boardDeck_.clear();
  }
  const auto& events = h.Events();
  while (loggedAt < events.size()) {
    size_t i = loggedAt;
    event(h, i, host, ctx);
    // Moves on only once event() has returned, so an early return in there still counts the event
    // as told.
    loggedAt = i + 1;
  }
}

// Returns the cards of slots from up to but not including to, or nothing at all if one of them is
// unknown; the caller checks the size to notice.
std::vector<cards::Card> Narrator::boardCards(const hand::Hand& h, int64_t runout, size_t from, size_t to) const {
  std::vector<cards::Card> out;
  if (runout > 0) {
    // A runout's board as the hand keeps it, once both boards exist.
    auto boards = h.Boards();
    // Runouts count from 1 and the hand's boards from 0, hence runout - 1. boardDeck_ is indexed
    // by the runout itself, with 0 for the shared board.
    if (static_cast<size_t>(runout) <= boards.size() && boards[runout - 1].size() >= to) {
      out.assign(boards[runout - 1].begin() + from, boards[runout - 1].begin() + to);
      return out;
    }
  }
  // Otherwise the board as the Dealt events placed it; a runout shares the
  // slots it did not deal itself with the main board.
  for (size_t slot = from; slot < to; ++slot) {
    int64_t pos = -1;
    if (static_cast<size_t>(runout) < boardDeck_.size() && slot < boardDeck_[runout].size()) {
      pos = boardDeck_[runout][slot];
    }
    // After an all-in on the flop, runout 2 has -1 in slots 0 to 2 and takes those positions from
    // the shared board.
    if (pos < 0 && runout > 0 && !boardDeck_.empty() && slot < boardDeck_[0].size()) pos = boardDeck_[0][slot];
    if (pos < 0) return {};
    auto c = h.DeckCard(pos);
    if (!c) return {};
    out.push_back(*c);
  }
  return out;
}

void Narrator::event(const hand::Hand& h, size_t index, NarrationHost& host, const NarrationContext& ctx) {
  const hand::Event& ev = h.Events()[index];
  const std::string_view* cur = &ctx.Currency;
  std::visit(
      [&](const auto& e) {
        using T = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<T, hand::HandStarted>) {
          host.Line(fmt::format("Hand #{} {} {}", history::NumberLabel(h.HandID(), ctx.HandNumber), kEmDash,
                                h.Spec().Name),
                    "hand-start");
        } else if constexpr (std::is_same_v<T, hand::ForcedBetPosted>) {
          std::string line = fmt::format("{} posts {} of {}", host.SeatName(e.Seat), ForcedBetPhrase(e.Kind),
                                         money(e.Amount, cur));
          if (e.AllIn) line.append(", and is all in");
          host.Line(line, "");
        } else if constexpr (std::is_same_v<T, hand::ActionTaken>) {
          // The display state keeps plain numbers while the line uses the table's currency:
          // "raises to 60" beside "raises to $0.60" for USDC.
          lastAction[e.Seat] = ActionText(e, nullptr);
          actionFlashes[e.Seat] = ActionFlashFor(h.HandID(), index, e, ctx.NowMs);
          host.Line(fmt::format("{} {}", host.SeatName(e.Seat), ActionText(e, cur)), "");
        } else if constexpr (std::is_same_v<T, hand::UncalledReturned>) {
          host.Line(fmt::format("Uncalled bet of {} returned to {}", money(e.Amount, cur), host.SeatName(e.Seat)), "");
        } else if constexpr (std::is_same_v<T, hand::StreetAdvanced>) {
          // Last actions belong to one street. Flashes are left alone, as each carries its own end
          // time.
          lastAction.clear();
          std::string_view header = StreetHeader(e.Name);
          if (!header.empty()) {
            host.Line(header, "street");
          } else if (e.Name != "preflop" && e.Name != "flop" && e.Name != "turn" && e.Name != "river") {
            host.Line(fmt::format("{} street", e.Name), "street");
          }
        } else if constexpr (std::is_same_v<T, hand::Dealt>) {
          if (e.Place != hand::kPlaceBoard || e.Slot < 0) return;
          if (boardDeck_.size() <= static_cast<size_t>(e.Runout)) boardDeck_.resize(e.Runout + 1);
          auto& slots = boardDeck_[e.Runout];
          // The filler -1 marks slots not dealt yet; boardCards relies on it.
          if (slots.size() <= static_cast<size_t>(e.Slot)) slots.resize(e.Slot + 1, -1);
          slots[e.Slot] = e.Deck;
          std::string_view what;
          size_t from = 0, to = 0;
          // The flop is told at its third card, slot 2. Slots 0 and 1 are only recorded and leave
          // through the last branch.
          if (e.Slot == 2) {
            what = "The flop is";
            from = 0;
            to = 3;
          } else if (e.Slot == 3) {
            what = "The turn is";
            from = 3;
            to = 4;
          } else if (e.Slot == 4) {
            what = "The river is";
            from = 4;
            to = 5;
          } else {
            return;
          }
          auto cs = boardCards(h, e.Runout, from, to);
          if (cs.size() != to - from) return;  // a slot without its card is not told
          std::string line = e.Runout > 0 ? fmt::format("Board {}: ", e.Runout) : std::string();
          line.append(fmt::format("{} [{}]", what, cards::Format(cs)));
          host.Line(line, "street");
        } else if constexpr (std::is_same_v<T, hand::RunoutsStarted>) {
          host.Line(fmt::format("Run It Twice {} all remaining players agreed; each pot is split between Board 1 "
                                "and Board 2",
                                kEmDash),
                    "runout");
        } else if constexpr (std::is_same_v<T, hand::Drew>) {
          // Recorded for a stand pat too, before the count is looked at.
          host.RecordDraw(h, index, e.Seat);
          if (e.Count > 0) {
            host.Line(fmt::format("{} draws {}", host.SeatName(e.Seat), e.Count), "");
          } else {
            host.Line(fmt::format("{} stands pat", host.SeatName(e.Seat)), "");
          }
        } else if constexpr (std::is_same_v<T, hand::Shown>) {
          if (e.Runout > 0) {
            host.Line(fmt::format("Showdown {} Board {}", kEmDash, e.Runout), "showdown");
          } else {
            host.Line("Showdown", "showdown");
          }
          std::string suffix = boardSuffix(e.Runout);
          for (const auto& shown : e.Hands) {
            host.Line(fmt::format("{} shows {}{}", host.SeatName(shown.Seat), ShowText(h, shown), suffix), "");
          }
          for (int64_t seat : e.Mucked) {
            if (host.MayChooseShow(h, seat)) continue;
            host.Line(fmt::format("{} mucks", host.SeatName(seat)), "");
          }
        } else if constexpr (std::is_same_v<T, hand::PotAwarded>) {
          // One seat can be paid several times in a hand, by pot, half or runout, so the amounts
          // add up: 300 and then 400 leave 700.
          won[e.Seat] += e.Amount;
          std::string label;
          if (h.ResultRef().Pots.size() <= 1) {
            label = "pot";
          } else {
            // With several pots, index 0 drops the number: Pot "side" reads "side pot" at 0 and
            // "side pot 2" at 2.
            label = e.PotIndex > 0 ? fmt::format("{} pot {}", e.Pot, e.PotIndex) : fmt::format("{} pot", e.Pot);
          }
          std::string line = fmt::format("{} wins the {} ({})", host.SeatName(e.Seat), label, money(e.Amount, cur));
          // A low award is marked wherever it occurs, a high one only where the game has a low
          // qualifier and the word tells the halves apart.
          if (e.Kind == "low" || (e.Kind == "high" && h.Spec().LowQualifier.value != 0)) {
            line.append(" (").append(e.Kind).append(")");
          }
          line.append(boardSuffix(e.Runout));
          host.Line(line, "");
        } else if constexpr (std::is_same_v<T, hand::RakeTaken>) {
          host.Line(fmt::format("Rake taken: {}", money(e.Amount, cur)), "");
        } else if constexpr (std::is_same_v<T, hand::HandEnded>) {
          host.OfferShows(h);
          host.Line("Hand complete", "hand-end");
          // Set at the end of every hand, including one won by folds. The closing line goes out
          // before FinishHistory, where Session stamps the record's end, builds its replay and
          // settles it.
          showdown = true;
          host.FinishHistory(h, e);
          host.BotCompliment(h);
        } else {
          // Burned and CardRevealed are not told.
        }
      },
      ev);
}

}  // namespace cardora::harness
