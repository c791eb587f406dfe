// The table manager: the one object that holds every open table of the club,
// cash and tournament alike, with the bot pool and bot seat budget, the cash
// money and the accounts' table-wide controls.
//
// newTables builds it at start-up: one cash table per configured offering,
// the recovery of real-money cash positions of the previous run, the saved
// seats and the spare tables, and only then lets the sessions run. No table
// has a thread of its own: a running session is an entry of the shared
// ticker, registered once the manager is ready (at once for tables built
// later) and removed when the table is cancelled.
//
// Locks, outermost first: the tournament manager's mutex; arrivalMu; then one
// of mu, controlMu or an entry's flushMu (a flush of several tables holds
// theirs together, taken in table order); then an entry's mu; then that
// table's session mutex. mu and controlMu are never held together.
// - arrivalMu: every seat arrival and departure, live reconfiguration, the
//   queued seat closes (cashCloses) and each cash table's step of the pass;
// - mu: entries, byID, the table namers, the bot pool (which may call the
//   store to claim a bot's name) and the ready flag;
// - controlMu: sitOutAll, sitOutAllNextBB, clientExits, sngReservations;
// - seatSaveMu: one seat snapshot taken and written at a time; taken after
//   arrivalMu (when held) and before mu, every entry's flushMu (a snapshot
//   holds those of the tables whose hands it stores) and every entry's mu;
// - atomics: runtimeCash, cashDraining, forceBotDeals, and each entry's
//   retiring and autoBotPermit.
// Session callbacks (settlement, automatic top-up, bot seat permit and
// release) take only the bot seat budget's mutex or the store. A table's
// session is cancelled without any manager lock held but arrivalMu, which no
// step waits for.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/time.h"
#include "config/config.h"
#include "floor/bot_budget.h"
#include "floor/bot_pool.h"
#include "floor/cash_money.h"
#include "floor/hand_ids.h"
#include "floor/room_counts.h"
#include "floor/lobby_rows.h"
#include "floor/reservation_book.h"
#include "floor/seating.h"
#include "floor/shared_rng.h"
#include "floor/table_controls.h"
#include "floor/table_entry.h"
#include "floor/table_naming.h"
#include "floor/tables.h"
#include "floor/tournaments.h"
#include "harness/ticker.h"
#include "store/hand_records.h"
#include "variant/registry.h"

namespace cardora::store {
class Store;
}

namespace cardora::floor {

using LogFunc = std::function<void(const std::string& line)>;

// What the manager uses beside the registry, store, configuration, clock and
// generator; tests replace them.
struct TableHooks {
  harness::Ticker* ticker = nullptr;  // nullptr: the process's ticker
  CashLedger* ledger = nullptr;       // the money calls; nullptr: the store's
  AccountReads* accounts = nullptr;   // seating's account reads; nullptr: the store's
  LogFunc log;                        // thread-safe; nullptr: standard error
  // The stop wait's pause between two steps; nullptr: the thread sleeps.
  std::function<void(base::Duration)> stopPause;
};

inline const base::Error kClientExitWaitlist =
    base::Error::Fixed("could not cancel your waiting list reservation");
inline const base::Error kClientExitPrepare = base::Error::Fixed("could not prepare your table to exit");
inline const base::Error kClientExitCashOut =
    base::Error::Fixed("could not cash out your table; the client will stay open");

// One table's finished hands on their way to the store, with what their
// records need of the table, read when they were taken: taken with the
// table's flushMu, which is held until each is stored or kept for the next
// try (hand_flush.cpp).
struct TableHands {
  TableEntry* entry = nullptr;
  TableEntryPtr held;  // keeps the entry alive when the caller does not
  std::unique_lock<std::mutex> flushing;
  std::vector<table::History> work;
  std::map<int64_t, std::string> owners;                   // seat -> account id
  std::map<std::string, std::string, std::less<>> roster;  // bot name -> player id
  std::vector<std::optional<size_t>> records;              // per hand: its record; none: kept
};

// A seat close the maintenance pass retries.
struct CashCloseKey {
  std::string accountID;
  std::string tableID;
  auto operator<=>(const CashCloseKey&) const = default;
};

// What one step of the stop found still holding it.
struct StopStep {
  int running = 0;                // real-money tournaments running
  int unstarted = 0;              // unstarted real-money events to refund
  std::vector<std::string> busy;  // display names of tables in a hand with a person
  bool idle() const { return running == 0 && unstarted == 0 && busy.empty(); }
};

// An account's play chips: at the play-money cash tables (the seats their
// entries record as its own) and in the ledger.
struct PlayChipsHeld {
  int64_t tables = 0;
  int64_t balance = 0;
};

class TableManager final : public Tables {
 public:
  // registry and store outlive the manager. clock nullptr: the system clock;
  // rng nullptr: seeded from the system's random source.
  TableManager(const variant::Registry& registry, store::Store& store, const config::Config& app,
               std::shared_ptr<const base::Clock> clock, std::unique_ptr<SharedRng> rng, TableHooks hooks = {});
  // Cancels every table first: no session runs or calls back afterwards.
  ~TableManager() override;
  TableManager(const TableManager&) = delete;
  TableManager& operator=(const TableManager&) = delete;

