// The USDC ledger's posting rule, shared by every writer of usdc_ledger:
// bucket sums read inside the writer's transaction, the consistency test in
// checked 64-bit arithmetic, and the cash tables' journal row.
#include "account/errors.h"
#include "store/store.h"

namespace cardora::store {

bool USDCBuckets::Consistent() const {
  if (Available < 0 || Committed < 0 || Reserved < 0) return false;
  int64_t spendable = 0, total = 0;
  // SQL's + would turn an overflow into a real number; test it here.
  if (__builtin_add_overflow(Available, Committed, &spendable)) return false;
  return !__builtin_add_overflow(spendable, Reserved, &total);
}

base::Result<USDCBuckets> usdcBuckets(sql::Tx& tx, std::string_view accountID) {
  // sum() fails with "integer overflow" rather than rounding; an account
  // without rows sums to NULL, read as 0.
  auto st = tx.Row(
      "SELECT sum(available_delta), sum(committed_delta), sum(reserved_delta) FROM usdc_ledger "
      "WHERE account_id = ?1",
      accountID);
  if (!st) return std::unexpected(st.error());
  return USDCBuckets{st->Int(0), st->Int(1), st->Int(2)};
}

base::Result<void> usdcPosting(sql::Tx& tx, std::string_view accountID, std::string_view kind, std::string_view ref,
                               const USDCBuckets& deltas, std::string_view createdAt) {
  auto inserted = tx.Run(
      "INSERT INTO usdc_ledger(account_id, available_delta, committed_delta, reserved_delta, kind, ref, created_at) "
      "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)",
      accountID, deltas.Available, deltas.Committed, deltas.Reserved, kind, ref, createdAt);
  if (!inserted) return std::unexpected(inserted.error());
  return {};
}

base::Result<void> Store::cashJournal(sql::Tx& tx, std::string_view accountID, std::string_view kind,
                                      std::string_view ref, int64_t availableDelta, int64_t committedDelta,
                                      std::string_view tableName, std::string_view stakes) {
  auto inserted = usdcPosting(tx, accountID, kind, ref, USDCBuckets{availableDelta, committedDelta, 0},
                              base::FormatRFC3339Nano(now()));
  if (!inserted) {
    if (isUnique(inserted.error())) return std::unexpected(kLedgerEntryExists);
    return std::unexpected(inserted.error());
  }
  if (tableName.empty()) return {};
  auto tagged = tx.Run("INSERT INTO cash_usdc_movements(ledger_id, table_name, stakes) VALUES (?1, ?2, ?3)",
                       tx.LastInsertRowid(), tableName, stakes);
  if (!tagged) return std::unexpected(tagged.error());
  return {};
}

base::Result<void> Store::cashBalancesValid(sql::Tx& tx, std::string_view accountID) {
  auto buckets = usdcBuckets(tx, accountID);
  if (!buckets) return std::unexpected(buckets.error());
  if (buckets->Available < 0) return std::unexpected(account::kInsufficientChips);
  if (buckets->Committed < 0 || buckets->Reserved < 0) return std::unexpected(kInvalidCashLiabilityBuckets);
  return {};
}

}  // namespace cardora::store
