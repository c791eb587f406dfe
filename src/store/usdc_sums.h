// USDC bucket sums remembered on the store's connection between
// transactions (internal to the store).
//
// An account's buckets are the sums of its usdc_ledger rows. The ledger only
// grows and each new row's id is above every id before it, so the sums of an
// account's rows up to a given id stay what they were: usdcBuckets adds the
// rows past that id, read in the caller's transaction, to the remembered
// sums instead of reading every row of the account again. The sums are
// exact, not an estimate, under these rules:
// - Only sums read inside a transaction are remembered or used (one
//   snapshot for the check below and the rows read), and only once that
//   transaction has committed (Tx::OnCommit): a rolled-back row never
//   counts.
// - Everything is forgotten when another connection has committed (PRAGMA
//   data_version), when the schema has changed (PRAGMA schema_version), and
//   when this connection updates or deletes a ledger row or inserts one
//   below the highest id (temporary triggers, WatchUSDCLedger). A forget
//   also voids the sums waiting for their transaction's commit.
// - Without the triggers (a schema change dropped them) nothing is
//   remembered.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <string>
#include <unordered_map>

#include "base/error.h"

namespace cardora::store {

namespace sql {
class Tx;
}

struct USDCSums {
  // The sums of an account's rows with ids up to `id` (0: no rows yet).
  struct Through {
    int64_t id = 0;
    int64_t sums[3] = {0, 0, 0};
  };
  static constexpr size_t kMaxAccounts = 100000;

  std::unordered_map<std::string, Through> accounts;
  int64_t dataVersion = -1;
  int64_t schemaVersion = -1;
  uint64_t generation = 0;  // counts the forgets
  bool watched = false;     // the triggers exist

  void Forget() {
    accounts.clear();
    ++generation;
  }
  // Forgets what another connection or a schema change may have made wrong;
  // false when nothing may be remembered now.
  bool Usable(sql::Tx& tx);
};

// Registers the function the triggers call and creates the triggers on the
// connection (after the schema has created usdc_ledger).
base::Result<void> WatchUSDCLedger(sqlite3* db, USDCSums* sums);

}  // namespace cardora::store
