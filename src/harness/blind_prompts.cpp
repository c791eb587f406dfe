// The conversation around manual blind posts, and each seat's entry-posting
// default.
//
// Before a deal the step asks each manual poster about one forced post at a
// time; the deal waits until every manual post is approved. A prompt's token
// is the only proof that a reply answers the prompt shown: it is compared in
// full and a new one is drawn for every prompt.
#include <algorithm>
#include <chrono>

#include <fmt/format.h>

#include "base/random.h"
#include "harness/session.h"

namespace cardora::harness {

namespace {

std::string sitsOutLine(const table::BlindPost& post) {
  return fmt::format("{} sits out without posting the {}", post.Name, post.Kind);
}

}  // namespace

// Reports whether there was a prompt to remove, which prepareBlindPosts passes on as its
// "something changed" result.
bool Session::withdrawBlindOffer() {
  if (!blindOffer_) return false;
  blindOffer_.reset();
  return true;
}

// A prompt goes stale when a hand exists, when the seat no longer posts by hand, or when the
// table's list of due posts no longer contains that same post.
bool Session::blindOfferCurrent() const {
  if (!blindOffer_ || tbl_.Hand() != nullptr) return false;
  const table::Seat* s = tbl_.SeatRef(blindOffer_->post.Seat);
  if (!s || !s->ManualBlinds) return false;
  auto posts = tbl_.BlindPosts();
  if (!posts) return false;
  return std::find(posts->begin(), posts->end(), blindOffer_->post) != posts->end();
}

// The first result says the deal may go ahead, the second that something changed. With two manual
// posters, the first step prompts one (false, true), the step after the approval prompts the
// other, and after the second approval the result is (true, false).
std::pair<bool, bool> Session::prepareBlindPosts(base::Time t) {
  // 1.
  auto posts = tbl_.BlindPosts();
  if (!posts) {
    withdrawBlindOffer();
    return {false, false};
  }
  // 2.
  const table::BlindPost* due = nullptr;
  for (const auto& p : *posts) {
    if (isBot(p.Seat)) continue;
    const table::Seat* s = tbl_.SeatRef(p.Seat);
    if (!s || !s->ManualBlinds) continue;
    // Approvals are matched against the whole post, not just the seat, so approving one post does
    // not cover a different one.
    if (std::find(blindApprovals_.begin(), blindApprovals_.end(), p) != blindApprovals_.end()) continue;
    due = &p;
    break;
  }
  // 3.
  if (!due) return {true, withdrawBlindOffer()};
  // 4.
  if (!blindOffer_ || blindOffer_->post != *due) {
    BlindOffer offer{.post = *due, .token = base::RandomBase32(), .deadline = base::Time()};
    int64_t action = tbl_.Clock().ActionSeconds;
    // Without an action time the deadline stays zero, which later means the prompt waits with no
    // limit.
    if (action > 0) offer.deadline = t + base::Duration(std::chrono::seconds(action));
    blindOffer_ = std::move(offer);
    return {false, true};
  }
  // 5.
  if (blindOffer_->deadline.IsZero() || t < blindOffer_->deadline) return {false, false};
  // Reached once t equals the deadline or passes it, the same boundary ReplyBlind uses.
  if (auto r = tbl_.SitOut(due->Seat); !r) {
    fail(r.error());
    return {false, false};
  }
  // The line reads the post from the offer, so it has to come before the withdrawal.
  lineEvent(sitsOutLine(blindOffer_->post), "");
  withdrawBlindOffer();
  return {false, true};
}

base::Result<void> Session::SetAutoPostBlinds(int64_t seat, bool on) {
  std::lock_guard lock(mu_);
  if (err_) return base::Fail(*err_);
  if (isBot(seat)) return base::Fail(ErrBotsPostAutomatically);
  if (auto r = sitOutSeatCheck(seat); !r) return r;
  if (auto r = tbl_.SetAutoPostBlinds(seat, on); !r) return r;
  // Turning posting on answers the open prompt, so it is dropped now and its token stops working
  // at once.
  if (on && blindOffer_ && blindOffer_->post.Seat == seat) withdrawBlindOffer();
  publish();
  return {};
}

base::Result<void> Session::ReplyBlind(int64_t seat, std::string_view token, bool post) {
  std::lock_guard lock(mu_);
  // 1.
  if (err_) return base::Fail(*err_);
  // 2.
  if (!blindOffer_ || blindOffer_->post.Seat != seat || blindOffer_->token != token || !blindOfferCurrent()) {
    return base::Fail(ErrBlindRequestNotCurrent);
  }
  // 3.
  base::Time t = now();
  // Checked here as well because a reply can arrive after the deadline but before a step has acted
  // on it.
  bool late = !blindOffer_->deadline.IsZero() && t >= blindOffer_->deadline;
  // 4.
  if (!post || late) {
    // A late yes is handled like a refusal. If the table rejects the sit-out, the prompt stays
    // open.
    if (auto r = tbl_.SitOut(seat); !r) return r;
    lineEvent(sitsOutLine(blindOffer_->post), "");
  } else {
    blindApprovals_.push_back(blindOffer_->post);
  }
  // 5.
  withdrawBlindOffer();
  // Published before the expiry error is returned: the caller gets an error, yet the seat is
  // already sitting out.
  publish();
  // 6.
  if (late) return base::Fail(ErrBlindRequestExpired);
  return {};
}

// Records the seat's default, and with apply set also acts on it in games with blinds: off sits
// the seat out, on brings it in by posting.
void Session::configureEntryPostingLocked(int64_t seat, bool autoPost, bool apply) {
  entryAutoPost_[seat] = autoPost;
  if (!apply || !tbl_.CurrentSpec().Forced.Blinds) return;
  if (!autoPost) {
    (void)tbl_.SitOut(seat);
    return;
  }
  const table::Seat* s = tbl_.SeatRef(seat);
  // Only a seat waiting for the blind is brought in; a seat in another state is left as it is.
  if (s && s->State == table::SeatState::kWaitingForBlind) (void)tbl_.Return(seat, table::kPostBlind);
}

base::Result<void> Session::SetEntryPostingDefault(int64_t seat, bool autoPost) {
  std::lock_guard lock(mu_);
  if (err_) return base::Fail(*err_);
  const table::Seat* s = tbl_.SeatRef(seat);
  if (!s) return base::Fail(base::Detail(table::ErrNoSuchSeat, fmt::format("{}", seat)));
  if (!s->Occupied()) return base::Fail(table::ErrSeatEmpty);
  configureEntryPostingLocked(seat, autoPost, false);
  publish();
  return {};
}

}  // namespace cardora::harness