  // ---- Tables ----

  // Builds, registers and starts one cash table from the offering, read with
  // the live configuration. primary false: a spare table. A failed build
  // registers nothing and leaves no bot with the table's id.
  base::Result<TableEntryPtr> buildCashTable(const config::TableSettings& offering, bool primary = true);
  // Registers a table built elsewhere (a tournament table) and starts it once
  // the manager is ready; refuses an id in use ("two tables would both be
  // called %q").
  base::Result<void> registerTable(const TableEntryPtr& entry);
  TableEntryPtr get(std::string_view id);
  // Every table in order of creation, copied under mu.
  std::vector<TableEntryPtr> snapshot();
  // Ends the table's session and forgets the table: its id leaves every bot's
  // roster set. Stores nothing: callers flush first.
  void remove(const TableEntryPtr& entry);
  // Cancels every table's session.
  void stop();
  // Start-up's last step: every table not cancelled starts.
  void markReady();
  bool ready();

  // ---- Configuration ----

  // The configuration last applied live, else the start-up one.
  std::shared_ptr<const config::Config> liveConfig() const;
  void setRuntimeCash(std::shared_ptr<const config::Config> conf);
  const config::Config& app() const { return *app_; }

  // ---- Live reconfiguration (cash_reconfigure.cpp) ----

  // Brings the running cash tables in line with next's [provisioning],
  // [[table]], [fast] and [cash_filters], under arrivalMu throughout: tables
  // that still match an offering stay, missing ones are built, the others
  // retire (an empty spare among them closes at once). Refuses while the
  // tables drain ("server is draining"), bad thresholds and offerings; a
  // failed build undoes this call's builds and the live configuration.
  base::Result<void> applyCashConfiguration(const config::Config& next);
  // The settings document decoded with the start-up [real_tournaments] and
  // the given payment settings, then applyCashConfiguration.
  base::Result<void> applyCashConfigurationFromDocument(const nlohmann::json& document,
                                                        const config::PaymentSettings& payments);

  // ---- The orderly stop (table_stop.cpp) ----

  // Marks the cash tables draining, sets the tournament manager's stopping
  // flag and, under its mutex, drains every table but those of running
  // real-money tournaments; what still holds the stop.
  StopStep shutdownStep();
  void announceStop(base::Time at, const std::string& notice);
  void announceDraining(const ShutdownView& view);
  // shutdownStep every 100 ms until it finds nothing; progress gets the
  // "waiting for ..." line whenever it changes.
  void waitIdle(const std::function<void(const std::string&)>& progress);
  // After every table task stopped: the tournament manager's last pass, the
  // histories, the seats the sessions released, then the seat snapshot, or
  // without a database file every person's chips back to the ledger.
  void shutdown();

  // ---- Cash money (table_money.cpp) ----

