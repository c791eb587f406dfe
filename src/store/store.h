// The store: the one owner of the SQLite database.
//
// Every other package reaches stored data only through Store's operations;
// only the store issues SQL. A Store holds one SQLite connection (sql.h) for
// the life of the process: each operation holds it for one statement or one
// transaction, so all database work of the process queues on it. Operations
// return errors as values; "no row" reads return kNoRows (sql.h) unless the
// operation names its own fixed error.
//
// Opening (open.cpp) applies the connection settings, runs the schema script
// and the migrations in their fixed order; every step is safe to repeat.
// The instance lock (LockServerInstance) is taken before Open and released
// after Close, so two servers never share one database file.
//
// Layout: one section of the class per area, each area's operations in its
// own .cpp file (named in the section's comment). Add an area's operations to
// its section only.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "account/account.h"
#include "base/error.h"
#include "base/time.h"
#include "history/record.h"
#include "history/replay.h"
#include "history/showdown.h"
#include "location/checker.h"
#include "location/policy.h"
#include "store/sql.h"

namespace cardora::store {

class Checkpointer;

// ---------------------------------------------------------------------------
// Types shared by several areas.

// The row counts the control socket shows.
struct Stats {
  int64_t Accounts = 0;
  int64_t Hands = 0;
  int64_t HandPlayers = 0;
};

// A finished hand as the hand flush passes it in and HandFor returns it.
struct HandRecord {
  std::optional<history::Record> TextHistory;  // the history layer, when built
  std::string ID;
  std::string TableID;
  int64_t Number = 0;
  std::string VariantID;
  int64_t Button = 0;
  std::vector<int64_t> Seats;
  int64_t Pot = 0;
  std::string Events;  // the engine's event log, JSON, stored unchanged
  base::Time SettledAt;
  std::map<int64_t, std::string> Players;  // seat -> account id of each human dealt in
};

// Replay pruning limits; all three must be positive.
struct ReplayRetention {
  int64_t MaxRows = 10000;
  base::Duration MaxAge = std::chrono::hours(24 * 7);
  int64_t MaxBytes = 268435456;  // 256 MiB

  // "replay retention limits must be positive" unless all three are.
  base::Result<void> check() const;
};

// One of a player's hands (HandsFor).
struct HandSummary {
  std::string ID;
  std::string TableID;
  int64_t Number = 0;
  std::string VariantID;
  int64_t Pot = 0;
  int64_t Seats = 0;  // entries of the stored seat list
  base::Time SettledAt;
};

// One downloaded hand history. JSON: "sequence", "id", "tableId",
// "tableName", "game", "stakes", "username", "startedAt", "text".
struct HandHistoryExport {
  int64_t Sequence = 0;
  std::string ID;
  std::string TableID;
  std::string TableName;
  std::string Game;
  std::string Stakes;
  std::string Username;
  std::string StartedAt;  // nine-digit UTC, as stored
  std::string Text;       // prepared for the viewer
};
nlohmann::ordered_json ToJson(const HandHistoryExport& row);

// One watchable hand of a table (ReplaysFor). JSON: "sequence", "id",
// "tableName", "game", "startedAt", "playable".
struct ReplaySummary {
  int64_t Sequence = 0;
  std::string ID;
  std::string TableName;
  std::string Game;
  std::string StartedAt;
  bool Playable = false;
};
nlohmann::ordered_json ToJson(const ReplaySummary& row);

// One replay as ReplayFor returns it. The frames hold EVERY seat's private
// cards: only a form filtered for the viewer may reach a client. When the
// showdown details could not be decoded, Text and Frames are still filled and
// ShowdownError holds that error.
struct ReplayView {
  std::string Text;
  std::vector<history::ReplayFrame> Frames;
  int64_t Seat = -1;  // the viewer's seat when dealt in, else -1
  std::optional<base::Error> ShowdownError;
};

// What PrepareReplayStorage did. JSON: "converted", "pruned", "beforeBytes",
// "afterBytes".
struct ReplayStorageReport {
  int64_t Converted = 0;
  int64_t Pruned = 0;
  int64_t BeforeBytes = 0;
  int64_t AfterBytes = 0;
};
nlohmann::ordered_json ToJson(const ReplayStorageReport& report);

// Showdown details from a stored source: details JSON (first byte "{"), a
// replay record or a legacy frame list.
base::Result<history::ShowdownDetails> decodeShowdown(std::string_view source);
// SHA-256 of the frames' canonical JSON (sorted keys, numbers as written).
base::Result<std::array<uint8_t, 32>> replayDigest(std::span<const history::ReplayFrame> frames);

// The settings document as stored. JSON: "revision", "document", "updatedAt",
// "actor", "source".
struct ServerConfiguration {
  int64_t Revision = 0;
  std::string Document;  // JSON text, unchanged
  std::string UpdatedAt;
  std::string Actor;
  std::string Source;
};
nlohmann::ordered_json ToJson(const ServerConfiguration& config);

inline const base::Error kConfigurationChanged =
    base::Error::Fixed("configuration changed; reload before saving");
inline const base::Error kNoSuchHand = base::Error::Fixed("store: no such hand");
inline const base::Error kHandIdentityMismatch =
    base::Error::Fixed("store: hand history identity does not match the engine log");
inline const base::Error kInvalidRakeContribution = base::Error::Fixed("store: invalid rake contribution");
inline const base::Error kUnbalancedRake = base::Error::Fixed("store: unbalanced rake accounting");
inline const base::Error kIncompleteHandHistory = base::Error::Fixed("store: incomplete hand history");
inline const base::Error kBadReplayRetention = base::Error::Fixed("replay retention limits must be positive");

// The largest settings document the store accepts, and the longest actor.
inline constexpr size_t kMaxConfigurationDocument = 2097152;
inline constexpr size_t kMaxConfigurationActor = 160;

// True when err is present and names a violated constraint (unique, primary
// key, check, not-null, foreign key): its text holds "constraint failed".
bool isUnique(const base::Error* err);
inline bool isUnique(const base::Error& err) { return isUnique(&err); }

// The list as a compact JSON array ("[1,2,3]"); an empty list is "[]".
base::Result<std::string> encodeInts(std::span<const int64_t> values);

// The single-instance lock: an exclusive transaction held on a second SQLite
// file beside the database. Released (ROLLBACK, close) by Release or on
// destruction.
class InstanceLock {
 public:
  InstanceLock() = default;
  InstanceLock(InstanceLock&& other) noexcept : db_(other.db_) { other.db_ = nullptr; }
  InstanceLock& operator=(InstanceLock&& other) noexcept;
  InstanceLock(const InstanceLock&) = delete;
  ~InstanceLock() { Release(); }
  void Release();
  bool Held() const { return db_ != nullptr; }

 private:
  friend base::Result<InstanceLock> LockServerInstance(const std::string& path);
  explicit InstanceLock(sqlite3* db) : db_(db) {}
  sqlite3* db_ = nullptr;
};

// Locks path + ".server-lock.db" without waiting. A lock held elsewhere:
// "another server is using this database: database is locked".
base::Result<InstanceLock> LockServerInstance(const std::string& path);

// ---------------------------------------------------------------------------
// Withdrawals, the admin audit table and the club ledger.

// One row of usdc_withdrawals. AccountID is empty for a club withdrawal.
struct Withdrawal {
  std::string ID;
  std::string AccountID;
  std::string RequestKey;
  std::string Treasury;
  std::string Signer;
  std::string Recipient;
  std::string State;  // "queued", "prepared", "signed", "paid", "cancelled"
  std::string Unsigned;
  std::string Raw;
  std::string Hash;
  std::string Error;
  std::string CreatedAt;  // as stored
  std::string UpdatedAt;  // as stored
  int64_t Amount = 0;
  int64_t Nonce = -1;
  uint64_t Deadline = 0;
  uint64_t FinalBlock = 0;
  std::string FinalHash;

