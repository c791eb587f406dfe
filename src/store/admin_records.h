// The store's administrative reads: the balance audit, the treasury's
// movements, account lists and edits, and the web site's page counts (store.h).
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/error.h"
#include "base/time.h"

namespace cardora::store {

// Balance audit and administrative account reads.

// What the treasury contract must hold, with the facts the balance audit
// compares against the chain. JSON keys in field order: "clubTotalUnits",
// "clubAvailableUnits", "clubCommittedUnits", "clubReservedUnits",
// "guaranteeUnits", "availableUnits", "committedUnits", "reservedUnits",
// "totalUnits", "accounts", "ledgerId", "nextBlock", "latestPaymentBlock",
// "uncreditedDeposits", "pendingWithdrawals". The decimal texts are exact
// (the members' totals can pass 64 bits) and go out as JSON strings, the
// rest as numbers.
struct BalanceAuditTotals {
  std::string ClubTotal = "0";
  int64_t ClubAvailable = 0;
  int64_t ClubCommitted = 0;
  int64_t ClubReserved = 0;
  int64_t Guarantees = 0;
  std::string Available = "0";
  std::string Committed = "0";
  std::string Reserved = "0";
  std::string Total = "0";
  int64_t Accounts = 0;  // accounts with at least one usdc_ledger row
  int64_t LedgerID = 0;
  uint64_t NextBlock = 0;
  uint64_t LatestPaymentBlock = 0;
  int64_t Uncredited = 0;
  int64_t PendingWithdrawals = 0;

  bool operator==(const BalanceAuditTotals&) const = default;
};
nlohmann::ordered_json ToJson(const BalanceAuditTotals& totals);

// One recent money movement of the treasury. JSON keys "id", "username",
// "kind", "amountUnits", "createdAt", all text.
struct AdminTreasuryMovement {
  std::string ID;           // "deposit:"+hash+":"+log index, "withdraw:"+id or "club:"+row id
  std::string Username;     // empty for a deposit of no account; "Club funds" for the club
  std::string Kind;         // "deposit" or "withdraw"
  std::string AmountUnits;  // decimal
  std::string CreatedAt;    // as stored

  bool operator==(const AdminTreasuryMovement&) const = default;
};
nlohmann::ordered_json ToJson(const AdminTreasuryMovement& movement);

// One line of the administrator's balance list. JSON keys "username",
// "playBalance", "availableUnits", "committedUnits", "reservedUnits", all
// decimal text.
struct AdminBalance {
  std::string Username;
  int64_t PlayBalance = 0;
  int64_t AvailableUnits = 0;
  int64_t CommittedUnits = 0;
  int64_t ReservedUnits = 0;

  bool operator==(const AdminBalance&) const = default;
};
nlohmann::ordered_json ToJson(const AdminBalance& row);

// The administrator's view of one account. JSON keys "username", "email",
// "playBalance" (decimal text).
struct AdminUser {
  std::string Username;
  std::string Email;
  std::string PlayBalance;

  bool operator==(const AdminUser&) const = default;
};
nlohmann::ordered_json ToJson(const AdminUser& user);

// The administrator's edit of an account. JSON keys "username", "email",
// "password", "playBalance", "expectedEmail", "expectedPlayBalance",
// "requestId", all text.
struct AdminUserEdit {
  std::string Username;             // the account to edit
  std::string Email;                // the address it shall have (required)
  std::string Password;             // a new password, or empty
  std::string PlayBalance;          // the balance it shall have
  std::string ExpectedEmail;        // what the administrator saw
  std::string ExpectedPlayBalance;  // likewise
  std::string RequestID;            // 16 to 80 bytes
};
// Absent or null keys stay empty; any other non-text value is
// account::kInvalidDetails.
base::Result<AdminUserEdit> AdminUserEditFromJson(const nlohmann::json& j);
// The request text an edit is recorded under: the compact JSON array
// [checked address, playBalance, expectedEmail, expectedPlayBalance,
// password sent]. The password itself never appears.
std::string adminRequestQuote(const AdminUserEdit& edit, std::string_view checkedEmail);

inline const base::Error kTournamentRequestChanged = base::Error::Fixed("administrative request details changed");

inline const base::Error kInconsistentAccountLiabilities =
    base::Error::Fixed("inconsistent USDC account liabilities");
inline const base::Error kInconsistentClubFunds = base::Error::Fixed("inconsistent club funds");

// One page's views to add to its stored total.
struct WebsitePageCount {
  std::string path;
  int64_t views = 0;  // above 0
};

// Page views per path and the time they are counted since (the zero time
// before the first view).
struct WebsitePageHits {
  std::map<std::string, int64_t> Pages;
  base::Time Since;
};

}  // namespace cardora::store
