// The USDC ledger's posting rule, shared by every writer of usdc_ledger:
// bucket sums read inside the writer's transaction, the consistency test in
// checked 64-bit arithmetic, and the cash tables' journal row.
#include <cstring>
#include <optional>
#include <string>

#include "account/errors.h"
#include "store/ledger_functions.h"
#include "store/store.h"
#include "store/usdc_sums.h"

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

namespace {

// Every row of the account (with the highest id, when the sums are to be
// remembered: that costs as much again as one of the three totals).
constexpr const char* kSumAll =
    "SELECT usdc_buckets(available_delta, committed_delta, reserved_delta) FROM usdc_ledger WHERE account_id = ?1";
constexpr const char* kSumAllThrough =
    "SELECT usdc_buckets(available_delta, committed_delta, reserved_delta), max(id) FROM usdc_ledger "
    "WHERE account_id = ?1";
constexpr const char* kSumAfter =
    "SELECT usdc_buckets(available_delta, committed_delta, reserved_delta), max(id) FROM usdc_ledger "
    "WHERE account_id = ?1 AND id > ?2";

// The totals of a usdc_buckets() result; false when it is not one (a value
// that is not an integer).
bool totals(const sql::Stmt& st, int64_t (&out)[3]) {
  const std::string_view sums = st.BlobView(0);
  if (sums.size() != sizeof out) return false;
  std::memcpy(out, sums.data(), sizeof out);
  return true;
}

// Remembers an account's sums through `id` once the transaction commits,
// unless something is forgotten first.
void remember(sql::Tx& tx, USDCSums& memo, std::string_view accountID, int64_t id, const int64_t (&sums)[3]) {
  USDCSums::Through through{id, {sums[0], sums[1], sums[2]}};
  tx.OnCommit([&memo, generation = memo.generation, key = std::string(accountID), through] {
    if (memo.generation != generation) return;
    if (memo.accounts.size() >= USDCSums::kMaxAccounts && !memo.accounts.contains(key)) memo.accounts.clear();
    memo.accounts[key] = through;
  });
}

// The remembered sums plus the rows after them; nullopt when that cannot
// be had (nothing remembered, a read failure, a value that is not an
// integer, a total past the 64-bit range): the caller sums every row, and
// meets the same failure in the same way as without remembered sums.
std::optional<USDCBuckets> fromRemembered(sql::Tx& tx, USDCSums& memo, std::string_view accountID) {
  auto it = memo.accounts.find(std::string(accountID));
  if (it == memo.accounts.end()) return std::nullopt;
  const USDCSums::Through before = it->second;
  auto st = tx.Row(kSumAfter, accountID, before.id);
  int64_t added[3];
  if (!st || !totals(*st, added)) return std::nullopt;
  int64_t sums[3];
  for (int i = 0; i < 3; ++i) {
    if (__builtin_add_overflow(before.sums[i], added[i], &sums[i])) return std::nullopt;
  }
  remember(tx, memo, accountID, st->IsNull(1) ? before.id : st->Int(1), sums);
  return USDCBuckets{sums[0], sums[1], sums[2]};
}

void forgetFn(sqlite3_context* ctx, int, sqlite3_value**) {
  static_cast<USDCSums*>(sqlite3_user_data(ctx))->Forget();
  sqlite3_result_null(ctx);
}

constexpr const char* kTriggers = R"(
CREATE TEMP TRIGGER IF NOT EXISTS usdc_sums_on_update AFTER UPDATE ON main.usdc_ledger
BEGIN SELECT usdc_sums_forget(); END;
CREATE TEMP TRIGGER IF NOT EXISTS usdc_sums_on_delete AFTER DELETE ON main.usdc_ledger
BEGIN SELECT usdc_sums_forget(); END;
CREATE TEMP TRIGGER IF NOT EXISTS usdc_sums_on_insert AFTER INSERT ON main.usdc_ledger
WHEN NEW.id < (SELECT max(id) FROM main.usdc_ledger)
BEGIN SELECT usdc_sums_forget(); END;
)";

}  // namespace

bool USDCSums::Usable(sql::Tx& tx) {
  auto data = tx.Int("PRAGMA data_version");
  auto schema = tx.Int("PRAGMA schema_version");
  if (!data || !schema) {
    Forget();
    return false;
  }
  if (*data != dataVersion || *schema != schemaVersion) {
    Forget();
    dataVersion = *data;
    if (*schema != schemaVersion) {
      schemaVersion = *schema;
      auto triggers = tx.Int(
          "SELECT count(*) FROM temp.sqlite_master WHERE type = 'trigger' AND name IN "
          "('usdc_sums_on_update', 'usdc_sums_on_delete', 'usdc_sums_on_insert')");
      watched = triggers && *triggers == 3;
    }
  }
  return watched;
}

base::Result<void> WatchUSDCLedger(sqlite3* db, USDCSums* sums) {
  if (sqlite3_create_function_v2(db, "usdc_sums_forget", 0, SQLITE_UTF8, sums, forgetFn, nullptr, nullptr,
                                 nullptr) != SQLITE_OK) {
    return std::unexpected(sql::LastError(db));
  }
  char* msg = nullptr;
  if (sqlite3_exec(db, kTriggers, nullptr, nullptr, &msg) != SQLITE_OK) {
    base::Error err = base::Error::New(msg != nullptr ? msg : "store: USDC sums triggers");
    sqlite3_free(msg);
    return std::unexpected(err);
  }
  sums->schemaVersion = -1;  // the next use looks for the triggers
  return {};
}

base::Result<USDCBuckets> usdcBuckets(sql::Tx& tx, std::string_view accountID) {
  USDCSums* memo = tx.InTransaction() ? tx.Sums() : nullptr;
  if (memo != nullptr && !memo->Usable(tx)) memo = nullptr;
  if (memo != nullptr) {
    if (auto sums = fromRemembered(tx, *memo, accountID)) return *sums;
  }
  {
    auto st = tx.Row(memo != nullptr ? kSumAllThrough : kSumAll, accountID);
    if (!st) return std::unexpected(st.error());
    int64_t sums[3];
    if (totals(*st, sums)) {
      if (memo != nullptr) remember(tx, *memo, accountID, st->IsNull(1) ? 0 : st->Int(1), sums);
      return USDCBuckets{sums[0], sums[1], sums[2]};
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
