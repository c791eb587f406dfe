// The tournament manager: the one owner of every tournament of the club in
// memory, and the one way a tournament changes: copy the record (CloneSNG),
// change the copy, save it at the revision it was read at (save), and only
// then let the copy replace the record.
//
// Built once at start-up right after the table manager (New): it loads the
// stored tournaments, voids and refunds what the last stop left open and
// provisions the registering catalogue. The table manager reaches it through
// floor::Tournaments.
//
// Locks: mu_ guards items_, paused_ and every record, and comes before every
// lock of the table manager; save and cancelTournament take the table
// manager's controlMu briefly under it.
#pragma once

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/time.h"
#include "config/config.h"
#include "floor/table_manager.h"
#include "floor/tournaments.h"
#include "store/store.h"
#include "tournament/deals.h"
#include "tournament/player_deals.h"
#include "tournament/provisioning.h"
#include "tournament/record.h"
#include "tournament/sng_bots.h"

namespace cardora::tournament {

// Save refusals of the manager's own.
inline const base::Error kBotsNeedEligibleSNG =
    base::Error::Fixed("bots require an eligible six-max NLHE Sit & Go and a server bot identity");
inline const base::Error kRealMoneyPlayersRequireAccount = base::Error::Fixed("real-money players require an account");

class TournamentManager final : public floor::Tournaments {
 public:
  // Builds the manager: loads the stored tournaments, voids those a stop
  // left open ("void <id>: <cause>") and provisions the registering
  // catalogue. clock nullptr: the table manager's.
  static base::Result<std::unique_ptr<TournamentManager>> New(floor::TableManager& tables,
                                                              std::shared_ptr<const base::Clock> clock = nullptr);
  TournamentManager(const TournamentManager&) = delete;
  TournamentManager& operator=(const TournamentManager&) = delete;

  // ---- floor::Tournaments ----

  // The tournament pass (tick) under mu. While stopping it refunds every
  // unstarted real-money tournament but an empty future weekly occurrence
  // ("tournament shutdown refund %s: %v").
  void Pass() override;
  std::pair<int, int> PendingRealTournaments() override;
  void WhileStopping(const std::function<void(const floor::StopHold&)>& f) override;
  void SetStopping() override;
  std::vector<std::string> RealTournamentTables() override;

  // ---- Under mu ----

  std::unique_lock<std::mutex> lock() { return std::unique_lock(mu_); }
  // The current record of every tournament by id.
  const std::map<std::string, SNGTournament, std::less<>>& items() const { return items_; }
  const SNGTournament* find(std::string_view id) const;
  bool paused() const { return paused_; }

  // Raised with every change of what the lobby's views show but the live
  // stacks and the time: a save, a void, a table opened or closed, a record
  // leaving memory, the stop's pause. A list built under mu at one value is
  // current while the value stays. Any time, no lock.
  uint64_t changes() const { return changes_.load(std::memory_order_acquire); }

  // Validates t, settles its prize rows, stores it with rows at its Revision,
  // moves the registration counts, raises Revision and makes t the current
  // record. t is a copy, never the record items() holds. A refusal (the
  // store's unchanged) leaves memory as it was.
  base::Result<void> save(SNGTournament t, std::vector<store::TournamentMoney> rows);
  // Voids t with refunds of what its pool still holds; the one void path.
  base::Result<void> cancelTournament(const SNGTournament& t);

  // ---- Settings saved while running (apply_configuration.cpp) ----

  // Takes mu: refuses while paused for the stop ("server is draining");
  // when next's offerings, offering profiles, tournament defaults or weekly
  // schedule differ from the live ones, publishes the live configuration
  // with next's tournament sections, voids every empty registering
  // tournament but a weekly one whose row stays, one the administrator
  // created and one whose catalogue row (its offering key) stays (the first
  // failure ends the pass) and provisions the catalogue.
  base::Result<void> applyConfiguration(const config::Config& next);

  // ---- Any time ----

  // The live configuration: the one last applied while running, else the
  // table manager's start-up one.
  std::shared_ptr<const config::Config> liveConfig() const;
  void setRuntimeConfig(std::shared_ptr<const config::Config> conf) { runtimeConfig_.store(std::move(conf)); }
  const std::shared_ptr<const base::Clock>& clock() const { return clock_; }
  floor::TableManager& tables() { return tables_; }

  // ---- Under mu: the life of a tournament ----

