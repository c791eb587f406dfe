// The decision clock, the time bank and bust offers.
#include <fmt/format.h>

#include "harness/session.h"

namespace cardora::harness {

using namespace std::chrono_literals;

// Seat -1 and zero times mean that no decision is armed. armDeadline and expireDecision call
// chargeTimeBank first, since this erases the seat and the mark it charges from.
void Session::clearClock() {
  deadline_ = base::Time();
  actionStarted_ = base::Time();
  actionDeadline_ = base::Time();
  bankChargedThrough_ = base::Time();
  deadlineSeat_ = -1;
  deadlineKey_.clear();
  bankAnnounced_ = false;
}

bool Session::armDeadline(const hand::Hand& h, int64_t seat) {
  // The key "<hand id>/<events>/<seat>" names one decision; compare it
  // without building the text, so a step on an armed decision allocates nothing.
  size_t events = h.Events().size();
  if (!deadlineKey_.empty() && deadlineSeat_ == seat) {
    std::string_view key = deadlineKey_;
    const std::string& id = h.HandID();
    // The slash check keeps hand "10" from matching a key that starts "104/".
    if (key.size() > id.size() && key.starts_with(id) && key[id.size()] == '/') {
      char buf[48];
      auto end = fmt::format_to_n(buf, sizeof buf, "/{}/{}", events, seat);
      if (key.substr(id.size()) == std::string_view(buf, end.out - buf)) return false;
    }
  }
  base::Time t = now();
  chargeTimeBank(t);
  clearClock();
  deadlineKey_ = fmt::format("{}/{}/{}", h.HandID(), events, seat);
  deadlineSeat_ = seat;
  int64_t action = tbl_.Clock().ActionSeconds;
  // Without an action limit the key and seat are set but the times stay zero, which expireDecision
  // and announceTimeBank take as nothing to do. With 20 seconds and a bank of 30000 ms,
  // actionDeadline_ is t + 20 s and deadline_ is t + 50 s.
  if (action > 0) {
    actionStarted_ = t;
    actionDeadline_ = t + base::Duration(std::chrono::seconds(action));
    bankChargedThrough_ = actionDeadline_;
    int64_t bank = (seat >= 0 && seat < tbl_.Layout()) ? tbl_.TimeBankMilliseconds(seat) : 0;
    deadline_ = actionDeadline_ + base::Duration(std::chrono::milliseconds(bank));
  }
  return true;
}

void Session::armIfHuman() {
  const hand::Hand* h = tbl_.Hand();
  if (h && !h->Complete()) {
    if (auto d = h->Next(); d && !isBot(d->Seat)) {
      armDeadline(*h, d->Seat);
      return;
    }
  }
  clearClock();
}

// Charges only the time since the last charge and nothing past deadline_, so repeated calls do not
// bill the same time twice. With the mark at 20 s, a call at 21.0005 s spends 1000 ms and moves
// the mark to 21 s.
void Session::chargeTimeBank(base::Time t) {
  if (deadlineSeat_ < 0 || bankChargedThrough_.IsZero() || t <= bankChargedThrough_) return;
  base::Time end = t > deadline_ ? deadline_ : t;
  int64_t ms = std::chrono::duration_cast<std::chrono::milliseconds>(end - bankChargedThrough_).count();
  if (ms <= 0) return;
  (void)tbl_.SpendTimeBankMilliseconds(deadlineSeat_, ms);
  // Only whole milliseconds move the mark; the rest is charged later.
  bankChargedThrough_ += base::Duration(std::chrono::milliseconds(ms));
}

bool Session::expireDecision(base::Time t) {
  if (deadlineSeat_ < 0 || deadline_.IsZero() || t < deadline_) return false;
  chargeTimeBank(t);
  clearClock();
  if (auto r = tbl_.Timeout(); !r) {
    fail(r.error());
    return true;
  }
  nextBotAt_ = t + cfg_.BotDelay;
  consume();
  publish();
  return true;
}

// Tells clients once per armed decision that the bank is running; clearClock resets the flag. A
// seat without bank time has equal deadlines and gets no announcement.
bool Session::announceTimeBank(base::Time t) {
  if (bankAnnounced_ || actionDeadline_.IsZero() || t < actionDeadline_ || deadline_ <= actionDeadline_) {
    return false;
  }
  bankAnnounced_ = true;
  publish();
  return true;
}

// A tournament does not wait for a seat that is disconnected or away. Elsewhere the seat must be
// disconnected, and the session draining or UnseatAfter positive.
bool Session::immediateTimeout(int64_t seat) const {
  bool open = connected_.contains(seat);
  if (hasTournament() && (!open || seatAway(seat))) return true;
  return !open && (draining_ || cfg_.UnseatAfter > base::Duration::zero());
}

void Session::armBustOffer() {
  if (cfg_.BustSeconds <= 0) return;
  for (int64_t i = 0; i < tbl_.Layout(); ++i) {
    if (isBot(i)) continue;
    const table::Seat* s = tbl_.SeatRef(i);
    if (!s) continue;
    if (!s->Occupied() || s->Stack > 0) {
      busts_.erase(i);
      continue;
    }
    // An existing offer keeps its end time, however often this runs. A closed one stays in the map
    // too, so the seat gets a new offer only after it has had chips or been empty.
    if (!busts_.contains(i)) {
      busts_[i] = BustOffer{.asked = true, .until = now() + base::Duration(std::chrono::seconds(cfg_.BustSeconds)),
                            .closed = false};
    }
  }
}

bool Session::closeBustOffer(base::Time) {
  if (busts_.empty()) return false;
  base::Time t = now();
  bool acted = false;
  for (auto& [seat, offer] : busts_) {
    if (offer.closed || offer.until.IsZero() || t < offer.until) continue;
    if (auto r = tbl_.SitOut(seat); !r) {
      fail(r.error());
      return false;
    }
    offer.closed = true;
    offer.until = base::Time();
    acted = true;
  }
  return acted;
}

}  // namespace cardora::harness
