// Reservations: the buy-in dialog's state of an account at a cash table, and
// a seat held for it as a seat offer while it chooses an amount.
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
  // 8.
  if (auto held = entry->sess->ReserveSeat(account->Name, seat); !held) return std::unexpected(held.error());
  // 9.
  ensureSpare(entry);
  return reservationState(*entry, *account);
}

}  // namespace cardora::floor
