// SQL functions over the USDC ledger that the store's queries call,
// registered on its connection when it opens (internal to the store).
//
// usdc_buckets(available, committed, reserved): an aggregate that adds the
// three bucket deltas of every row it sees in one step per row (three sum()
// calls take three) and returns the three totals as a 24-byte blob of
// native-order int64 values (zeros without rows). The totals are kept in
// checked 64-bit arithmetic in the order the rows are read, as sum() does:
// an overflow of any of them fails the statement with sum()'s own error,
// "integer overflow". NULL when a value is not an integer: the caller then
// sums with sum(), which decides what such a row means.
#pragma once

#include <sqlite3.h>

#include "base/error.h"

namespace cardora::store {

base::Result<void> RegisterLedgerFunctions(sqlite3* db);

}  // namespace cardora::store