  // Starts t when it is full: a coordinated one through the multi-table
  // engine; a single-table one shuffled, checkpointed, saved and opened.
  // Waiting (stopping, too many running, an incomplete field) is no error.
  base::Result<void> startIfFull(const SNGTournament& t);
  // After every registration of a player or bot: the catalogue again (for
  // other kinds than "mtt"; a failure is only logged, "SNG spare
  // provisioning: <error>"), then startIfFull's result.
  base::Result<void> afterRegistration(const SNGTournament& t);
  // Starts a registering coordinated tournament when it is due (under mu and
  // arrivalMu; coordinator.cpp).
  base::Result<void> startCoordinated(const SNGTournament& t);
  // Keeps the catalogue open: one registering tournament per offering. With
  // the current layout (modernTournaments) the catalogue pass only;
  // otherwise the legacy play-money offers and schedule, then the
  // real-money mirrors. Nothing is made while stopping; the first failed
  // step or save ends the pass, what it made before stays.
  base::Result<void> ensureRegistering();

  // ---- Under mu: provisioning (provisioning.cpp, legacy_provisioning.cpp) ----

  // The catalogue pass at the clock's time; nothing while stopping.
  base::Result<void> ensureTournamentOfferings();
  // The catalogue pass at now: one registering tournament per compiled row
  // of the live configuration (the next interval start of a multi-table
  // row, the next occurrence of a weekly one, one empty sit-and-go).
  base::Result<void> ensureTournamentOfferingsAt(base::Time now);
  // The legacy mirror step alone: one empty real-money copy of every
  // registering play-money tournament per [real_tournaments] buy-in.
  base::Result<void> ensureRealMirrors();

  // Called for the start announcement of a scheduled tournament.
  std::function<void(const SNGTournament&)> onStarting;

  // Opens the table of a single-table sit-and-go from t's checkpoint, seats
  // its entrants, installs its plan, registers and starts the session; the
  // record held for t's id remembers the table.
  base::Result<void> openTable(const SNGTournament& t);
  // Announces each scheduled tournament with players once, between four and
  // five minutes before its start: saved as announced, then onStarting.
  base::Result<void> announceStarting(base::Time now);

  // ---- Under mu and arrivalMu: the tables of a coordinated tournament
  // (tournament_tables.cpp) ----

  // Opens the session of one table of t's plan and registers it with the
  // table manager; state keeps the live entry.
  base::Result<void> createTournamentTable(const SNGTournament& t, TableState& state);
  // Brings every session of t in line with its stored assignments, saves t
  // with SeatingPending cleared and releases the active tables. t is read
  // at its revision: the record held for its id (it may be that very
  // reference) or a copy of it. A failure saves nothing; the tables opened
  // stay with the held record.
  base::Result<void> applyTournamentPlan(const SNGTournament& t);
  // Ends play at every table of a finished t.
  base::Result<void> finishTournamentSessions(const SNGTournament& t);
  // "<name> Table <number>", or t's name when tableID is none of its tables.
  std::string tournamentTableName(const SNGTournament& t, std::string_view tableID) const;

  // ---- Rebuys and add-ons (purchases.cpp) ----

  // Opens a purchase round of kind "rebuy" or "addon" on the working copy t
  // for the players at the given indexes and saves it (under mu and
  // arrivalMu).
  base::Result<void> openPurchaseRound(SNGTournament& t, std::string_view kind, std::span<const size_t> players,
                                       base::Time now);
  // Closes t's open round once every offer is answered or its time is up
  // (under mu and arrivalMu).
  base::Result<void> tickPurchaseRound(const SNGTournament& t, base::Time now);
  // A player's answer to an offer; takes mu itself.
  base::Result<void> purchase(std::string_view tournamentID, std::string_view accountID, std::string_view offerID,
                              bool accept, base::Time now);

  // ---- Under mu: deals and the administrator's pause (deals.cpp) ----

  // Pays the split `rows` of the settled copy of `stored` (SettledDealState)
  // and finishes the tournament: row i takes place i + 1 and its amount;
  // only what a player was not paid yet is booked (without purchases an
  // earlier place's prize counts as paid, and a deal below it is refused
  // with kDealReducesPaidAward, nothing saved). Saved "Finished" with
  // AdminDeal, the action when given, the pause and any purchase round
  // cleared; then the tables close (finishAdminDealTables).
  base::Result<void> payTournamentDeal(const SNGTournament& stored, SNGTournament settled,
                                       std::span<const TournamentEquity> rows,
                                       const std::optional<TournamentAdminAction>& action, base::Time now);
  // Ends play at every live table of a deal-finished t: the result lines,
  // the hand histories flushed, the seats' owners dropped and the table set
  // to close 120 seconds after FinishedAt (and a player deal's popup).
  // Tables already closing are left alone, so every pass may call it; a
  // table mid-hand is ended by a later call.
  void finishAdminDealTables(const SNGTournament& t);
  // Records the administrator's pause or unpause of running t (always, also
  // when it changes nothing else), saves, and tells every live table. An
  // unpause adds the paused play time to LevelPauseMs and moves an open
  // purchase round's clock past the pause.
  base::Result<void> adminPause(const SNGTournament& t, const TournamentAdminAction& action, bool pause,
                                base::Time now);
  // The administrator's chip-equity deal on paused running t, confirmed by
  // the quote in action (EquityQuote of t as stored); kEquityChanged when it
  // is not the current one.
  base::Result<void> forceTournamentDeal(const SNGTournament& t, const TournamentAdminAction& action,
                                         base::Time now);

