// The manager's cash money: each call goes to the table's desk (cash_money.h),
// which takes the entry's mu only around its maps, never across a store call.
#include "base/error.h"
#include "floor/table_manager.h"

namespace cardora::floor {
namespace {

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
                                            const std::vector<store::SeatRecord>* seats) {
  auto desk = deskOf(entry);
  if (!desk) return std::unexpected(desk.error());
  return (*desk)->cashOut(accountID, amount, seats);
}

void TableManager::retryCashReturns(TableEntry& entry) {
  if (entry.desk != nullptr) entry.desk->retryCashReturns();
}

void TableManager::cashOutOrphan(std::string_view tableID, int64_t seat, std::string_view accountID, int64_t stack,
                                 bool sittingOut) {
  money_.cashOutOrphan(tableID, seat, accountID, stack, sittingOut);
}

void TableManager::retryPendingCredits() { money_.retryPendingCredits(); }

}  // namespace cardora::floor
