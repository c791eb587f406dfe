// Retention of play-money hands: histories marked in play_hand_retention go
// as a whole, with every child row and the engine's log, 7 days after the
// hand ended. Real-money hands (cash and tournaments) are never marked.
#include <fmt/format.h>

#include "store/store.h"

namespace cardora::store {

namespace {

// Upper bound on the hands removed in one transaction. A batch that comes back smaller tells the
// loop below that nothing expired is left.
constexpr int64_t kPruneBatch = 500;
constexpr auto kPlayMoneyRetention = std::chrono::hours(24 * 7);

// The tables holding a pruned hand's rows, children before parents.
constexpr const char* kPrunedTables[] = {
    "hand_replays",       "hand_replay_records", "hand_showdowns",      "hand_rake_players",
    "hand_rake",          "hand_history_seats",  "hand_players",        "hand_observers",
    "play_hand_retention", "hand_history_records",
};

}  // namespace

// Each batch commits by itself, so an error on a later batch leaves the earlier ones deleted and
// their count is not returned. With 1200 expired hands the batches remove 500, 500 and 200, and
// the third ends the loop; with exactly 500, a second batch of 0 ends it.
base::Result<int64_t> Store::PrunePlayMoneyHands(base::Time now) {
  int64_t total = 0;
  for (;;) {
    auto n = prunePlayMoneyHandBatch(now);
    if (!n) return n;
    total += *n;
    if (*n < kPruneBatch) return total;
  }
}

base::Result<int64_t> Store::prunePlayMoneyHandBatch(base::Time now) {
  // The comparison in SQL is between texts. It orders like time because ended_at is written by the
  // same fixed-width formatter. A hand that ended exactly at the cutoff stays.
  const std::string cutoff = base::FormatRFC3339Fixed(now - kPlayMoneyRetention);
  return conn_.Transaction([&](sql::Tx& tx) -> base::Result<int64_t> {
    // The chosen ids need a table of their own: the loop below also empties play_hand_retention,
    // after which the selection could not be made again. It is dropped at the end because the next
    // batch creates it anew.
    if (auto made = tx.Run("CREATE TEMP TABLE retention_hand_batch (hand_id TEXT PRIMARY KEY)"); !made) {
      return std::unexpected(made.error());
    }
    // A marked hand that also has a cash_usdc_hands row is passed over. The oldest hands go first,
    // with the id settling ties.
    auto filled = tx.Run(
        "INSERT INTO retention_hand_batch(hand_id) SELECT p.hand_id FROM play_hand_retention p "
        "WHERE p.ended_at < ?1 AND NOT EXISTS (SELECT 1 FROM cash_usdc_hands c WHERE c.hand_id = p.hand_id) "
        "ORDER BY p.ended_at, p.hand_id LIMIT ?2",
        cutoff, kPruneBatch);
    if (!filled) return std::unexpected(filled.error());
    for (const char* table : kPrunedTables) {
      // The statement names one of the fixed tables above, never input.
      auto removed =
          tx.Run(fmt::format("DELETE FROM {} WHERE hand_id IN (SELECT hand_id FROM retention_hand_batch)", table));
      if (!removed) return std::unexpected(base::Wrap(removed.error(), fmt::format("prune {}", table)));
    }
    auto hands = tx.Run("DELETE FROM hands WHERE id IN (SELECT hand_id FROM retention_hand_batch)");
    if (!hands) return std::unexpected(base::Wrap(hands.error(), "prune hands"));
    if (auto dropped = tx.Run("DROP TABLE retention_hand_batch"); !dropped) return std::unexpected(dropped.error());
    // Counts the ids selected rather than the hands rows deleted, so a mark without a hands row
    // still counts towards a full batch and the loop goes on.
    return static_cast<int64_t>(*filled);
  });
}

// Once per database (marker "hand_retention_v1"): marks the stored
// play-money histories written before retention marks existed.
base::Result<void> Store::migrateHandRetention() {
  return conn_.Transaction([](sql::Tx& tx) -> base::Result<void> {
    // The marker is read and written in the transaction that adds the marks, so a failed run
    // leaves neither and the next one starts over.
    auto done = tx.Int("SELECT count(*) FROM service_counters WHERE name = 'hand_retention_v1'");
    if (!done) return std::unexpected(done.error());
    if (*done > 0) return {};
    // The order of the WHEN arms matters: json_valid comes first because json_extract raises an
    // error on malformed JSON. A tournament id in the record is tried before the table's mapping.
    // Unreadable tournament data yields NULL, which does not equal 0, so such a hand stays
    // unmarked.
    auto marked = tx.Run(R"sql(
INSERT OR IGNORE INTO play_hand_retention(hand_id, ended_at)
SELECT h.hand_id, h.ended_at FROM hand_history_records h
WHERE CASE
  WHEN NOT json_valid(h.record_json) THEN 0
  WHEN coalesce(json_extract(h.record_json, '$.currency'), '') NOT IN ('PLAY', 'TOURNAMENT') THEN 0
  WHEN coalesce(json_extract(h.record_json, '$.tournamentId'), '') <> '' THEN EXISTS (
    SELECT 1 FROM sng_records r WHERE r.id = json_extract(h.record_json, '$.tournamentId')
      AND (CASE WHEN json_valid(r.data) THEN coalesce(json_extract(r.data, '$.realMoney'), 0) END) = 0)
  WHEN EXISTS (SELECT 1 FROM tournament_hand_tables t WHERE t.table_id = h.table_id) THEN EXISTS (
    SELECT 1 FROM tournament_hand_tables t JOIN sng_records r ON r.id = t.tournament_id
    WHERE t.table_id = h.table_id
      AND (CASE WHEN json_valid(r.data) THEN coalesce(json_extract(r.data, '$.realMoney'), 0) END) = 0)
  ELSE json_extract(h.record_json, '$.currency') = 'PLAY'
END
)sql");
    if (!marked) return std::unexpected(marked.error());
    auto marker = tx.Run("INSERT INTO service_counters(name, value) VALUES ('hand_retention_v1', 1)");
    if (!marker) return std::unexpected(marker.error());
    return {};
  });
}

}  // namespace cardora::store