  base::Result<int64_t> cashBalance(TableEntry& entry, std::string_view accountID);
  // `seats` (play money): the seat snapshot written in the same commit.
  base::Result<int64_t> fundCash(TableEntry& entry, std::string_view accountID, int64_t amount, std::string_view ref,
                                 bool newSeat, const std::vector<store::SeatRecord>* seats = nullptr);
  base::Result<int64_t> refundCash(TableEntry& entry, std::string_view accountID, int64_t amount,
                                   std::string_view ref, bool removeWhenEmpty,
                                   const std::vector<store::SeatRecord>* seats = nullptr);
  base::Result<int64_t> cashOut(TableEntry& entry, std::string_view accountID, int64_t amount,
                                const std::vector<store::SeatRecord>* seats = nullptr,
                                const std::optional<store::HandDeparture>& part = std::nullopt);
  // A seated player's rebuy or top-up and its undoing (CashDesk::fundAtSeat,
  // refundAtSeat).
  base::Result<int64_t> fundAtSeat(TableEntry& entry, std::string_view accountID, int64_t amount,
                                   std::string_view ref, int64_t untakenSeat);
  base::Result<int64_t> refundAtSeat(TableEntry& entry, std::string_view accountID, int64_t amount,
                                     std::string_view ref, int64_t untakenSeat);
  // The rebuy of a busted seat, under the entry's mutex (held by the caller
  // from its owner check on): the money moves onto the saved seat first
  // (any failure "not enough chips to buy in again"), then the session
  // rebuys; a refusal is returned as the session words it, and its money
  // goes back under the same reference and untaken row (a failed refund is
  // logged "account %s: could not refund a refused buy-in of %d: %v" and
  // stays a pending credit). The reference is "<table>/<account>/<Unix ns>".
  base::Result<void> rebuyLocked(TableEntry& entry, const std::string& accountID, int64_t seat, int64_t amount);
  void retryCashReturns(TableEntry& entry);
  void cashOutOrphan(std::string_view tableID, int64_t seat, std::string_view accountID, int64_t stack,
                     std::string_view seating);
  // Every credit the store failed to book, tried again (a seat snapshot
  // first writes those not in the file yet).
  void retryPendingCredits();
  // At start, before any table opens: the hand departures the last process
  // left become pending credits (store::Store::SettleHandDepartures), and
  // every pending credit is tried.
  void settleCreditsAtStart();
  CashMoney& money() { return money_; }

  // ---- The play-chip cashier (play_chips.cpp) ----

  // Both figures read under arrivalMu, so no buy-in or cash-out moves chips
  // between them: at every open play-money cash table, under its entry's mu,
  // the stacks of the session's cash holdings that are no bot's and whose
  // seat the entry records as the account's (overflow checked); then the
  // ledger balance. A failed read or an overflow is the error.
  base::Result<PlayChipsHeld> PlayChipsAndBalance(std::string_view accountID);
  // The ledger label of the open cash table with that id (its display name
  // and stakes label); nullopt when none is open.
  std::optional<store::LedgerTable> CashTableLabel(std::string_view tableID);

  // ---- Account controls ----

  bool clientExiting(std::string_view accountID);
  void markClientExit(std::string_view accountID);
  // The lobby's per-currency counts of tables and distinct seated players
  // (room_counts.cpp): a table is real money when its settings are, or when
  // it is a table of a real-money tournament.
  RoomCounts currencyRoomCounts();
  // The account's sit-and-go registrations and seats, counted by the seat
  // limit; 0 forgets the account.
  void setSngReservations(std::string_view accountID, int64_t n);
  // Adds each account's change to its count under controlMu (the tournament
  // manager's save and void); a count that falls to 0 or below is forgotten.
  void adjustSngReservations(const std::map<std::string, int64_t, std::less<>>& changes);
  int64_t sngReservationCount(std::string_view accountID);

  // ---- Seating (seating.cpp, buyin_range.cpp, reservations.cpp) ----
  //
  // Players are known to the sessions by name and to the manager by account
  // id; an entry's owners map its seats to account ids. Errors are sentences
  // for the player unless said otherwise.

  // Every seat arrival and departure holds it; leaveLocked expects it held.
  std::unique_lock<std::mutex> lockArrivals() { return std::unique_lock(arrivalMu_); }
  AccountReads& accounts() { return *accounts_; }

