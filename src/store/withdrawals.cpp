// The withdrawal queue: member, support and club withdrawals of USDC, from
// the reservation through preparation and signing to paid or cancelled.
// Every transition is a conditional update on the state the row must still
// have, so a repeated or stale step of the payout worker changes nothing.
#include <climits>

#include "account/errors.h"
#include "base/random.h"
#include "base/text.h"
#include "store/hex.h"
#include "store/store.h"

namespace cardora::store {
namespace {


// A macro rather than a constant so that a WHERE clause can be joined to it as adjacent string
// literals. scanWithdrawal reads these columns by position, so both must change together. A club
// withdrawal has no account, and its NULL is read as ''.
#define WITHDRAWAL_SELECT                                                                                   \
  "SELECT id, COALESCE(account_id, ''), request_key, treasury, signer, recipient, amount, state, nonce, "  \
  "deadline, unsigned_tx, raw_tx, tx_hash, final_block, final_hash, last_error, created_at, updated_at "   \
  "FROM usdc_withdrawals "

// Reservations per account and calendar day when the caller passes no limit of its own.
constexpr int64_t kDefaultDailyLimit = 5;
constexpr size_t kMaxTxText = 8192;
constexpr size_t kMaxErrorBytes = 300;

// One row in the column order of WITHDRAWAL_SELECT.
store::Withdrawal scanWithdrawal(const sql::Stmt& st) {
  store::Withdrawal w;
  w.ID = st.Text(0);
  w.AccountID = st.Text(1);
  w.RequestKey = st.Text(2);
  w.Treasury = st.Text(3);
  w.Signer = st.Text(4);
  w.Recipient = st.Text(5);
  w.Amount = st.Int(6);
  w.State = st.Text(7);
  w.Nonce = st.Int(8);
  // The column is a signed 64-bit integer. PrepareWithdrawal refuses deadlines above INT64_MAX, so
  // the cast gives back the value that was stored.
  w.Deadline = static_cast<uint64_t>(st.Int(9));
  w.Unsigned = st.Text(10);
  w.Raw = st.Text(11);
  w.Hash = st.Text(12);
  w.FinalBlock = static_cast<uint64_t>(st.Int(13));
  w.FinalHash = st.Text(14);
  w.Error = st.Text(15);
  w.CreatedAt = st.Text(16);
  w.UpdatedAt = st.Text(17);
  return w;
}

// An absent row comes back as kNoRows, unchanged, which lets callers tell "not there" from a
// database failure.
template <class... A>
base::Result<store::Withdrawal> readWithdrawal(sql::Tx& tx, std::string_view sql, const A&... args) {
  auto row = tx.Row(sql, args...);
  if (!row) return std::unexpected(row.error());
  return scanWithdrawal(*row);
}

// Request keys are 64 hex digits without a prefix. Adding "0x" lets depositHex apply its 32-byte
// rules, which also refuse upper-case letters and the all-zero key.
bool validKey(std::string_view key) { return key.size() == 64 && depositHex("0x" + std::string(key), 32); }

// Bounds the unsigned and the raw transaction text: the "0x" prefix must be there and counts
// toward the 8192 characters.
bool validTxText(std::string_view text) {
  return text.size() >= 2 && text.size() <= kMaxTxText && text.substr(0, 2) == "0x";
}

// The account id of a trimmed name, case ignored.
base::Result<std::string> adminAccountID(sql::Tx& tx, std::string_view userName) {
  // The length is taken before trimming, so surrounding spaces count toward the 64.
  if (userName.empty() || userName.size() > 64) return std::unexpected(account::kInvalidDetails);
  // NOCASE folds ASCII letters only; other letters must match exactly.
  auto row = tx.Row("SELECT id FROM accounts WHERE name = ?1 COLLATE NOCASE", base::TrimSpace(userName));
  if (!row) {
    // Translated here so that an unknown name stays distinct from an unknown request, which
    // AdminWithdrawalRequest reports as kNoRows.
    if (base::Is(row.error(), kNoRows)) return std::unexpected(account::kNoAccount);
    return std::unexpected(row.error());
  }
  return row->Text(0);
}

// An actor is 42 characters long, "0x" and 40 digits; only its length is looked at here. The key
// is checked because it becomes part of the admin request id.
bool adminArgumentsValid(std::string_view actor, std::string_view requestKey) {
  return actor.size() == 42 && validKey(requestKey);
}

}  // namespace

// The member's way in: the empty actor switches off the admin checks and the admin record in the
// shared body.
base::Result<store::Withdrawal> Store::ReserveWithdrawal(std::string_view accountID, std::string_view requestKey,
                                                  std::string_view treasury, std::string_view signer,
                                                  std::string_view recipient, int64_t amount,
                                                  std::optional<int64_t> dailyLimit) {
  return reserveWithdrawal(accountID, requestKey, treasury, signer, recipient, amount, "", dailyLimit);
}

// Shared by members and support. Inside one transaction it first answers a repeat of a known
// request, then tests for an open withdrawal, the daily limit and the funds, and last writes the
// row, its ledger posting and, for support, the admin record. An error on the way undoes the whole
// step, so no row exists without its reservation.
base::Result<store::Withdrawal> Store::reserveWithdrawal(std::string_view accountID, std::string_view requestKey,
                                                  std::string_view treasury, std::string_view signer,
                                                  std::string_view recipient, int64_t amount, std::string_view actor,
                                                  std::optional<int64_t> dailyLimit) {
  // depositHex refuses upper-case letters, so an address has one spelling and the plain comparison
  // of recipient and treasury is enough to catch a payout to itself.
  if (!validKey(requestKey) || !depositHex(treasury, 20) || !depositHex(signer, 20) || !depositHex(recipient, 20) ||
      recipient == treasury || recipient == kUSDCTokenContract || amount < 1) {
    return std::unexpected(kWithdrawalConflict);
  }
  // AdminWithdrawalRequest builds the same id to find the record again; the two must stay alike.
  const std::string adminID = "withdraw-" + std::string(requestKey);
  return conn_.Transaction([&](sql::Tx& tx) -> base::Result<store::Withdrawal> {
    // The text that a repeated admin request must match. The signer is not part of it, nor of the
    // comparison with the stored row below, so a repeat after a change of signer still finds its
    // withdrawal.
    const std::string request = std::string(treasury) + "/" + std::string(recipient) + "/" + std::to_string(amount);
    bool recorded = false;
    if (!actor.empty()) {
      // Tells whether this very request is already recorded. The same id with another target or
      // request text, such as amount 701 after 700, fails here with kAdminRequestConflict.
      auto found = adminRequest(tx, actor, "withdraw_usdc", accountID, adminID, request);
      if (!found) return std::unexpected(found.error());
      recorded = *found;
    }

    // The repeat is looked up before the other limits are tested; otherwise a retry would be
    // refused because of its own open row.
    auto stored = readWithdrawal(tx, WITHDRAWAL_SELECT "WHERE account_id = ?1 AND request_key = ?2", accountID,
                                 requestKey);
    if (stored) {
      // The row exists but support never recorded it: the key belongs to a withdrawal made by the
      // member.
      if (!actor.empty() && !recorded) return std::unexpected(kAdminRequestConflict);
      // The row is returned in whatever state it has reached, even cancelled. A key is never used
      // for a second payout.
      if (stored->Treasury == treasury && stored->Recipient == recipient && stored->Amount == amount) return stored;
      return std::unexpected(kWithdrawalConflict);
    }
    if (!base::Is(stored.error(), kNoRows)) return std::unexpected(stored.error());
    // An admin record without its withdrawal is a contradiction, so nothing new is reserved on top
    // of it.
    if (recorded) return std::unexpected(kAdminRequestConflict);

    // These three states are the ones that still hold reserved money. An account may have one such
    // withdrawal at a time.
    auto open = tx.Row(
        "SELECT 1 FROM usdc_withdrawals WHERE account_id = ?1 AND state IN ('queued','prepared','signed')",
        accountID);
    if (open) return std::unexpected(kWithdrawalPending);
    if (!base::Is(open.error(), kNoRows)) return std::unexpected(open.error());

    const int64_t limit = dailyLimit.value_or(kDefaultDailyLimit);
    // Tested after the repeat lookup, so a repeat is answered whatever limit comes with it.
    if (limit < 1 || limit > 100) return std::unexpected(kWithdrawalConflict);
    // One reading of the clock serves both the day's count and created_at, so a step across
    // midnight cannot split them.
    const base::Time at = now();
    // A bare date sorts before every timestamp of that day as text: "2026-03-01" <
    // "2026-03-01T12:00:00.25Z". State is not filtered, so cancelled withdrawals count too; with a
    // limit of 5, the sixth finds 5 and is refused.
    auto today = tx.Int("SELECT COUNT(*) FROM usdc_withdrawals WHERE account_id = ?1 AND created_at >= ?2",
                        accountID, base::FormatDate(at));
    if (!today) return std::unexpected(today.error());
    if (*today >= limit) return std::unexpected(kWithdrawalDailyLimit);

    auto buckets = usdcBuckets(tx, accountID);
    if (!buckets) return std::unexpected(buckets.error());
    // Balances that contradict themselves stop the reservation before the available amount is
    // relied on.
    if (!buckets->Consistent()) return base::Fail("inconsistent USDC liabilities");
    if (buckets->Available < amount) return std::unexpected(kInsufficientAvailableFunds);

    store::Withdrawal w;
    w.ID = "0x" + base::RandomHex(32);
    w.AccountID = std::string(accountID);
    w.RequestKey = std::string(requestKey);
    w.Treasury = std::string(treasury);
    w.Signer = std::string(signer);
    w.Recipient = std::string(recipient);
    w.State = "queued";
    w.Amount = amount;
    w.CreatedAt = w.UpdatedAt = base::FormatRFC3339Nano(at);
    // State and nonce are left to the table's defaults, which must agree with the "queued" and the
    // unset nonce in the returned w.
    auto inserted = tx.Run(
        "INSERT INTO usdc_withdrawals(id, account_id, request_key, treasury, signer, recipient, amount, "
        "created_at, updated_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?8)",
        w.ID, w.AccountID, w.RequestKey, w.Treasury, w.Signer, w.Recipient, w.Amount, w.CreatedAt);
    if (!inserted) return std::unexpected(inserted.error());
    // Moves the amount from available to reserved, leaving the account's total unchanged: for 2500
    // the deltas are -2500, 0 and +2500.
    if (auto posted = usdcPosting(tx, accountID, "withdrawal_reserved", w.ID + ":reserved",
                                  USDCBuckets{-amount, 0, amount}, w.CreatedAt);
        !posted) {
      return std::unexpected(posted.error());
    }
    if (!actor.empty()) {
      nlohmann::json details = {
          {"amountUnits", std::to_string(amount)}, {"recipient", w.Recipient}, {"withdrawalId", w.ID}};
      if (auto rec = adminRecord(tx, actor, "withdraw_usdc", accountID, adminID, request, details); !rec) {
        return std::unexpected(rec.error());
      }
    }
    return w;
  });
}

// The name is resolved in a step of its own, and the reservation then works on the account id. The
// actor checked here is not empty, so the admin branches of reserveWithdrawal run.
base::Result<store::Withdrawal> Store::AdminReserveWithdrawal(std::string_view actor, std::string_view userName,
                                                       std::string_view requestKey, std::string_view treasury,
                                                       std::string_view signer, std::string_view recipient,
                                                       int64_t amount, int64_t dailyLimit) {
  if (!adminArgumentsValid(actor, requestKey)) return std::unexpected(account::kInvalidDetails);
  auto id = conn_.With([&](sql::Tx& tx) { return adminAccountID(tx, userName); });
  if (!id) return std::unexpected(id.error());
  return reserveWithdrawal(*id, requestKey, treasury, signer, recipient, amount, actor, dailyLimit);
}

// Reads back a support withdrawal for the administrator who made it. A request id recorded for
// another actor, action or account is a conflict; one never recorded is kNoRows.
base::Result<store::Withdrawal> Store::AdminWithdrawalRequest(std::string_view actor, std::string_view userName,
                                                       std::string_view requestKey) {
  if (!adminArgumentsValid(actor, requestKey)) return std::unexpected(account::kInvalidDetails);
  return conn_.Transaction([&](sql::Tx& tx) -> base::Result<store::Withdrawal> {
    auto id = adminAccountID(tx, userName);
    if (!id) return std::unexpected(id.error());
    auto row = tx.Row("SELECT actor, action, target FROM admin_actions WHERE request_id = ?1",
                      "withdraw-" + std::string(requestKey));
    if (!row) return std::unexpected(row.error());
    if (row->TextView(0) != actor || row->TextView(1) != "withdraw_usdc" || row->TextView(2) != *id) {
      return std::unexpected(kAdminRequestConflict);
    }
    return readWithdrawal(tx, WITHDRAWAL_SELECT "WHERE account_id = ?1 AND request_key = ?2", *id, requestKey);
  });
}

// The form shown outside the store. It leaves out the transaction texts, nonce, signer and last
// error, and keeps the fields in the order written here.
nlohmann::ordered_json ToJson(const Withdrawal& w) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["id"] = w.ID;
  out["requestKey"] = w.RequestKey;
  out["recipient"] = w.Recipient;
  // A string, because many JSON readers hold numbers as doubles and lose exactness above 2^53.
  out["amountUnits"] = std::to_string(w.Amount);
  out["state"] = w.State;
  // Empty until SignWithdrawal has stored the hash.
  out["transactionHash"] = w.Hash;
  out["createdAt"] = w.CreatedAt;
  out["updatedAt"] = w.UpdatedAt;
  return out;
}

