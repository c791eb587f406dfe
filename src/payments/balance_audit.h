// The balance audit: what the store owes (every member's USDC and the club's
// funds) against the treasury's USDC balance on chain at the last block the
// deposit scanner has committed, as "matched", "mismatch" or "pending".
//
// One computation at a time under the audit's mutex, held across two store
// reads and one chain read (at most 12 s, no other server lock held), so
// concurrent callers wait and share its result. Every attempt, failed or
// not, is kept for 10 s on the clock: a broken endpoint is asked at most once
// per 10 s.
#pragma once

#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/error.h"
#include "base/time.h"
#include "payments/scanner.h"
#include "payments/treasury_reads.h"
#include "store/admin_records.h"
#include "store/context.h"
#include "store/store.h"

namespace cardora::payments {

inline constexpr base::Duration kBalanceAuditCache = std::chrono::seconds(10);
inline constexpr base::Duration kBalanceAuditLimit = std::chrono::seconds(12);

inline constexpr std::string_view kAuditMatched = "matched";
inline constexpr std::string_view kAuditMismatch = "mismatch";
inline constexpr std::string_view kAuditPending = "pending";

// JSON keys in order: "totals", "chain", "differenceUnits", "status",
// "checkedAt" (RFC 3339, UTC).
struct BalanceAuditReport {
  store::BalanceAuditTotals Totals;  // of the second store read
  TreasuryAuditBalance Chain;
  std::string Difference;  // treasury − (members + club), signed decimal
  std::string Status;
  base::Time CheckedAt;

  nlohmann::ordered_json ToJSON() const;
};

class BalanceAudit {
 public:
  // Where the audit reads; the live ones come from Live.
  struct Sources {
    std::function<base::Result<store::BalanceAuditTotals>(const store::Context&, std::string_view treasury)> totals;
    std::function<base::Result<TreasuryAuditBalance>(const store::Context&, const Config&, uint64_t checkpoint)>
        chain;
    // The deposit scanner's status; nothing when no scanner runs.
    std::function<std::optional<payments::Status>()> scanner;
  };
  // The store, ReadTreasuryAudit on clock, and scanner (null: none runs).
  // db, scanner and clock must outlive the audit.
  static Sources Live(store::Store& db, const Scanner* scanner, const base::Clock& clock);

  // cfg: the scanner configuration of the payment settings.
  BalanceAudit(Config cfg, Sources sources, const base::Clock& clock);

  // The cached attempt while it is younger than kBalanceAuditCache, else a
  // new one. An error of a read is returned as it is.
  base::Result<BalanceAuditReport> Audit();

 private:
  base::Result<BalanceAuditReport> Compute();

  const Config cfg_;
  const Sources sources_;
  const base::Clock& clock_;
  std::mutex mu_;
  bool attempted_ = false;  // guarded by mu_, as are the three below
  base::Time checked_;
  std::optional<BalanceAuditReport> value_;
  std::optional<base::Error> err_;
};

}  // namespace cardora::payments
