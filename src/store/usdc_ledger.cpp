// The USDC ledger's posting rule, shared by every writer of usdc_ledger:
// bucket sums read inside the writer's transaction, the consistency test in
// checked 64-bit arithmetic, and the cash tables' journal row.
#include <cstring>

#include "account/errors.h"
#include "store/ledger_functions.h"
#include "store/store.h"

namespace cardora::store {
namespace {

struct BucketTotals {
  int64_t sums[3];
  bool overflow;
  bool notInteger;
};

void bucketsStep(sqlite3_context* ctx, int, sqlite3_value** args) {
  auto* t = static_cast<BucketTotals*>(sqlite3_aggregate_context(ctx, sizeof(BucketTotals)));
  if (t == nullptr) return sqlite3_result_error_nomem(ctx);
  for (int i = 0; i < 3; ++i) {
    if (sqlite3_value_type(args[i]) != SQLITE_INTEGER) {
      t->notInteger = true;
      continue;
    }
    // Like sum(): once a total has overflowed the statement fails, whatever follows.
    t->overflow |= __builtin_add_overflow(t->sums[i], sqlite3_value_int64(args[i]), &t->sums[i]);
  }
}

void bucketsFinal(sqlite3_context* ctx) {
  auto* t = static_cast<BucketTotals*>(sqlite3_aggregate_context(ctx, 0));
  if (t != nullptr && t->notInteger) return sqlite3_result_null(ctx);
  if (t != nullptr && t->overflow) return sqlite3_result_error(ctx, "integer overflow", -1);
  int64_t sums[3] = {0, 0, 0};
  if (t != nullptr) std::memcpy(sums, t->sums, sizeof sums);
  sqlite3_result_blob(ctx, sums, sizeof sums, SQLITE_TRANSIENT);
}

}  // namespace

base::Result<void> RegisterLedgerFunctions(sqlite3* db) {
  if (sqlite3_create_function_v2(db, "usdc_buckets", 3, SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_INNOCUOUS,
                                 nullptr, nullptr, bucketsStep, bucketsFinal, nullptr) != SQLITE_OK) {
    return std::unexpected(sql::LastError(db));
  }
  return {};
}

bool USDCBuckets::Consistent() const {
  if (Available < 0 || Committed < 0 || Reserved < 0) return false;
  int64_t spendable = 0, total = 0;
  // SQL's + would turn an overflow into a real number; test it here.
  if (__builtin_add_overflow(Available, Committed, &spendable)) return false;
  return !__builtin_add_overflow(spendable, Reserved, &total);
}

base::Result<USDCBuckets> usdcBuckets(sql::Tx& tx, std::string_view accountID) {
  {
    auto st = tx.Row(
        "SELECT usdc_buckets(available_delta, committed_delta, reserved_delta) FROM usdc_ledger "
        "WHERE account_id = ?1",
        accountID);
    if (!st) return std::unexpected(st.error());
    const std::string_view sums = st->BlobView(0);
    if (sums.size() == 3 * sizeof(int64_t)) {
      int64_t v[3];
      std::memcpy(v, sums.data(), sizeof v);
      return USDCBuckets{v[0], v[1], v[2]};
    }
  }
  // A value that is not an integer: sum() decides. It fails with "integer
  // overflow" rather than rounding; an account without rows sums to NULL,
  // read as 0.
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
