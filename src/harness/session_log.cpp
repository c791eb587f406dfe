// The session's side of the dealer log: writing lines, narrating the hand,
// the per-hand reset and the game-change banner.
#include <fmt/format.h>

#include "harness/session.h"
#include "history/amount.h"

namespace cardora::harness {

// The hand history gets the line only while capturingHistory_ is set and a history is open, but
// the dealer log gets it regardless. A line from Announce() therefore stays out of the hand's
// history unless a capture is running.
void Session::lineEvent(std::string_view text, std::string_view event) {
  if (capturingHistory_ && currentHistory_) currentHistory_->Lines.emplace_back(text);
  log_.Append(DealerEntry(text, event));
}

void Session::consume() {
  const hand::Hand* h = tbl_.Hand();
  if (!h) return;
  // The narrator writes back through *this, so the flag must be up for the whole call for its
  // lines to reach the history as well as the log.
  capturingHistory_ = true;
  narrator_.Consume(*h, *this,
                    NarrationContext{tbl_.CurrencyID(), tbl_.HandNumber(), now().UnixMilli()});
  capturingHistory_ = false;
}

void Session::onNewHand() {
  showChoices_.clear();
  nextDealAt_ = base::Time();
  startHandHistory();
  narrator_.OnNewHand();
}

void Session::announceGameChange() {
  const variant::Spec& game = tbl_.CurrentSpec();
  if (game.ID == lastGame_) return;
  // Recorded before the duration check, so the game is tracked even when AnnounceFor is zero or
  // negative and no banner is built.
  lastGame_ = game.ID;
  if (cfg_.AnnounceFor <= base::Duration::zero()) return;
  harness::Announce a;
  a.Game = game.ID;
  a.Title = game.Name;
  if (rotation_) {
    auto games = static_cast<int64_t>(tbl_.Variants().size());
    // RotationIndex() counts from zero: index 0 of three variants reads "game 1 of 3".
    a.Subtitle = fmt::format("{}, game {} of {}", rotation_->Name, tbl_.RotationIndex() + 1, games);
  }
  a.UntilMs = (now() + cfg_.AnnounceFor).UnixMilli();
  announce_ = std::move(a);
}

std::string Session::seatName(int64_t seat) const {
  const table::Seat* s = tbl_.SeatRef(seat);
  if (s && !s->AccountID.empty()) return s->AccountID;
  return fmt::format("seat {}", seat);
}

std::string Session::botName(int64_t seat) const { return BotName(seat, cfg_.BotNames); }

bool Session::MayChooseShow(const hand::Hand& h, int64_t seat) const {
  if (isBot(seat)) return false;
  auto it = autoMuck_.find(seat);
  // A prompt needs an explicit false in autoMuck_.
  if (it == autoMuck_.end() || it->second) return false;  // no setting counts as on
  if (!connected_.contains(seat)) return false;
  return h.CanShowCards(seat);
}

// The drawing seat's hand right after its draw, for the replay frames.
void Session::RecordDraw(const hand::Hand& h, size_t eventIndex, int64_t seat) {
  std::vector<std::string> cards;
  for (auto c : h.Hole(seat)) cards.push_back(c.String());
  replayDraws_[eventIndex] = std::move(cards);
}

void Session::Announce(std::string_view text) {
  std::lock_guard lock(mu_);
  // Once the session holds an error, an announcement neither writes a line nor publishes.
  if (err_) return;
  lineEvent(text, "");
  publish();
}

}  // namespace cardora::harness