  bool operator==(const Withdrawal&) const = default;
};

// The club's money of one treasury. JSON: "available", "committed",
// "reserved", "guarantees", each a quoted decimal.
struct ClubFunds {
  int64_t Available = 0;
  int64_t Committed = 0;
  int64_t Reserved = 0;
  // Outstanding guarantee exposure of the treasury's registering real-money
  // tournaments; not a bucket.
  int64_t Guarantees = 0;
};
nlohmann::ordered_json ToJson(const ClubFunds& funds);

// The USDC token contract; never a withdrawal recipient.
inline constexpr std::string_view kUSDCTokenContract = "0x3c499c542cef5e3811e1192ce70d8cc03d5c3359";
// The actor of the payout worker's club-ledger entries.
inline constexpr std::string_view kPayoutWorkerActor = "payout_worker";

inline const base::Error kWithdrawalConflict =
    base::Error::Fixed("withdrawal request conflicts with an existing request");
inline const base::Error kWithdrawalPending = base::Error::Fixed("another withdrawal is pending");
inline const base::Error kWithdrawalDailyLimit = base::Error::Fixed("daily withdrawal request limit reached");
inline const base::Error kInsufficientAvailableFunds = base::Error::Fixed("insufficient available funds");
inline const base::Error kAdminRequestConflict =
    base::Error::Fixed("account changed or request reference was already used; refresh and review again");
inline const base::Error kPayoutGasBudgetReached =
    base::Error::Fixed("daily payout gas budget reached; awaiting next UTC day or operator policy change");

// ---------------------------------------------------------------------------
// Balance audit and administrative account reads.

// What the treasury contract must hold, with the facts the balance audit
// compares against the chain. JSON keys in field order: "clubTotalUnits",
// "clubAvailableUnits", "clubCommittedUnits", "clubReservedUnits",
// "guaranteeUnits", "availableUnits", "committedUnits", "reservedUnits",
// "totalUnits", "accounts", "ledgerId", "nextBlock", "latestPaymentBlock",
// "uncreditedDeposits", "pendingWithdrawals". The decimal texts are exact
// (the members' totals can pass 64 bits) and go out as JSON strings, the
// rest as numbers.
struct BalanceAuditTotals {
  std::string ClubTotal = "0";
  int64_t ClubAvailable = 0;
  int64_t ClubCommitted = 0;
  int64_t ClubReserved = 0;
  int64_t Guarantees = 0;
  std::string Available = "0";
  std::string Committed = "0";
  std::string Reserved = "0";
  std::string Total = "0";
  int64_t Accounts = 0;  // accounts with at least one usdc_ledger row
  int64_t LedgerID = 0;
  uint64_t NextBlock = 0;
  uint64_t LatestPaymentBlock = 0;
  int64_t Uncredited = 0;
  int64_t PendingWithdrawals = 0;

  bool operator==(const BalanceAuditTotals&) const = default;
};
nlohmann::ordered_json ToJson(const BalanceAuditTotals& totals);

// One recent money movement of the treasury. JSON keys "id", "username",
// "kind", "amountUnits", "createdAt", all text.
struct AdminTreasuryMovement {
  std::string ID;           // "deposit:"+hash+":"+log index, "withdraw:"+id or "club:"+row id
  std::string Username;     // empty for a deposit of no account; "Club funds" for the club
  std::string Kind;         // "deposit" or "withdraw"
  std::string AmountUnits;  // decimal
  std::string CreatedAt;    // as stored

  bool operator==(const AdminTreasuryMovement&) const = default;
};
nlohmann::ordered_json ToJson(const AdminTreasuryMovement& movement);

// One line of the administrator's balance list. JSON keys "username",
// "playBalance", "availableUnits", "committedUnits", "reservedUnits", all
// decimal text.
struct AdminBalance {
  std::string Username;
  int64_t PlayBalance = 0;
  int64_t AvailableUnits = 0;
  int64_t CommittedUnits = 0;
  int64_t ReservedUnits = 0;

  bool operator==(const AdminBalance&) const = default;
};
nlohmann::ordered_json ToJson(const AdminBalance& row);

// The administrator's view of one account. JSON keys "username", "email",
// "playBalance" (decimal text).
struct AdminUser {
  std::string Username;
  std::string Email;
  std::string PlayBalance;

  bool operator==(const AdminUser&) const = default;
};
nlohmann::ordered_json ToJson(const AdminUser& user);

// The administrator's edit of an account. JSON keys "username", "email",
// "password", "playBalance", "expectedEmail", "expectedPlayBalance",
// "requestId", all text.
struct AdminUserEdit {
  std::string Username;             // the account to edit
  std::string Email;                // the address it shall have (required)
  std::string Password;             // a new password, or empty
  std::string PlayBalance;          // the balance it shall have
  std::string ExpectedEmail;        // what the administrator saw
  std::string ExpectedPlayBalance;  // likewise
  std::string RequestID;            // 16 to 80 bytes
};
// Absent or null keys stay empty; any other non-text value is
// account::kInvalidDetails.
base::Result<AdminUserEdit> AdminUserEditFromJson(const nlohmann::json& j);
// The request text an edit is recorded under: the compact JSON array
// [checked address, playBalance, expectedEmail, expectedPlayBalance,
// password sent]. The password itself never appears.
std::string adminRequestQuote(const AdminUserEdit& edit, std::string_view checkedEmail);

// One line of a member's tournament history. JSON keys in field order:
// "number", "realMoney", "id", "date", "name", "entry", "fee", "entrants",
// "place", "prize", "status".
struct TournamentHistoryEntry {
  int64_t Number = 0;
  bool RealMoney = false;
  std::string ID;
  std::string Date;  // startsAt, or createdAt when that is unset; RFC 3339 as stored
  std::string Name;  // with " (#000000042)" when numbered
  int64_t Entry = 0;
  int64_t Fee = 0;
  int64_t Entrants = 0;  // bots included
  int64_t Place = 0;
  int64_t Prize = 0;
  std::string Status;  // "Voided" shown as "Cancelled"

  bool operator==(const TournamentHistoryEntry&) const = default;
};
nlohmann::ordered_json ToJson(const TournamentHistoryEntry& entry);

inline const base::Error kTournamentRequestChanged = base::Error::Fixed("administrative request details changed");

inline const base::Error kInconsistentAccountLiabilities =
    base::Error::Fixed("inconsistent USDC account liabilities");
inline const base::Error kInconsistentClubFunds = base::Error::Fixed("inconsistent club funds");

// ---------------------------------------------------------------------------
// Accounts, login sessions and location records.

// A registered member's details. JSON is not needed: handlers show them.
struct PersonalNames {
  std::string FirstName;
  std::string LastName;
  std::string DateOfBirth;  // "YYYY-MM-DD", empty when none is stored

  bool operator==(const PersonalNames&) const = default;
};

// A new login session: the token for the cookie (43 URL-safe base64
// characters) and its expiry.
struct NewSessionGrant {
  std::string Token;
  base::Time Expiry;
};

// SHA-256 of the token text, standard base64 without padding: the key of a
// stored session and of its jurisdiction consent.
std::string tokenHash(std::string_view token);

// The current jurisdiction declaration.
inline constexpr std::string_view kLocationConsentVersion = "2026-11-03-v2";
inline constexpr std::string_view kLocationConsentText =
    "I confirm that I am legally permitted to access and use this service from my current location.";

// A member's jurisdiction declaration. JSON keys in order: "signupAgreement"
// (left out when absent), "country", "version", "text", "acceptedAt",
// "observation".
struct LocationDeclaration {
  std::optional<location::SignupPolicy> SignupAgreement;  // stored with a new declaration; never filled when read
  std::string Country;
  std::string Version;     // kLocationConsentVersion once consented; empty at registration
  std::string Text;        // kLocationConsentText once consented
  std::string AcceptedAt;  // as stored; ignored when writing
  location::Observation Observation;  // the observation made at registration
};
nlohmann::ordered_json ToJson(const LocationDeclaration& declaration);

// One row of the location-check log. JSON keys in order: "id", "accountId",
// "event", "ip", "country", "baseline", "reason", "databaseBuild",
// "lastSeen", "attempts".
struct LocationCheck {
  int64_t ID = 0;
  std::string AccountID;
  std::string Event;
  std::string IP;
  std::string Country;
  std::string Baseline;
  std::string Reason;
  int64_t DatabaseBuild = 0;
  std::string LastSeen;
  int64_t Attempts = 0;
};
nlohmann::ordered_json ToJson(const LocationCheck& check);

// The signup agreement an account accepted, with the time it did.
struct AcceptedSignupAgreement {
  location::SignupPolicy Policy;
  std::string AcceptedAt;
};

// ---------------------------------------------------------------------------
// Play-chip ledger and per-account settings.
//
// Play chips are never a stored balance: an account's balance is the sum of
// its `ledger` rows, read afresh, and every movement is one row keyed by
// (account, kind, reference), so a repeated movement can never pay twice.

// The ledger kinds, one per kind of movement. Writers name their kind and
// build the reference in the form given beside it ("/" is a literal slash;
// random text is RandomReference()).
namespace ledger {
inline constexpr std::string_view kOpening = "opening";          // "opening"
inline constexpr std::string_view kBuyIn = "buyin";              // table/account/unix nanos; top-ups:
                                                                 // table/account/"manual"/request id,
                                                                 // table/account/"auto"/random text
inline constexpr std::string_view kRefund = "refund";            // the reference of the buy-in it reverses
inline constexpr std::string_view kCashOut = "cashout";          // table/account/random text; a saved seat
                                                                 // that cannot be restored:
                                                                 // "orphan"/table/seat/account/stack
inline constexpr std::string_view kDailyGrant = "daily_grant";   // the claim time in Unix milliseconds
inline constexpr std::string_view kAdminAdjustment = "admin_adjustment";  // the administrator's request id
inline constexpr std::string_view kTransferOut = "transfer_out";  // sender account/request id
inline constexpr std::string_view kTransferIn = "transfer_in";    // sender account/request id
// Play-money tournament escrow: tournament id/(revision saved against + 1)/
// position of the movement in the saved list, from 0.
inline constexpr std::string_view kSngEntry = "sng_entry";
inline constexpr std::string_view kSngRebuy = "sng_rebuy";
inline constexpr std::string_view kSngAddon = "sng_addon";
inline constexpr std::string_view kSngRefund = "sng_refund";
inline constexpr std::string_view kSngPrize = "sng_prize";
// Counted by the escrow sums; no writer posts it.
inline constexpr std::string_view kSngFee = "sng_fee";
}  // namespace ledger

// A repeated (account, kind, reference): Adjust wraps it as
// "store: that ledger entry already exists: <kind>/<ref>".
inline const base::Error kLedgerEntryExists = base::Error::Fixed("store: that ledger entry already exists");
inline const base::Error kPlayChipsTooSoon = base::Error::Fixed("play chips can be requested once every 24 hours");

// The play-chip balance (the sum of the account's ledger rows, 0 without
// rows) inside the caller's transaction: what Balance reads.
base::Result<int64_t> ledgerBalance(sql::Tx& tx, std::string_view accountID);

// The table a posting came from. A tag whose Name is empty is no tag.
struct LedgerTable {
  std::string Name;    // the table's display name
  std::string Stakes;  // its stakes label