  // ---- Under mu: player deals (player_deals.cpp) ----

  // Opens a deal negotiation on t at its final table once every remaining
  // player (at least two) wishes one and the table stands between hands
  // with no save owed: bot wishes synced first, the table asked to stop
  // dealing while all wish, then the settled state saved admin-paused with
  // the negotiation (a bot leader proposes chip equity at once) and the
  // table paused and told. Anything not yet due is no error.
  base::Result<void> maybeStartPlayerDeal(const SNGTournament& t, base::Time now);
  // Ends t's open negotiation once its two minutes are over.
  base::Result<void> tickPlayerDeal(const SNGTournament& t, base::Time now);
  // Ends t's negotiation without a deal: the paused play time joins
  // LevelPauseMs, the epoch rises, requests and wishes are cleared, and the
  // tables resume with `message` announced.
  base::Result<void> endPlayerNegotiation(const SNGTournament& t, std::string_view message, base::Time now);
  // A remaining player's action (player_deals.h for the refusals). A
  // refused request stores nothing; a replayed key with the same body is a
  // success without effect.
  base::Result<void> playerDealRequest(std::string_view accountID, base::Time now,
                                       const TournamentDealRequest& request);
  // The deal panel of the tournament playing at table tableID, as
  // accountID sees it, as JSON text: {"negotiation": null, "available":
  // false} when no tournament plays there; plus "revision", "epoch", "id"
  // for anyone but a remaining member; else "negotiation" (null unless one
  // is open, still running and its split computes: "id", "untilMs",
  // "leader", "isLeader", "steps", "proposal", "voteOpen", "yourVote",
  // "accepted", "rejected", "rows", "pool", "chat"), "available", "id",
  // "epoch", "wish", "wishing", "remaining", "revision", "nowMs",
  // "realMoney".
  std::string playerDealView(std::string_view accountID, std::string_view tableID, base::Time now);

  // ---- Sit-and-go bots (sng_bots.cpp), under mu ----

  // Whether a bot may enter t now: bots switched on at start-up, allowed in
  // t at all, t registering with a free seat (an "mtt" has none here; a
  // field other than 2, 12, 18 or 24 counts as 6), and for real money the
  // club funds of t's treasury covering the entry after the outstanding
  // guarantees (a failed read: false). During the bot step the funds are
  // read once per treasury and remembered until its end.
  bool canFillBots(const SNGTournament& t);
  // The bot step of every pass: registers at most one bot, at times drawn
  // with draw (see sng_bots.h). Waiting, a failed draw, no candidate, no
  // free bot and a shortage of club funds are no error.
  base::Result<void> maybeRegisterAutonomousSNGBot(base::Time now, const BoundedDraw& draw);
  // The tournament the next bot enters, or nullptr: among those due
  // (NextBotAt) that canFillBots, and only those with players while one is
  // partly filled, the fullest, then those with a member, then (when all
  // are empty) those of the other currency than the last one seeded; one of
  // them by id order and draw.
  const SNGTournament* autonomousSNGBotCandidate(base::Time now, const BoundedDraw& draw);
  // Registers one pooled bot into t (under arrivalMu, which it takes): the
  // entrant and its "sng_bot_entry" row saved together, then
  // afterRegistration. No free bot or budget seat, or too few club funds:
  // nothing and no error; any other failed save gives the bot back.
  base::Result<void> registerSNGBot(const SNGTournament& t);
  // Replaces the store's club funds reader (tests and benchmarks count
  // reads); nullptr restores the store's.
  void setClubFundsReader(ClubFundsReader read);
  // While a forced stop waits on it: running real-money t whose players are
  // all bots without an account is paused and then ended by a chip-equity
  // deal, both under the actor "tendrel" with keys that depend only on t's
  // id and the kind, so every pass repeats the same actions. Waits (no
  // error) while any of its tables is in a hand. Anything else: no error.
  base::Result<void> forceBotShutdownDeal(const SNGTournament& t, base::Time now);

 private:
  // Whether some tournament with players may take a bot now.
  bool anySNGPartlyFilled();
  // The checks of canFillBots that need no store.
  bool botSeatOpen(const SNGTournament& t) const;

  // The real-money flag of the last empty tournament that got its first bot.
  bool lastEmptySNGBotReal_ = false;
  ClubFundsReader clubFundsReader_;
  // Available less guarantees per treasury (lower case), nullopt when the
  // read failed; kept only while the bot step runs.
  bool botStepFunds_ = false;
  std::map<std::string, std::optional<int64_t>, std::less<>> botFunds_;