  // "this table is closing to new seats; choose another table" while the
  // tables drain, once the table retires, or when another table holds its id.
  base::Result<void> cashAdmission(const TableEntry& entry);
  // The client's exit ("the client is exiting after its current hands"), or
  // kSeatLimit places held: "you can sit at up to 32 tables; stand up from
  // another table first".
  base::Result<void> checkSeatLimit(std::string_view accountID);
  // The account's seats in table order; tournament tables name their
  // tournament. An empty id has none.
  std::vector<SeatRef> seatedTables(std::string_view accountID);
  // The account's places on waiting lists and the seat offers held for it.
  std::pair<std::vector<WaitRef>, std::vector<OfferRef>> waitingStates(const account::Account& account);

  // Seats the account with a buy-in from its balance (0 without an offer: the
  // default), taking the offered seat when the session holds one. Sitting
  // again where the account sits returns its seat and moves no money. A
  // buy-in whose seat could not be taken, or that turned out a duplicate, is
  // refunded under its own reference.
  base::Result<int64_t> seatWithBuyIn(const TableEntryPtr& entry, int64_t buyIn,
                                      const std::optional<harness::SeatOfferView>& offer,
                                      const account::Account& account);
  // Stands the account up from tableID (empty: its only seat) and pays its
  // chips out. The session's refusal during a hand (table::ErrDuringHand)
  // passes through and changes nothing. A failed cash-out is returned after
  // the seat was freed (real money is retried by the pass).
  base::Result<void> leave(std::string_view accountID, std::string_view tableID);
  base::Result<void> leaveLocked(std::string_view accountID, std::string_view tableID);
  // Joins or leaves the table's waiting list. A seat the list offers at
  // once is the account's reservation (reservation_book.h): refused, and the
  // account not put on the list, while the table rests for the account.
  base::Result<harness::WaitlistPlacement> waitlist(const TableEntryPtr& entry, const account::Account& account);
  base::Result<void> unwait(const TableEntryPtr& entry, const account::Account& account);
  // Gives up the seat offer the client was shown (the session's
  // CancelReservation), under arrivalMu.
  base::Result<void> cancelReservation(const TableEntryPtr& entry, const account::Account& account,
                                       const harness::SeatOfferView& offer);

  // The account's buy-in bounds and default at a cash table.
  BuyInQuote buyInRange(TableEntry& entry, const account::Account& account);
  // The buy-in dialog's state; every field is filled, a refusal is its
  // buyInError.
  ReservationState reservationState(TableEntry& entry, const account::Account& account);
  // Holds seat (none: the first empty one) for the account, and the state
  // with the offer. Under arrivalMu. kCouldNotReadBalance when the account
  // cannot be read; every other error is a refusal for the player. Where the
  // account sits already, the state and nothing else. The seat is the
  // account's one reservation: one it held at another table ends, and while
  // this table rests for the account (its last reservation here ended
  // without a buy-in) the refusal is kReservationResting with the seconds
  // left.
  base::Result<ReservationState> reserveSeat(const TableEntryPtr& entry, std::string_view accountID,
                                             std::optional<int64_t> seat);

  // ---- Hand histories and saved seats (hand_flush.cpp, seat_snapshot.cpp) ----

  // The next hand id for a table of this manager, from the pool the pass
  // refills (hand_ids.h).
  base::Result<std::string> allocateHandID() { return handIDs_.next(); }

