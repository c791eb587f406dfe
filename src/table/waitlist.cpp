// The waitlist, held seats and seat offers. The table keeps no clock: the
// session turns each offer's window into a deadline and reports its lapse.
#include <algorithm>

#include "table/table.h"

namespace cardora::table {

namespace {

// Moves an account from the line to a held seat and on to a played one, using waitlist_, offers_
// and seats_ together. An offer is paired with a seat in kReserved, and both are created and
// released together. Free seats go to the head of the line through fillWaitlist, which runs after
// each change that can release a seat, so a lapsed or declined seat passes straight to the next
// account. When an offer ends in a buy-in, the player must be seated before dropOffers runs,
// because that call resets seats still in kReserved.
base::Error accountErr(const base::Error& err, std::string_view account) { return base::Detail(err, account); }

}  // namespace

bool Table::inLine(std::string_view account) const {
  return std::find(waitlist_.begin(), waitlist_.end(), account) != waitlist_.end();
}

// A reserved seat carries its holder's AccountID too, so the name alone does not prove that
// someone is sitting there.
bool Table::seated(std::string_view account) const {
  return std::any_of(seats_.begin(), seats_.end(),
                     [&](const table::Seat& s) { return s.Occupied() && s.AccountID == account; });
}

// The pointer goes into offers_ and is dead once an offer is added or removed; callers copy what
// they need before that.
const SeatOffer* Table::firstOffer(std::string_view account) const {
  for (const auto& o : offers_) {
    if (o.AccountID == account) return &o;
  }
  return nullptr;
}

std::optional<SeatOffer> Table::OfferFor(std::string_view account) const {
  const SeatOffer* o = firstOffer(account);
  if (o == nullptr) return std::nullopt;
  return *o;
}

// Pairs free seats in index order with accounts in arrival order. With A, B, C waiting and seats 2
// and 4 free, A is offered 2, B is offered 4, and C moves up to position 1.
void Table::fillWaitlist() {
  if (waitlist_.empty()) return;
  size_t head = 0;
  for (int64_t i = 0; i < Layout() && head < waitlist_.size(); ++i) {
    auto& s = seats_[static_cast<size_t>(i)];
    if (!s.Free()) continue;
    // Has to come before the two assignments below, since resetting the seat afterwards would undo
    // the reservation.
    resetSeat(i);
    s.State = SeatState::kReserved;
    s.AccountID = waitlist_[head];
    offers_.push_back(SeatOffer{.Seat = i, .AccountID = waitlist_[head], .Stage = kOffered,
                                .Seconds = cfg_.SeatOfferSeconds});
    ++head;
  }
  // Removed in one go after the loop, because head indexes the line while seats are being handed
  // out.
  waitlist_.erase(waitlist_.begin(), waitlist_.begin() + static_cast<std::ptrdiff_t>(head));
}

void Table::dropOffers(std::string_view accountView) {
  // The view may point into an offer that is about to move.
  const std::string account(accountView);
  // Stable, so the remaining offers keep their order.
  auto keep = std::stable_partition(offers_.begin(), offers_.end(),
                                    [&](const SeatOffer& o) { return o.AccountID != account; });
  for (auto it = keep; it != offers_.end(); ++it) {
    // A seat whose player has just been seated is no longer kReserved and must be left alone, or
    // the reset would throw that player out.
    if (seats_[static_cast<size_t>(it->Seat)].State == SeatState::kReserved) resetSeat(it->Seat);
  }
  offers_.erase(keep, offers_.end());
}

// The checks keep an account in at most one place: seated, in line, or holding an offer.
base::Result<WaitlistPlacement> Table::JoinWaitlist(std::string_view account) {
  if (account.empty()) return base::Fail(ErrEmptyAccount);
  if (seated(account)) return base::Fail(fmt::format("table: {} is already seated", account));
  if (inLine(account)) return base::Fail(fmt::format("table: {} is already waiting", account));
  if (firstOffer(account) != nullptr) return base::Fail(fmt::format("table: {} already holds an offer", account));
  waitlist_.emplace_back(account);
  // The newcomer is already at the tail, so earlier accounts get the free seats first. If one is
  // left over, the newcomer's offer exists immediately and is returned with position 0.
  fillWaitlist();
  if (const SeatOffer* o = firstOffer(account)) {
    return WaitlistPlacement{.AccountID = std::string(account), .Position = 0, .Offer = *o};
  }
  auto entry = WaitlistEntry(account);
  return WaitlistPlacement{.AccountID = std::string(account), .Position = entry ? entry->Position : 0};
}

base::Result<void> Table::LeaveWaitlist(std::string_view account) {
  const auto it = std::find(waitlist_.begin(), waitlist_.end(), account);
  const bool wasInLine = it != waitlist_.end();
  if (!wasInLine && firstOffer(account) == nullptr) return base::Fail(accountErr(ErrNotOnWaitlist, account));
  if (wasInLine) waitlist_.erase(it);
  // Does nothing for an account that was only in line; for an offer holder it frees the seat that
  // the next call hands on.
  dropOffers(account);
  fillWaitlist();
  return {};
}

std::vector<table::WaitlistEntry> Table::Waitlist() const {
  std::vector<table::WaitlistEntry> out;
  out.reserve(waitlist_.size());
  for (size_t i = 0; i < waitlist_.size(); ++i) {
    out.push_back({.AccountID = waitlist_[i], .Position = static_cast<int64_t>(i) + 1});
  }
  return out;
}

base::Result<table::WaitlistEntry> Table::WaitlistEntry(std::string_view account) const {
  const auto it = std::find(waitlist_.begin(), waitlist_.end(), account);
  if (it == waitlist_.end()) return base::Fail(accountErr(ErrNotOnWaitlist, account));
  return table::WaitlistEntry{.AccountID = *it, .Position = (it - waitlist_.begin()) + 1};
}

base::Result<SeatOffer> Table::ReserveSeat(std::string_view account, std::optional<int64_t> seat) {
  if (account.empty() || seated(account)) return base::Fail(ErrNoSeatForAccount);
  if (const SeatOffer* o = firstOffer(account)) {
    // Asking again for the same seat, or for no particular one, returns the existing offer
    // unchanged, without a new window.
    if (!seat || *seat == o->Seat) return *o;
    return base::Fail(ErrOtherSeatReserved);
  }
  if (inLine(account)) return base::Fail(ErrAlreadyWaiting);
  // Those in line have first claim on free seats, so a direct reservation only gets what they
  // leave.
  fillWaitlist();
  int64_t chosen = -1;
  if (seat) {
    if (*seat < 0 || *seat >= Layout()) return base::Fail(ErrNoSuchSeat);
    chosen = *seat;
  } else {
    for (int64_t i = 0; i < Layout(); ++i) {
      if (seats_[static_cast<size_t>(i)].Free()) {
        chosen = i;
        break;
      }
    }
  }
  // The -1 test must come first: it covers a table with no free seat and keeps -1 from being used
  // as an index.
  if (chosen < 0 || !seats_[static_cast<size_t>(chosen)].Free()) return base::Fail(ErrNoLongerVacant);
  auto& s = seats_[static_cast<size_t>(chosen)];
  s.State = SeatState::kReserved;
  s.AccountID = std::string(account);
  SeatOffer offer{.Seat = chosen, .AccountID = std::string(account), .Stage = kOffered,
                  .Seconds = cfg_.SeatOfferSeconds};
  offers_.push_back(offer);
  return offer;
}

// All checks run before anything changes, so a refused buy-in leaves the offer and the held seat
// as they were. The offer's stage is not examined: a player may buy in without accepting first.
base::Result<void> Table::takeSeat(int64_t seat, std::string_view account, int64_t stack, SeatState state) {
  if (seat < 0 || seat >= Layout()) return base::Fail(base::Detail(ErrNoSuchSeat, fmt::format("{}", seat)));
  const SeatOffer* o = firstOffer(account);
  if (o == nullptr || o->Seat != seat) {
    return base::Fail(base::Detail(ErrNotOffered, fmt::format("seat {} for {}", seat, account)));
  }
  if (auto ok = checkBuyIn(stack); !ok) return ok;
  const std::string holder(account);  // account may view the offer about to be dropped
  seatPlayer(seat, holder, stack, state);
  dropOffers(holder);
  fillWaitlist();
  return {};
}

base::Result<void> Table::TakeSeat(int64_t seat, std::string_view account, int64_t stack) {
  return takeSeat(seat, account, stack, SeatState::kPlaying);
}

base::Result<void> Table::TakeSeatWaitingForBlind(int64_t seat, std::string_view account, int64_t stack) {
  return takeSeat(seat, account, stack, SeatState::kWaitingForBlind);
}

base::Result<void> Table::AcceptSeat(std::string_view account) {
  const SeatOffer* o = firstOffer(account);
  if (o == nullptr) return base::Fail(accountErr(ErrNotOffered, account));
  // Accepting twice succeeds but does not set the buy-in window again.
  if (o->Stage == kAccepted) return {};
  for (auto& offer : offers_) {
    if (offer.AccountID != account) continue;
    offer.Stage = kAccepted;
    offer.Seconds = cfg_.BuyInSeconds;
  }
  return {};
}

base::Result<void> Table::DeclineSeat(std::string_view account) {
  if (firstOffer(account) == nullptr) return base::Fail(accountErr(ErrNotOffered, account));
  const std::string holder(account);
  dropOffers(holder);
  fillWaitlist();
  return {};
}

base::Result<OfferOutcome> Table::ExpireOffer(std::string_view account) {
  const SeatOffer* o = firstOffer(account);
  if (o == nullptr) return base::Fail(accountErr(ErrNotOffered, account));
  const std::string holder(account);
  OfferOutcome outcome = kPassed;
  // An accepted offer that lapses seats the player with the default buy-in, waiting for the blind.
  // An offer never accepted, or a table whose default is 0, gives kPassed and frees the seat.
  if (o->Stage == kAccepted && cfg_.DefaultBuyIn > 0) {
    // o points into offers_, so its seat is read here, before dropOffers removes the entry.
    seatPlayer(o->Seat, holder, cfg_.DefaultBuyIn, SeatState::kWaitingForBlind);
    outcome = kSeated;
  }
  dropOffers(holder);
  fillWaitlist();
  return outcome;
}

}  // namespace cardora::table