base::Result<store::Withdrawal> Store::WithdrawalRequest(std::string_view accountID, std::string_view requestKey) {
  return conn_.With([&](sql::Tx& tx) {
    return readWithdrawal(tx, WITHDRAWAL_SELECT "WHERE account_id = ?1 AND request_key = ?2", accountID, requestKey);
  });
}

base::Result<store::Withdrawal> Store::Withdrawal(std::string_view id) {
  return conn_.With([&](sql::Tx& tx) { return readWithdrawal(tx, WITHDRAWAL_SELECT "WHERE id = ?1", id); });
}

base::Result<std::vector<Withdrawal>> Store::AccountWithdrawals(std::string_view accountID) {
  return conn_.With([&](sql::Tx& tx) -> base::Result<std::vector<store::Withdrawal>> {
    // Insertion order decides what is newest, so rows with equal timestamps still have a fixed
    // order.
    auto st = tx.Query(WITHDRAWAL_SELECT "WHERE account_id = ?1 ORDER BY rowid DESC LIMIT 20", accountID);
    if (!st) return std::unexpected(st.error());
    std::vector<store::Withdrawal> out;
    while (true) {
      auto more = st->Step();
      if (!more) return std::unexpected(more.error());
      if (!*more) break;
      out.push_back(scanWithdrawal(*st));
    }
    return out;
  });
}