  // Stores the table's finished hands, completed with the table's name, game
  // and stakes and the players' stable ids, one flush of a table at a time
  // (its flushMu). Never fails: a hand that cannot be stored is logged and
  // kept, in order, for the next flush. Callers that change a seat's owner
  // flush first. The hands of a table whose hands go with the seat snapshot
  // (handsGoWithSeats) are stored by writing one (saveSeats), which holds
  // their results; such a table is never flushed with seatSaveMu_ held.
  void flush(TableEntry& entry);
  // flush for each of the tables, with one store commit for all their hands
  // (each table's flushMu held from taking its hands to keeping its failed
  // ones, taken in the order given).
  void flushTables(const std::vector<TableEntryPtr>& entries);
  // flushTables for every table.
  void flushAll();
  // Whether the table's finished hands are stored only with a seat snapshot
  // (in its commit): a play-money cash table, with a database file. A
  // snapshot's stacks hold the results of the hands settled before it, so
  // the file has either both a hand and its result at the seats or neither.
  bool handsGoWithSeats(const TableEntry& entry) const;
  // The store's records of the tables' hands (their `records` set); a hand
  // whose record cannot be made (an unknown player, overflowing pots) is
  // logged and gets none.
  std::vector<store::HandRecord> handRecords(std::vector<TableHands>& tables);
  // Puts back, in order and before any later hands, each hand not stored:
  // with `saved` (one result per record) those without a record or whose
  // save failed (logged), without it all of them; then releases the tables'
  // flushMus.
  void keepUnstoredHands(std::vector<TableHands>& tables, const std::vector<base::Result<void>>* saved);
  // The chips of every owned human seat at the play-money cash tables, as the
  // sessions hold them (a hand in play counts its start stacks).
  // `settled` (when given) gets the hands left during whose settlement the
  // records hold (TableEntry::departureHands). `hands` (when given) gets
  // each such table's finished hands not stored yet, taken in the same look
  // as its stacks: exactly the hands whose results the records hold and no
  // stored seat snapshot did (their tables' flushMus held); the caller
  // stores them with the records (store::Store::SnapshotHands) and keeps
  // the rest (keepUnstoredHands).
  std::vector<store::SeatRecord> seatRecords(std::vector<std::string>* settled = nullptr,
                                             std::vector<TableHands>* hands = nullptr);
  // Replaces the store's seat snapshot with seatRecords, unless the records
  // equal the last ones saved; a file-less store keeps no seats. Called after
  // every seat change that moves money and by the pass; one snapshot-and-write
  // at a time (seatSaveMu_, taken after arrivalMu and before mu). A failure
  // is logged "seats: <cause>" and the next call writes again. A rebuy or
  // top-up that moved chips onto a saved seat while the records were read
  // (store::SeatsVersion) makes it read them again.
  void saveSeats();
  // A play-money seat change's money and the seat snapshot in one commit, so
  // that a crash between them can neither lose nor double the chips: under
  // seatSaveMu_, `move` gets seatRecords() with `extra` added and books the
  // money with them. At real money, without a database file or over a ledger
  // that keeps no seats, `move` gets nullptr and books the money alone. A
  // snapshot gone stale while it was read (store::kSeatsChanged, nothing
  // booked) is read again and `move` called again.
  base::Result<int64_t> withSeatSnapshot(
      const TableEntry& entry, const std::optional<store::SeatRecord>& extra,
      const std::function<base::Result<int64_t>(const std::vector<store::SeatRecord>*)>& move);
  // After a full snapshot that settled them: the hands are off every
  // table's departureHands.
  void forgetSettledDepartures(const std::vector<std::string>& settled);
  // The same with seatSaveMu_ held by the caller.
  base::Result<int64_t> withSeatSnapshotLocked(
      const TableEntry& entry, const std::optional<store::SeatRecord>& extra,
      const std::function<base::Result<int64_t>(const std::vector<store::SeatRecord>*)>& move);

  // Start-up only, before any session runs and any request is served: puts
  // each saved seat back (a bot on it stands up) or returns its chips to the
  // player's balance, then saves the seats. A saved account that no longer
  // exists is logged and skipped; one that cannot be read gets its chips back
  // as a credit, pending until the ledger books it.
  void restoreSeats();

  // ---- Automatic bot tables (auto_bot_tables.cpp) ----

  // The pass at the manager's clock.
  void prepareAutomaticBotTables();
  // Under arrivalMu: each eligible table's permit, the primary tables'
  // starter windows (drawn with the manager's generator), and an extra empty
  // table of a format whose window is open.
  void prepareAutomaticBotTablesAt(base::Time now);
  // ---- The client's exit (client_exit.cpp) ----

