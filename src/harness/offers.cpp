// The session's side of waiting for a seat: a wall-clock deadline and a
// random token per seat offer, their expiry on the session's clock, and the
// operations through which the owner joins, leaves, reserves, takes and
// cancels.
//
// An offer is keyed "<account>|<stage>". Its deadline is fixed the first time
// the key is seen and never moves; its token is made at the first view and
// stays until the key is cleared. A take or a cancel must name the offer the
// client was shown (seat, token and deadline), so a client can only act on
// the offer it saw.
#include <chrono>

#include <fmt/format.h>

#include "base/random.h"
#include "harness/session.h"

namespace cardora::harness {

namespace {

// The account must not contain '|', because keyAccount cuts at the first one. "Carol|x" gives back
// "Carol".
std::string offerKey(std::string_view account, std::string_view stage) {
  std::string key;
  key.reserve(account.size() + 1 + stage.size());
  key.append(account).append("|").append(stage);
  return key;
}

// The result points into the key, so it is valid only as long as that key's map entry is.
std::string_view keyAccount(std::string_view key) { return key.substr(0, key.find('|')); }

base::Time offerDeadline(base::Time t, int64_t seconds) { return t + base::Duration(std::chrono::seconds(seconds)); }

}  // namespace

// The ordered type keeps the fields in the order they are written here; clients' text output and
// the tests see exactly this order.
nlohmann::ordered_json ToJSON(const SeatOfferView& o) {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  j["seat"] = o.Seat;
  j["token"] = o.Token;
  j["deadlineMs"] = o.DeadlineMs;
  return j;
}

// The caller holds mu_. Looking is not free of effects: the first look at an offer fixes its
// deadline if expireOffers has not done so already, and makes its token. Without an offer nothing
// is stored.
std::optional<SeatOfferView> Session::offerViewLocked(std::string_view account) {
  auto offer = tbl_.OfferFor(account);
  if (!offer) return std::nullopt;
  std::string key = offerKey(account, offer->Stage);
  auto d = offerDeadlines_.find(key);
  if (d == offerDeadlines_.end()) d = offerDeadlines_.emplace(key, offerDeadline(now(), offer->Seconds)).first;
  // The lookup inserts an empty string for a new key, and empty means that no token has been made
  // yet.
  auto& token = offerTokens_[key];
  if (token.empty()) token = base::RandomBase32();
  return SeatOfferView{.Seat = offer->Seat, .Token = token, .DeadlineMs = d->second.UnixMilli()};
}

// Matches on the account alone, so keys of all its stages go, and a later offer to the same
// account gets a new token and deadline.
void Session::clearOfferDeadlinesLocked(std::string_view account) {
  auto ofAccount = [&](const auto& kv) { return keyAccount(kv.first) == account; };
  std::erase_if(offerDeadlines_, ofAccount);
  std::erase_if(offerTokens_, ofAccount);
}

// Brings the stored deadlines in line with the table's offers, then expires those that are due.
// Returns true when at least one lapsed, and leaves publishing to the caller. It can also fail the
// session, so callers about to change the table check err_ again afterwards.
bool Session::expireOffers(base::Time t) {
  // Both must be empty: keys may outlive their offers and still need removing in the second step.
  if (offerDeadlines_.empty() && tbl_.Offers().empty()) return false;
  // 1.
  for (const auto& o : tbl_.Offers()) {
    // Taking a seat here goes from held to seated in one step under the lock, so an offer resting
    // in the accepted stage means the state is broken.
    if (o.Stage == table::kAccepted) {
      fail(base::Error::New(fmt::format("harness: an accepted seat offer for {} should not exist", o.AccountID)));
      return false;
    }
    std::string key = offerKey(o.AccountID, o.Stage);
    // A known key keeps its first deadline. No token is made here; that waits until someone views
    // the offer.
    if (!offerDeadlines_.contains(key)) offerDeadlines_.emplace(std::move(key), offerDeadline(t, o.Seconds));
  }
  // 2.
  bool expired = false;
  // Holds copies of the names, because clearing an account erases the very keys the views point
  // into. Expiry also waits until the loop is done, as it erases from the map being walked.
  std::vector<std::string> lapsed;
  for (auto it = offerDeadlines_.begin(); it != offerDeadlines_.end();) {
    std::string_view account = keyAccount(it->first);
    // The offer went away by another route. The token is erased first, while the key it is looked
    // up by still exists.
    if (!tbl_.OfferFor(account)) {
      offerTokens_.erase(it->first);
      it = offerDeadlines_.erase(it);
      continue;
    }
    // The deadline itself is already too late: an offer due at 12:00:30.000 lapses at that
    // instant.
    if (t >= it->second) lapsed.emplace_back(account);
    ++it;
  }
  for (const auto& account : lapsed) {
    if (!tbl_.OfferFor(account)) continue;  // another key of the same account went first
    if (auto r = tbl_.ExpireOffer(account); !r) {
      fail(r.error());
      // Offers expired earlier in this loop stay expired, so the caller must still hear of them.
      return expired;
    }
    clearOfferDeadlinesLocked(account);
    expired = true;
  }
  return expired;
}

// The closing check comes before the stored error, so a closing table gives its own message even
// after a failure. Position 0 comes with an offer when a seat could be held at once; otherwise the
// place in line counts from 1.
base::Result<WaitlistPlacement> Session::JoinWaitlist(std::string_view account) {
  std::lock_guard lock(mu_);
  if (cashRetired_) return base::Fail(ErrClosingToNewSeats);
  if (err_) return base::Fail(*err_);
  auto placed = tbl_.JoinWaitlist(account);
  if (!placed) return base::Fail(placed.error());
  publish();
  if (placed->Offer) return WaitlistPlacement{.Position = 0, .Offer = offerViewLocked(account)};
  return WaitlistPlacement{.Position = placed->Position, .Offer = std::nullopt};
}

// Gives up a place in line or a held seat alike. A closing table does not prevent it.
base::Result<void> Session::LeaveWaitlist(std::string_view account) {
  std::lock_guard lock(mu_);
  if (err_) return base::Fail(*err_);
  if (auto r = tbl_.LeaveWaitlist(account); !r) return r;
  clearOfferDeadlinesLocked(account);
  publish();
  return {};
}

base::Result<SeatOfferView> Session::ReserveSeat(std::string_view account, std::optional<int64_t> seat) {
  std::lock_guard lock(mu_);
  if (cashRetired_) return base::Fail(ErrClosingToNewSeats);
  if (err_) return base::Fail(*err_);
  // Due offers go first, so that a seat whose hold has run out does not count as taken.
  expireOffers(now());
  if (err_) return base::Fail(*err_);
  auto offer = tbl_.ReserveSeat(account, seat);
  if (!offer) return base::Fail(offer.error());
  auto view = offerViewLocked(account);
  publish();
  return *view;
}

// The caller holds mu_. A null expected skips the comparison with the shown offer. The checks run
// from table-wide to specific, and no player is seated until they have all passed.
base::Result<int64_t> Session::takeOfferedSeatLocked(std::string_view account, int64_t stack,
                                                     const SeatOfferView* expected, const SeatOptions& options) {
  // 1.
  if (cashRetired_) return base::Fail(ErrClosingToNewSeats);
  if (err_) return base::Fail(*err_);
  // 2.
  if (expireOffers(now())) publish();
  if (err_) return base::Fail(*err_);
  // 3.
  auto offer = tbl_.OfferFor(account);
  // A lapsed offer ends here too, since it was expired just above.
  if (!offer) return base::Fail(fmt::format("harness: no seat is being held for {}", account));
  // 4.
  if (expected && offerViewLocked(account) != *expected) return base::Fail(ErrReservationChangedReview);
  // 5.
  int64_t seat = offer->Seat;
  if (auto r = tbl_.TakeSeatWaitingForBlind(seat, account, stack); !r) return base::Fail(r.error());
  // These are kept by seat number, so without the reset the new player would inherit them from
  // whoever sat here before.
  autoMuck_.erase(seat);
  narrator_.ForgetFlash(seat);
  // 6.
  applySeatOptionsLocked(seat, options);
  // 7.
  disconnectedAt_[seat] = now();
  clearOfferDeadlinesLocked(account);
  publish();
  return seat;
}

base::Result<int64_t> Session::TakeOfferedSeat(std::string_view account, int64_t stack, const SeatOptions& options) {
  std::lock_guard lock(mu_);
  return takeOfferedSeatLocked(account, stack, nullptr, options);
}

base::Result<int64_t> Session::TakeReservedSeat(std::string_view account, int64_t stack,
                                                const SeatOfferView& expected, const SeatOptions& options) {
  std::lock_guard lock(mu_);
  return takeOfferedSeatLocked(account, stack, &expected, options);
}

// Only reads: it expires nothing, fixes no deadline and makes no token.
std::optional<int64_t> Session::OfferFor(std::string_view account) {
  std::lock_guard lock(mu_);
  auto offer = tbl_.OfferFor(account);
  if (!offer) return std::nullopt;
  return offer->Seat;
}

// A query that can change state: it may expire offers and fix the deadline and token of a new one.
// Waiting is true both in line and with a seat held; Position 0 with an offer marks the latter.
WaitlistStatus Session::WaitlistState(std::string_view account) {
  std::lock_guard lock(mu_);
  if (expireOffers(now())) publish();
  if (auto entry = tbl_.WaitlistEntry(account)) return WaitlistStatus{.Position = entry->Position, .Waiting = true};
  auto view = offerViewLocked(account);
  bool held = view.has_value();
  return WaitlistStatus{.Position = 0, .Offer = std::move(view), .Waiting = held};
}

base::Result<void> Session::CancelReservation(std::string_view account, const SeatOfferView& expected) {
  std::lock_guard lock(mu_);
  if (err_) return base::Fail(*err_);
  if (expireOffers(now())) publish();
  // With nothing held a cancel succeeds without looking at expected, so repeating it does no harm.
  if (!tbl_.OfferFor(account)) return {};
  if (offerViewLocked(account) != expected) return base::Fail(ErrReservationChanged);
  if (auto r = tbl_.LeaveWaitlist(account); !r) return r;
  clearOfferDeadlinesLocked(account);
  publish();
  return {};
}

}  // namespace cardora::harness