  bool operator==(const LedgerTable&) const = default;
};

// One ledger row as its owner sees it.
struct LedgerEntry {
  std::string Counterparty;  // the other account's name for a play-chip transfer
  int64_t ID = 0;
  int64_t Amount = 0;
  std::string Kind;
  std::string Ref;
  base::Time CreatedAt;  // the zero time when the stored text does not parse
  LedgerTable Table;     // empty texts when untagged

  bool operator==(const LedgerEntry&) const = default;
};

// A claim of the free daily grant. Granted: Error is empty and Balance the
// new balance. Refused: Balance is 0 and Error set (kPlayChipsTooSoon, tested
// by identity). Next is the time of the next allowed claim in both cases.
struct PlayChipClaim {
  int64_t Balance = 0;
  base::Time Next;
  std::optional<base::Error> Error;
};

// Buy-in and automatic top-up settings. JSON keys "defaultBB", "autoTopUp",
// "belowBB", "targetBB"; an account without saved ones has the defaults.
struct BuyInPreferences {
  int64_t DefaultBB = 100;
  bool AutoTopUp = false;
  int64_t BelowBB = 80;
  int64_t TargetBB = 100;

  // 1 <= DefaultBB <= 10000, BelowBB >= 1, TargetBB <= 10000 and
  // BelowBB < TargetBB, else "choose 1–10000 BB, with the top-up target
  // above its threshold".
  base::Result<void> Validate() const;
  bool operator==(const BuyInPreferences&) const = default;
};
nlohmann::ordered_json ToJson(const BuyInPreferences& prefs);
// Absent or null keys keep the defaults; integers are read only as JSON
// integers within range. Wrong types: "store: malformed buy-in preferences".
base::Result<BuyInPreferences> BuyInPreferencesFromJson(const nlohmann::json& j);

// A member's private note on another player. JSON keys "playerId", "text",
// "color".
struct PlayerNote {
  std::string PlayerID;  // "account:<id>" or "bot:<key>", at most 128 bytes
  std::string Text;      // at most five lines and 1,000 characters
  std::string Color;     // empty, "red", "blue", "green", "orange", "purple" or "yellow"

  bool operator==(const PlayerNote&) const = default;
};
nlohmann::ordered_json ToJson(const PlayerNote& note);
// Absent or null keys stay empty; other types: "store: malformed player note".
base::Result<PlayerNote> PlayerNoteFromJson(const nlohmann::json& j);

// One seat of the seat snapshot: the chips in front of a seated member.
struct SeatRecord {
  std::string TableID;
  int64_t Seat = 0;
  std::string AccountID;
  int64_t Stack = 0;
  bool SittingOut = false;

  bool operator==(const SeatRecord&) const = default;
};

// ---------------------------------------------------------------------------
// USDC ledger and real-money cash positions.
//
// Real money is counted in units (one millionth of a USDC, one cent is
// 10,000 units) and never stored as a balance: an account's three buckets
// (available, committed, reserved) are the sums of its usdc_ledger delta
// columns, read afresh inside the writer's transaction.

inline constexpr int64_t kUnitsPerCent = 10000;
// The largest amount, stack, position and table total in cents.
inline constexpr int64_t kMaxCashCents = 1000000000;

// An account's three bucket sums.
struct USDCBuckets {
  int64_t Available = 0;
  int64_t Committed = 0;
  int64_t Reserved = 0;

  // All three are 0 or more and available + committed, then + reserved,
  // stay within int64 (checked arithmetic).
  bool Consistent() const;
  // Available + committed + reserved; only meaningful when Consistent.
  int64_t Total() const { return Available + Committed + Reserved; }
};
// The account's bucket sums inside the caller's transaction (0 without rows).
// A sum that overflows fails with SQLite's error.
base::Result<USDCBuckets> usdcBuckets(sql::Tx& tx, std::string_view accountID);
// One usdc_ledger row with these deltas inside the caller's transaction; a
// repeated (account, kind, ref) is the database's constraint error. Callers
// re-sum the buckets afterwards when their rule needs it.
base::Result<void> usdcPosting(sql::Tx& tx, std::string_view accountID, std::string_view kind, std::string_view ref,
                               const USDCBuckets& deltas, std::string_view createdAt);

// One row of the cashier view.
struct USDCMovement {
  LedgerTable Table;             // empty texts when untagged
  std::string Counterparty;      // the other member of a transfer, or the club recipient
  std::string TransactionHash;   // "0x" + 64 hex digits, or empty
  int64_t ID = 0;
  int64_t AvailableDelta = 0;
  int64_t CommittedDelta = 0;
  int64_t ReservedDelta = 0;
  std::string Kind;
  std::string Ref;
  std::string CreatedAt;  // as stored

  bool operator==(const USDCMovement&) const = default;
};

// The real-money cashier: buckets in units and the newest 50 movements
// (sng_release rows left out of the list but counted in the buckets).
struct USDCCashier {
  int64_t Available = 0;
  int64_t Committed = 0;
  int64_t Reserved = 0;
  int64_t Total = 0;
  std::vector<USDCMovement> Entries;  // newest first
};

// Failures of the cash positions recognised by identity.
inline const base::Error kInvalidCashLiabilityBuckets = base::Error::Fixed("invalid cash liability buckets");
inline const base::Error kInconsistentUSDCLiabilities = base::Error::Fixed("store: inconsistent USDC liabilities");
inline const base::Error kInvalidRealMoneyBalance = base::Error::Fixed("invalid real-money balance");
inline const base::Error kInvalidCashBuyIn = base::Error::Fixed("invalid cash buy-in");
inline const base::Error kInvalidCashFunding = base::Error::Fixed("invalid cash funding amount");
inline const base::Error kTableFundingLimit = base::Error::Fixed("table funding limit reached");
inline const base::Error kNoFundedCashSeat = base::Error::Fixed("no funded cash seat");
inline const base::Error kCashSeatSettling = base::Error::Fixed("your previous cash seat is still settling");
inline const base::Error kCashStackLimit = base::Error::Fixed("cash stack exceeds supported limit");
inline const base::Error kInvalidCashRefund = base::Error::Fixed("invalid cash refund");
inline const base::Error kCashRefundPositionChanged = base::Error::Fixed("cash refund position changed");
inline const base::Error kInvalidCashOut = base::Error::Fixed("invalid cash-out");
inline const base::Error kCashPositionNotReady = base::Error::Fixed("cash position is not ready for this cash-out");
inline const base::Error kInvalidCashResult = base::Error::Fixed("invalid real-money cash result");
inline const base::Error kInvalidCashSeatResult = base::Error::Fixed("invalid cash seat result");
inline const base::Error kCashResultExceedsPosition = base::Error::Fixed("cash result exceeds funded position");
inline const base::Error kCashNotZeroSum = base::Error::Fixed("cash settlement is not zero-sum");
inline const base::Error kInvalidCashCheckpoint = base::Error::Fixed("invalid cash hand checkpoint");

// ---------------------------------------------------------------------------
// Deposits.
//
// A member deposits by calling the treasury contract with the account's
// permanent 32-byte reference; the deposit scanner hands each batch of
// finalized blocks to CommitDepositScan, which records every verified log,
// credits the matching accounts and moves the treasury's checkpoint, all in
// one transaction guarded by the checkpoint the batch was scanned from.

// One treasury's checkpoint: the configured first block, the first block not
// yet scanned and the hash of the block before it.
struct DepositCursor {
  uint64_t StartBlock = 0;
  uint64_t NextBlock = 0;
  std::string PreviousHash;

  bool operator==(const DepositCursor&) const = default;
};

// One verified deposit log as the scanner built it. Amount is the amount in
// USDC units as decimal digits.
struct USDCDeposit {
  std::string TransactionHash;
  uint64_t LogIndex = 0;
  uint64_t BlockNumber = 0;
  std::string BlockHash;
  std::string Reference;
  std::string Payer;
  std::string Amount;