 private:
  TournamentManager(floor::TableManager& tables, std::shared_ptr<const base::Clock> clock);

  base::Result<void> load();
  // The void of cancelTournament: countRelease false at start-up (loading
  // counted nothing); entryFallback sets a zero entryPaid to the settings'.
  base::Result<void> voidTournament(const SNGTournament& t, bool countRelease, bool entryFallback);
  // Save step 7: each counted member of the record held for t's id gives
  // its count back, each counted member of t takes one.
  void moveCounts(const SNGTournament* before, const SNGTournament* after);
  // Save step 5 for real money: the prize rows of the save that first
  // records "Finished", none otherwise.
  std::vector<store::TournamentMoney> realMoneyPrizes(const SNGTournament& t) const;
  bool unstartedRealEvent(const SNGTournament& t) const;

  // Provisioning on one snapshot of the configuration.
  base::Result<void> provisionCatalogue(const config::Config& conf, base::Time now);
  base::Result<void> ensurePlayRegistering(const config::Config& conf, base::Time now);
  base::Result<void> ensureConfiguredOffers(const config::Config& conf, base::Time now);
  base::Result<void> ensureScheduled(const config::Config& conf, base::Time now);
  base::Result<void> mirrorReal(const config::Config& conf);
  // The treasury a real-money tournament records: the start-up payment
  // settings' address in lower case.
  std::string treasury() const;

  // ---- The pass (pass.cpp, sng_play.cpp), under mu ----

  // The whole once-a-second step: bot assignments, autonomous bots, start
  // announcements, every tournament, the catalogue. Logs and goes on.
  void tick();
  // Step 4 of the pass for one tournament id.
  void tickTournament(const std::string& id, base::Time now);
  // The steps of a single-table sit-and-go: removal of a finished table,
  // leaving memory, the start, settling an owed checkpoint, a reopening.
  void tickSingleTable(const std::string& id, base::Time now);
  // Stores the session's checkpoint with the places and prizes it decides,
  // then tells the table; a failed save leaves the table held.
  void settleCheckpoint(const std::string& id, const harness::TournamentSnapshot& checkpoint, base::Time now);

  // One coordinator step of a coordinated tournament (coordinator.cpp).
  base::Result<void> tickCoordinated(const SNGTournament& t);

  // ---- Building a tournament table (tournament_tables.cpp) ----

  // The session of one table of t (seats per table, stake unit 1, pacing as
  // the tables were built with, the first level's stakes) and its entry with
  // tableID and the display name, neither registered nor with a plan.
  base::Result<floor::TableEntryPtr> buildTournamentEntry(const SNGTournament& t, std::string_view tableID,
                                                          std::string name, int64_t seats);
  // The plan every table of t gets: push-or-fold bots, number, id, name,
  // start, level time and every level's stakes; uncoordinated.
  static harness::TournamentPlan tournamentPlan(const SNGTournament& t);

  floor::TableManager& tables_;
  store::Store& store_;
  std::shared_ptr<const base::Clock> clock_;
  std::atomic<std::shared_ptr<const config::Config>> runtimeConfig_;

  // Under mu: noted once the change is made.
  void noteChange() { changes_.fetch_add(1, std::memory_order_acq_rel); }

  std::mutex mu_;
  std::atomic<uint64_t> changes_{0};
  bool paused_ = false;
  std::map<std::string, SNGTournament, std::less<>> items_;
  base::Time nextAutonomousSNGBotAt_;
  // What provisioning reads of the records, filed by load, save and the
  // void: a registering record changes only through save and leaves items_
  // only through the void.
  ProvisioningIndex provisioning_;
};

// The store's row form of t: its money, id, game, status, document and one
// registration per member entrant in list order (bots are not listed).
base::Result<store::TournamentRecord> TournamentRecordOf(const SNGTournament& t);

// The refund of each entrant of t when it is voided, in entrant order: the
// store's share rule (store::VoidRefunds) applied to t's own figures. The
// pool is the stakes less the prizes already paid (play money pays prizes as
// they fall; real money only at the finish), the club's overlay having been
// handed back first; members are grouped by account and the bots together,
// in account order with the bots first, and a group's refund is shared by
// its entrants' stakes in entrant order.
std::vector<int64_t> VoidRefundsOf(const SNGTournament& t);

// The start's line for t, voided because the last run ended while it was
// `was` ("Registering" or "Running"), from its players' refunds:
// "tournament <id> (<name>): voided at start, running when the last run
// ended; 3 of 4 entries refunded, 3000 chips in total" (USDC units at real
// money).
std::string VoidedAtStartLine(const SNGTournament& t, std::string_view was);

}  // namespace cardora::tournament
