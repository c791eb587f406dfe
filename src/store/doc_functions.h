// SQL functions over stored JSON documents that the store's queries call,
// registered on its connection when it opens.
//
// tournament_date(data): a tournament document's date as the history shows
// it (its startsAt unless that is absent, null, empty or the zero time,
// then its createdAt, else ''), read by the quick scan of doc_scan.h. NULL
// when the scan cannot vouch for the document or a member is anything but
// a plain string or null: the query then computes the date with SQLite's
// JSON functions, which decide as before (a malformed document fails).
//
// tournament_player(data, account): the raw text of the first element of
// the document's players list whose accountId is the account ("{}" when
// none), for json_extract to read place and prize from; NULL, for the query
// to search with json_each, under the same conditions and when an element
// is not a plain object.
#pragma once

#include <sqlite3.h>

#include "base/error.h"

namespace cardora::store {

base::Result<void> RegisterDocFunctions(sqlite3* db);

}  // namespace cardora::store