  bool operator==(const USDCDeposit&) const = default;
};

// What a live deposit link shows: the member's name, its deposit reference
// and the link's expiry in Unix seconds.
struct DepositLinkView {
  std::string Name;
  std::string Reference;
  int64_t ExpiresAt = 0;
};

// Recognised by identity.
inline const base::Error kDepositLinkInvalid = base::Error::Fixed("deposit link is invalid or expired");
inline const base::Error kDepositCheckpointChanged =
    base::Error::Fixed("deposit scan checkpoint changed or configured start block differs");

// The most deposits one batch may hold.
inline constexpr size_t kMaxDepositBatch = 10000;

// 32 bytes of the system's cryptographic source as 64 lower-case hex digits.
base::Result<std::string> randomDepositKey();
// Lower-case hex SHA-256 of the token's text (its characters, not the bytes
// they spell).
std::string depositKeyHash(std::string_view token);

// ---------------------------------------------------------------------------
// Transfers between members and to the club.

// A member's transfer request as the client sends it. JSON keys "recipient",
// "amount", "amountUnits", "currency", "requestId"; ClubTreasury is never
// read from JSON: the server sets its configured treasury (lower case).
struct Transfer {
  std::string ClubTreasury;
  std::string Recipient;    // an account name, or a club bot's name
  int64_t Amount = 0;       // whole chips, or whole dollars; 0 when absent
  std::string AmountUnits;  // USDC units as decimal digits; empty when absent
  std::string Currency;     // "play" or "real"
  std::string RequestID;
};
// Absent or null keys stay empty; other types, and an amount that is no
// integer within range: "store: malformed transfer".
base::Result<Transfer> TransferFromJson(const nlohmann::json& j);

// What a transfer does, as shown before and after it. JSON keys in order:
// "recipient", "amount" (left out when 0), "amountUnits" (left out when
// empty), "currency", "balance" (left out when 0), "balanceUnits" (left out
// when empty). Play chips fill Amount and Balance; USDC fills the unit texts
// (a USDC balance of 0 is "0") with currency "real".
struct TransferPreview {
  std::string Recipient;
  int64_t Amount = 0;
  std::string AmountUnits;
  std::string Currency;
  int64_t Balance = 0;
  std::string BalanceUnits;

  bool operator==(const TransferPreview&) const = default;
};
nlohmann::ordered_json ToJson(const TransferPreview& preview);

// The amount a transfer moves: chips for "play", units for "real". Checks
// the recipient text, the currency and the amount, in that order.
base::Result<int64_t> transferAmount(const Transfer& t);
// The sender's spendable balance in the currency: play chips for "play",
// else the available USDC of a consistent account ("inconsistent USDC
// liabilities" otherwise). Read failures come back unwrapped.
base::Result<int64_t> transferBalance(sql::Tx& tx, std::string_view accountID, std::string_view currency);
TransferPreview transferResult(const Transfer& t, std::string_view recipient, int64_t amount, int64_t balance);
// The stored club bot name the transfer's recipient names (one trailing "*"
// dropped, case ignored); account::kNoAccount when none. A club transfer
// needs currency "real" and a configured treasury.
base::Result<std::string> clubRecipient(sql::Tx& tx, const Transfer& t);

inline const base::Error kInsufficientClubFunds = base::Error::Fixed("insufficient club promotional funds");

// Page views per path and the time they are counted since (the zero time
// before the first view).
struct WebsitePageHits {
  std::map<std::string, int64_t> Pages;
  base::Time Since;
};

// ---------------------------------------------------------------------------
// Tournament records and money.
//
// The tournament manager keeps each tournament as a JSON document with an
// optimistic revision; a save stores the document and, in the same
// transaction, the tournament's escrow journal (sng_money), the members'
// postings (play chips or USDC buckets), the registrations, the table index
// and the club's bookings.

// One human player's registration as the manager lists it.
struct TournamentRegistration {
  std::string AccountID;
  std::string Name;
  int64_t Entry = 0;  // entry paid
  int64_t Fee = 0;    // fee paid

  bool operator==(const TournamentRegistration&) const = default;
};

// A stored tournament. On a save only ID, Game, Status, Data and
// Registrations are read; the store reads RealMoney from the document and
// draws the number itself.
struct TournamentRecord {
  int64_t Number = 0;
  bool RealMoney = false;
  std::string ID;
  std::string Game;
  std::string Status;  // "Registering", "Running", "Finished" or "Voided"
  int64_t Revision = 0;
  base::Time UpdatedAt;
  std::string Data;  // the JSON document
  std::vector<TournamentRegistration> Registrations;
};

// One movement of a save: the signed change of the participant's balance
// (an entry is negative). AccountID is empty for a bot.
struct TournamentMoney {
  std::string AccountID;
  int64_t Amount = 0;
  std::string Kind;

  bool operator==(const TournamentMoney&) const = default;
};

// The tournament movement kinds of sng_money.
namespace sng {
inline constexpr std::string_view kEntry = "sng_entry";
inline constexpr std::string_view kFee = "sng_fee";
inline constexpr std::string_view kRebuy = "sng_rebuy";
inline constexpr std::string_view kAddon = "sng_addon";
inline constexpr std::string_view kRefund = "sng_refund";
inline constexpr std::string_view kPrize = "sng_prize";
inline constexpr std::string_view kRelease = "sng_release";  // USDC ledger only
inline constexpr std::string_view kBotEntry = "sng_bot_entry";
inline constexpr std::string_view kBotFee = "sng_bot_fee";
inline constexpr std::string_view kBotRefund = "sng_bot_refund";
inline constexpr std::string_view kBotPrize = "sng_bot_prize";
inline constexpr std::string_view kBotRelease = "sng_bot_release";  // club ledger only
inline constexpr std::string_view kHouseOverlay = "sng_house_overlay";
inline constexpr std::string_view kHouseOverlayAdjustment = "sng_house_overlay_adjustment";
inline constexpr std::string_view kHouseOverlayRefund = "sng_house_overlay_refund";
}  // namespace sng

// Failures of the tournament save recognised by identity.
inline const base::Error kEmptyTournamentID = base::Error::Fixed("empty tournament ID");
inline const base::Error kInvalidTournamentData = base::Error::Fixed("invalid tournament data");
inline const base::Error kTournamentCurrencyChanged = base::Error::Fixed("tournament currency cannot change");
inline const base::Error kTournamentGuaranteeChanged =
    base::Error::Fixed("tournament guarantee and treasury cannot change");
inline const base::Error kTournamentChanged = base::Error::Fixed("tournament changed; retry");
inline const base::Error kVoidRequiresTerminal = base::Error::Fixed("void requires terminal status");
inline const base::Error kRealMoneyPlayersRequireAccounts = base::Error::Fixed("real-money players require accounts");
inline const base::Error kMemberMovementRequiresAccount = base::Error::Fixed("member movement requires an account");
inline const base::Error kInvalidTournamentEntry = base::Error::Fixed("invalid entry");
inline const base::Error kInvalidTournamentRefund = base::Error::Fixed("invalid refund");
inline const base::Error kInvalidTournamentPrize = base::Error::Fixed("invalid prize");
inline const base::Error kUnsupportedTournamentMovement =
    base::Error::Fixed("unsupported real-money tournament movement");
inline const base::Error kTournamentEscrowUnbalanced = base::Error::Fixed("tournament escrow does not balance");
inline const base::Error kInconsistentTournamentBalance = base::Error::Fixed("inconsistent tournament balance");

// The tournament_numbers reader and writer, served by the database (each
// call one statement) and by an open transaction, so that the same numbering
// code runs before a save and inside it.
class TournamentNumberDB {
 public:
  virtual ~TournamentNumberDB() = default;
  // Runs sql with the tournament id bound to ?1.
  virtual base::Result<void> Exec(std::string_view sql, std::string_view tournamentID) = 0;
  // The first column of the first row of sql with ?1 bound (kNoRows when none).
  virtual base::Result<int64_t> QueryRow(std::string_view sql, std::string_view tournamentID) = 0;
};

// The tournament's permanent number, drawn at its first use (numbers follow
// the order of first use from 1 and are never reused).
base::Result<int64_t> tournamentNumber(TournamentNumberDB& db, std::string_view tournamentID);

class Store {
 public:
  // Opens (or creates) the database at path; an empty path is a private
  // in-memory database without write-ahead logging. The path is used as a
  // plain file name: no URI, so no character of it changes what opens.
  static base::Result<std::unique_ptr<Store>> Open(const std::string& path,
                                                   const base::Clock& clock = base::SystemClock::Get());
  ~Store();
  Store(const Store&) = delete;

  // ---- The store as a whole (open.cpp) ------------------------------------
  base::Result<void> Close();
  const std::string& Path() const { return path_; }
  bool Persistent() const { return !path_.empty(); }
  // Page count times page size; 0 in memory or when unreadable.
  int64_t DatabaseSize();
  // Rows of accounts, hands and hand_players; a failed count reads 0.
  store::Stats Stats();
  // The newest hands by settled_at (a limit of 0 or less means 10), with
  // only ID, TableID, Number, VariantID, Button, Seats and Pot filled.
  std::vector<HandRecord> RecentHands(int limit);