  // Marks the account as exiting, takes it off every waiting list and offer,
  // asks each table where it sits to let it go, stands it up at once from
  // the cash tables no hand holds it at, and saves the seats. Under
  // arrivalMu. Returns the display names of the tables that still hold it,
  // in table order; an error is one of the three kClientExit* texts, after
  // which what was done stays done.
  base::Result<std::vector<std::string>> clientExit(const account::Account& account);

  // ---- The player's table controls (table_controls.cpp) ----

  // The account's all-table sit-out flags, read under controlMu.
  bool isSitOutAll(std::string_view accountID);
  bool isSitOutAllNextBB(std::string_view accountID);
  // Under arrivalMu: kSitOutNeedsSeat without a seat anywhere (the flags stay
  // as they were); else both flags are kept for seats taken later and
  // applied to every seat the account owns, each table under its entry's
  // mu. Every seat is tried; the first failure is returned.
  base::Result<void> setSitOutAllMode(std::string_view accountID, bool afterHand, bool nextBigBlind);
  // The client closes its window of one table; whether the seat is gone.
  // Under arrivalMu: an unknown table, a tournament table or no seat there
  // is true and changes nothing. The seat's client is marked leaving
  // (kTableClosePrepare on failure) and the account stood up; a hand in play
  // queues the close for the pass and answers false; any other failure of
  // the stand-up is kTableCloseRelease.
  base::Result<bool> closeTable(std::string_view accountID, std::string_view tableID);
  // Get Chips at the account's cash seat: without a request the state only.
  // kChipsNoTable, kChipsNotSeated, kChipsCashSeatOnly (no top-up state),
  // kChipsStopping (a new request while stopping), kChipsBalance and
  // kChipsRequestRead (a read failed; the cause is logged); every other
  // error is the session's refusal or the charge's failure, a sentence for
  // the player. A request id charged before (at any table) is looked up
  // first: the same request again is answered with the seat's state and
  // charges nothing, the id with another amount or table is
  // harness::ErrChipRequestChanged. Any other request goes to the session,
  // which checks, queues or applies it by the seat's player name; its
  // charge books the chips from the balance and keeps the request in one
  // commit, once per request id (a repeat is
  // harness::kChipRequestAlreadyProcessed). An accepted request saves the
  // seats.
  base::Result<TableChips> tableChips(std::string_view tableID, const account::Account& account,
                                      const std::optional<ChipRequest>& request, bool stopping = false);
  // The entry-blind default applied at every seat the account owns at every
  // table that is no tournament table; a seat the session refuses is logged.
  void applyEntryPostingDefault(std::string_view accountID, bool autoPost);
  // Whether a note may name the player: "account:" + an existing account's
  // id, or "bot:" + a key the bot pool issued since start or the name of a
  // bot seated at a lobby table. A failed account read is the error.
  base::Result<bool> notedPlayerExists(std::string_view playerID);
  // After a bot fill at the entry: a spare table of its format when one is
  // due, under arrivalMu.
  void ensureSpareAfterFill(const TableEntryPtr& entry);

  // ---- Shared parts ----

  BotSeatBudget& botBudget() { return budget_; }
  SharedRng& rng() { return *rng_; }
  // Runs f with the bot pool under mu.
  template <class F>
  auto withBotPool(F&& f) {
    std::lock_guard lock(mu_);
    return f(pool_);
  }
  // The tournament manager; NoTournaments until start-up sets one (which
  // outlives this manager).
  Tournaments& tournaments() { return *tournaments_.load(); }
  void setTournaments(Tournaments* t) { tournaments_.store(t != nullptr ? t : &noTournaments_); }
  std::atomic<bool>& cashDraining() { return cashDraining_; }
  const std::shared_ptr<const base::Clock>& clock() const { return clock_; }
  store::Store& store() { return store_; }
  const variant::Registry& registry() const { return reg_; }
  void log(const std::string& line) const;

  // ---- Maintenance pass, spare tables, lobby rows (drain.cpp, spares.cpp,
  //      lobby_rows.cpp) ----

