// Reservations: the buy-in dialog's state of an account at a cash table, and
// a seat held for it as a seat offer while it chooses an amount: one at a
// time per account, and none at a table that rests for the account
// (reservation_book.h).
#include <fmt/format.h>

#include "floor/table_manager.h"

namespace cardora::floor {

nlohmann::ordered_json ToJSON(const BuyInRange& r) {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  j["min"] = r.min;
  j["max"] = r.max;
  j["default"] = r.def;
  j["bb"] = r.bb;
  return j;
}

nlohmann::ordered_json ToJSON(const ReservationState& s) {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  j["realMoney"] = s.realMoney;
  j["table"] = s.table;
  j["tableName"] = s.tableName;
  j["nowMs"] = s.nowMs;
  j["offer"] = s.offer ? harness::ToJSON(*s.offer) : nlohmann::ordered_json(nullptr);
  j["position"] = s.position;
  j["seated"] = s.seated ? ToJSON(*s.seated) : nlohmann::ordered_json(nullptr);
  j["buyIn"] = ToJSON(s.buyIn);
  if (!s.buyInError.empty()) j["buyInError"] = s.buyInError;
  j["balance"] = s.balance;
  return j;
}

ReservationState TableManager::reservationState(TableEntry& entry, const account::Account& account) {
  ReservationState s;
  s.realMoney = entry.realMoney();
  s.table = entry.id;
  s.tableName = entry.name;
  s.nowMs = clock_->Now().UnixMilli();
  // 1. The session drops expired offers before it answers.
  base::Result<int64_t> balance = cashBalance(entry, account.ID);
  if (balance) s.balance = *balance;
  harness::WaitlistStatus waiting = entry.sess->WaitlistState(account.Name);
  s.position = waiting.Position;
  s.offer = std::move(waiting.Offer);
  BuyInQuote quote = buyInRangeWith(entry, account, balance);
  s.buyIn = quote.range;
  if (auto seat = entry.seatOf(account.ID)) s.seated = SeatRef{entry.id, *seat, "", false, ""};
  // 2.
  if (!balance) {
    s.buyInError = balance.error().message();
  } else if (quote.error) {
    s.buyInError = quote.error->message();
  }
  return s;
}

base::Result<ReservationState> TableManager::reserveSeat(const TableEntryPtr& entry, std::string_view accountID,
                                                         std::optional<int64_t> seat) {
  std::lock_guard arrivals(arrivalMu_);
  // 5.
  auto account = accounts_->AccountByID(accountID);
  if (!account) return base::Fail(kCouldNotReadBalance);
  // 6.
  if (entry->seatOf(accountID)) return reservationState(*entry, *account);
  // 7.
  if (auto admitted = cashAdmission(*entry); !admitted) return std::unexpected(admitted.error());
  if (auto limit = checkSeatLimit(accountID); !limit) return std::unexpected(limit.error());
  if (BuyInQuote quote = buyInRange(*entry, *account); quote.error) return std::unexpected(*quote.error);
  // A seat held here already comes back as it is; a new one waits out the
  // table's rest. (The state first drops an offer past its deadline.)
  const base::Time now = clock_->Now();
  if (!entry->sess->WaitlistState(account->Name).Offer) {
    if (auto rested = checkRestLocked(accountID, entry->id, now); !rested) return std::unexpected(rested.error());
  }
  // 8.
  auto held = entry->sess->ReserveSeat(account->Name, seat);
  if (!held) return std::unexpected(held.error());
  holdSeatLocked(*entry, *account, *held, now);
  // 9.
  ensureSpare(entry);
  return reservationState(*entry, *account);
}

// ---- One buy-in dialog per account ----

const HeldSeat* TableManager::heldSeatLocked(std::string_view accountID, base::Time now) {
  const HeldSeat* held = reservations_.held(accountID);
  if (held == nullptr) return nullptr;
  bool holds = now < held->deadline;
  if (holds) {
    TableEntryPtr entry = get(held->table);
    std::optional<int64_t> seat = entry != nullptr ? entry->sess->OfferFor(held->name) : std::nullopt;
    holds = seat == held->seat;
  }
  if (holds) return held;
  // Given up or dropped without the manager (a retiring table), or lapsed:
  // it ended now, or at its deadline.
  reservations_.end(accountID, now, false);
  return nullptr;
}

void TableManager::endHeldSeatLocked(std::string_view accountID, base::Time now, std::string_view seatedAt) {
  const HeldSeat* held = reservations_.held(accountID);
  if (held == nullptr) return;
  // Seated where it was held (the offer taken, or another seat there): a
  // buy-in, whatever became of the offer.
  if (!seatedAt.empty() && held->table == seatedAt) return reservations_.end(accountID, now, true);
  held = heldSeatLocked(accountID, now);
  if (held == nullptr) return;
  // The account holds this offer and no place in that line (a holder never
  // joins it), so leaving the list only gives the seat up.
  if (TableEntryPtr entry = get(held->table)) (void)entry->sess->LeaveWaitlist(held->name);
  reservations_.end(accountID, now, false);
}

void TableManager::holdSeatLocked(const TableEntry& entry, const account::Account& account,
                                  const harness::SeatOfferView& offer, base::Time now) {
  if (const HeldSeat* other = heldSeatLocked(account.ID, now); other != nullptr && other->table != entry.id) {
    endHeldSeatLocked(account.ID, now);
  }
  reservations_.open(account.ID, HeldSeat{entry.id, account.Name, offer.Seat, now,
                                          base::Time::UnixMilli(offer.DeadlineMs)});
}

base::Result<void> TableManager::checkRestLocked(std::string_view accountID, std::string_view tableID,
                                                 base::Time now) {
  (void)heldSeatLocked(accountID, now);  // a reservation that has ended starts its rest
  const base::Duration left = reservations_.resting(accountID, tableID, now);
  if (left <= base::Duration::zero()) return {};
  const int64_t seconds = (std::chrono::ceil<std::chrono::seconds>(left)).count();
  return base::Fail(base::Error::Caused(
      fmt::format("{}; you can hold a seat here again in {} second{}", kReservationResting.message(), seconds,
                  seconds == 1 ? "" : "s"),
      kReservationResting));
}

base::Result<void> TableManager::cancelReservation(const TableEntryPtr& entry, const account::Account& account,
                                                   const harness::SeatOfferView& offer) {
  std::lock_guard arrivals(arrivalMu_);
  auto cancelled = entry->sess->CancelReservation(account.Name, offer);
  // A reservation the session gave up ends now.
  (void)heldSeatLocked(account.ID, clock_->Now());
  return cancelled;
}

}  // namespace cardora::floor
