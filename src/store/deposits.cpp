// Deposit references, deposit links and the crediting of scanned deposits.
//
// A link token is shown once and only its SHA-256 is stored. A batch of
// scanned blocks is committed on top of the checkpoint it was scanned from
// (start block, next block and previous hash all equal), so a stale or
// repeated batch can never credit twice; every log is one row keyed by
// (chain, treasury, transaction, log index) and a credited one has exactly
// one "deposit" posting whose reference names that key.
#include <array>
#include <climits>
#include <map>
#include <optional>
#include <string>

#include <openssl/sha.h>

#include "base/random.h"
#include "store/hex.h"
#include "store/store.h"

namespace cardora::store {
namespace {

// CommitDepositScan spells this number again as the literal "137:" in its reference prefix. The
// two must change together, or a posting's reference would no longer name the chain stored in its
// deposit row.
constexpr int64_t kChainID = 137;
constexpr int64_t kLinkLifetimeSeconds = 3600;
// CreateDepositLink trims to this number before it inserts, so an account ends with at most five
// links.
constexpr int64_t kLinksKept = 4;  // per account, besides the new one
// Counted over the links of all accounts, after the expired ones and the caller's surplus are
// deleted: 19,999 remaining links admit one more, 20,000 do not.
constexpr int64_t kMaxLinks = 20000;

// 2^256 - 1 and 2^63 - 1 in decimal.
constexpr std::string_view kMaxUint256 =
    "115792089237316195423570985008687907853269984665640564039457584007913129639935";
constexpr std::string_view kMaxInt64 = "9223372036854775807";

// Two canonical decimal texts of equal length compare as numbers do.
bool notAbove(std::string_view digits, std::string_view limit) {
  // A shorter text is the smaller number only because leading zeros are excluded: "9" is below
  // "10" by length, while "19" and "20" need the digit comparison.
  return digits.size() < limit.size() || (digits.size() == limit.size() && digits <= limit);
}

// A positive decimal integer of at most 256 bits written without sign or
// leading zeros.
bool validAmount(std::string_view text) {
  // The test for a leading zero also refuses "0" itself, so an accepted amount is at least 1. A
  // sign is refused by the loop, as it is not a digit.
  if (text.empty() || text.size() > kMaxUint256.size() || text.front() == '0') return false;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return notAbove(text, kMaxUint256);
}

// The lower bound is included and the upper one is not: for 110 and 120, a log of block 119 passes
// and one of block 120 fails. The limit on LogIndex keeps its later cast to int64_t exact;
// BlockNumber needs no such limit because the caller has already bounded the upper block.
bool validDeposit(const USDCDeposit& d, uint64_t from, uint64_t to) {
  return depositHex(d.TransactionHash, 32) && depositHex(d.BlockHash, 32) && depositHex(d.Reference, 32) &&
         depositHex(d.Payer, 20) && d.LogIndex <= uint64_t(INT64_MAX) && d.BlockNumber >= from &&
         d.BlockNumber < to;
}

// A token's text as 32 bytes of hex, either case.
bool hexToken(std::string_view token) {
  if (token.size() != 64) return false;
  for (char c : token) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) return false;
  }
  return true;
}

}  // namespace

// Gives 64 hex digits without "0x". Link tokens use them as they are; account references get the
// prefix added.
base::Result<std::string> randomDepositKey() {
  std::array<uint8_t, 32> raw;
  if (auto ok = base::ReadSystemRandom(raw); !ok) return std::unexpected(ok.error());
  return base::HexEncode(raw);
}

// Hashes the characters of the text, not the 32 bytes they spell, so the same token in another
// letter case has another hash.
std::string depositKeyHash(std::string_view token) {
  std::array<uint8_t, SHA256_DIGEST_LENGTH> digest;
  SHA256(reinterpret_cast<const uint8_t*>(token.data()), token.size(), digest.data());
  return base::HexEncode(digest);
}

