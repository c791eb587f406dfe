// The balance audit's totals and the treasury's recent movements: reads over
// the USDC ledger, the deposit and withdrawal tables and the club ledger.
#include <algorithm>

#include "base/text.h"
#include "store/store.h"

namespace cardora::store {
namespace {

// Bound as chain_id in the scan and deposit queries, so rows of other chains never reach the
// totals or the list. The withdrawal queries filter by treasury alone.
constexpr int64_t kPolygonChain = 137;
// Must not exceed the LIMIT 10 in the three movement queries. The ten newest overall lie among
// each source's own ten newest, so raising this number alone could leave out movements that a
// source had already cut off.
constexpr size_t kMovements = 10;

// Takes digits from the low end and reverses them at the end: -305 is collected as '5', '0', '3',
// '-' and comes out as "-305". It serves totals that may not fit the 64 bits std::to_string takes.
std::string decimal(__int128 v) {
  // Zero needs its own answer, because the digit loop would not run and the text would be empty.
  if (v == 0) return "0";
  const bool negative = v < 0;
  // Work on the magnitude as unsigned: -INT128_MIN does not fit.
  unsigned __int128 m = negative ? -static_cast<unsigned __int128>(v) : static_cast<unsigned __int128>(v);
  std::string out;
  while (m > 0) {
    out.push_back(static_cast<char>('0' + static_cast<int>(m % 10)));
    m /= 10;
  }
  if (negative) out.push_back('-');
  std::reverse(out.begin(), out.end());
  return out;
}

// A stored block number: never negative.
uint64_t block(int64_t v) { return v < 0 ? 0 : static_cast<uint64_t>(v); }

// The newest-first order of the movement list: time text without its "Z",
// then ID, both descending.
std::string_view sortTime(std::string_view at) {
  while (!at.empty() && at.back() == 'Z') at.remove_suffix(1);
  // The result is a view into the argument's characters, so the string passed in must outlive it.
  // The sort below meets this, as its views live only for one comparison.
  return at;
}

}  // namespace

// Sums over accounts and the club total are text because they can pass 64 bits; the club's single
// buckets, the guarantees and the counts are plain numbers. The keys keep the order in which they
// are set here, and a test compares the exact output.
nlohmann::ordered_json ToJson(const BalanceAuditTotals& t) {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  j["clubTotalUnits"] = t.ClubTotal;
  j["clubAvailableUnits"] = t.ClubAvailable;
  j["clubCommittedUnits"] = t.ClubCommitted;
  j["clubReservedUnits"] = t.ClubReserved;
  j["guaranteeUnits"] = t.Guarantees;
  j["availableUnits"] = t.Available;
  j["committedUnits"] = t.Committed;
  j["reservedUnits"] = t.Reserved;
  j["totalUnits"] = t.Total;
  j["accounts"] = t.Accounts;
  j["ledgerId"] = t.LedgerID;
  j["nextBlock"] = t.NextBlock;
  j["latestPaymentBlock"] = t.LatestPaymentBlock;
  j["uncreditedDeposits"] = t.Uncredited;
  j["pendingWithdrawals"] = t.PendingWithdrawals;
  return j;
}

nlohmann::ordered_json ToJson(const AdminTreasuryMovement& m) {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  j["id"] = m.ID;
  j["username"] = m.Username;
  j["kind"] = m.Kind;
  j["amountUnits"] = m.AmountUnits;
  j["createdAt"] = m.CreatedAt;
  return j;
}

// Every figure is read inside one transaction, so the sums, the ledger ID and the block numbers
// describe the same state of the database. The first failing read or inconsistent balance ends the
// call without partial totals.
base::Result<store::BalanceAuditTotals> Store::BalanceAuditTotals(const Context& ctx, std::string_view treasury) {
  // The queries compare the treasury text exactly, so an address given in mixed case is brought to
  // lower case first.
  const std::string lower = base::ToLowerASCII(treasury);
  return conn_.TransactionContext(ctx, [&](sql::Tx& tx) -> base::Result<store::BalanceAuditTotals> {
    store::BalanceAuditTotals t;
    // One summary row per account, read through the covering index on the
    // account and its three deltas.
    auto members = tx.Query(
        "SELECT sum(available_delta), sum(committed_delta), sum(reserved_delta) FROM usdc_ledger "
        "GROUP BY account_id");
    if (!members) return std::unexpected(members.error());
    // One account's sums are read as 64-bit values, but two accounts close to 2^63 units together
    // already pass that range.
    __int128 available = 0, committed = 0, reserved = 0;
    while (true) {
      auto more = members->Step();
      if (!more) return std::unexpected(more.error());
      if (!*more) break;
      const USDCBuckets b{members->Int(0), members->Int(1), members->Int(2)};
      // Checked per account, before adding: an account at -1 beside one at 100 would otherwise
      // vanish in a plausible total of 99.
      if (!b.Consistent()) return std::unexpected(kInconsistentAccountLiabilities);
      available += b.Available;
      committed += b.Committed;
      reserved += b.Reserved;
      // Counts accounts with at least one ledger row, even when their deltas cancel out to zero.
      ++t.Accounts;
    }
    t.Available = decimal(available);
    t.Committed = decimal(committed);
    t.Reserved = decimal(reserved);
    t.Total = decimal(available + committed + reserved);

    auto ledgerID = tx.Int("SELECT coalesce(max(id), 0) FROM usdc_ledger");
    if (!ledgerID) return std::unexpected(ledgerID.error());
    t.LedgerID = *ledgerID;

    auto next = tx.Int("SELECT next_block FROM usdc_deposit_scans WHERE chain_id = ?1 AND treasury = ?2",
                       kPolygonChain, lower);
    // A treasury without a scan row is no failure: NextBlock keeps its initial zero. Any other
    // error ends the audit.
    if (next) {
      t.NextBlock = block(*next);
    } else if (!base::Is(next.error(), kNoRows)) {
      return std::unexpected(next.error());
    }
    auto uncredited = tx.Int(
        "SELECT count(*) FROM usdc_deposits WHERE chain_id = ?1 AND treasury = ?2 AND status <> 'credited'",
        kPolygonChain, lower);
    if (!uncredited) return std::unexpected(uncredited.error());
    t.Uncredited = *uncredited;
    // A queued withdrawal is not counted; it joins this number once its state becomes 'prepared'.
    auto pending = tx.Int(
        "SELECT count(*) FROM usdc_withdrawals WHERE treasury = ?1 AND state IN ('prepared', 'signed')", lower);
    if (!pending) return std::unexpected(pending.error());
    t.PendingWithdrawals = *pending;
    // The outer max compares three values and would give NULL if one of them were NULL, hence a
    // coalesce around each inner one. With a deposit at block 700, a paid withdrawal at 4242 and a
    // receipt at 4000 the result is 4242; a cancelled withdrawal's block does not count.
    auto latest = tx.Int(
        "SELECT max((SELECT coalesce(max(block_number), 0) FROM usdc_deposits WHERE chain_id = ?1 AND treasury = ?2), "
        "(SELECT coalesce(max(final_block), 0) FROM usdc_withdrawals WHERE treasury = ?2 AND state = 'paid'), "
        "(SELECT coalesce(max(block_number), 0) FROM treasury_club_receipts WHERE treasury = ?2))",
        kPolygonChain, lower);
    if (!latest) return std::unexpected(latest.error());
    t.LatestPaymentBlock = block(*latest);

    auto club = clubFunds(tx, lower);
    if (!club) return std::unexpected(club.error());
    // Each bucket is tested by itself, since a negative one could be hidden by the others in the
    // club total.
    if (club->Available < 0 || club->Committed < 0 || club->Reserved < 0) {
      return std::unexpected(kInconsistentClubFunds);
    }
    t.ClubAvailable = club->Available;
    t.ClubCommitted = club->Committed;
    t.ClubReserved = club->Reserved;
    t.Guarantees = club->Guarantees;
    // Casting the first operand makes both additions run in 128 bits. Guarantees are reported on
    // their own and are not part of this sum.
    t.ClubTotal = decimal(static_cast<__int128>(club->Available) + club->Committed + club->Reserved);
    return t;
  });
}

base::Result<std::vector<store::AdminTreasuryMovement>> Store::AdminTreasuryMovements(const Context& ctx,
                                                                                     std::string_view treasury) {
  const std::string lower = base::ToLowerASCII(treasury);
  // With no treasury given the answer is an empty list, and no query runs.
  if (lower.empty()) return std::vector<store::AdminTreasuryMovement>{};
  // Each source gives at most its 10 newest through its own order; the three
  // are merged here. The club's amount is the magnitude of its three deltas
  // together, summed in 128 bits.
  return conn_.WithContext(ctx, [&](sql::Tx& tx) -> base::Result<std::vector<store::AdminTreasuryMovement>> {
    std::vector<store::AdminTreasuryMovement> out;
    // The LEFT JOIN keeps deposits that belong to no account, and they are listed with an empty
    // username.
    auto deposits = tx.Query(
        "SELECT 'deposit:' || d.transaction_hash || ':' || d.log_index, coalesce(a.name, ''), d.amount_units, "
        "d.recorded_at FROM usdc_deposits d LEFT JOIN accounts a ON a.id = d.account_id "
        "WHERE d.treasury = ?1 AND d.chain_id = ?2 "
        "ORDER BY rtrim(d.recorded_at, 'Z') DESC, d.transaction_hash DESC, d.log_index DESC LIMIT 10",
        lower, kPolygonChain);
    if (!deposits) return std::unexpected(deposits.error());
    while (true) {
      auto more = deposits->Step();
      if (!more) return std::unexpected(more.error());
      if (!*more) break;
      out.push_back({deposits->Text(0), deposits->Text(1), "deposit", deposits->Text(2), deposits->Text(3)});
    }
    // Withdrawals without an account are skipped here because a paid club withdrawal shows up
    // through the club ledger below; taking both would list it twice.
    auto paid = tx.Query(
        "SELECT 'withdraw:' || w.id, coalesce(a.name, ''), w.amount, w.updated_at FROM usdc_withdrawals w "
        "LEFT JOIN accounts a ON a.id = w.account_id "
        "WHERE w.treasury = ?1 AND w.state = 'paid' AND w.account_id IS NOT NULL "
        "ORDER BY rtrim(w.updated_at, 'Z') DESC, w.id DESC LIMIT 10",
        lower);
    if (!paid) return std::unexpected(paid.error());
    while (true) {
      auto more = paid->Step();
      if (!more) return std::unexpected(more.error());
      if (!*more) break;
      out.push_back({paid->Text(0), paid->Text(1), "withdraw", std::to_string(paid->Int(2)), paid->Text(3)});
    }
    // Reservations, cancellations and adjustments also have rows in this ledger, but only the two
    // kinds that stand for money coming in or going out are listed.
    auto club = tx.Query(
        "SELECT id, kind, available_delta, committed_delta, reserved_delta, created_at FROM treasury_club_ledger "
        "WHERE treasury = ?1 AND kind IN ('club_deposit', 'club_withdrawal') "
        "ORDER BY rtrim(created_at, 'Z') DESC, id DESC LIMIT 10",
        lower);
    if (!club) return std::unexpected(club.error());
    while (true) {
      auto more = club->Step();
      if (!more) return std::unexpected(more.error());
      if (!*more) break;
      __int128 sum = static_cast<__int128>(club->Int(2)) + club->Int(3) + club->Int(4);
      // A paid withdrawal has deltas such as 0, 0, -300 and is listed as 300; its kind carries the
      // direction.
      if (sum < 0) sum = -sum;
      out.push_back({"club:" + std::to_string(club->Int(0)), "Club funds",
                     club->TextView(1) == "club_deposit" ? "deposit" : "withdraw", decimal(sum), club->Text(5)});
    }
    // Up to 30 entries meet here. On equal times the IDs compare as text, so "withdraw:" entries
    // come before "deposit:" ones and those before "club:".
    std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) {
      const auto at = sortTime(a.CreatedAt), bt = sortTime(b.CreatedAt);
      if (at != bt) return at > bt;
      return a.ID > b.ID;
    });
    if (out.size() > kMovements) out.resize(kMovements);
    return out;
  });
}

}  // namespace cardora::store
