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
// its section only. The records the operations take and return are in one
// header per area, included below; store.h itself holds the types every area
// shares, the instance lock and the Store class.
#pragma once

#include <algorithm>
#include <array>
#include <atomic>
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
#include "store/account_records.h"
#include "store/admin_records.h"
#include "store/hand_records.h"
#include "store/live_sessions.h"
#include "store/play_chip_records.h"
#include "store/sql.h"
#include "store/tournament_records.h"
#include "store/usdc_records.h"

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

// The settings document as stored. JSON: "revision", "document", "updatedAt",
// "actor", "source".
struct ServerConfiguration {
  int64_t Revision = 0;
  std::string Document;  // JSON text, unchanged
  std::string UpdatedAt;
  std::string Actor;
  std::string Source;
  bool operator==(const ServerConfiguration&) const = default;
};
nlohmann::ordered_json ToJson(const ServerConfiguration& config);

// A seat snapshot write found a seat's chips changed since its rows were
// read (Store::SeatsVersion): nothing was written; read them again.
inline const base::Error kSeatsChanged = base::Error::Fixed("store: the seats changed while they were read");

inline const base::Error kConfigurationChanged =
    base::Error::Fixed("configuration changed; reload before saving");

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
  // Transactions committed to the file since it was opened (0 in memory):
  // each one a write of the log and, most often, an fsync.
  int64_t Commits() const;
  // What the one connection has been taken for (sql::Conn::Counters), and
  // the threads waiting for it now.
  ConnCounters ConnectionCounters() const { return conn_.Counters(); }
  size_t ConnectionWaiting() const { return conn_.Waiting(); }
  // The newest hands by settled_at (a limit of 0 or less means 10), with
  // only ID, TableID, Number, VariantID, Button, Seats and Pot filled.
  std::vector<HandRecord> RecentHands(int limit);

  // ---- Settings document (settings.cpp) -----------------------------------
  // The current row, or kNoRows when no document was ever stored.
  base::Result<store::ServerConfiguration> ServerConfiguration();
  // The row as this store last read or wrote it, from memory (null: no
  // document): only the first call, and the first after a write, reads the
  // file. Every read of the row refreshes it, in the order the reads ran on
  // the connection, so it never goes back to an older document. For the
  // routes that publish the settings (the signup agreement, the prohibited
  // list): they read the file once per change, not once per request.
  base::Result<std::shared_ptr<const store::ServerConfiguration>> CurrentServerConfiguration();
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
  // never extends it. An account holds at most SessionsPerAccount() of them:
  // the insert of one more ends the account's oldest in the same
  // transaction, told like any ended session (OnSessionEnded).
  //
  // The session of a sign-in: `verified` is the account as the password
  // check read it, and the session is inserted only while the account's
  // address, salt and hash are still those (checked by the inserting
  // statement itself), so a sign-in that a password or address change
  // overtook during its key derivation makes no session: account::kBadLogin,
  // as a wrong password.
  base::Result<store::NewSessionGrant> NewSignInSession(const account::Account& verified, base::Duration lifetime);
  // A session with no credential check, for callers that verified nothing
  // (tests, tools); bounded per account all the same.
  base::Result<store::NewSessionGrant> NewSession(std::string_view accountID, base::Duration lifetime);
  // The bound on one account's sessions, kSessionsPerAccount unless set (at
  // least 1; set before the listeners open).
  void SetSessionsPerAccount(int64_t n) { sessionsPerAccount_ = std::max<int64_t>(1, n); }
  int64_t SessionsPerAccount() const { return sessionsPerAccount_; }
  // The account id of a live session; nullopt for an empty, unknown or
  // expired token (an expired or unreadable row is deleted) and on any failure.
  std::optional<std::string> SessionAccount(std::string_view token);
  // The account of a live session as AccountByID reads it, in one store
  // operation (the session's row and the account's together): what a
  // signed-in request needs. nullopt as SessionAccount, and when the account
  // cannot be read.
  std::optional<account::Account> SessionAccountRecord(std::string_view token);
  // Failures are not reported; a token without a row is no error.
  void DeleteSession(std::string_view token);
  // Deletes every row expired before the current whole second.
  void SweepSessions();
  // SweepSessions when a session has expired, else nothing (no statement):
  // for a pass that runs every second.
  void SweepExpiredSessions();
  // Whether the token (or the key of one) names a live session now: read
  // from memory, no statement, so it may be asked on any thread. A row
  // changed by another connection to the file is not seen until the store
  // itself reads or deletes it.
  bool SessionLive(std::string_view token) const;
  bool SessionLive(const SessionKey& key) const;
  // The function told of every session that ends, whichever operation ends
  // it (sign-out, an expired row deleted, a sweep, a password change, an
  // administrator's edit): once per session, after the deletion is in the
  // file, on the thread that ended it, with no store lock held. It must not
  // wait for anything the caller of a store operation may hold. One at a
  // time; nullptr removes it.
  void OnSessionEnded(std::function<void(const EndedSession&)> fn) { live_.SetListener(std::move(fn)); }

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
  // Adjust with the seat snapshot replaced by `seats` in the same
  // transaction: a seat's chips move between the table and the balance in
  // one commit, so a crash leaves them in exactly one of the two. Any
  // failure leaves both as they were; an amount of 0 only replaces the seats.
  // With `part`, a leaver's part of a running hand is recorded in the same
  // commit (see HandDeparture and SaveHands).
  base::Result<int64_t> AdjustWithSeats(std::string_view accountID, int64_t amount, std::string_view kind,
                                        std::string_view ref, std::span<const LedgerTable> tags,
                                        std::span<const SeatRecord> seats, const HandDeparture* part = nullptr);
  // Adjust with its chips moved onto (or, for a credit, off) the account's
  // saved seat at tableID in the same transaction: the seat's saved stack
  // changes by −amount. Without a saved seat there, a debit is saved on the
  // row `untakenSeat` (below 0, unique to the movement), which a restart pays
  // back like any buy-in whose seat was not taken, and a credit removes that
  // row. A file store only; in memory it is Adjust. Counts as a seat change
  // (SeatsVersion).
  base::Result<int64_t> AdjustAtSeat(std::string_view accountID, int64_t amount, std::string_view kind,
                                     std::string_view ref, std::span<const LedgerTable> tags,
                                     std::string_view tableID, int64_t untakenSeat);
  // Get Chips (chip_requests.cpp). A charged request is kept under (account,
  // request id) in the transaction that moves its money, so a request id is
  // charged once whatever its table and amount.
  //
  // Whether the request was charged: false when its id never was, true when
  // it was for this table and amount (or for this table before the amounts
  // were kept), else kChipRequestChanged.
  base::Result<bool> ChipRequestCharged(const ChipRequestRecord& request);
  // Charges `charged` (at least 1, else kInvalidCashBuyIn) for the request
  // and keeps it, in one transaction: at a play-money table as
  // AdjustAtSeat's "buyin" under `ref`, at a real-money table as
  // FundCashUSDC's top-up of the open position. A request id charged before
  // charges nothing and answers kLedgerEntryExists when it was this
  // request, else kChipRequestChanged; a reference already in the ledger
  // answers kLedgerEntryExists too. Every other refusal is the movement's.
  base::Result<void> ChargeChipRequest(const ChipRequestRecord& request, int64_t charged, std::string_view ref,
                                       const LedgerTable& tag, bool realMoney, int64_t untakenSeat);
  // Every row of the account, oldest first, with its table tag and, for
  // play-chip transfers, the other account's name.
  base::Result<std::vector<LedgerEntry>> Ledger(std::string_view accountID);
  // The same rows, only the `limit` newest, newest first.
  base::Result<std::vector<LedgerEntry>> NewestLedger(std::string_view accountID, int64_t limit);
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
  // (kNoRows when none). Statement errors are returned unwrapped. The chips
  // go onto the saved seat as with AdjustAtSeat (the untaken row's seat from
  // the store's clock).
  base::Result<int64_t> FundAutoTopUp(std::string_view name, std::string_view tableID, int64_t stack,
                                      int64_t bigBlind, int64_t minBuyIn, int64_t maxBuyIn,
                                      const LedgerTable& table);

  // Player notes, betting preferences and the seat snapshot (preferences.cpp,
  // seats.cpp). Getters read one row by key; a missing row gives the stated
  // default. Setters are one upsert.
  //
  // The owner's notes ordered by player id.
  base::Result<std::vector<PlayerNote>> PlayerNotes(std::string_view ownerID);
  // Refused: kPlayerNoteTooLong (empty or over-long player id, invalid
  // UTF-8, more than 1,000 characters or five lines) or kPlayerNoteColor.
  // Empty text and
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
  // `credits` are written in the same transaction (a seat dropped from the
  // snapshot never leaves the file before the credit it owes).
  base::Result<void> ReplaceSeats(std::span<const SeatRecord> seats,
                                  std::span<const PendingCreditRecord> credits = {});

  // ---- Pending credits and hand departures (pending_credits.cpp) ----------
  // A credit the ledger refused, written in one transaction with the seat
  // snapshot `seats` (when given) or with its chips taken off the account's
  // saved seat at tableID (SavePendingCreditAtSeat, as AdjustAtSeat would
  // have). A credit whose (account, kind, reference) is pending already is
  // not written again; an amount of 0 writes only the rest.
  base::Result<void> SavePendingCredit(const PendingCreditRecord& credit, const std::span<const SeatRecord>* seats);
  base::Result<void> SavePendingCreditAtSeat(const PendingCreditRecord& credit, std::string_view tableID,
                                             int64_t untakenSeat);
  // Every pending credit, oldest first.
  base::Result<std::vector<PendingCreditRecord>> PendingCredits();
  base::Result<store::PendingCreditTotals> PendingCreditTotals();
  // Books the credit and removes it in one transaction: true when booked
  // now, false when its reference was booked already (it is removed too).
  base::Result<bool> BookPendingCredit(const PendingCreditRecord& credit);
  // Counts a failed attempt and keeps its error; failures are not reported.
  void NotePendingCreditFailure(const PendingCreditRecord& credit, std::string_view error);
  // At start, before any table runs: every hand departure still recorded
  // belongs to a hand whose settlement no saved seat snapshot reflects (it
  // was lost with the last process): it becomes a pending credit of
  // OnVoid, and the records go, all in one transaction. Returns the
  // credits made.
  base::Result<std::vector<PendingCreditRecord>> SettleHandDepartures();
  // The recorded hand departures.
  base::Result<std::vector<HandDeparture>> HandDepartures();
  // The seat chip movements committed so far by AdjustAtSeat and the
  // automatic top-ups (within this process). A snapshot is built from the
  // tables after reading it; its write then refuses to lose a movement that
  // committed meanwhile (SeatsUnchangedSince).
  uint64_t SeatsVersion() const { return seatsVersion_.load(); }
  // While one lives, the seat snapshot writes of this thread (ReplaceSeats,
  // AdjustWithSeats) fail with kSeatsChanged, writing nothing, when a seat
  // chip movement committed after `version` was read. Nests: the innermost
  // holds.
  // While one lives, every seat snapshot this thread writes (ReplaceSeats,
  // AdjustWithSeats, SavePendingCredit with seats) reflects the settlement
  // of `hands`: their hand departures become pending credits of the chips
  // won (HandDeparture::OnStored) in the snapshot's transaction. Nests: the
  // innermost holds.
  class SnapshotSettles {
   public:
    explicit SnapshotSettles(std::vector<std::string> hands);
    ~SnapshotSettles();
    SnapshotSettles(const SnapshotSettles&) = delete;
    SnapshotSettles& operator=(const SnapshotSettles&) = delete;

   private:
    const std::vector<std::string>* outer_;
    std::vector<std::string> hands_;
  };
  class SeatsUnchangedSince {
   public:
    explicit SeatsUnchangedSince(uint64_t version);
    ~SeatsUnchangedSince();
    SeatsUnchangedSince(const SeatsUnchangedSince&) = delete;
    SeatsUnchangedSince& operator=(const SeatsUnchangedSince&) = delete;

   private:
    std::optional<uint64_t> outer_;
  };
  // While one lives, every seat snapshot this thread writes (ReplaceSeats,
  // AdjustWithSeats, SavePendingCredit with seats) stores `hands` in its
  // transaction: the finished hands whose results its stacks hold, so that
  // the file never has the one without the other. Each hand is stored as
  // SaveHands stores it, in a savepoint of its own: a hand the store refuses
  // is left out and the seats are still written. What needs no connection
  // (history JSON, text, replay) is built here; `hands` outlives the object.
  // Nests: the innermost holds.
  struct PreparedHand;
  class SnapshotHands {
   public:
    explicit SnapshotHands(std::span<const HandRecord> hands);
    ~SnapshotHands();
    SnapshotHands(const SnapshotHands&) = delete;
    SnapshotHands& operator=(const SnapshotHands&) = delete;
    // Whether a snapshot write holding the hands committed. Then Results()
    // has one result per hand (an error for each the store refused);
    // otherwise none of them is stored.
    bool Committed() const { return committed_; }
    const std::vector<base::Result<void>>& Results() const { return results_; }

   private:
    friend class Store;
    SnapshotHands* outer_;
    std::span<const HandRecord> hands_;
    std::vector<PreparedHand> prepared_;
    bool committed_ = false;
    std::vector<base::Result<void>> results_;
  };
  // Ordered by table id, then seat.
  base::Result<std::vector<SeatRecord>> Seats();
  base::Result<void> DeleteSeats();

  // ---- Hands and replays (hands.cpp, hand_reads.cpp, replays.cpp) ---------
  // The next hand id ("10000000000" first), unique across threads and
  // restarts.
  base::Result<std::string> AllocateHandID();
  // n (1 or more) consecutive hand ids in one commit, in order: the counter
  // advances by n, so an id drawn and never used is skipped for good.
  base::Result<std::vector<std::string>> AllocateHandIDs(int64_t n);
  // The id of the account with that name, ignoring case; kNoRows when none.
  base::Result<std::string> AccountIDForName(std::string_view name);
  // Stores a finished hand and, when TextHistory is present, its history
  // layer; all or nothing, idempotent by hand id.
  base::Result<void> SaveHand(const HandRecord& hand);
  // SaveHand for several hands in one transaction (one durable commit): each
  // hand all or nothing within it (a hand that fails is rolled back to its
  // savepoint and the others are kept), idempotent by hand id. One result
  // per hand, in order; when the commit itself fails, every hand not already
  // failed carries that error and none is stored.
  std::vector<base::Result<void>> SaveHands(std::span<const HandRecord> hands);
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
  // Records every observation in one transaction (one commit), all or none;
  // one already recorded is left as it is. An empty batch writes nothing.
  base::Result<void> ObserveHands(std::span<const HandObservation> observations);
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
  // `n` (above 0) client downloads at once.
  base::Result<void> RecordClientDownloads(const Context& ctx, int64_t n);
  base::Result<int64_t> ClientDownloads(const Context& ctx);
  base::Result<void> RecordWebsiteHit(const Context& ctx);
  base::Result<int64_t> WebsiteHits(const Context& ctx);
  // One view of a page: "website_hits", the page's row and, the first time,
  // the since row, in one statement. Paths are 1..128 bytes from "/" without
  // "?", "#", NUL, CR or LF, else "invalid website page path".
  base::Result<void> RecordWebsitePageHit(const Context& ctx, std::string_view path);
  // Many views at once, in one transaction: each page's row grows by its
  // count, "website_hits" by their sum, and the since row, the first time,
  // takes `firstView` (Unix seconds). A refused path or a zero count writes
  // nothing; a failure leaves every row as it was.
  base::Result<void> RecordWebsitePageHits(const Context& ctx, std::span<const WebsitePageCount> counts,
                                           base::Time firstView);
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

  // Inside the caller's transaction: Adjust's posting and ReplaceSeats's rows.
  base::Result<int64_t> adjustIn(sql::Tx& tx, std::string_view accountID, int64_t amount, std::string_view kind,
                                 std::string_view ref, std::span<const LedgerTable> tags);
  base::Result<void> replaceSeatsIn(sql::Tx& tx, std::span<const SeatRecord> seats);
  // Inside the caller's transaction: a pending credit (with its hand
  // departure), a hand departure, and the departures of a hand whose
  // settlement the snapshot being written reflects made pending credits.
  base::Result<void> insertPendingCreditIn(sql::Tx& tx, const PendingCreditRecord& credit);
  base::Result<void> recordDepartureIn(sql::Tx& tx, const HandDeparture& part);
  base::Result<void> settleStoredDeparturesIn(sql::Tx& tx, std::string_view handID);
  // Inside the caller's transaction: the saved seat's stack of the account
  // at the table changes by `chips` (see AdjustAtSeat).
  base::Result<void> moveSeatChipsIn(sql::Tx& tx, std::string_view tableID, std::string_view accountID,
                                     int64_t chips, int64_t untakenSeat);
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
  base::Result<void> migrateSeatCredits();
  base::Result<void> migrateChipRequests();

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
  base::Result<account::Account> accountByTx(sql::Tx& tx, AccountKey key, std::string_view value);
  // SessionAccount's statements on a held connection: the live session's
  // account id, or none (an expired or unreadable row deleted, its end told
  // through `ended`).
  base::Result<std::optional<std::string>> sessionAccountTx(sql::Tx& tx, const SessionKey& key, base::Time at,
                                                            std::vector<EndedSession>& ended);
  // The live session of `token` and what `then(tx, accountID)` (a
  // base::Result<T>) reads of its account, in one store operation; none
  // for a token the index does not hold (no statement), an ended or
  // expired session, or a failed read (sessions.cpp).
  template <class T, class Then>
  std::optional<T> liveSessionAccount(std::string_view token, Then then);
  base::Result<account::Account> authenticate(AccountKey key, std::string_view value, std::string_view password);
  // Login sessions (sessions.cpp). Steps a bound "DELETE ... RETURNING
  // token_hash, account_id" to its end and notes each row it removed in
  // `ended`; the index forgets them at once outside a transaction, at its
  // commit inside one. Tell the listener (live_.Tell) once the connection
  // is released.
  base::Result<void> endSessions(sql::Tx& tx, base::Result<sql::Stmt> deleting, std::vector<EndedSession>& ended);
  base::Result<void> loadLiveSessions();
  // The insert of NewSession and NewSignInSession, checked against
  // `verified` when given.
  base::Result<store::NewSessionGrant> newSession(std::string_view accountID, const account::Account* verified,
                                                  base::Duration lifetime);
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
  // A hand with everything its save builds before the connection is taken;
  // `valid` holds kHandIdentityMismatch for a history of another hand.
  struct PreparedHand {
    base::Result<void> valid;
    std::optional<PreparedHistory> history;
    base::Result<std::string> seats;
    std::string settledAt;
  };
  static PreparedHand prepareHand(const HandRecord& hand);
  // Each valid hand in a savepoint of its own, inside the caller's
  // transaction: one result per hand (a failed hand is rolled back alone).
  // An error only when a savepoint itself fails.
  base::Result<std::vector<base::Result<void>>> saveHandsIn(sql::Tx& tx, std::span<const HandRecord> hands,
                                                            std::span<const PreparedHand> prepared);

  // Writes the history layer (records, retention mark, rake, seats, totals,
  // replay, showdown, pruning). A history already stored ends it with
  // success, writing nothing.
  base::Result<void> saveTextHistory(sql::Tx& tx, const ReplayRetention& policy, const history::Record& record);
  base::Result<void> saveTextHistory(sql::Tx& tx, const ReplayRetention& policy, const PreparedHistory& history);
  // One finished hand's rows, inside the caller's transaction.
  base::Result<void> saveHandTx(sql::Tx& tx, const HandRecord& hand, const std::optional<PreparedHistory>& prepared,
                                const base::Result<std::string>& seats, const std::string& settledAt);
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
  // The connection. Read the contract in sql.h before using it. It is a
  // pool of one place shared as every pool is: the tables' work first
  // (store::TableWork), then client groups in turn (store::ClientTurn, set
  // by the server for each public request), one operation per turn.
  sql::Conn conn_;
  // For a file: checkpoints the write-ahead log off the commit path.
  std::unique_ptr<Checkpointer> checkpointer_;
  // The installed replay pruning policy; read and replaced with conn_ held.
  ReplayRetention replayPolicy_;
  // Seat chip movements (SeatsVersion); bumped inside their transactions.
  std::atomic<uint64_t> seatsVersion_{0};
  // The sessions table in memory (live_sessions.h).
  LiveSessions live_;
  // The settings row as last read (CurrentServerConfiguration); set with
  // conn_ held. settingsKnown_ false: read it again.
  std::mutex settingsMu_;  // a leaf
  bool settingsKnown_ = false;
  std::shared_ptr<const store::ServerConfiguration> settingsRow_;
  void rememberSettings(bool known, std::shared_ptr<const store::ServerConfiguration> row);
  int64_t sessionsPerAccount_ = kSessionsPerAccount;
};

}  // namespace cardora::store
