// The club's own money beyond the ledger's primitives (club_ledger.cpp):
// funding credited from verified transfers, club withdrawals queued from the
// free funds, members' contributions to the club (sent to a club bot's
// name), the claim of a bot's name, and the start-up rebuild that lets
// usdc_withdrawals hold club rows.
#include <climits>
#include <string>

#include <nlohmann/json.hpp>

#include "account/errors.h"
#include "base/random.h"
#include "base/text.h"
#include "store/hex.h"
#include "store/schema.h"
#include "store/store.h"

namespace cardora::store {
namespace {

// Both bounds count bytes and are inclusive: a request id of 16 or 100 bytes passes, one of 15 or
// 101 is refused with kInvalidDetails.
constexpr size_t kMinFundsRequestID = 16;
constexpr size_t kMaxFundsRequestID = 100;

// The available balance is worked out from the ledger's deltas on each call. The coalesce turns
// the NULL sum of a treasury without rows into 0. The treasury is compared byte for byte, so
// callers must pass the same lower-case spelling the rows were written with.
base::Result<int64_t> clubAvailable(sql::Tx& tx, std::string_view treasury) {
  return tx.Int("SELECT coalesce(sum(available_delta), 0) FROM treasury_club_ledger WHERE treasury = ?1", treasury);
}

}  // namespace

// Resolves the typed recipient to a claimed bot name inside the caller's transaction. The name is
// looked up before the currency and treasury are checked, so a name no bot holds answers
// kNoAccount whatever else is wrong with the transfer.
base::Result<std::string> clubRecipient(sql::Tx& tx, const Transfer& t) {
  std::string_view name = t.Recipient;
  // One trailing '*' is dropped, so "Rook*" is looked up as "Rook", while "Rook**" is looked up as
  // "Rook*".
  if (!name.empty() && name.back() == '*') name.remove_suffix(1);
  auto row = tx.Row("SELECT name FROM bot_transfer_recipients WHERE name = ?1 COLLATE NOCASE", name);
  if (!row) {
    if (base::Is(row.error(), kNoRows)) return std::unexpected(account::kNoAccount);
    return std::unexpected(row.error());
  }
  if (t.Currency != "real" || !depositHex(t.ClubTreasury, 20)) {
    return base::Fail("Club-funded bot transfers require Real Money and a configured treasury.");
  }
  // The stored spelling is returned, not the typed one. transferToClub compares it with the
  // recipient it recorded, so a repeat typed in another case still matches.
  return row->Text(0);
}

// Makes the same name and balance checks as the transfer but writes nothing and holds nothing
// back. The balance can change before the transfer itself, which is why transferToClub checks it
// again.
base::Result<TransferPreview> Store::previewClubTransfer(std::string_view senderID, const Transfer& t,
                                                         int64_t amount) {
  return conn_.With([&](sql::Tx& tx) -> base::Result<TransferPreview> {
    auto name = clubRecipient(tx, t);
    if (!name) return std::unexpected(name.error());
    auto balance = transferBalance(tx, senderID, t.Currency);
    if (!balance) return std::unexpected(balance.error());
    if (*balance < amount) return std::unexpected(account::kInsufficientChips);
    return transferResult(t, *name, amount, *balance);
  });
}

// Moves USDC from a member to the club in one transaction: a debit in usdc_ledger, a matching
// credit in the club's ledger and a club_transfers row that recognises a repeat. With direct set,
// t.Recipient is taken as it stands and no bot name is looked up. A non-empty actor also ties the
// transfer to an admin request.
base::Result<TransferPreview> Store::transferToClub(std::string_view senderID, const Transfer& t,
                                                    std::string_view actor, bool direct) {
  auto amount = transferAmount(t);
  if (!amount) return std::unexpected(amount.error());
  if (t.Currency != "real" || !depositHex(t.ClubTreasury, 20) || t.RequestID.size() < kMinFundsRequestID ||
      t.RequestID.size() > kMaxFundsRequestID) {
    return std::unexpected(account::kInvalidDetails);
  }
  const std::string& treasury = t.ClubTreasury;
  return conn_.Transaction([&](sql::Tx& tx) -> base::Result<TransferPreview> {
    std::string name = t.Recipient;
    if (!direct) {
      auto club = clubRecipient(tx, t);
      if (!club) return std::unexpected(club.error());
      name = *club;
    }
    bool repeat = false;
    {
      // An id belongs to its sender, so two members may use the same one. Under one sender it must
      // keep its recipient, treasury and amount: after a transfer of 3000000 units, the same id
      // with 2000000 is refused.
      auto row = tx.Row("SELECT recipient, treasury, amount FROM club_transfers WHERE sender = ?1 AND request_id = ?2",
                        senderID, t.RequestID);
      if (row) {
        if (row->TextView(0) != name || row->TextView(1) != treasury || row->Int(2) != *amount) {
          return base::Fail("transfer reference was already used");
        }
        // A repeat does not return here, because the admin log still has to agree with it and the
        // answer needs the current balance.
        repeat = true;
      } else if (!base::Is(row.error(), kNoRows)) {
        return std::unexpected(row.error());
      }
    }
    const std::string request = name + "/" + treasury + "/" + std::to_string(*amount);
    if (!actor.empty()) {
      // The admin log and club_transfers must tell the same story. An admin request without its
      // transfer, or a transfer under this id without that admin request, is a conflict and not a
      // repeat.
      auto recorded = adminRequest(tx, actor, "transfer_usdc", senderID, t.RequestID, request);
      if (!recorded) return std::unexpected(recorded.error());
      if (*recorded != repeat) return std::unexpected(kAdminRequestConflict);
    }
    auto balance = transferBalance(tx, senderID, "real");
    if (!balance) return std::unexpected(balance.error());
    // This comes before the check for sufficient funds. A member who had 10 USDC and sent 7 has 3
    // left, and repeating that request must still succeed; it reports the balance as it is now.
    if (repeat) return transferResult(t, name, *amount, *balance);

    // An id this sender already used in chip_transfers is refused too, so one id cannot stand for
    // a transfer in both tables.
    auto transferred =
        tx.Int("SELECT count(*) FROM chip_transfers WHERE sender = ?1 AND request_id = ?2", senderID, t.RequestID);
    if (!transferred) return std::unexpected(transferred.error());
    if (*transferred > 0) return base::Fail("transfer reference was already used");
    if (*balance < *amount) return std::unexpected(account::kInsufficientChips);
    auto available = clubAvailable(tx, treasury);
    if (!available) return std::unexpected(available.error());
    // Only the overflow test matters here; the sum is not stored, since the ledger keeps deltas. A
    // total beyond int64 would make SQLite's sum() fail with an integer overflow on later reads.
    int64_t after = 0;
    if (__builtin_add_overflow(*available, *amount, &after)) return std::unexpected(account::kInvalidDetails);

    // The sender is part of the reference because request ids are unique only per sender. The
    // club's entry carries the same text behind "member-transfer:", which lets the two sides be
    // matched.
    const std::string ref = std::string(senderID) + "/" + t.RequestID;
    const std::string at = base::FormatRFC3339Nano(now());
    auto posted = tx.Run(
        "INSERT INTO usdc_ledger(account_id, available_delta, committed_delta, reserved_delta, kind, ref, created_at) "
        "VALUES (?1, ?2, 0, 0, ?3, ?4, ?5)",
        senderID, -*amount, ledger::kTransferOut, ref, at);
    if (!posted) return std::unexpected(posted.error());
    if (auto entry = clubEntry(tx, treasury, "member_contribution", "member-transfer:" + ref, senderID, *amount, 0, 0);
        !entry) {
      return std::unexpected(entry.error());
    }
    // Written in the same transaction as both ledger rows, so the money and the key that
    // recognises its repeat are kept together.
    auto inserted = tx.Run(
        "INSERT INTO club_transfers(sender, request_id, recipient, treasury, amount, created_at) "
        "VALUES (?1, ?2, ?3, ?4, ?5, ?6)",
        senderID, t.RequestID, name, treasury, *amount, at);
    if (!inserted) return std::unexpected(inserted.error());
    if (!actor.empty()) {
      nlohmann::json details = {{"recipient", name}, {"club", true}, {"amountUnits", std::to_string(*amount)}};
      if (auto rec = adminRecord(tx, actor, "transfer_usdc", senderID, t.RequestID, request, details); !rec) {
        return std::unexpected(rec.error());
      }
    }
    // The balance was read before the debit was inserted, so the amount is taken off here:
    // 10000000 less 3000000 answers 7000000.
    return transferResult(t, name, *amount, *balance - *amount);
  });
}

// Finds the member by name without regard to case, then runs the ordinary club transfer with
// direct set and no actor, so no admin record is made. An unknown name ends with kNoRows before
// any transfer starts.
base::Result<TransferPreview> Store::ContributeClubFunds(std::string_view userName, std::string_view treasury,
                                                         std::string_view requestID, int64_t amount) {
  auto sender = conn_.With([&](sql::Tx& tx) -> base::Result<std::string> {
    auto row = tx.Row("SELECT id FROM accounts WHERE name = ?1 COLLATE NOCASE", userName);
    if (!row) return std::unexpected(row.error());
    return row->Text(0);
  });
  if (!sender) return std::unexpected(sender.error());
  Transfer t;
  // The address check refuses upper-case digits and the ledger compares treasuries exactly, so the
  // address is lowered first.
  t.ClubTreasury = base::ToLowerASCII(treasury);
  // This fixed label is stored as the recipient and compared on a repeat, so changing it would
  // turn repeats of earlier requests into refusals.
  t.Recipient = "Club funds";
  t.Currency = "real";
  t.AmountUnits = std::to_string(amount);
  t.RequestID = std::string(requestID);
  return transferToClub(*sender, t, "", true);
}

// Reads the funds in one transaction, so the figures belong to the same moment. An expired or
// cancelled context ends the read with its own error.
base::Result<ClubFunds> Store::ClubFunds(const Context& ctx, std::string_view treasury) {
  const std::string lower = base::ToLowerASCII(treasury);
  return conn_.TransactionContext(ctx, [&](sql::Tx& tx) { return clubFunds(tx, lower); });
}

// Credits a transfer the caller has already verified, once per treasury and hash. Addresses and
// hash must be lower-case hex of 20 and 32 bytes, and the block must fit the signed column it is
// cast to below.
base::Result<void> Store::CreditClubFunding(std::string_view treasury, std::string_view txHash,
                                            std::string_view payer, uint64_t block, int64_t amount) {
  if (!depositHex(treasury, 20) || !depositHex(payer, 20) || !depositHex(txHash, 32) || block == 0 ||
      block > uint64_t(INT64_MAX) || amount <= 0) {
    return std::unexpected(kWithdrawalConflict);
  }
  // The reference rests on the hash alone. A second report of the same hash succeeds without
  // writing, even if it names another block, payer or amount.
  const std::string ref = "funding:" + std::string(txHash);
  return conn_.Transaction([&](sql::Tx& tx) -> base::Result<void> {
    auto seen = tx.Int("SELECT count(*) FROM treasury_club_ledger WHERE treasury = ?1 AND ref = ?2", treasury, ref);
    if (!seen) return std::unexpected(seen.error());
    if (*seen > 0) return {};
    auto available = clubAvailable(tx, treasury);
    if (!available) return std::unexpected(available.error());
    int64_t after = 0;
    if (__builtin_add_overflow(*available, amount, &after)) return std::unexpected(kWithdrawalConflict);
    if (auto entry = clubEntry(tx, treasury, "club_deposit", ref, payer, amount, 0, 0); !entry) {
      return std::unexpected(entry.error());
    }
    auto receipt = tx.Run(
        "INSERT INTO treasury_club_receipts(treasury, tx_hash, block_number, amount, payer) "
        "VALUES (?1, ?2, ?3, ?4, ?5)",
        treasury, txHash, static_cast<int64_t>(block), amount, payer);
    if (!receipt) return std::unexpected(receipt.error());
    return {};
  });
}

// Queues a payment out of the club's free funds. The withdrawal row, the ledger entry that
// reserves the amount and the admin record are written in one transaction. The request key is 64
// lower-case hex digits without "0x", which is added only for the check.
base::Result<Withdrawal> Store::ReserveClubWithdrawal(std::string_view actor, std::string_view requestKey,
                                                      std::string_view treasury, std::string_view signer,
                                                      std::string_view recipient, int64_t amount) {
  // The token contract, like the treasury, would swallow the payment.
  if (!depositHex(actor, 20) || !depositHex(treasury, 20) || !depositHex(signer, 20) ||
      !depositHex(recipient, 20) || !depositHex("0x" + std::string(requestKey), 32) || recipient == treasury ||
      recipient == kUSDCTokenContract || amount <= 0) {
    return std::unexpected(kWithdrawalConflict);
  }
  // Carries the id of an earlier identical request out of the transaction, so that the stored row
  // is loaded afterwards in its present state.
  std::optional<std::string> repeated;
  auto made = conn_.Transaction([&](sql::Tx& tx) -> base::Result<store::Withdrawal> {
    // Club rows are those without an account. The IS NULL test keeps a member's withdrawal with
    // the same key from being taken for the club's.
    auto row = tx.Row(
        "SELECT id, amount, recipient FROM usdc_withdrawals WHERE account_id IS NULL AND treasury = ?1 "
        "AND request_key = ?2",
        treasury, requestKey);
    if (row) {
      if (row->Int(1) != amount || row->TextView(2) != recipient) return std::unexpected(kWithdrawalConflict);
      repeated = row->Text(0);
      return store::Withdrawal{};
    }
    if (!base::Is(row.error(), kNoRows)) return std::unexpected(row.error());

    auto funds = clubFunds(tx, treasury);
    if (!funds) return std::unexpected(funds.error());
    // Available - Guarantees < amount, without computing the difference.
    int64_t needed = 0;
    // With 100 USDC available and 40 needed for guarantees, a withdrawal of 61 needs 101 and is
    // refused, while 60 passes. A sum that overflows counts as more than the club has.
    if (__builtin_add_overflow(funds->Guarantees, amount, &needed) || funds->Available < needed) {
      return std::unexpected(kInsufficientClubFunds);
    }

    // The type is written with its namespace because inside Store the bare name means the member
    // function.
    store::Withdrawal w;
    w.ID = "0x" + base::RandomHex(32);
    w.RequestKey = std::string(requestKey);
    w.Treasury = std::string(treasury);
    w.Signer = std::string(signer);
    w.Recipient = std::string(recipient);
    // The insert below does not name the state column, so this value has to agree with the
    // column's default.
    w.State = "queued";
    w.Amount = amount;
    w.CreatedAt = w.UpdatedAt = base::FormatRFC3339Nano(now());
    auto inserted = tx.Run(
        "INSERT INTO usdc_withdrawals(id, account_id, request_key, treasury, signer, recipient, amount, "
        "created_at, updated_at) VALUES (?1, NULL, ?2, ?3, ?4, ?5, ?6, ?7, ?7)",
        w.ID, w.RequestKey, w.Treasury, w.Signer, w.Recipient, w.Amount, w.CreatedAt);
    if (!inserted) return std::unexpected(inserted.error());
    // The amount moves from available to reserved within the club's ledger, so the two deltas
    // cancel out and later withdrawals no longer see it as free.
    if (auto entry = clubEntry(tx, treasury, "club_withdrawal_reserved", w.ID + ":reserved", actor, -amount, 0,
                               amount);
        !entry) {
      return std::unexpected(entry.error());
    }
    nlohmann::json details = {{"withdrawalId", w.ID}, {"recipient", w.Recipient}};
    if (auto rec = adminRecord(tx, actor, "club_withdrawal", "", "club-" + std::string(requestKey),
                               std::to_string(amount), details);
        !rec) {
      return std::unexpected(rec.error());
    }
    return w;
  });
  if (!made) return std::unexpected(made.error());
  if (repeated) return Withdrawal(*repeated);
  return made;
}

// Finds a club withdrawal by the key it was requested with, and answers kNoRows if none was queued
// under it.
base::Result<Withdrawal> Store::ClubWithdrawalRequest(std::string_view treasury, std::string_view requestKey) {
  auto id = conn_.With([&](sql::Tx& tx) -> base::Result<std::string> {
    auto row = tx.Row("SELECT id FROM usdc_withdrawals WHERE account_id IS NULL AND treasury = ?1 AND request_key = ?2",
                      treasury, requestKey);
    if (!row) return std::unexpected(row.error());
    return row->Text(0);
  });
  if (!id) return std::unexpected(id.error());
  return Withdrawal(*id);
}

// Answers true when the name belongs to playerID afterwards, whether claimed now or earlier, so a
// bot may repeat its claim. False means a member or another bot holds the name.
base::Result<bool> Store::ClaimBotRecipient(std::string_view name, std::string_view playerID) {
  if (name.empty() || name.size() > 64 || !playerID.starts_with("bot:")) return base::Fail("invalid bot identity");
  return conn_.Transaction([&](sql::Tx& tx) -> base::Result<bool> {
    auto member = tx.Int("SELECT count(*) FROM accounts WHERE name = ?1 COLLATE NOCASE", name);
    if (!member) return std::unexpected(member.error());
    if (*member > 0) return false;
    // A conflict leaves the existing row alone and is not an error, so the insert cannot tell who
    // owns the name; the read that follows does.
    auto inserted = tx.Run(
        "INSERT INTO bot_transfer_recipients(name, player_id, created_at) VALUES (?1, ?2, ?3) ON CONFLICT DO NOTHING",
        name, playerID, base::FormatRFC3339Nano(now()));
    if (!inserted) return std::unexpected(inserted.error());
    auto row = tx.Row("SELECT player_id FROM bot_transfer_recipients WHERE name = ?1 COLLATE NOCASE", name);
    if (!row) {
      // Without a row under this name, the insert was turned away by a conflict on something other
      // than the name.
      if (base::Is(row.error(), kNoRows)) return false;
      return std::unexpected(row.error());
    }
    return row->TextView(0) == playerID;
  });
}

// The first layout of usdc_withdrawals required an account; club rows have
// none. The table is rebuilt from its own stored statement so that every
// other column stays exactly as it was, rows copied in rowid order (reads
// order by rowid), and the schema script re-creates the dropped indexes.
base::Result<void> Store::migrateClubWithdrawals() {
  auto stored = conn_.With([](sql::Tx& tx) -> base::Result<std::string> {
    auto row = tx.Row("SELECT sql FROM sqlite_schema WHERE type = 'table' AND name = 'usdc_withdrawals'");
    if (!row) return std::unexpected(row.error());
    return row->Text(0);
  });
  if (!stored) return std::unexpected(base::Wrap(stored.error(), "store: migrate club withdrawals"));
  // The search is for this exact text. A table without it already takes club rows, so the
  // migration can run at each start and returns here once its work is done.
  constexpr std::string_view kOld = "account_id TEXT NOT NULL";
  const size_t at = stored->find(kOld);
  if (at == std::string::npos) return {};

  std::string create = *stored;
  // Only the NOT NULL goes; a REFERENCES clause after it stays in place.
  create.replace(at, kOld.size(), "account_id TEXT");
  constexpr std::string_view kName = "usdc_withdrawals";
  // The replacement contains the old name and is five characters longer. Searching on from behind
  // it avoids finding the same place again and looping without end.
  for (size_t pos = create.find(kName); pos != std::string::npos; pos = create.find(kName, pos + kName.size() + 5)) {
    create.replace(pos, kName.size(), "usdc_withdrawals_next");
  }
  auto rebuilt = conn_.Transaction([&](sql::Tx& tx) -> base::Result<void> {
    // The new table must exist before the copy, and the old one must be gone before the rename can
    // take its name. SELECT * fits because both tables come from the same statement and have their
    // columns in the same order.
    if (auto r = tx.Script(create); !r) return r;
    if (auto r = tx.Script(
            "INSERT INTO usdc_withdrawals_next SELECT * FROM usdc_withdrawals ORDER BY rowid;"
            "DROP TABLE usdc_withdrawals;"
            "ALTER TABLE usdc_withdrawals_next RENAME TO usdc_withdrawals;");
        !r) {
      return r;
    }
    return tx.Script(SchemaScript());
  });
  if (!rebuilt) return std::unexpected(base::Wrap(rebuilt.error(), "store: migrate club withdrawals"));
  return {};
}

}  // namespace cardora::store