  // ---- Settings document (settings.cpp) -----------------------------------
  // The current row, or kNoRows when no document was ever stored.
  base::Result<store::ServerConfiguration> ServerConfiguration();
  // Stores the first document (revision 1, actor "migration"); a second call
  // returns the row already there.
  base::Result<store::ServerConfiguration> InitializeServerConfiguration(std::string_view document,
                                                                         std::string_view source);
  // Saves over `revision`: kConfigurationChanged when the row moved on.
  base::Result<store::ServerConfiguration> SaveServerConfiguration(int64_t revision, std::string_view document,
                                                                   std::string_view actor);
  // Records the revision the running server applied (nothing when row 1 has
  // another revision).
  base::Result<void> MarkServerConfigurationActive(int64_t revision);

  // ---- Accounts and login sessions (accounts.cpp, sessions.cpp) -----------
  // Creating an account stores all of it or nothing: the account row, the
  // opening play-chip balance (no ledger row when 0), the personal details
  // and the location declaration, in one transaction. The password is hashed
  // before the transaction begins, so no derivation holds the connection.
  // Errors: account::kNameTaken (also for a club bot recipient's name, ASCII
  // case ignored), account::kEmailTaken, account::kUnderage, details wrapping
  // account::kInvalidDetails; storage failures wrap their cause ("store: ...").
  base::Result<account::Account> CreateRegisteredAccount(std::string_view name, std::string_view email,
                                                         std::string_view password, int64_t openingBalance,
                                                         std::string_view firstName, std::string_view lastName,
                                                         std::string_view dateOfBirth,
                                                         const store::LocationDeclaration& declaration);
  base::Result<account::Account> CreateAccount(std::string_view name, std::string_view email, std::string_view password,
                                               int64_t openingBalance,
                                               const store::LocationDeclaration* declaration = nullptr);
  // Sign-in by address (account::EmailKey) or by name (trimmed, ASCII case
  // ignored). An unknown account and a wrong password both give
  // account::kBadLogin after one key derivation each.
  base::Result<account::Account> Authenticate(std::string_view email, std::string_view password);
  base::Result<account::Account> AuthenticateUsername(std::string_view name, std::string_view password);
  // Changes the password when currentPassword matches (else kBadLogin; a
  // concurrent change that came first also gives kBadLogin) and ends every
  // other login session of the account in the same transaction: the session
  // whose token is keepSessionToken stays (pass "" to end them all).
  base::Result<void> ChangePassword(std::string_view accountID, std::string_view currentPassword,
                                    std::string_view newPassword, std::string_view keepSessionToken);
  // With Balance (the play-chip ledger's sum) and RakePaid; account::kNoAccount when absent.
  base::Result<account::Account> AccountByID(std::string_view id);
  base::Result<account::Account> AccountByEmail(std::string_view email);  // ASCII case ignored
  // kNoRows for an account without registration details.
  base::Result<store::PersonalNames> PersonalNames(std::string_view accountID);

  // Login sessions. Only the token's hash (tokenHash) is stored; the token is
  // returned once and never logged. Expiry is absolute: using a session
  // never extends it.
  base::Result<store::NewSessionGrant> NewSession(std::string_view accountID, base::Duration lifetime);
  // The account id of a live session; nullopt for an empty, unknown or
  // expired token (an expired or unreadable row is deleted) and on any failure.
  std::optional<std::string> SessionAccount(std::string_view token);
  // Failures are not reported; a token without a row is no error.
  void DeleteSession(std::string_view token);
  // Deletes every row expired before the current whole second.
  void SweepSessions();

  // ---- Play-chip ledger and preferences (ledger.cpp, preferences.cpp) -----
  // The sum of the account's ledger rows (0 without rows).
  base::Result<int64_t> Balance(std::string_view accountID);
  // Posts one row and returns the new balance, all in one transaction: an
  // amount of 0 posts nothing and returns Balance; only the first tag counts,
  // and only when its Name is set; a repeated (account, kind, ref) fails with
  // kLedgerEntryExists wrapped with kind/ref, whatever the amount; a posting
  // that would leave the balance negative rolls back with
  // account::kInsufficientChips.
  base::Result<int64_t> Adjust(std::string_view accountID, int64_t amount, std::string_view kind,
                               std::string_view ref, std::span<const LedgerTable> tags = {});
  base::Result<int64_t> Adjust(std::string_view accountID, int64_t amount, std::string_view kind,
                               std::string_view ref, const LedgerTable& tag) {
    return Adjust(accountID, amount, kind, ref, std::span<const LedgerTable>(&tag, 1));
  }
  // Every row of the account, oldest first, with its table tag and, for
  // play-chip transfers, the other account's name.
  base::Result<std::vector<LedgerEntry>> Ledger(std::string_view accountID);
  // The free daily grant: at most one claim per 24 hours (exactly 24 hours
  // after a claim the next one succeeds; two claims at one instant write one
  // row). An amount of 0 or less: "play-chip grants are unavailable".
  PlayChipClaim RequestPlayChips(std::string_view accountID, int64_t amount, base::Time now);
  // The last claim + 24 hours; the zero time when the account never claimed.
  base::Result<base::Time> NextPlayChipGrant(std::string_view accountID);
  // The saved preferences, or the defaults.
  base::Result<store::BuyInPreferences> BuyInPreferences(std::string_view accountID);
  // Validates, then saves (one upsert).
  base::Result<void> SetBuyInPreferences(std::string_view accountID, const store::BuyInPreferences& prefs);
  // The automatic top-up of a play-money seat between hands, in one
  // transaction: the stack the seat is raised to (its target, clamped to the
  // table's minimum and positive maximum buy-in), posting stack − target as a
  // tagged "buyin"; 0 when no top-up is due, the preferences are off or the
  // account cannot afford it. The account is found by name, case ignored
  // (kNoRows when none). Statement errors are returned unwrapped.
  base::Result<int64_t> FundAutoTopUp(std::string_view name, std::string_view tableID, int64_t stack,
                                      int64_t bigBlind, int64_t minBuyIn, int64_t maxBuyIn,
                                      const LedgerTable& table);

  // Player notes, betting preferences and the seat snapshot (preferences.cpp,
  // seats.cpp). Getters read one row by key; a missing row gives the stated
  // default. Setters are one upsert.
  //
  // The owner's notes ordered by player id.
  base::Result<std::vector<PlayerNote>> PlayerNotes(std::string_view ownerID);
  // Refused: "use up to five lines and 1,000 characters for a player note"
  // (empty or over-long player id, invalid UTF-8, more than 1,000 characters
  // or five lines) or "choose a tag color from the picker". Empty text and
  // colour delete the note; otherwise it is stored or replaced.
  base::Result<void> SavePlayerNote(std::string_view ownerID, const PlayerNote& note);
  base::Result<void> SavePlayerNote(std::string_view ownerID, std::string_view playerID, std::string_view text,
                                    std::string_view color) {
    return SavePlayerNote(ownerID, PlayerNote{std::string(playerID), std::string(text), std::string(color)});
  }
  base::Result<bool> RunItTwiceDefault(std::string_view accountID);  // no row: false
  base::Result<void> SetRunItTwiceDefault(std::string_view accountID, bool enabled);
  // The table's choice; without one, the account's default.
  base::Result<bool> RunItTwice(std::string_view accountID, std::string_view tableID);
  base::Result<void> SetRunItTwice(std::string_view accountID, std::string_view tableID, bool enabled);
  base::Result<bool> AutoPostEntry(std::string_view accountID);  // no row: false
  base::Result<void> SetAutoPostEntry(std::string_view accountID, bool autoPost);
  // No row: true. Stored as manual_blinds, the inverse.
  base::Result<bool> AutoPostBlinds(std::string_view accountID, std::string_view tableID);
  base::Result<void> SetAutoPostBlinds(std::string_view accountID, std::string_view tableID, bool autoPost);
  // Replaces the whole seat snapshot in one transaction, every row with one
  // updated_at; on any failure the previous snapshot stays whole.
  base::Result<void> ReplaceSeats(std::span<const SeatRecord> seats);
  // Ordered by table id, then seat.
  base::Result<std::vector<SeatRecord>> Seats();
  base::Result<void> DeleteSeats();

  // ---- Hands and replays (hands.cpp, hand_reads.cpp, replays.cpp) ---------
  // The next hand id ("10000000000" first), unique across threads and
  // restarts.
  base::Result<std::string> AllocateHandID();
  // The id of the account with that name, ignoring case; kNoRows when none.
  base::Result<std::string> AccountIDForName(std::string_view name);
  // Stores a finished hand and, when TextHistory is present, its history
  // layer; all or nothing, idempotent by hand id.
  base::Result<void> SaveHand(const HandRecord& hand);
  // Prunes replay records with the installed policy; the number removed.
  base::Result<int64_t> PruneReplays(base::Time now);
  // The installed replay policy.
  ReplayRetention ReplayPolicy();

  // The account's hands, newest first (a limit outside 1..500 means 50).
  base::Result<std::vector<HandSummary>> HandsFor(std::string_view accountID, int limit);
  // One hand the account was dealt into, else kNoSuchHand; TextHistory empty.
  base::Result<HandRecord> HandFor(std::string_view accountID, std::string_view handID);
  // The account's text histories with a sequence above `after`, ended at or
  // after `since`, oldest first (a limit outside 1..100 means 100).
  base::Result<std::vector<HandHistoryExport>> ExportHandHistories(std::string_view accountID,
                                                                   std::string_view username, int64_t after,
                                                                   base::Time since, int limit);
  // Deletes play-money hands that ended more than 7 days before now, in
  // batches of 500; the number deleted.
  base::Result<int64_t> PrunePlayMoneyHands(base::Time now);