// NextWithdrawal selects by treasury and signer, so open rows of an earlier pair would no longer
// be picked up after a change. One differing address is enough to refuse.
base::Result<void> Store::CheckWithdrawalTarget(std::string_view treasury, std::string_view signer) {
  auto others = conn_.With([&](sql::Tx& tx) {
    return tx.Int(
        "SELECT COUNT(*) FROM usdc_withdrawals WHERE state IN ('queued','prepared','signed') "
        "AND (treasury <> ?1 OR signer <> ?2)",
        treasury, signer);
  });
  if (!others) return std::unexpected(others.error());
  if (*others > 0) return base::Fail("resolve outstanding withdrawals before changing treasury or payout signer");
  return {};
}

// The comparison state = 'queued' is 0 for prepared and signed rows and 1 for queued ones, so a
// withdrawal already under way comes before older queued ones. An idle queue answers kNoRows.
base::Result<store::Withdrawal> Store::NextWithdrawal(std::string_view treasury, std::string_view signer) {
  return conn_.With([&](sql::Tx& tx) {
    return readWithdrawal(tx,
                          WITHDRAWAL_SELECT
                          "WHERE treasury = ?1 AND signer = ?2 AND state IN ('queued','prepared','signed') "
                          "ORDER BY state = 'queued', rowid LIMIT 1",
                          treasury, signer);
  });
}

