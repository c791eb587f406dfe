// Player actions, publication and watchers.
#include <atomic>

#include "base/text.h"
#include "harness/session.h"

namespace cardora::harness {

// Takes no lock itself although it walks subs_, so the caller must hold mu_, as Act does. The
// sequence number rises before the queues are posted.
void Session::publish() {
  armIfHuman();
  armBustOffer();
  ++seq_;
  for (const auto& q : subs_) q->Post();
}

Watcher Session::Watch() { return Watch(nullptr); }

Watcher Session::Watch(std::function<void()> notify) {
  auto q = notify ? std::make_shared<WakeQueue>(std::move(notify)) : std::make_shared<WakeQueue>();
  {
    std::lock_guard lock(mu_);
    subs_.push_back(q);
  }
  auto done = std::make_shared<std::atomic<bool>>(false);
  std::weak_ptr<WakeQueue> weak = q;
  Watcher w;
  w.Queue = q;
  w.Cancel = [this, done, weak] {
    // The flag makes a second Cancel a no-op. The closure also uses the session's mutex and list,
    // so it must not run for the first time after the session is gone.
    if (done->exchange(true)) return;
    auto target = weak.lock();
    std::lock_guard lock(mu_);
    for (size_t i = 0; i < subs_.size(); ++i) {
      if (subs_[i] == target) {
        // Moves the last entry into the gap, so removal is cheap but the order of subs_ is not
        // kept.
        subs_[i] = std::move(subs_.back());
        subs_.pop_back();
        break;
      }
    }
  };
  return w;
}

harness::View Session::View(int64_t seat) {
  std::lock_guard lock(mu_);
  // Time used so far is charged first, so the view is built from up-to-date time.
  chargeTimeBank(now());
  return viewLocked(seat);
}

base::Result<void> Session::Act(int64_t seat, const Command& command) {
  std::lock_guard lock(mu_);
  // 1-4.
  if (err_) return base::Fail(*err_);
  const hand::Hand* h = tbl_.Hand();
  if (!h || h->Complete()) return base::Fail(ErrNoHandRunning);
  auto d = h->Next();
  if (!d) return base::Fail(ErrNotWaiting);
  if (d->Seat != seat) return base::Fail(ErrNotAsked);
  // 5. A late answer: the table has already acted (or does so now).
  base::Time t = now();
  // One clock reading serves the charge, the expiry test and the next bot's start, so they cannot
  // disagree.
  chargeTimeBank(t);
  if (expireDecision(t)) return base::Fail(ErrDecisionExpired);
  // 6.
  base::Result<void> r;
  const std::string& name = command.Name;
  if (name == "fold" || name == "check" || name == "call") {
    r = tbl_.Act(hand::Action{.Kind = name, .To = 0, .Auto = false});
  } else if (name == "bet" || name == "raise") {
    r = tbl_.Act(hand::Action{.Kind = name, .To = command.To, .Auto = false});
  } else if (name == "draw") {
    r = tbl_.Draw(command.Discard);
  } else if (name == "stand") {
    r = tbl_.Draw({});
  } else {
    return base::Fail("harness: unknown action " + base::Quote(name));
  }
  // A refused action returns before clearClock, so the error does not clear the player's clock.
  if (!r) return r;
  // 7.
  clearClock();
  nextBotAt_ = t + cfg_.BotDelay;
  consume();
  publish();
  return {};
}

}  // namespace cardora::harness