  // Records that the account watched the hand at its table.
  base::Result<void> ObserveHand(std::string_view accountID, std::string_view handID);
  // The table's hands the account sat in or watched, newest 100, below
  // `before` unless it is 0.
  base::Result<std::vector<ReplaySummary>> ReplaysFor(std::string_view accountID, std::string_view tableID,
                                                      int64_t before);
  // One watchable hand: text for the viewer, frames (empty once pruned) and
  // seat; kNoSuchHand when the account may not watch it.
  base::Result<ReplayView> ReplayFor(std::string_view accountID, std::string_view tableID, std::string_view handID);

  // Start-up: installs the policy, converts legacy replays (batches of 40,
  // each checked lossless), prunes. progress gets the running count.
  base::Result<ReplayStorageReport> PrepareReplayStorage(const ReplayRetention& policy,
                                                         const std::function<void(int64_t)>& progress = {});
  // True when the file is not in incremental auto-vacuum mode and holds replays.
  base::Result<bool> ReplayCompactionPending();
  // Checkpoint, incremental auto-vacuum, VACUUM, checkpoint (files only).
  base::Result<void> ReclaimReplaySpace();
  // Every 5 minutes: play-money retention, replay pruning, and at most 2048
  // free pages returned to the file system.
  base::Result<void> MaintainReplayStorage(base::Time now);

  // ---- Location records (locations.cpp) -----------------------------------
  // Session tokens are passed as the cookie holds them and hashed (tokenHash)
  // before any statement. The failures named here are one-off texts for
  // people ("invalid location declaration", "registration country cannot be
  // changed through the client", "session not found", "invalid signup
  // agreement", "invalid signup agreement country"); SQL failures come back
  // unchanged. Times are the store clock's, RFC 3339 UTC with up to nine
  // fraction digits.
  //
  // The account's declaration; nullopt when it has none.
  base::Result<std::optional<store::LocationDeclaration>> LocationDeclaration(std::string_view accountID);
  // Stores a first declaration (with its signup agreement, if any) or renews
  // the consent of the stored one (its country must match), and, with a
  // session token of this account, that session's consent: one transaction.
  base::Result<void> DeclareLocation(std::string_view accountID, const store::LocationDeclaration& declaration,
                                     std::string_view sessionToken = {});
  // True when the session holds a consent of the current version.
  base::Result<bool> SessionDeclarationAccepted(std::string_view accountID, std::string_view sessionToken);
  // Withdraws the session's consent, whatever its account; nothing to delete is no error.
  base::Result<void> RevokeSessionDeclaration(std::string_view sessionToken);
  // The policy the account accepted at sign-up; kNoRows when none.
  base::Result<store::AcceptedSignupAgreement> SignupAgreement(std::string_view accountID);
  // Counts one gate decision in the account's row for this event, address,
  // country, baseline, reason and UTC day, and keeps only the newest 50,000
  // rows (by id): one transaction.
  base::Result<void> RecordLocationCheck(std::string_view accountID, std::string_view event,
                                         std::string_view baselineCountry, std::string_view reason,
                                         const location::Observation& observation);
  // Deletes rows last seen more than 90 days ago.
  base::Result<void> PruneLocationChecks();
  // Refusals, newest first, at most 100.
  base::Result<std::vector<store::LocationCheck>> LocationFlags();

  // ---- USDC ledger and cash positions (usdc_ledger.cpp, cash_positions.cpp, cashier.cpp)
  // Every operation is one transaction; refusals roll all of it back. Cash
  // amounts are cents, ledger rows units. Tags are the table's LedgerTable.
  //
  // Buckets and the newest 50 movements; account::kNoAccount when absent,
  // kInconsistentUSDCLiabilities when the buckets break the rule.
  base::Result<store::USDCCashier> USDCCashier(std::string_view accountID);
  // The available bucket in whole cents (at most kMaxCashCents);
  // kInvalidRealMoneyBalance when it is negative.
  base::Result<int64_t> CashAvailableCents(std::string_view accountID);
  // A buy-in (newSeat) or a rebuy or top-up of an open position.
  base::Result<void> FundCashUSDC(std::string_view tableID, std::string_view accountID, int64_t cents,
                                  std::string_view ref, bool newSeat, const LedgerTable& table);
  // Undoes the cash_buyin with reference ref (cents must match it) at the
  // buy-in's own table, else kCashReferenceReused (money_errors.h); a
  // refund made before succeeds without writing.
  base::Result<void> RefundCashUSDC(std::string_view tableID, std::string_view accountID, int64_t cents,
                                    std::string_view ref, bool removeWhenEmpty, const LedgerTable& table);
  // Pays cents of the position back (all of it deletes the position, a part
  // marks it departed); a reference used before for the same table and
  // cents succeeds without writing, for others is kCashReferenceReused.
  base::Result<void> CashOutUSDC(std::string_view tableID, std::string_view accountID, int64_t cents,
                                 std::string_view ref, const LedgerTable& table);
  // Applies a finished hand's nets to the positions, writing each seat's
  // AccountID and PlayerID into the record; a departed seat's position is
  // paid out and closed, whatever its net; two seats of one account are
  // kCashSeatsShareAccount. With events (the engine log as JSON) and a start
  // time it also stores the hand row, its players and a checkpoint of the
  // history. A hand settled before succeeds untouched.
  base::Result<void> SettleCashUSDC(history::Record* record, const std::optional<std::string>& events = std::nullopt);
  // Start-up: returns every open position to its owner and stores every
  // pending checkpoint as a text history.
  base::Result<void> RecoverCashUSDC();
  // The stack a real-money seat is topped up to, after funding the
  // difference; 0 when nothing is due or the player cannot afford it.
  base::Result<int64_t> FundCashAutoTopUp(std::string_view name, std::string_view tableID, int64_t stack,
                                          int64_t bigBlind, int64_t minBuyIn, int64_t maxBuyIn,
                                          const LedgerTable& table);

  // ---- Deposits and counters (deposits.cpp, counters.cpp) -----------------

  // A new deposit link for the account, valid for an hour from now (Unix
  // seconds), and the account's permanent reference on its first link. Only
  // the token's hash is stored; the token is returned once.
  base::Result<std::string> CreateDepositLink(std::string_view accountID, base::Time now);
  // The link's account while it lives (expiry later than now), else
  // kDepositLinkInvalid.
  base::Result<store::DepositLinkView> DepositLink(std::string_view token, base::Time now);
  // The treasury's checkpoint (without one: startBlock twice and an empty
  // hash). A stored start block other than startBlock is
  // kDepositCheckpointChanged; stored, when given, then holds the stored row.
  base::Result<store::DepositCursor> DepositScan(std::string_view treasury, uint64_t startBlock,
                                                 store::DepositCursor* stored = nullptr);
  // Records and credits one batch of blocks [cursor.NextBlock, nextBlock)
  // and moves the checkpoint to nextBlock/nextHash, all or nothing. A
  // checkpoint other than cursor is kDepositCheckpointChanged.
  base::Result<void> CommitDepositScan(std::string_view treasury, const store::DepositCursor& cursor,
                                       uint64_t nextBlock, std::string_view nextHash,
                                       std::span<const store::USDCDeposit> deposits);
  // The treasury's recorded deposits whose status is not "credited".
  base::Result<int64_t> UncreditedDepositCount(std::string_view treasury);


  // Service counters: each call one statement bounded by ctx. Increments stop
  // at the largest signed 64-bit value and still succeed.
  base::Result<void> RecordClientDownload(const Context& ctx);
  base::Result<int64_t> ClientDownloads(const Context& ctx);
  base::Result<void> RecordWebsiteHit(const Context& ctx);
  base::Result<int64_t> WebsiteHits(const Context& ctx);
  // One view of a page: "website_hits", the page's row and, the first time,
  // the since row, in one statement. Paths are 1..128 bytes from "/" without
  // "?", "#", NUL, CR or LF, else "invalid website page path".
  base::Result<void> RecordWebsitePageHit(const Context& ctx, std::string_view path);
  base::Result<store::WebsitePageHits> WebsitePageHits(const Context& ctx);
  base::Result<int64_t> AccountCount(const Context& ctx);
  // A counter's value, 0 without a row.
  base::Result<int64_t> counter(const Context& ctx, std::string_view name);