// The highest nonce on record for the pair, or -1 when there is none, so adding one gives 0 for
// the first. Finished rows count as long as they keep their nonce.
base::Result<int64_t> Store::WithdrawalNonce(std::string_view treasury, std::string_view signer) {
  return conn_.With([&](sql::Tx& tx) {
    return tx.Int("SELECT COALESCE(MAX(nonce), -1) FROM usdc_withdrawals WHERE treasury = ?1 AND signer = ?2",
                  treasury, signer);
  });
}

// Charges the fee to the signer's daily gas budget and moves the row to prepared in one
// transaction, so a refused preparation costs no budget.
base::Result<void> Store::PrepareWithdrawal(std::string_view id, int64_t nonce, uint64_t deadline,
                                            std::string_view unsignedTx, int64_t maxFeeWei, int64_t dailyBudgetWei) {
  if (nonce < 0 || deadline == 0 || deadline > uint64_t(INT64_MAX) || !validTxText(unsignedTx)) {
    return std::unexpected(kWithdrawalConflict);
  }
  return conn_.Transaction([&](sql::Tx& tx) -> base::Result<void> {
    auto w = readWithdrawal(tx, WITHDRAWAL_SELECT "WHERE id = ?1", id);
    if (!w) return std::unexpected(w.error());
    if (w->State != "queued" || maxFeeWei <= 0 || dailyBudgetWei <= 0) return std::unexpected(kWithdrawalConflict);

    const base::Time at = now();
    const std::string day = base::FormatDate(at);
    int64_t spent = 0;
    auto row = tx.Int("SELECT maximum_wei FROM usdc_payout_gas_budget WHERE day = ?1 AND signer = ?2", day,
                      w->Signer);
    if (row) {
      spent = *row;
    } else if (!base::Is(row.error(), kNoRows)) {
      return std::unexpected(row.error());
    }
    // The second test keeps the subtraction from going negative, and subtracting instead of adding
    // avoids overflow. With a budget of 100 and 60 spent, a fee of 40 passes (60 > 60 is false)
    // and 41 does not (60 > 59).
    if (spent < 0 || dailyBudgetWei < maxFeeWei || spent > dailyBudgetWei - maxFeeWei) {
      return std::unexpected(kPayoutGasBudgetReached);
    }
    // The highest possible fee is charged, not the one finally paid, and a later cancellation does
    // not give it back.
    auto charged = tx.Run(
        "INSERT INTO usdc_payout_gas_budget(day, signer, maximum_wei) VALUES (?1, ?2, ?3) "
        "ON CONFLICT(day, signer) DO UPDATE SET maximum_wei = maximum_wei + excluded.maximum_wei",
        day, w->Signer, maxFeeWei);
    if (!charged) return std::unexpected(charged.error());
    // A nonce already taken, or another withdrawal of the pair under way, breaks a unique index
    // here; the error then undoes the charge above as well.
    auto updated = tx.Run(
        "UPDATE usdc_withdrawals SET state = 'prepared', nonce = ?2, deadline = ?3, unsigned_tx = ?4, "
        "updated_at = ?5 WHERE id = ?1 AND state = 'queued'",
        id, nonce, static_cast<int64_t>(deadline), unsignedTx, base::FormatRFC3339Nano(at));
    if (!updated) return std::unexpected(updated.error());
    if (*updated != 1) return std::unexpected(kWithdrawalConflict);
    return {};
  });
}