  // The once-a-second pass: the hand id pool's refill; the automatic bot
  // tables; the queued seat closes; per cash table under arrivalMu the failed cash-outs and credits,
  // the seats its session released, its retirement or its spares; every
  // table's hands; the seats; then, with no lock held, the tournament pass.
  void drain();
  // How long each cash table's step of the last pass held arrivalMu (a step
  // over 100 ms is logged). Read on the thread that runs the pass.
  const std::vector<base::Duration>& passHolds() const { return passHolds_; }
  // No failed cash-out waits, it is no tournament table, its session shows
  // no occupied or reserved seat and nobody waiting, and it has no owner,
  // no owner awaiting payment and no release still to pay.
  bool emptySpare(TableEntry& entry);
  // Tables of the entry's format that are not retiring and are empty spares,
  // the entry itself included.
  int64_t spares(const TableEntryPtr& entry);
  // The lobby's rows: one per table that is no tournament table, in table
  // order, with the live [cash_filters] bands.
  std::vector<LobbyTable> lobbyRows();
  // The lobby's rows, the tournament tables' rows and the room counts from
  // one read of every table (lobby_rows.h).
  LobbyRead lobbyRead();
  // The spare-table rules' view of the tables over one pass (spare_pass.h).
  struct SparePass;

  // ---- The server's view (Tables) ----

  std::vector<TableRow> All() override;
  int TableCount() override;
  int Humans() override;
  int Bots() override;
  nlohmann::ordered_json Seats() override;
  void Stop() override { stop(); }
  // The once-a-second pass of the maintenance worker (drain.cpp).
  void Drain() override { drain(); }
  void ClearClientExit(const std::string& accountID) override;
  int BusyTables(bool humanOnly) override;
  std::pair<int, int> PendingRealTournaments() override;
  std::pair<int64_t, int64_t> PendingCredits() override;
  void ShutdownStep() override { shutdownStep(); }
  void AnnounceDraining(const ShutdownView& view) override { announceDraining(view); }
  void AnnounceStop(base::Time at, const std::string& notice) override { announceStop(at, notice); }
  void WaitIdle(const std::function<void(const std::string&)>& progress) override { waitIdle(progress); }
  void Shutdown() override { shutdown(); }

 private:
  // Whether the request was charged before (Get Chips): another table or
  // amount is harness::ErrChipRequestChanged, a failed read
  // kChipsRequestRead (logged).
  base::Result<bool> chipRequestCharged(CashDesk& desk, const store::ChipRequestRecord& request);
  friend base::Result<std::unique_ptr<TableManager>> newTables(const variant::Registry&, store::Store&,
                                                               const config::Config&,
                                                               std::shared_ptr<const base::Clock>,
                                                               std::unique_ptr<SharedRng>, TableHooks);
  // Opens another empty table of the entry's offering when none is empty.
  void ensureSpare(const TableEntryPtr& entry);
  // Closes empty surplus tables of the entry's format.
  void pruneSpares(const TableEntryPtr& entry);
  // Pays the seats the table's session released to the players they name.
  void payReleased(const TableEntryPtr& entry);
  // ---- The buy-in dialogs (reservations.cpp); arrivalMu held ----
  // The account's reservation as its session holds it now: one that lapsed,
  // or whose offer the session no longer holds, is ended in the book first.
  const HeldSeat* heldSeatLocked(std::string_view accountID, base::Time now);
  // Ends the account's reservation: as a buy-in when the account took a seat
  // at its table (seatedAt), else its session gives the seat up.
  void endHeldSeatLocked(std::string_view accountID, base::Time now, std::string_view seatedAt = {});
  // The session has just held `offer` at the entry for the account: it
  // becomes the account's reservation, ending any other.
  void holdSeatLocked(const TableEntry& entry, const account::Account& account, const harness::SeatOfferView& offer,
                      base::Time now);
  // kReservationResting while the table rests for the account (its
  // reservation checked first: one that ended starts its rest).
  base::Result<void> checkRestLocked(std::string_view accountID, std::string_view tableID, base::Time now);
  // A seat's options from the account's sit-out controls and preferences.
  base::Result<harness::SeatOptions> seatOptions(const TableEntry& entry, std::string_view accountID);
  // buyInRange with the balance already read.
  BuyInQuote buyInRangeWith(TableEntry& entry, const account::Account& account,
                            const base::Result<int64_t>& balance);
  // Registers entry under mu unless its id is in use, the id reserved by
  // the caller's build excepted; true when it is to start now.
  base::Result<bool> registerLocked(const TableEntryPtr& entry, bool reserved);
  // ---- The pass's own steps (drain.cpp, spares.cpp) ----
  void ensureSpareIn(const TableEntryPtr& entry, SparePass& pass);
  void pruneSparesIn(const TableEntryPtr& entry, SparePass& pass);
  // Regroups the pass's tables when the table list changed. mu held.
  void refreshLocked(SparePass& pass);
  int64_t sparesLocked(SparePass& pass, const TableEntry& entry);
  // emptySpare, decided once per pass.
  bool emptyIn(SparePass& pass, const TableEntryPtr& entry);
  // Flushes the table and removes it when it is still an empty spare and no
  // hand is left unsaved; true when removed. arrivalMu held.
  bool removeFlushed(const TableEntryPtr& entry);
  class HoldTimer;
  // flush and flushTables.
  void flushEntries(std::span<TableEntry* const> entries);
  // payReleased; true when a seat's owner was paid or forgotten.
  bool payReleasedSeats(TableEntry& entry);

