// The real-money cashier view: an account's buckets and its newest
// movements with their table tag, transaction hash and counterparty.
#include "account/errors.h"
#include "store/store.h"

namespace cardora::store {
namespace {

constexpr int kCashierEntries = 50;

// The transaction hash: a deposit's own, read from its reference
// ("137:" + treasury + ":" + hash + ":" + log index), else the hash of the
// account's withdrawal named by the reference's first 66 characters. The
// counterparty: the other member of a matched USDC transfer, else the
// recipient of the account's club transfer with this reference.
constexpr std::string_view kEntriesSQL = R"sql(
SELECT l.id, l.available_delta, l.committed_delta, l.reserved_delta, l.kind, l.ref, l.created_at,
  coalesce(m.table_name, ''), coalesce(m.stakes, ''),
  CASE WHEN l.kind = 'deposit' AND substr(l.ref, 1, 4) = '137:' THEN substr(l.ref, 48, 66)
       ELSE coalesce((SELECT w.tx_hash FROM usdc_withdrawals w
                      WHERE w.account_id = l.account_id AND w.id = substr(l.ref, 1, 66)), '') END,
  coalesce(
    CASE WHEN l.kind IN ('transfer_out', 'transfer_in') AND instr(l.ref, '/') > 0 THEN
      (SELECT a.name FROM chip_transfers t
         JOIN accounts a ON a.id = CASE WHEN l.kind = 'transfer_out' THEN t.recipient ELSE t.sender END
       WHERE t.sender = substr(l.ref, 1, instr(l.ref, '/') - 1)
         AND t.request_id = substr(l.ref, instr(l.ref, '/') + 1)
         AND t.currency = 'usdc'
         AND l.account_id = CASE WHEN l.kind = 'transfer_out' THEN t.sender ELSE t.recipient END)
    END,
    (SELECT c.recipient FROM club_transfers c
     WHERE c.sender = l.account_id AND c.sender || '/' || c.request_id = l.ref),
    '')
FROM usdc_ledger l LEFT JOIN cash_usdc_movements m ON m.ledger_id = l.id
WHERE l.account_id = ?1 AND l.kind <> 'sng_release'
ORDER BY l.id DESC LIMIT ?2
)sql";

}  // namespace

base::Result<store::USDCCashier> Store::USDCCashier(std::string_view accountID) {
  // BEGIN DEFERRED would do for a read; the connection's own transaction
  // (IMMEDIATE) gives the same snapshot and commits nothing.
  return conn_.Transaction([&](sql::Tx& tx) -> base::Result<store::USDCCashier> {
    auto exists = tx.Row("SELECT 1 FROM accounts WHERE id = ?1", accountID);
    if (!exists) {
      if (base::Is(exists.error(), kNoRows)) return std::unexpected(account::kNoAccount);
      return std::unexpected(exists.error());
    }
    auto buckets = usdcBuckets(tx, accountID);
    if (!buckets) return std::unexpected(base::Wrap(buckets.error(), "store: USDC balance"));
    if (!buckets->Consistent()) return std::unexpected(kInconsistentUSDCLiabilities);
    store::USDCCashier view{buckets->Available, buckets->Committed, buckets->Reserved, buckets->Total(), {}};
    auto st = tx.Query(kEntriesSQL, accountID, kCashierEntries);
    if (!st) return std::unexpected(st.error());
    for (;;) {
      auto more = st->Step();
      if (!more) return std::unexpected(more.error());
      if (!*more) break;
      USDCMovement m;
      m.ID = st->Int(0);
      m.AvailableDelta = st->Int(1);
      m.CommittedDelta = st->Int(2);
      m.ReservedDelta = st->Int(3);
      m.Kind = st->Text(4);
      m.Ref = st->Text(5);
      m.CreatedAt = st->Text(6);
      m.Table = LedgerTable{st->Text(7), st->Text(8)};
      m.TransactionHash = st->Text(9);
      m.Counterparty = st->Text(10);
      view.Entries.push_back(std::move(m));
    }
    return view;
  });
}

}  // namespace cardora::store