base::Result<std::string> Store::CreateDepositLink(std::string_view accountID, base::Time now) {
  // Both random values are drawn before the transaction starts, so a failing random source leaves
  // the database untouched. The second is only a candidate, dropped when the account already has a
  // reference.
  auto token = randomDepositKey();
  if (!token) return std::unexpected(token.error());
  auto candidate = randomDepositKey();
  if (!candidate) return std::unexpected(candidate.error());
  const int64_t at = now.UnixSeconds();
  const std::string hash = depositKeyHash(*token);
  auto done = conn_.Transaction([&](sql::Tx& tx) -> base::Result<void> {
    // Expired links go first so that they take up no room under kMaxLinks. The comparison
    // complements the strict one in DepositLink: in the second of its expiry a link no longer
    // resolves and may be deleted.
    if (auto r = tx.Run("DELETE FROM usdc_deposit_links WHERE expires_at <= ?1", at); !r) {
      return std::unexpected(r.error());
    }
    // The reference of an account never changes: a second link keeps it.
    if (auto r = tx.Run(
            "INSERT INTO usdc_deposit_references(account_id, reference) VALUES (?1, ?2) "
            "ON CONFLICT(account_id) DO NOTHING",
            accountID, "0x" + *candidate);
        !r) {
      return std::unexpected(r.error());
    }
    // Keeps the account's four links that expire last; the hash breaks ties, so the choice is
    // fixed even for links made in the same second. Trimming before the count lets an account with
    // five links replace one of them while the table is full.
    if (auto r = tx.Run(
            "DELETE FROM usdc_deposit_links WHERE account_id = ?1 AND token_hash NOT IN ("
            "SELECT token_hash FROM usdc_deposit_links WHERE account_id = ?1 "
            "ORDER BY expires_at DESC, token_hash ASC LIMIT ?2)",
            accountID, kLinksKept);
        !r) {
      return std::unexpected(r.error());
    }
    auto links = tx.Int("SELECT count(*) FROM usdc_deposit_links");
    if (!links) return std::unexpected(links.error());
    // Failing here also undoes the deletions and the new reference above.
    if (*links >= kMaxLinks) return base::Fail("deposit links are temporarily unavailable");
    if (auto r = tx.Run("INSERT INTO usdc_deposit_links(token_hash, account_id, expires_at) VALUES (?1, ?2, ?3)",
                        hash, accountID, at + kLinkLifetimeSeconds);
        !r) {
      return std::unexpected(r.error());
    }
    return {};
  });
  if (!done) return std::unexpected(done.error());
  return *token;
}

base::Result<DepositLinkView> Store::DepositLink(std::string_view token, base::Time now) {
  // Text of another shape is refused before it is hashed or looked up. An upper-case token passes
  // this check, but its hash matches no stored lower-case one.
  if (!hexToken(token)) return std::unexpected(kDepositLinkInvalid);
  const std::string hash = depositKeyHash(token);
  return conn_.With([&](sql::Tx& tx) -> base::Result<DepositLinkView> {
    auto row = tx.Row(
        "SELECT a.name, r.reference, l.expires_at FROM usdc_deposit_links l "
        "JOIN accounts a ON a.id = l.account_id "
        "JOIN usdc_deposit_references r ON r.account_id = l.account_id "
        "WHERE l.token_hash = ?1 AND l.expires_at > ?2",
        hash, now.UnixSeconds());
    if (!row) {
      // Unknown and expired tokens give the same error as malformed ones, so the caller cannot
      // tell them apart; other database errors pass through.
      if (base::Is(row.error(), kNoRows)) return std::unexpected(kDepositLinkInvalid);
      return std::unexpected(row.error());
    }
    return DepositLinkView{row->Text(0), row->Text(1), row->Int(2)};
  });
}

// Reads without writing. A treasury with no checkpoint gets a cursor at startBlock with an empty
// previous hash, which CommitDepositScan refuses, so the caller must fill in the hash before the
// first commit.
base::Result<DepositCursor> Store::DepositScan(std::string_view treasury, uint64_t startBlock,
                                               DepositCursor* stored) {
  return conn_.With([&](sql::Tx& tx) -> base::Result<DepositCursor> {
    auto row = tx.Row(
        "SELECT start_block, next_block, previous_hash FROM usdc_deposit_scans WHERE chain_id = ?1 AND treasury = ?2",
        kChainID, treasury);
    if (!row) {
      if (base::Is(row.error(), kNoRows)) return DepositCursor{startBlock, startBlock, ""};
      return std::unexpected(row.error());
    }
    DepositCursor cursor{static_cast<uint64_t>(row->Int(0)), static_cast<uint64_t>(row->Int(1)), row->Text(2)};
    // A different start block is an error, not a restart. The stored cursor is handed out on this
    // path alone; otherwise the pointer's target is left as it was.
    if (cursor.StartBlock != startBlock) {
      if (stored != nullptr) *stored = cursor;
      return std::unexpected(kDepositCheckpointChanged);
    }
    return cursor;
  });
}

