// The admin audit table: one row per administrative write, keyed by its
// request id, which makes every administrative write idempotent.
#include "store/store.h"

namespace cardora::store {

// Has three outcomes: false for an id not seen before, where the caller does its write and then
// calls adminRecord; true for the same request already done, where the caller must write nothing;
// and an error when the id belongs to a different request.
base::Result<bool> Store::adminRequest(sql::Tx& tx, std::string_view actor, std::string_view action,
                                       std::string_view target, std::string_view requestID,
                                       std::string_view request) {
  auto row = tx.Row("SELECT actor, action, target, request_json FROM admin_actions WHERE request_id = ?1", requestID);
  if (!row) {
    if (base::Is(row.error(), kNoRows)) return false;
    return std::unexpected(row.error());
  }
  if (row->TextView(0) == actor && row->TextView(1) == action && row->TextView(2) == target &&
      row->TextView(3) == request) {
    return true;
  }
  return std::unexpected(kAdminRequestConflict);
}

// Must run in the transaction of the write it describes, so that both are kept or neither is.
base::Result<void> Store::adminRecord(sql::Tx& tx, std::string_view actor, std::string_view action,
                                      std::string_view target, std::string_view requestID, std::string_view request,
                                      const nlohmann::json& details) {
  std::string encoded;
  // dump() throws on text that is not valid UTF-8; turned into an error result, it fails the
  // caller's transaction the usual way.
  try {
    encoded = details.dump();
  } catch (const nlohmann::json::exception& e) {
    return base::Fail(std::string("store: admin details: ") + e.what());
  }
  auto inserted = tx.Run(
      "INSERT INTO admin_actions(request_id, actor, action, target, request_json, details, created_at) "
      "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)",
      requestID, actor, action, target, request, encoded, base::FormatRFC3339Nano(now()));
  if (!inserted) return std::unexpected(inserted.error());
  return {};
}

}  // namespace cardora::store