  const variant::Registry& reg_;
  store::Store& store_;
  std::shared_ptr<const config::Config> app_;
  std::shared_ptr<const base::Clock> clock_;
  std::unique_ptr<SharedRng> rng_;
  harness::Ticker& ticker_;
  std::unique_ptr<CashLedger> storeLedger_;
  std::unique_ptr<AccountReads> storeAccounts_;
  AccountReads* accounts_;
  LogFunc log_;
  std::function<void(base::Duration)> stopPause_;
  CashMoney money_;
  NoTournaments noTournaments_;
  std::atomic<Tournaments*> tournaments_;

  std::atomic<std::shared_ptr<const config::Config>> runtimeCash_;
  std::atomic<bool> cashDraining_{false};
  BotSeatBudget budget_;  // its own leaf mutex; outlives every session

  HandIDPool handIDs_{store_};

  std::mutex arrivalMu_;
  std::map<CashCloseKey, bool> cashCloses_;  // arrivalMu
  ReservationBook reservations_;              // arrivalMu
  std::vector<base::Duration> passHolds_;    // the maintenance thread's

  // One seat snapshot taken and written at a time, so an older one never
  // overwrites a newer one; after arrivalMu, before mu, any entry's flushMu
  // and any entry's mu.
  std::mutex seatSaveMu_;
  std::optional<std::vector<store::SeatRecord>> lastSavedSeats_;  // seatSaveMu_; none after a failure
  uint64_t lastSavedSeatsVersion_ = 0;                            // seatSaveMu_: store's SeatsVersion then

  std::mutex mu_;
  std::vector<TableEntryPtr> entries_;
  std::map<std::string, TableEntryPtr, std::less<>> byID_;
  std::set<std::string, std::less<>> building_;  // ids named by a build still running
  TableNaming naming_;
  BotPool pool_;
  bool ready_ = false;
  uint64_t generation_ = 0;  // counts every change of entries_

  std::mutex controlMu_;
  std::map<std::string, bool, std::less<>> sitOutAll_;
  std::map<std::string, bool, std::less<>> sitOutAllNextBB_;
  std::map<std::string, bool, std::less<>> clientExits_;
  std::map<std::string, int64_t, std::less<>> sngReservations_;
};

// The start-up constructor: every configured cash table, the cash recovery,
// the saved seats, the spare tables, then ready. On failure every table built
// so far is stopped and the error returned: a build's own, or
// "cash recovery: <cause>".
base::Result<std::unique_ptr<TableManager>> newTables(const variant::Registry& registry, store::Store& store,
                                                      const config::Config& conf,
                                                      std::shared_ptr<const base::Clock> clock = nullptr,
                                                      std::unique_ptr<SharedRng> rng = nullptr,
                                                      TableHooks hooks = {});

}  // namespace cardora::floor
