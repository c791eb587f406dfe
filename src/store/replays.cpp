// Replay records: showdown details and pruning within the retention limits.
//
// replay_storage_totals is kept equal to the row count and payload bytes of
// hand_replay_records by triggers, so pruning tests the row and byte limits
// without counting; the order is the (ended_at, sequence) index, oldest first.
#include "store/store.h"

namespace cardora::store {

// The first details stored for a hand win: a second call with the same handID is ignored and still
// succeeds. OR IGNORE does not cover foreign keys, so where these are enforced the hand's
// hand_history_records row must exist first.
base::Result<void> Store::saveShowdown(sql::Tx& tx, std::string_view handID, std::string_view detailsJson) {
  auto done = tx.Run("INSERT OR IGNORE INTO hand_showdowns(hand_id, details_json) VALUES (?1, ?2)", handID,
                     detailsJson);
  if (!done) return std::unexpected(done.error());
  return {};
}

namespace {

struct Totals {
  int64_t rows = 0;
  int64_t bytes = 0;
};

base::Result<Totals> readTotals(sql::Tx& tx) {
  auto st = tx.Row("SELECT rows, bytes FROM replay_storage_totals WHERE singleton = 1");
  if (!st) return std::unexpected(st.error());
  return Totals{st->Int(0), st->Int(1)};
}

}  // namespace

// Trims by age, then rows, then bytes, so the later limits test only what the earlier steps left.
// The policy is checked first, so an invalid one deletes nothing.
base::Result<int64_t> Store::pruneReplayTx(sql::Tx& tx, const ReplayRetention& policy, base::Time now) {
  if (auto valid = policy.check(); !valid) return std::unexpected(valid.error());
  auto before = readTotals(tx);
  if (!before) return std::unexpected(before.error());

  // ended_at is compared as text, which matches time order only while both sides use the same
  // fixed-width format.
  const std::string cutoff = base::FormatRFC3339Fixed(now - policy.MaxAge);
  if (auto aged = tx.Run("DELETE FROM hand_replay_records WHERE ended_at < ?1", cutoff); !aged) {
    return std::unexpected(aged.error());
  }
  auto totals = readTotals(tx);
  if (!totals) return std::unexpected(totals.error());
  // With 1050 rows left and MaxRows 1000, the 50 oldest go.
  if (totals->rows > policy.MaxRows) {
    auto removed = tx.Run(
        "DELETE FROM hand_replay_records WHERE hand_id IN "
        "(SELECT hand_id FROM hand_replay_records ORDER BY ended_at, sequence LIMIT ?1)",
        totals->rows - policy.MaxRows);
    if (!removed) return std::unexpected(removed.error());
    totals = readTotals(tx);
    if (!totals) return std::unexpected(totals.error());
  }
  while (totals->bytes > policy.MaxBytes) {
    std::string handID;
    int64_t length = 0;
    {
      // The inner block ends this read before the DELETE below, so the id is copied out.
      auto oldest =
          tx.Row("SELECT hand_id, length(payload) FROM hand_replay_records ORDER BY ended_at, sequence LIMIT 1");
      if (!oldest) return std::unexpected(oldest.error());
      handID = oldest->Text(0);
      length = oldest->Int(1);
    }
    if (auto removed = tx.Run("DELETE FROM hand_replay_records WHERE hand_id = ?1", handID); !removed) {
      return std::unexpected(removed.error());
    }
    // The local totals follow the triggers without another read.
    totals->bytes -= length;
    totals->rows -= 1;
  }
  return before->rows - totals->rows;
}

base::Result<int64_t> Store::PruneReplays(base::Time now) {
  return conn_.Transaction([&](sql::Tx& tx) { return pruneReplayTx(tx, replayPolicy_, now); });
}

ReplayRetention Store::ReplayPolicy() {
  // These defaults are returned if With fails before its body runs.
  ReplayRetention policy;
  (void)conn_.With([&](sql::Tx&) -> base::Result<void> {
    policy = replayPolicy_;
    return {};
  });
  return policy;
}

}  // namespace cardora::store
