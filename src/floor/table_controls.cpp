// The player's table controls: the all-table sit-out, the close of one
// table's window, Get Chips, the blind default at every seat and the check
// of a noted player. Each calls seating, the cash money and the sessions;
// nothing here moves money but the Get Chips charge, through fundCash.
#include <fmt/format.h>

#include "account/errors.h"
#include "floor/table_manager.h"
#include "harness/session.h"
#include "store/play_chip_records.h"
#include "table/errors.h"

namespace cardora::floor {
namespace {

bool controlFlag(const std::map<std::string, bool, std::less<>>& flags, std::string_view accountID) {
  auto it = flags.find(accountID);
  return it != flags.end() && it->second;
}

void storeControlFlag(std::map<std::string, bool, std::less<>>& flags, std::string_view accountID, bool on) {
  if (on) {
    flags.insert_or_assign(std::string(accountID), true);
  } else if (auto it = flags.find(accountID); it != flags.end()) {
    flags.erase(it);
  }
}

}  // namespace

nlohmann::ordered_json ToJSON(const TableChips& chips) {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  j["realMoney"] = chips.realMoney;
  j["table"] = chips.table;
  j["tableName"] = chips.tableName;
  j["balance"] = chips.balance;
  nlohmann::ordered_json topUp = nlohmann::ordered_json::object();
  topUp["stack"] = chips.topUp.Stack;
  topUp["minimum"] = chips.topUp.Minimum;
  topUp["maximum"] = chips.topUp.Maximum;
  topUp["pending"] = chips.topUp.Pending;
  j["topUp"] = std::move(topUp);
  j["queued"] = chips.queued;
  return j;
}

std::string ManualTopUpRef(std::string_view tableID, std::string_view accountID, std::string_view requestID) {
  return fmt::format("{}/{}/manual/{}", tableID, accountID, requestID);
}

// ---- All-table sit-out ----

bool TableManager::isSitOutAll(std::string_view accountID) {
  std::lock_guard lock(controlMu_);
  return controlFlag(sitOutAll_, accountID);
}

bool TableManager::isSitOutAllNextBB(std::string_view accountID) {
  std::lock_guard lock(controlMu_);
  return controlFlag(sitOutAllNextBB_, accountID);
}

base::Result<void> TableManager::setSitOutAllMode(std::string_view accountID, bool afterHand, bool nextBigBlind) {
  // 1.
  std::lock_guard arrivals(arrivalMu_);
  const std::vector<TableEntryPtr> tables = snapshot();
  // 2.
  bool seated = false;
  for (const TableEntryPtr& e : tables) {
    if (e->seatOf(accountID)) {
      seated = true;
      break;
    }
  }
  if (!seated) return base::Fail(kSitOutNeedsSeat);
  // 3.
  {
    std::lock_guard lock(controlMu_);
    storeControlFlag(sitOutAll_, accountID, afterHand);
    storeControlFlag(sitOutAllNextBB_, accountID, nextBigBlind);
  }
  // 4.
  std::optional<base::Error> first;
  for (const TableEntryPtr& e : tables) {
    std::lock_guard lock(e->mu);
    for (const auto& [seat, owner] : e->owners) {
      if (owner != accountID) continue;
      if (auto r = e->sess->SetAllSitOutMode(seat, afterHand, nextBigBlind); !r && !first) first = r.error();
    }
  }
  if (first) return base::Fail(*first);
  return {};
}

// ---- Closing one table's window ----

base::Result<bool> TableManager::closeTable(std::string_view accountID, std::string_view tableID) {
  std::lock_guard arrivals(arrivalMu_);
  // 4.
  TableEntryPtr entry = get(tableID);
  if (entry == nullptr || entry->tournament()) return true;
  // 5.
  auto seat = entry->seatOf(accountID);
  if (!seat) return true;
  // 6.
  if (auto prepared = entry->sess->RequestClientExit(*seat); !prepared) {
    log(fmt::format("table close of {} at {}: {}", accountID, entry->id, prepared.error().message()));
    return base::Fail(kTableClosePrepare);
  }
  // 7.
  CashCloseKey key{std::string(accountID), entry->id};
  if (auto left = leaveLocked(accountID, entry->id); !left) {
    if (base::Is(left.error(), table::ErrDuringHand)) {
      cashCloses_.insert_or_assign(std::move(key), true);
      return false;
    }
    log(fmt::format("table close of {} at {}: {}", accountID, entry->id, left.error().message()));
    return base::Fail(kTableCloseRelease);
  }
  // 8. The stand-up saved the seats.
  cashCloses_.erase(key);
  return true;
}

// ---- Get Chips ----

base::Result<TableChips> TableManager::tableChips(std::string_view tableID, const account::Account& account,
                                                  const std::optional<ChipRequest>& request, bool stopping) {
  // 3.
  TableEntryPtr entry = get(tableID);
  if (entry == nullptr) return base::Fail(kChipsNoTable);
  auto seat = entry->seatOf(account.ID);
  if (!seat) return base::Fail(kChipsNotSeated);
  std::optional<harness::TopUpInfo> info = entry->sess->TopUpState(*seat);
  if (!info || entry->desk == nullptr) return base::Fail(kChipsCashSeatOnly);
  TableChips out;
  // 4.
  if (request) {
    // A request id is one request: charged once, it is answered with the
    // state the seat is in now, whatever that stack would allow, and the
    // same id with another amount or table is refused. Only a request not
    // charged yet goes to the session.
    const store::ChipRequestRecord asked{account.ID, request->id, entry->id, request->amount};
    auto charged = chipRequestCharged(*entry->desk, asked);
    if (!charged) return std::unexpected(charged.error());
    if (!*charged) {
      if (stopping) return base::Fail(kChipsStopping);
      // 5. The session keeps a queued request's charge and calls it under
      // its own lock, so the charge holds neither the entry (which owns
      // the session) nor any manager lock, and reaches only the store.
      // The chips go onto the player's saved seat in the charge's commit.
      CashDesk* desk = entry->desk.get();
      const int64_t at = clock_->Now().UnixNano();
      auto charge = [desk, asked, ref = ManualTopUpRef(entry->id, account.ID, request->id),
                     untaken = at > 0 ? -at : int64_t{-1}](int64_t amount) -> base::Result<void> {
        auto funded = desk->chargeChipRequest(asked, amount, ref, untaken);
        if (funded) return {};
        if (base::Is(funded.error(), store::kLedgerEntryExists)) {
          return base::Fail(harness::kChipRequestAlreadyProcessed);
        }
        if (base::Is(funded.error(), store::kChipRequestChanged)) return base::Fail(harness::ErrChipRequestChanged);
        return std::unexpected(funded.error());
      };
      auto queued = entry->sess->QueueTopUp(*seat, account.Name, request->id, request->amount, std::move(charge));
      if (!queued) {
        // Refused, perhaps because the same request was charged meanwhile
        // (the session applied it as its hand ended, or a repeat sent at
        // once was served first): then it is answered as charged.
        auto since = chipRequestCharged(*entry->desk, asked);
        if (!since && base::Is(since.error(), harness::ErrChipRequestChanged)) return std::unexpected(since.error());
        if (!since || !*since) return std::unexpected(queued.error());
      } else {
        out.queued = *queued;
        saveSeats();
      }
    }
    if (auto now = entry->sess->TopUpState(*seat)) info = now;
  }
  // 6.
  auto balance = cashBalance(*entry, account.ID);
  if (!balance) {
    log(fmt::format("get chips of {} at {}: {}", account.ID, entry->id, balance.error().message()));
    return base::Fail(kChipsBalance);
  }
  out.realMoney = entry->realMoney();
  out.table = entry->id;
  out.tableName = entry->name;
  out.balance = *balance;
  out.topUp = *info;
  return out;
}

base::Result<bool> TableManager::chipRequestCharged(CashDesk& desk, const store::ChipRequestRecord& request) {
  auto charged = desk.chipRequestCharged(request);
  if (charged) return charged;
  if (base::Is(charged.error(), store::kChipRequestChanged)) return base::Fail(harness::ErrChipRequestChanged);
  log(fmt::format("get chips of {} at {}: {}", request.AccountID, request.TableID, charged.error().message()));
  return base::Fail(kChipsRequestRead);
}

// ---- Preferences at the seats ----

void TableManager::applyEntryPostingDefault(std::string_view accountID, bool autoPost) {
  for (const TableEntryPtr& e : snapshot()) {
    if (e->tournament()) continue;
    std::lock_guard lock(e->mu);
    for (const auto& [seat, owner] : e->owners) {
      if (owner != accountID) continue;
      if (auto r = e->sess->SetEntryPostingDefault(seat, autoPost); !r) {
        log(fmt::format("blind default of {} at {}: {}", accountID, e->id, r.error().message()));
      }
    }
  }
}

base::Result<bool> TableManager::notedPlayerExists(std::string_view playerID) {
  constexpr std::string_view kAccountPrefix = "account:";
  constexpr std::string_view kBotPrefix = "bot:";
  if (playerID.starts_with(kAccountPrefix)) {
    const std::string_view id = playerID.substr(kAccountPrefix.size());
    if (id.empty()) return false;
    auto found = accounts_->AccountByID(id);
    if (found) return true;
    if (base::Is(found.error(), account::kNoAccount)) return false;
    return std::unexpected(found.error());
  }
  if (!playerID.starts_with(kBotPrefix)) return false;
  const std::string_view key = playerID.substr(kBotPrefix.size());
  if (key.empty()) return false;
  if (withBotPool([&](const BotPool& pool) { return pool.knownBotIdentity(playerID); })) return true;
  for (const TableEntryPtr& e : snapshot()) {
    if (e->tournament()) continue;
    for (const harness::SeatHolding& h : e->sess->Holdings()) {
      if (h.Bot && h.AccountID == key) return true;
    }
  }
  return false;
}

void TableManager::ensureSpareAfterFill(const TableEntryPtr& entry) {
  std::lock_guard arrivals(arrivalMu_);
  ensureSpare(entry);
}

}  // namespace cardora::floor
