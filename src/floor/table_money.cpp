// The manager's cash money: each call goes to the table's desk (cash_money.h),
// which takes the entry's mu only around its maps, never across a store call.
#include <fmt/format.h>

#include "base/error.h"
#include "floor/table_manager.h"
#include "store/store.h"

namespace cardora::floor {
namespace {

// An entry without a desk is a tournament table. Every money call that goes through here then
// fails with this message before anything moves. The pointer stays owned by the entry and is valid
// only as long as the entry is.
base::Result<CashDesk*> deskOf(TableEntry& entry) {
  if (entry.desk == nullptr) return base::Fail("a tournament seat cannot be cashed out; your registration continues until elimination");
  return entry.desk.get();
}

}  // namespace

base::Result<int64_t> TableManager::cashBalance(TableEntry& entry, std::string_view accountID) {
  auto desk = deskOf(entry);
  if (!desk) return std::unexpected(desk.error());
  return (*desk)->cashBalance(accountID);
}

base::Result<int64_t> TableManager::fundCash(TableEntry& entry, std::string_view accountID, int64_t amount,
                                             std::string_view ref, bool newSeat,
                                             const std::vector<store::SeatRecord>* seats) {
  auto desk = deskOf(entry);
  if (!desk) return std::unexpected(desk.error());
  return (*desk)->fundCash(accountID, amount, ref, newSeat, seats);
}

base::Result<int64_t> TableManager::refundCash(TableEntry& entry, std::string_view accountID, int64_t amount,
                                               std::string_view ref, bool removeWhenEmpty,
                                               const std::vector<store::SeatRecord>* seats) {
  auto desk = deskOf(entry);
  if (!desk) return std::unexpected(desk.error());
  return (*desk)->refundCash(accountID, amount, ref, removeWhenEmpty, seats);
}

base::Result<int64_t> TableManager::cashOut(TableEntry& entry, std::string_view accountID, int64_t amount,
                                            const std::vector<store::SeatRecord>* seats,
                                            const std::optional<store::HandDeparture>& part) {
  auto desk = deskOf(entry);
  if (!desk) return std::unexpected(desk.error());
  return (*desk)->cashOut(accountID, amount, seats, part);
}

base::Result<int64_t> TableManager::fundAtSeat(TableEntry& entry, std::string_view accountID, int64_t amount,
                                               std::string_view ref, int64_t untakenSeat) {
  auto desk = deskOf(entry);
  if (!desk) return std::unexpected(desk.error());
  return (*desk)->fundAtSeat(accountID, amount, ref, untakenSeat);
}

base::Result<int64_t> TableManager::refundAtSeat(TableEntry& entry, std::string_view accountID, int64_t amount,
                                                 std::string_view ref, int64_t untakenSeat) {
  auto desk = deskOf(entry);
  if (!desk) return std::unexpected(desk.error());
  return (*desk)->refundAtSeat(accountID, amount, ref, untakenSeat);
}

// Takes the money before it asks the session for the chips, so a refused rebuy can leave a refund
// to make but never chips that nobody paid for. Funding and refund carry the same reference and
// the same untaken row, which ties the refund to exactly this payment.
base::Result<void> TableManager::rebuyLocked(TableEntry& entry, const std::string& accountID, int64_t seat,
                                             int64_t amount) {
  const int64_t at = clock_->Now().UnixNano();
  const std::string ref = fmt::format("{}/{}/{}", entry.id, accountID, at);
  // The row that holds the chips if the snapshot has no seat of the player
  // yet: below 0 and unique to this rebuy, like a buy-in's.
  const int64_t untaken = at > 0 ? -at : -1;
  if (auto funded = fundAtSeat(entry, accountID, amount, ref, untaken); !funded) {
    return base::Fail("not enough chips to buy in again");
  }
  auto rebought = entry.sess->Rebuy(seat, amount);
  if (!rebought) {
    // A failed refund is only logged; the caller gets the session's refusal in either case.
    if (auto refund = refundAtSeat(entry, accountID, amount, ref, untaken); !refund) {
      log(fmt::format("account {}: could not refund a refused buy-in of {}: {}", accountID, amount,
                      refund.error().message()));
    }
  }
  return rebought;
}

// Tournament entries have no desk and so no cash-outs to retry; a pass over all tables may call
// this for them without harm.
void TableManager::retryCashReturns(TableEntry& entry) {
  if (entry.desk != nullptr) entry.desk->retryCashReturns();
}

// Works from a table id and not an entry, so the call does not depend on the table being
// registered.
void TableManager::cashOutOrphan(std::string_view tableID, int64_t seat, std::string_view accountID, int64_t stack,
                                 std::string_view seating) {
  money_.cashOutOrphan(tableID, seat, accountID, stack, seating);
}

void TableManager::retryPendingCredits() {
  // The save comes before the retry, so credits that are held only in memory get their chance to
  // reach the store before they are paid.
  if (money_.hasUnsavedCredits()) saveSeats();
  money_.retryPendingCredits();
}

// Turns hand departures kept in a persistent store into credits, logs each one and then tries to
// pay what is pending. A failure to settle them is logged and does not stop the retry, so credits
// already known are still attempted.
void TableManager::settleCreditsAtStart() {
  if (store_.Persistent()) {
    auto made = store_.SettleHandDepartures();
    if (!made) {
      log(fmt::format("hand departures: {}", made.error()));
    } else {
      for (const store::PendingCreditRecord& c : *made) {
        log(fmt::format("pending credit: {} {} chips to {} for a hand left during, reference {}", c.Kind, c.Amount,
                        c.AccountID, c.Ref));
      }
    }
  }
  money_.retryPendingCredits();
}

// Returns the number of owed play-money credits and their sum. Two play credits of 300 and 200
// beside one of another kind give {2, 500}; with none owed the result is {0, 0}.
std::pair<int64_t, int64_t> TableManager::PendingCredits() {
  std::pair<int64_t, int64_t> out{0, 0};
  for (const PendingCredit& c : money_.pendingCredits()) {
    if (c.kind != PendingCredit::Kind::PlayCredit) continue;
    ++out.first;
    out.second += c.amount;
  }
  return out;
}

}  // namespace cardora::floor