// Claims the checkpoint, records each deposit with a posting if it can be credited, and moves the
// checkpoint last. An error at any step undoes the whole batch, whereas a deposit that cannot be
// credited is recorded with its status and the batch goes on.
base::Result<void> Store::CommitDepositScan(std::string_view treasury, const DepositCursor& cursor,
                                            uint64_t nextBlock, std::string_view nextHash,
                                            std::span<const USDCDeposit> deposits) {
  // StartBlock <= NextBlock < nextBlock <= INT64_MAX makes the block casts below exact. A batch
  // covers at least one block but may hold no deposits.
  if (!depositHex(treasury, 20) || cursor.StartBlock == 0 || cursor.StartBlock > cursor.NextBlock ||
      cursor.NextBlock >= nextBlock || nextBlock > uint64_t(INT64_MAX) || !depositHex(nextHash, 32) ||
      !depositHex(cursor.PreviousHash, 32) || deposits.size() > kMaxDepositBatch) {
    return base::Fail("invalid deposit scan batch");
  }
  const std::string at = base::FormatRFC3339Nano(now());
  const std::string refPrefix = "137:" + std::string(treasury) + ":";
  return conn_.Transaction([&](sql::Tx& tx) -> base::Result<void> {
    const auto start = static_cast<int64_t>(cursor.StartBlock);
    const auto next = static_cast<int64_t>(cursor.NextBlock);
    // For a treasury's first batch this stores the caller's own cursor, so the comparison below
    // succeeds. Later it does nothing, and the comparison is made against the stored row.
    if (auto r = tx.Run(
            "INSERT INTO usdc_deposit_scans(chain_id, treasury, start_block, next_block, previous_hash) "
            "VALUES (?1, ?2, ?3, ?4, ?5) ON CONFLICT DO NOTHING",
            kChainID, treasury, start, next, cursor.PreviousHash);
        !r) {
      return std::unexpected(r.error());
    }
    {
      auto row = tx.Row(
          "SELECT start_block = ?3 AND next_block = ?4 AND previous_hash = ?5 FROM usdc_deposit_scans "
          "WHERE chain_id = ?1 AND treasury = ?2",
          kChainID, treasury, start, next, cursor.PreviousHash);
      if (!row) return std::unexpected(row.error());
      if (row->Int(0) != 1) return std::unexpected(kDepositCheckpointChanged);
    }

    // Each credited account's buckets, summed once per batch and then kept
    // up to date with the batch's own credits (a batch of 10,000 deposits
    // may credit one account many times).
    std::map<std::string, USDCBuckets, std::less<>> summed;
    // Each reference's account (or none), read once per batch: this
    // transaction never writes the references, and a batch may hold many
    // deposits to the same one.
    std::map<std::string, std::optional<std::string>, std::less<>> owners;
    for (const USDCDeposit& d : deposits) {
      if (!validDeposit(d, cursor.NextBlock, nextBlock)) return base::Fail("invalid verified deposit");
      if (!validAmount(d.Amount)) return base::Fail("invalid verified deposit amount");
      const auto logIndex = static_cast<int64_t>(d.LogIndex);
      const auto block = static_cast<int64_t>(d.BlockNumber);
      {
        // The key finds the row and the selected expression tells whether its other facts agree.
        // Rows inserted earlier in this transaction are seen too: a log listed twice in a batch is
        // credited once, and a repeat with amount 6 instead of 5 fails the batch.
        auto row = tx.Row(
            "SELECT block_number = ?5 AND block_hash = ?6 AND reference = ?7 AND payer = ?8 AND amount_units = ?9 "
            "FROM usdc_deposits WHERE chain_id = ?1 AND treasury = ?2 AND transaction_hash = ?3 AND log_index = ?4",
            kChainID, treasury, d.TransactionHash, logIndex, block, d.BlockHash, d.Reference, d.Payer, d.Amount);
        if (row) {
          if (row->Int(0) == 1) continue;  // recorded before: nothing more to do
          return base::Fail("conflicting finalized deposit receipt");
        }
        if (!base::Is(row.error(), kNoRows)) return std::unexpected(row.error());
      }

      auto owner = owners.find(d.Reference);
      if (owner == owners.end()) {
        std::optional<std::string> found;
        auto row = tx.Row("SELECT account_id FROM usdc_deposit_references WHERE reference = ?1", d.Reference);
        if (row) {
          found = row->Text(0);
        } else if (!base::Is(row.error(), kNoRows)) {
          return std::unexpected(row.error());
        }
        // An empty result is kept as well, so an unknown reference is not queried again.
        owner = owners.emplace(d.Reference, std::move(found)).first;
      }
      const std::optional<std::string>& accountID = owner->second;
      std::string_view status = "unmatched";
      if (accountID) {
        if (!notAbove(d.Amount, kMaxInt64)) {
          status = "amount_out_of_range";
        } else {
          // Cannot throw: validAmount has left only digits, and the value is at most INT64_MAX.
          const int64_t amount = std::stoll(d.Amount);
          auto known = summed.find(*accountID);
          if (known == summed.end()) {
            auto buckets = usdcBuckets(tx, *accountID);
            if (!buckets) return std::unexpected(buckets.error());
            // Checked when the account is first credited in this batch. It fails the batch instead
            // of giving the deposit a status, so nothing is posted on top of such buckets.
            if (!buckets->Consistent()) return base::Fail("inconsistent USDC liabilities before deposit");
            known = summed.emplace(*accountID, *buckets).first;
          }
          int64_t total = 0;
          // The sum serves only to detect overflow. With 2^63 - 12 units held, a credit of 11
          // reaches 2^63 - 1 and fits, while 12 does not and is recorded without a posting.
          if (__builtin_add_overflow(known->second.Total(), amount, &total)) {
            status = "balance_overflow";
          } else {
            auto posted = tx.Run(
                "INSERT INTO usdc_ledger(account_id, available_delta, committed_delta, reserved_delta, kind, ref, "
                "created_at) VALUES (?1, ?2, 0, 0, 'deposit', ?3, ?4)",
                *accountID, amount, refPrefix + d.TransactionHash + ":" + std::to_string(d.LogIndex), at);
            if (!posted) return std::unexpected(posted.error());
            // What a new sum would read: the credit fits within the total.
            known->second.Available += amount;
            status = "credited";
          }
        }
      }
      // Each new log gets its row whatever its status. The account is null only for "unmatched";
      // the two range statuses keep the account that the reference named.
      auto inserted = tx.Run(
          "INSERT INTO usdc_deposits(chain_id, treasury, transaction_hash, log_index, block_number, block_hash, "
          "reference, payer, amount_units, account_id, status, recorded_at) "
          "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12)",
          kChainID, treasury, d.TransactionHash, logIndex, block, d.BlockHash, d.Reference, d.Payer, d.Amount,
          accountID, status, at);
      if (!inserted) return std::unexpected(inserted.error());
    }

    // The start block stays, while the other two columns take the values that the next batch must
    // present. This is what makes the cursor just used stale.
    auto moved = tx.Run(
        "UPDATE usdc_deposit_scans SET next_block = ?3, previous_hash = ?4 WHERE chain_id = ?1 AND treasury = ?2",
        kChainID, treasury, static_cast<int64_t>(nextBlock), nextHash);
    if (!moved) return std::unexpected(moved.error());
    return {};
  });
}

// Counts the "unmatched", "amount_out_of_range" and "balance_overflow" rows of one treasury.
base::Result<int64_t> Store::UncreditedDepositCount(std::string_view treasury) {
  return conn_.With([&](sql::Tx& tx) {
    return tx.Int(
        "SELECT count(*) FROM usdc_deposits WHERE chain_id = ?1 AND treasury = ?2 AND status <> 'credited'",
        kChainID, treasury);
  });
}

}  // namespace cardora::store
