// The show-cards choice after a hand: prompts for players who turned Auto
// Muck off, their answers, and the muck line when they decline or lapse.
#include <fmt/format.h>

#include "harness/session.h"

namespace cardora::harness {

using namespace std::chrono_literals;

void Session::OfferShows(const hand::Hand& h) {
  showChoices_.clear();
  // One deadline, 3 s from now, is shared by the seats prompted for this hand.
  int64_t deadline = (now() + base::Duration(3s)).UnixMilli();
  for (int64_t i = 0; i < tbl_.Layout(); ++i) {
    if (isBot(i)) continue;
    auto m = autoMuck_.find(i);
    if (m == autoMuck_.end() || m->second) continue;
    if (!connected_.contains(i)) continue;
    if (!h.CanShowCards(i)) continue;
    // The hand's ID is kept so that ChooseShow() can refuse an answer meant for another hand.
    showChoices_[i] = ShowChoice{h.HandID(), deadline};
  }
}

void Session::declineShow(int64_t seat) {
  const hand::Hand* h = tbl_.Hand();
  bool uncontested = h && h->ResultRef().Uncontested;
  // This can run outside consume(), so capture is forced on for the muck line to reach the
  // history, then put back as it was for a caller already capturing.
  bool was = capturingHistory_;
  capturingHistory_ = true;
  lineEvent(fmt::format("{} {}", seatName(seat), uncontested ? "does not show" : "mucks"), "");
  capturingHistory_ = was;
}

bool Session::pendingShows(base::Time t) {
  int64_t nowMs = t.UnixMilli();
  for (auto it = showChoices_.begin(); it != showChoices_.end();) {
    // A prompt lapses at its deadline exactly, matching the >= test in ChooseShow(). Disconnecting
    // counts as declining at once.
    if (it->second.DeadlineMs <= nowMs || !connected_.contains(it->first)) {
      int64_t seat = it->first;
      it = showChoices_.erase(it);
      declineShow(seat);
    } else {
      ++it;
    }
  }
  return !showChoices_.empty();
}

// Not a pure query: asking also removes lapsed prompts and writes their muck lines.
bool Session::showPromptOpen(base::Time t) { return pendingShows(t); }

base::Result<void> Session::SetAutoMuck(int64_t seat, bool on) {
  std::lock_guard lock(mu_);
  const table::Seat* s = tbl_.SeatRef(seat);
  if (!s || !s->Occupied()) return base::Fail(ErrTakeSeatForAutoMuck);
  autoMuck_[seat] = on;
  if (on) {
    // Turning Auto Muck on while a prompt is open answers it as a decline.
    if (auto it = showChoices_.find(seat); it != showChoices_.end()) {
      showChoices_.erase(it);
      declineShow(seat);
    }
  }
  publish();
  return {};
}

base::Result<void> Session::ChooseShow(int64_t seat, std::string_view handID, bool show) {
  std::lock_guard lock(mu_);
  auto it = showChoices_.find(seat);
  const hand::Hand* h = tbl_.Hand();
  if (it == showChoices_.end() || it->second.HandID != handID || !h || h->HandID() != handID ||
      now().UnixMilli() >= it->second.DeadlineMs) {
    return base::Fail(ErrShowChoiceExpired);
  }
  showChoices_.erase(it);
  if (show) {
    if (auto r = tbl_.Hand()->ShowCards(seat); !r) return r;
    // Narrates the shown cards into the history first; the replay is then rebuilt from that
    // updated history.
    consume();
    if (currentHistory_) currentHistory_->Replay = buildReplay(*currentHistory_);
  } else {
    declineShow(seat);
  }
  publish();
  return {};
}

}  // namespace cardora::harness