// The unsigned text must equal the prepared one, so a signature made for other contents is not
// stored.
base::Result<void> Store::SignWithdrawal(std::string_view id, std::string_view unsignedTx, std::string_view rawTx,
                                         std::string_view txHash) {
  if (!depositHex(txHash, 32) || !validTxText(rawTx)) return std::unexpected(kWithdrawalConflict);
  return conn_.With([&](sql::Tx& tx) -> base::Result<void> {
    auto updated = tx.Run(
        "UPDATE usdc_withdrawals SET state = 'signed', raw_tx = ?3, tx_hash = ?4, updated_at = ?5 "
        "WHERE id = ?1 AND state = 'prepared' AND unsigned_tx = ?2",
        id, unsignedTx, rawTx, txHash, base::FormatRFC3339Nano(now()));
    if (updated && *updated == 1) return {};
    // The update also misses when an earlier call already stored this signature. The same raw text
    // and hash then count as success; a different one is a conflict.
    auto w = readWithdrawal(tx, WITHDRAWAL_SELECT "WHERE id = ?1", id);
    if (w && w->State == "signed" && w->Raw == rawTx && w->Hash == txHash) return {};
    return std::unexpected(kWithdrawalConflict);
  });
}

// Keeps a note for whoever looks into a stuck withdrawal. The result is dropped, so a note that
// cannot be written does not disturb the caller.
void Store::WithdrawalError(std::string_view id, std::string_view message) {
  // The cut may fall inside a character: 299 letters and a two-byte one make 301 bytes, byte 300
  // is a continuation byte, and 299 are kept.
  size_t n = std::min(message.size(), kMaxErrorBytes);
  // Never keep half of a UTF-8 character: back up over continuation bytes.
  if (n < message.size()) {
    while (n > 0 && (static_cast<unsigned char>(message[n]) & 0xC0) == 0x80) --n;
  }
  const std::string_view kept = message.substr(0, n);
  (void)conn_.With([&](sql::Tx& tx) {
    // Finished rows are left alone, so a late note cannot refill the error that FinalizeWithdrawal
    // cleared.
    return tx.Run(
        "UPDATE usdc_withdrawals SET last_error = ?2, updated_at = ?3 "
        "WHERE id = ?1 AND state IN ('queued','prepared','signed')",
        id, kept, base::FormatRFC3339Nano(now()));
  });
}

