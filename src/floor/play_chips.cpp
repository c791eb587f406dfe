// The play-chip cashier's reads of the floor: the chips an account has at
// play-money tables beside its ledger balance, and the labels of open tables
// for its ledger rows.
#include "config/stakes_labels.h"
#include "floor/cash_rules.h"
#include "floor/table_manager.h"

namespace cardora::floor {

base::Result<PlayChipsHeld> TableManager::PlayChipsAndBalance(std::string_view accountID) {
  // A buy-in moves chips from the ledger to a seat under arrivalMu, and a
  // cash-out back: holding it, the two sums below see each chip once.
  std::lock_guard arrivals(arrivalMu_);
  PlayChipsHeld held;
  for (const TableEntryPtr& e : snapshot()) {
    if (e->tournament() || realMoneyTable(e->cfg)) continue;
    std::lock_guard lock(e->mu);
    for (const harness::SeatHolding& h : e->sess->CashHoldings()) {
      if (h.Bot) continue;
      auto owner = e->owners.find(h.Seat);
      if (owner == e->owners.end() || owner->second != accountID) continue;
      if (__builtin_add_overflow(held.tables, h.Stack, &held.tables)) {
        return base::Fail("floor: play chips at tables overflow");
      }
    }
  }
  auto balance = money_.ledger().Balance(accountID);
  if (!balance) return std::unexpected(balance.error());
  held.balance = *balance;
  return held;
}

std::optional<store::LedgerTable> TableManager::CashTableLabel(std::string_view tableID) {
  TableEntryPtr e = get(tableID);
  if (e == nullptr || e->tournament()) return std::nullopt;
  return store::LedgerTable{e->name, config::cashStakesLabel(e->settings, e->cfg.Stakes)};
}

}  // namespace cardora::floor