  // ---- Withdrawals and admin audit (withdrawals.cpp, admin_audit.cpp,
  // club_ledger.cpp) ----------------------------------------------------------
  // Every transition is a conditional update on the expected state inside one
  // transaction; a refused step leaves rows, ledgers, the audit row and the
  // gas budget as they were. Reads that find nothing return kNoRows.
  //
  // A member's own request (no actor). dailyLimit: default 5, 1..100.
  base::Result<store::Withdrawal> ReserveWithdrawal(std::string_view accountID, std::string_view requestKey,
                                                    std::string_view treasury, std::string_view signer,
                                                    std::string_view recipient, int64_t amount,
                                                    std::optional<int64_t> dailyLimit = std::nullopt);
  // The same with an actor (an administrator's wallet; empty for none): the
  // audit row "withdraw-" + key is checked first and written with the row.
  base::Result<store::Withdrawal> reserveWithdrawal(std::string_view accountID, std::string_view requestKey,
                                                    std::string_view treasury, std::string_view signer,
                                                    std::string_view recipient, int64_t amount, std::string_view actor,
                                                    std::optional<int64_t> dailyLimit = std::nullopt);
  // A support withdrawal for the member with that name (case ignored).
  base::Result<store::Withdrawal> AdminReserveWithdrawal(std::string_view actor, std::string_view userName,
                                                         std::string_view requestKey, std::string_view treasury,
                                                         std::string_view signer, std::string_view recipient,
                                                         int64_t amount, int64_t dailyLimit);
  // The support withdrawal this administrator placed under the key.
  base::Result<store::Withdrawal> AdminWithdrawalRequest(std::string_view actor, std::string_view userName,
                                                         std::string_view requestKey);
  base::Result<store::Withdrawal> WithdrawalRequest(std::string_view accountID, std::string_view requestKey);
  base::Result<store::Withdrawal> Withdrawal(std::string_view id);
  // The newest 20.
  base::Result<std::vector<store::Withdrawal>> AccountWithdrawals(std::string_view accountID);
  // Refuses while open withdrawals of another treasury or signer exist.
  base::Result<void> CheckWithdrawalTarget(std::string_view treasury, std::string_view signer);
  // The open withdrawal to work on: prepared or signed first, then the
  // oldest queued one.
  base::Result<store::Withdrawal> NextWithdrawal(std::string_view treasury, std::string_view signer);
  // The greatest nonce stored for the pair, -1 when none.
  base::Result<int64_t> WithdrawalNonce(std::string_view treasury, std::string_view signer);
  // queued -> prepared, charging maxFeeWei to the signer's budget of the day.
  base::Result<void> PrepareWithdrawal(std::string_view id, int64_t nonce, uint64_t deadline,
                                       std::string_view unsignedTx, int64_t maxFeeWei, int64_t dailyBudgetWei);
  // prepared -> signed; a repeat with the same raw transaction and hash succeeds.
  base::Result<void> SignWithdrawal(std::string_view id, std::string_view unsignedTx, std::string_view rawTx,
                                    std::string_view txHash);
  // Notes the payout worker's last error on an open row; failures ignored.
  void WithdrawalError(std::string_view id, std::string_view message);
  // signed -> paid, or open -> cancelled; the same outcome again succeeds
  // without writing. Cancelling a signed withdrawal gives the money back:
  // the caller must first have proved, in finalized state, that its signed
  // transaction can no longer land (its nonce used by another transaction,
  // or its deadline past), or the member is paid twice.
  base::Result<void> FinalizeWithdrawal(std::string_view id, bool paid, uint64_t finalBlock,
                                        std::string_view finalHash);

  // Inside the caller's transaction. adminRequest: false when no audit row
  // has the request id, true when one matches exactly, else
  // kAdminRequestConflict. adminRecord inserts the row (details as JSON); a
  // duplicate request id is the database's error.
  base::Result<bool> adminRequest(sql::Tx& tx, std::string_view actor, std::string_view action,
                                  std::string_view target, std::string_view requestID, std::string_view request);
  base::Result<void> adminRecord(sql::Tx& tx, std::string_view actor, std::string_view action,
                                 std::string_view target, std::string_view requestID, std::string_view request,
                                 const nlohmann::json& details);
  // Club ledger of a treasury, inside the caller's transaction: one entry
  // (a reused (treasury, ref) is the database's error) and the sums with the
  // guarantee exposure of its registering real-money tournaments.
  base::Result<void> clubEntry(sql::Tx& tx, std::string_view treasury, std::string_view kind, std::string_view ref,
                               std::string_view actor, int64_t availableDelta, int64_t committedDelta,
                               int64_t reservedDelta);
  base::Result<store::ClubFunds> clubFunds(sql::Tx& tx, std::string_view treasury);
  // The same in a transaction of its own; the treasury is lower-cased.
  base::Result<store::ClubFunds> ClubFunds(std::string_view treasury);

  // ---- Transfers and club funds (transfers.cpp, club_funds.cpp) -----------
  // Every writer is one transaction keyed by (sender, request id): a repeat
  // with the same data writes nothing and answers the current balance, a
  // reuse with other data is "transfer reference was already used". A
  // member transfer and a club contribution share their request ids, so one
  // request id of a sender moves money at most once.
  //
  // The preview of a transfer with the sender's balance now; writes nothing.
  base::Result<store::TransferPreview> PreviewTransfer(std::string_view senderID, const store::Transfer& t);
  // A member's own transfer (no actor); the preview carries the balance after it.
  base::Result<store::TransferPreview> TransferChips(std::string_view senderID, const store::Transfer& t);
  // The same with an actor (an administrator's wallet, empty for none), whose
  // "transfer_usdc" audit row is checked first and written with the transfer.
  // A recipient that is a club bot's name becomes a club contribution.
  base::Result<store::TransferPreview> transferChips(std::string_view senderID, const store::Transfer& t,
                                                     std::string_view actor);
  // A support transfer of the named member's USDC, request id "admin-" + the
  // given one. Malformed: account::kInvalidDetails, bare or with its detail.
  base::Result<store::TransferPreview> AdminTransferUSDC(std::string_view actor, std::string_view senderName,
                                                         const store::Transfer& t);
  // Reserves a club bot's display name for its player id ("bot:" + key):
  // true when the name is (now or already) this bot's; false when a member
  // or another bot has it, or this bot holds another name.
  base::Result<bool> ClaimBotRecipient(std::string_view name, std::string_view playerID);

  // The preview of a contribution to the club's bot name, reading only.
  base::Result<store::TransferPreview> previewClubTransfer(std::string_view senderID, const store::Transfer& t,
                                                           int64_t amount);
  // A member's USDC into the club's available funds, in a transaction of its
  // own. direct: the recipient text is used as it is ("Club funds"), else it
  // must be a club bot's name.
  base::Result<store::TransferPreview> transferToClub(std::string_view senderID, const store::Transfer& t,
                                                      std::string_view actor, bool direct);
  // The club funds bounded by ctx; the treasury is lower-cased.
  base::Result<store::ClubFunds> ClubFunds(const Context& ctx, std::string_view treasury);
  // Credits a verified funding transfer into the treasury once: a repeat of
  // the hash succeeds without writing (the verified hash fixes the amount).
  // Bad arguments and an overflowing credit: kWithdrawalConflict.
  base::Result<void> CreditClubFunding(std::string_view treasury, std::string_view txHash, std::string_view payer,
                                       uint64_t block, int64_t amount);
  // Queues a club withdrawal from the free club funds (Available minus
  // Guarantees; kInsufficientClubFunds when short) with its admin row
  // "club-" + key. A repeat with the same amount and recipient returns the
  // stored row; bad arguments and a changed repeat: kWithdrawalConflict.
  base::Result<store::Withdrawal> ReserveClubWithdrawal(std::string_view actor, std::string_view requestKey,
                                                        std::string_view treasury, std::string_view signer,
                                                        std::string_view recipient, int64_t amount);
  // The club withdrawal of the treasury under the key; kNoRows when none.
  base::Result<store::Withdrawal> ClubWithdrawalRequest(std::string_view treasury, std::string_view requestKey);


  // ---- Tournaments (tournaments.cpp, tournament_money.cpp) ---------------
  // Every save is one transaction: a refused save changes no row.
  //
  // The tournaments to resume at start-up, oldest updated_at first: every
  // registering or running one, every one finished in the last 24 hours, every
  // finished or voided one a member has not acknowledged, and every one voided
  // in the last hour. Number and UpdatedAt are filled; an unparsable
  // updated_at fails the load.
  base::Result<std::vector<TournamentRecord>> TournamentRecords();
  // Saves the record over the expected revision (0 inserts it at revision 1)
  // with the movements of this save. kTournamentChanged when the stored
  // revision moved on. Finished and voided are final: a save of such a
  // record that changes its status or carries movements is kTournamentFinal
  // (money_errors.h). At the finish every member's stake is released from
  // the committed bucket, placed or not.
  base::Result<void> SaveTournament(const TournamentRecord& record, int64_t expectedRevision,
                                    const std::vector<TournamentMoney>& movements);
  // Saves a record whose status is "Voided" and refunds every participant's
  // net escrow; kVoidRequiresTerminal for any other status.
  base::Result<void> VoidTournament(const TournamentRecord& record, int64_t expectedRevision);
  // The tournament's number, drawn on first use.
  base::Result<int64_t> AllocateTournamentNumber(std::string_view tournamentID);
  // True when a weekly occurrence with this id must not be created (again).
  base::Result<bool> WeeklyOccurrenceUnavailable(std::string_view tournamentID);
  // Deletes voided tournaments that never had players, registrations, money
  // or hands, in transactions of at most 500; numbers and weekly
  // cancellations stay. The number deleted.
  base::Result<int64_t> PruneEmptyCancelledTournaments();