// Ends a withdrawal: the reserved amount leaves the ledger when paid or returns to available when
// cancelled, in one transaction with the change of state.
base::Result<void> Store::FinalizeWithdrawal(std::string_view id, bool paid, uint64_t finalBlock,
                                             std::string_view finalHash) {
  if (finalBlock == 0 || finalBlock > uint64_t(INT64_MAX) || !depositHex(finalHash, 32)) {
    return std::unexpected(kWithdrawalConflict);
  }
  const std::string_view target = paid ? "paid" : "cancelled";
  return conn_.Transaction([&](sql::Tx& tx) -> base::Result<void> {
    auto w = readWithdrawal(tx, WITHDRAWAL_SELECT "WHERE id = ?1", id);
    if (!w) return std::unexpected(w.error());
    // A repeat of the same outcome succeeds without a second posting and keeps the block recorded
    // first.
    if (w->State == target) return {};
    // A finished row cannot change its outcome, and payment needs a signed transaction; queued and
    // prepared rows can still be cancelled.
    if (w->State == "paid" || w->State == "cancelled" || (paid && w->State != "signed")) {
      return std::unexpected(kWithdrawalConflict);
    }
    // A signed withdrawal cancelled here returns its money while its signed
    // transaction may still exist: the caller has proved it can no longer
    // be mined (its nonce taken by another transaction, or its deadline
    // past, in finalized state). The store cannot see the chain.
    const std::string at = base::FormatRFC3339Nano(now());
    const std::string ref = w->ID + ":" + std::string(target);
    const int64_t availableDelta = paid ? 0 : w->Amount;
    // An empty account marks a club withdrawal, whose reservation lies on the treasury's club
    // ledger instead of a member's.
    if (w->AccountID.empty()) {
      auto funds = clubFunds(tx, w->Treasury);
      if (!funds) return std::unexpected(funds.error());
      // Releasing more than is reserved would push the balance below zero, so the row stays open
      // instead.
      if (funds->Reserved < w->Amount) return base::Fail("withdrawal reservation missing");
      auto posted = clubEntry(tx, w->Treasury, paid ? "club_withdrawal" : "club_withdrawal_cancelled", ref,
                              kPayoutWorkerActor, availableDelta, 0, -w->Amount);
      if (!posted) return std::unexpected(posted.error());
    } else {
      auto buckets = usdcBuckets(tx, w->AccountID);
      if (!buckets) return std::unexpected(buckets.error());
      if (buckets->Reserved < w->Amount) return base::Fail("withdrawal reservation missing");
      auto posted = usdcPosting(tx, w->AccountID, paid ? "withdrawal" : "withdrawal_cancelled", ref,
                                USDCBuckets{availableDelta, 0, -w->Amount}, at);
      if (!posted) return std::unexpected(posted.error());
    }
    // A cancelled row that was never signed gives its nonce back as -1, and WithdrawalNonce stops
    // counting it. Once a raw transaction exists the nonce stays taken, since that transaction was
    // signed with it.
    auto updated = tx.Run(
        "UPDATE usdc_withdrawals SET state = ?3, "
        "nonce = CASE WHEN ?3 = 'cancelled' AND raw_tx = '' THEN -1 ELSE nonce END, "
        "final_block = ?4, final_hash = ?5, last_error = '', updated_at = ?6 WHERE id = ?1 AND state = ?2",
        id, w->State, target, static_cast<int64_t>(finalBlock), finalHash, at);
    if (!updated) return std::unexpected(updated.error());
    if (*updated != 1) return std::unexpected(kWithdrawalConflict);
    return {};
  });
}

}  // namespace cardora::store
