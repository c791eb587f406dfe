// Get Chips requests: each one charged is kept under (account, request id)
// with its table and the amount asked for, in the transaction that moves its
// money. The ledger's own reference (table/account/"manual"/request id) keeps
// one table from charging a request twice; the kept request tells a retry of
// it, whatever the stack is now, from the same id sent with another amount or
// to another table, which would otherwise be judged (and charged) afresh.
#include <fmt/format.h>

#include "store/store.h"

namespace cardora::store {
namespace {

// amount NULL: a request charged before the amounts were kept, whose
// table alone is known (from its ledger reference).
constexpr const char* kChipRequestsSchema = R"sql(
CREATE TABLE IF NOT EXISTS chip_requests (
  account_id TEXT NOT NULL,
  request_id TEXT NOT NULL,
  table_id TEXT NOT NULL,
  amount INTEGER CHECK(amount IS NULL OR (typeof(amount)='integer' AND amount>0)),
  created_at TEXT NOT NULL,
  PRIMARY KEY (account_id, request_id)
) WITHOUT ROWID;
)sql";

// The requests charged before they were kept, from their ledger rows: a
// reference "<table>/<account>/manual/<request id>" of a play-chip "buyin"
// or a USDC "cash_buyin" of that account.
constexpr const char* kChipRequestsBackfill = R"sql(
INSERT OR IGNORE INTO chip_requests(account_id, request_id, table_id, amount, created_at)
SELECT account_id, substr(ref, at + length(account_id) + 9), substr(ref, 1, at - 1), NULL, created_at
FROM (SELECT account_id, ref, created_at, instr(ref, '/' || account_id || '/manual/') AS at
      FROM ledger WHERE kind = 'buyin'
      UNION ALL
      SELECT account_id, ref, created_at, instr(ref, '/' || account_id || '/manual/') AS at
      FROM usdc_ledger WHERE kind = 'cash_buyin')
WHERE at > 1 AND length(ref) >= at + length(account_id) + 9
)sql";

// The kept request against the one asked: false when none is kept.
base::Result<bool> sameChipRequestIn(sql::Tx& tx, const ChipRequestRecord& r) {
  auto row = tx.Row("SELECT table_id, amount FROM chip_requests WHERE account_id = ?1 AND request_id = ?2",
                    r.AccountID, r.RequestID);
  if (!row) {
    if (base::Is(row.error(), kNoRows)) return false;
    return std::unexpected(base::Wrap(row.error(), "store: chip request"));
  }
  if (row->TextView(0) != r.TableID) return std::unexpected(kChipRequestChanged);
  if (!row->IsNull(1) && row->Int(1) != r.Amount) return std::unexpected(kChipRequestChanged);
  return true;
}

}  // namespace

// Once per database (marker "chip_requests_v1"): the table, and the requests
// charged before it existed.
base::Result<void> Store::migrateChipRequests() {
  return conn_.Transaction([](sql::Tx& tx) -> base::Result<void> {
    if (auto made = tx.Script(kChipRequestsSchema); !made) return made;
    auto done = tx.Int("SELECT count(*) FROM service_counters WHERE name = 'chip_requests_v1'");
    if (!done) return std::unexpected(done.error());
    if (*done > 0) return {};
    if (auto kept = tx.Run(kChipRequestsBackfill); !kept) return std::unexpected(kept.error());
    auto marker = tx.Run("INSERT INTO service_counters(name, value) VALUES ('chip_requests_v1', 1)");
    if (!marker) return std::unexpected(marker.error());
    return {};
  }, "store: migrate chip requests");
}

base::Result<bool> Store::ChipRequestCharged(const ChipRequestRecord& request) {
  return conn_.With([&](sql::Tx& tx) { return sameChipRequestIn(tx, request); });
}

base::Result<void> Store::ChargeChipRequest(const ChipRequestRecord& request, int64_t charged, std::string_view ref,
                                            const LedgerTable& tag, bool realMoney, int64_t untakenSeat) {
  if (charged < 1 || ref.empty() || (realMoney && charged > kMaxCashCents)) return std::unexpected(kInvalidCashBuyIn);
  bool bodyDone = false;
  auto result = conn_.Transaction(
      [&](sql::Tx& tx) -> base::Result<void> {
        auto seen = sameChipRequestIn(tx, request);
        if (!seen) return std::unexpected(seen.error());
        if (*seen) return std::unexpected(kLedgerEntryExists);
        auto kept = tx.Run(
            "INSERT INTO chip_requests(account_id, request_id, table_id, amount, created_at) "
            "VALUES (?1, ?2, ?3, ?4, ?5)",
            request.AccountID, request.RequestID, request.TableID, request.Amount, base::FormatRFC3339(now()));
        if (!kept) return std::unexpected(base::Wrap(kept.error(), "store: chip request"));
        if (realMoney) {
          if (auto funded = fundCashTx(tx, request.TableID, request.AccountID, charged, ref, false, tag.Name,
                                       tag.Stakes);
              !funded) {
            return funded;
          }
        } else {
          auto sum = adjustIn(tx, request.AccountID, -charged, ledger::kBuyIn, ref, std::span(&tag, 1));
          if (!sum) return std::unexpected(sum.error());
          if (Persistent()) {
            if (auto moved = moveSeatChipsIn(tx, request.TableID, request.AccountID, charged, untakenSeat); !moved) {
              return moved;
            }
          }
        }
        bodyDone = true;
        return {};
      },
      "store");
  if (!result && bodyDone) return std::unexpected(base::Wrap(result.error(), "store: commit"));
  return result;
}

}  // namespace cardora::store