 private:
  // A save's state shared by its steps (tournaments.cpp).
  struct TournamentSave;
  base::Result<void> saveTournament(int64_t expectedRevision, std::vector<TournamentMoney> movements, bool voided,
                                    const TournamentRecord& record);
  base::Result<void> indexTournamentTables(sql::Tx& tx, std::string_view tournamentID,
                                           const nlohmann::ordered_json& doc);
  base::Result<void> auditTournamentControl(sql::Tx& tx, const TournamentSave& save);
  base::Result<void> settleUSDCTournament(sql::Tx& tx, std::span<const TournamentMoney> movements,
                                          int64_t expectedRevision, std::string_view at, TournamentSave& save);
  base::Result<int64_t> pruneEmptyCancelledTx(sql::Tx& tx, std::string_view tournamentID);
  // The club's side of a save (tournament_money.cpp).
  base::Result<void> adjustPurchaseOverlay(sql::Tx& tx, TournamentSave& save, std::string_view previousStatus,
                                           std::span<const TournamentMoney> movements);
  base::Result<void> tournamentGuarantee(sql::Tx& tx, TournamentSave& save, std::string_view previousStatus);
  base::Result<void> settleClubBots(sql::Tx& tx, std::span<const TournamentMoney> movements,
                                    int64_t expectedRevision, TournamentSave& save);

 public:

  // ---- Audit and admin reads (audit.cpp, admin_reads.cpp) -----------------
  // Treasuries are lower-cased before use.
  //
  // Every member's buckets (each at least 0, the three within 64 bits, else
  // kInconsistentAccountLiabilities), the club's (kInconsistentClubFunds when
  // one is negative), the scan cursor, the counts and the newest payment
  // block, read in one transaction bounded by ctx; writes nothing.
  base::Result<store::BalanceAuditTotals> BalanceAuditTotals(const Context& ctx, std::string_view treasury);
  // The 10 newest deposits, paid member withdrawals and club funding or paid
  // club withdrawals together, newest first by the time text without its
  // "Z", ties by ID descending; [] for an empty treasury.
  base::Result<std::vector<store::AdminTreasuryMovement>> AdminTreasuryMovements(const Context& ctx,
                                                                                std::string_view treasury);
  // At most 100 accounts from offset, by name (ASCII case ignored), then id.
  base::Result<std::vector<store::AdminBalance>> AdminBalances(const Context& ctx, int64_t offset);
  // The account with that name (trimmed, ASCII case ignored);
  // account::kNoAccount when none.
  base::Result<store::AdminUser> AdminUser(const Context& ctx, std::string_view userName);
  // Applies the edit once per request id: the address, a new password, the
  // play-chip balance (one "admin_adjustment" posting of the difference),
  // ending the account's sessions when the password or address changed, and
  // the "edit_user" audit row, all in one transaction. A recorded repeat
  // succeeds unchanged; a stale expectation or a reused request id is
  // kAdminRequestConflict; account::kEmailTaken, kNoAccount, kInvalidDetails.
  base::Result<void> AdminUpdateUser(std::string_view actor, const AdminUserEdit& edit);
  // Calls fn with each of the account's active registrations, newest first
  // by date, then id descending, skipping offset and stopping after limit
  // (a negative limit means all). fn runs after the connection is released;
  // its error ends the walk and is returned.
  base::Result<void> WalkTournamentHistory(const Context& ctx, std::string_view accountID, int64_t limit,
                                           int64_t offset,
                                           const std::function<base::Result<void>(const TournamentHistoryEntry&)>& fn);
  // At most 101 numbered tournaments from offset (every status when status
  // is empty, else only that one), newest first by the document's startsAt,
  // else scheduledAt, else createdAt (an unset time is absent or the zero
  // time), then id descending. ID, Game, Status, Revision, Data and Number
  // are filled.
  base::Result<std::vector<TournamentRecord>> AdminTournamentRecords(const Context& ctx, int64_t offset,
                                                                     std::string_view status);
  // The same columns of one tournament; kNoRows when there is none.
  base::Result<TournamentRecord> AdminTournamentRecord(const Context& ctx, std::string_view tournamentID);
  // Whether this administrative tournament control was carried out before
  // under the key: false when the key is unused, true when actor,
  // tournament, kind and quote all match, else kTournamentRequestChanged.
  base::Result<bool> TournamentAdminRequest(std::string_view actor, std::string_view tournamentID,
                                            std::string_view key, std::string_view kind, std::string_view quote);

 private:
  Store(std::string path, const base::Clock& clock);

  // Opening and migrations (open.cpp), in the order Open runs them.
  base::Result<void> migrate();
  base::Result<void> migrateClubWithdrawals();
  base::Result<void> backfillTournaments(sql::Tx& tx);
  base::Result<void> migrateServerConfiguration();
  base::Result<void> migrateCashUSDC();
  base::Result<void> migrateHandRetention();

  base::Time now() const { return clock_->Now(); }

  // A named member's USDC into the club funds with no actor and no audit
  // row: not for the server's handlers, which must come through an
  // administrator's path with an actor. Reached by tests only.
  friend struct ClubFundsTestAccess;
  base::Result<store::TransferPreview> ContributeClubFunds(std::string_view userName, std::string_view treasury,
                                                           std::string_view requestID, int64_t amount);

  // USDC ledger and cash positions (usdc_ledger.cpp, cash_positions.cpp).
  // One usdc_ledger row (reserved delta 0) and, with a table name, its tag;
  // a repeated key is kLedgerEntryExists, unwrapped.
  base::Result<void> cashJournal(sql::Tx& tx, std::string_view accountID, std::string_view kind, std::string_view ref,
                                 int64_t availableDelta, int64_t committedDelta, std::string_view tableName,
                                 std::string_view stakes);
  // Re-sums the buckets: available < 0 is account::kInsufficientChips,
  // committed or reserved < 0 kInvalidCashLiabilityBuckets.
  static base::Result<void> cashBalancesValid(sql::Tx& tx, std::string_view accountID);
  // The funding steps shared by buy-ins and the automatic top-up.
  base::Result<void> fundCashTx(sql::Tx& tx, std::string_view tableID, std::string_view accountID, int64_t cents,
                                std::string_view ref, bool newSeat, std::string_view tableName,
                                std::string_view stakes);

  // Accounts (accounts.cpp).
  struct PersonalDetails {
    std::string FirstName, LastName, DateOfBirth;
  };
  base::Result<account::Account> createAccount(std::string_view name, std::string_view email,
                                               std::string_view password, int64_t openingBalance,
                                               const PersonalDetails* details,
                                               const store::LocationDeclaration* declaration);
  enum class AccountKey { kID, kEmail, kName };
  base::Result<account::Account> accountBy(AccountKey key, std::string_view value);
  base::Result<account::Account> authenticate(AccountKey key, std::string_view value, std::string_view password);
  // Location records (locations.cpp): the declaration step of account creation.
  base::Result<void> saveLocationDeclaration(sql::Tx& tx, std::string_view accountID,
                                             const store::LocationDeclaration& declaration);

 public:
  // ---- Internal operations of the hand store, reused by the real-money
  // cash positions' recovery (cash_positions.cpp). Each runs inside the
  // caller's transaction.

  // A history with its JSON, text and replay payload built before the
  // connection is taken (see PrepareHistory).
  struct PreparedHistory {
    const history::Record* record = nullptr;
    std::string json;
    std::string text;
    std::string startedAt;  // nine-digit UTC
    std::string endedAt;
    bool hasReplay = false;
    base::Result<std::string> payload = std::string();  // EncodeReplay's result
    std::string showdownJson;                           // ShowdownDetails of the frames
  };
  static PreparedHistory PrepareHistory(const history::Record& record);

  // Writes the history layer (records, retention mark, rake, seats, totals,
  // replay, showdown, pruning). A history already stored ends it with
  // success, writing nothing.
  base::Result<void> saveTextHistory(sql::Tx& tx, const ReplayRetention& policy, const history::Record& record);
  base::Result<void> saveTextHistory(sql::Tx& tx, const ReplayRetention& policy, const PreparedHistory& history);
  // Whether a history expires as play money.
  base::Result<bool> playMoneyHistory(sql::Tx& tx, const history::Record& record);
  // Stores the showdown details (JSON of history::ShowdownDetails).
  base::Result<void> saveShowdown(sql::Tx& tx, std::string_view handID, std::string_view detailsJson);
  // Prunes replays by age, then rows, then bytes; the number removed.
  base::Result<int64_t> pruneReplayTx(sql::Tx& tx, const ReplayRetention& policy, base::Time now);
  // One transaction of PrunePlayMoneyHands: at most 500 hands; the number.
  base::Result<int64_t> prunePlayMoneyHandBatch(base::Time now);

 private:

  std::string path_;
  const base::Clock* clock_;
  // The connection. Read the contract in sql.h before using it.
  sql::Conn conn_;
  // For a file: checkpoints the write-ahead log off the commit path.
  std::unique_ptr<Checkpointer> checkpointer_;
  // The installed replay pruning policy; read and replaced with conn_ held.
  ReplayRetention replayPolicy_;
};

}  // namespace cardora::store
