// A running table session: one per open table, cash or tournament.
//
// The session owns its table::Table (which owns the running hand) and adds
// everything that needs a clock, a random generator or an outside party: the
// decision clock and time bank, pacing, seat operations for the owners, the
// players' actions, the dealer log, views, hand histories and bots.
//
// Contract:
// - One mutex guards the session, its table and its hand. Every exported
//   operation takes it for its whole duration; internal helpers ending in
//   Locked (and the private step helpers) expect it held.
// - Run(stop) is the only worker: while it runs, the process's Ticker calls
//   StepAt(now) every Tick (one small pool of threads steps every table). A
//   step does at most one thing (a deal, a settlement, a time-out, a bot
//   action, a hand start ...) and returns. Tests call StepAt(t) with a
//   ManualClock instead.
// - The owner's callbacks in Config run with the mutex held and must never
//   call back into this session.
// - The first failure of the table, a callback or an invariant is the sticky
//   error: stepping stops for good, most operations answer with it, views stay
//   readable.
// - Publication never blocks: watchers get one-slot wake-up queues.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/error.h"
#include "base/pcg.h"
#include "base/time.h"
#include "bot/style.h"
#include "hand/hand.h"
#include "harness/command.h"
#include "harness/dealer_log.h"
#include "harness/narration.h"
#include "harness/ticker.h"
#include "harness/tournament.h"
#include "harness/view.h"
#include "harness/wakeup.h"
#include "history/record.h"
#include "table/table.h"
#include "variant/rotation.h"

namespace cardora::harness {

// ---- Errors ----

inline const base::Error ErrNoHandRunning = base::Error::Fixed("harness: no hand is running");
inline const base::Error ErrNotWaiting = base::Error::Fixed("harness: the table is not waiting on anybody");
inline const base::Error ErrNotAsked = base::Error::Fixed("harness: that seat is not the one being asked");
inline const base::Error ErrDecisionExpired =
    base::Error::Fixed("your decision time expired; the table has acted automatically");
inline const base::Error ErrRealMoneyConfig =
    base::Error::Fixed("real-money cash requires durable settlement and cannot contain bots");
inline const base::Error ErrRealMoneyLocalPlayer =
    base::Error::Fixed("real-money cash cannot seat the local test player");
inline const base::Error ErrStartOutsideRange =
    base::Error::Fixed("harness: starting bot count is outside the occupancy range");
inline const base::Error ErrBotCapacity = base::Error::Fixed("harness: global bot capacity reached");
inline const base::Error ErrBotFillPlayMoneyOnly =
    base::Error::Fixed(".botfill is available only at play-money cash tables");
inline const base::Error ErrTableStopping = base::Error::Fixed("the table is stopping");
inline const base::Error ErrBotFillTakeSeat = base::Error::Fixed("take a seat before using .botfill");
inline const base::Error ErrBotsAssigned = base::Error::Fixed("bots are already assigned to another player at this table");
inline const base::Error ErrClosingToNewSeats = base::Error::Fixed("this table is closing to new seats");
inline const base::Error ErrTableFull = base::Error::Fixed("harness: the table is full");
inline const base::Error ErrNoRebuys = base::Error::Fixed("this tournament has no rebuys");
inline const base::Error ErrClientExiting = base::Error::Fixed("the client is exiting after its current hands");
inline const base::Error ErrUseGetChips = base::Error::Fixed("use Get Chips to add to an existing stack");
inline const base::Error ErrTakeSeatForAutoMuck = base::Error::Fixed("take a seat before changing Auto Muck");
inline const base::Error ErrShowChoiceExpired = base::Error::Fixed("the show-cards choice has expired");
inline const base::Error ErrSignInToChat = base::Error::Fixed("sign in to chat");
inline const base::Error ErrChatTooFast =
    base::Error::Fixed("please wait a moment before sending another message");
inline const base::Error ErrBotsPostAutomatically = base::Error::Fixed("bots post their blinds automatically");
inline const base::Error ErrBlindRequestNotCurrent =
    base::Error::Fixed("that blind-posting request is no longer current");
inline const base::Error ErrBlindRequestExpired =
    base::Error::Fixed("the blind-posting request expired; you are sitting out");
// Returned by the owner's charge of a chip request that was charged before
// (recognised by identity, also when the owner wraps it).
inline const base::Error kChipRequestAlreadyProcessed = base::Error::Fixed("chip request already processed");
inline const base::Error ErrNotSeatedHere = base::Error::Fixed("you are not seated at this cash table");
inline const base::Error ErrStoppingNoChips = base::Error::Fixed("the table is stopping; chips cannot be added");
inline const base::Error ErrChipRequestPending = base::Error::Fixed("a chip request is already pending");
// A request id asked again with another amount (or, at the owner, another
// table) than the request it names.
inline const base::Error ErrChipRequestChanged = base::Error::Fixed("chip request details changed");
inline const base::Error ErrChipAmountOutOfLimits =
    base::Error::Fixed("choose an amount within the table buy-in limits");
inline const base::Error ErrPlayerLeftSeat = base::Error::Fixed("the player has left the seat");
inline const base::Error ErrStoppingChipsNotAdded = base::Error::Fixed("the table is stopping; chips were not added");
inline const base::Error ErrStackAtMaximum = base::Error::Fixed("your stack is already at the table maximum");
inline const base::Error ErrBelowMinimumBuyIn =
    base::Error::Fixed("the additional chips would not reach the minimum buy-in");
inline const base::Error ErrReservationChangedReview =
    base::Error::Fixed("your seat reservation has changed; review the current offer");
inline const base::Error ErrReservationChanged = base::Error::Fixed("your seat reservation has changed");

// ---- Configuration ----

// The question put to the owner's automatic top-up.
struct AutoTopUpRequest {
  std::string Name;     // the seat's player
  int64_t Stack = 0;
  int64_t Unit = 0;     // the big blind; the big bet at a single game without blinds
  int64_t Minimum = 0;
  int64_t Maximum = 0;
};

using CashSettlementFunc =
    std::function<base::Result<void>(const history::Record& record, std::span<const hand::Event> events)>;
using AutoTopUpFunc = std::function<base::Result<int64_t>(const AutoTopUpRequest& request)>;

// Durations are nanoseconds; defaults are applied by New.
struct Config {
  CashSettlementFunc CashSettlement;  // required at "USDC" tables
  AutoTopUpFunc AutoTopUp;
  table::Config Table;
  int64_t Bots = 0;
  int64_t BotMax = 0;    // 0: Bots
  int64_t BotStart = 0;  // 0: a random count in Bots..BotMax
  std::vector<std::string> BotNames;                // by seat
  std::vector<bot::Archetype> BotArchetypes;        // by seat
  std::map<std::string, bot::Archetype> BotProfiles;  // by bot name; before BotArchetypes
  bool AutoBots = false;
  bool AutoBotDormant = false;
  std::function<bool()> AutoBotPermit;
  std::function<bool(int64_t seat)> BotSeatPermit;
  std::function<void(int64_t seat)> BotSeatRelease;
  int64_t AutoBotJoinPercent = 0;
  int64_t BotOrbitsMin = 0;   // negative -> 0
  int64_t BotOrbitsMax = 0;   // below BotOrbitsMin -> BotOrbitsMin
  int64_t BotBreakHands = 0;  // <= 0 -> 1
  base::Duration BotTenure{};    // <= 0 -> 240 s
  base::Duration UnseatAfter{};  // > 0: unseat humans whose windows stayed closed this long
  int64_t RatholeOrbits = 0;
  int64_t HumanStack = 0;
  bool OpenHumanSeat = false;  // false: "You" is seated at seat 0 (local play only)
  int64_t BotStack = 0;
  bool BotAutoTopUp = false;
  bot::Style BotStyle;           // all zero -> 15/80/55/75/60
  base::Duration BotDelay{};     // negative -> 0
  base::Duration DealDelay{};
  base::Duration HandDelay{};
  base::Duration NextHandDelay{};
  base::Duration AnnounceFor{};
  int64_t BustSeconds = 0;       // 0 -> 5 with an action clock; negative -> 0
  base::Duration Tick{};         // <= 0 -> 50 ms
  int64_t LogLines = 0;          // <= 0 -> 2000
  int64_t Seed = 0;              // 0: from the cryptographic source
  std::optional<variant::Rotation> Rotation;  // shown by name and position
};

// Debits a chip request's amount from the player's balance into the table.
using ChargeFunc = std::function<base::Result<void>(int64_t amount)>;

// A held seat as its player sees it. JSON: "seat", "token", "deadlineMs".
struct SeatOfferView {
  int64_t Seat = 0;
  std::string Token;
  int64_t DeadlineMs = 0;  // Unix milliseconds

  bool operator==(const SeatOfferView&) const = default;
};
nlohmann::ordered_json ToJSON(const SeatOfferView& o);

// The answer to joining the waitlist (no JSON form).
struct WaitlistPlacement {
  int64_t Position = 0;  // from 1; 0 when a seat was offered at once
  std::optional<SeatOfferView> Offer;
};

// What a waiting player holds (no JSON form).
struct WaitlistStatus {
  int64_t Position = 0;
  std::optional<SeatOfferView> Offer;
  bool Waiting = false;  // on the waitlist or holding an offer
};

// The chips at one seat (no JSON form).
struct SeatHolding {
  int64_t Seat = 0;
  std::string AccountID;
  int64_t Stack = 0;
  bool SittingOut = false;
  bool Bot = false;

  bool operator==(const SeatHolding&) const = default;
};

// A seat's open client connections. JSON: "seat", "name" (left out when
// empty), "bot", "windows", "closedForSeconds" (left out when 0).
struct SeatWindow {
  int64_t Seat = 0;
  std::string Name;
  bool Bot = false;
  int64_t Windows = 0;
  double ClosedForSeconds = 0;
};
nlohmann::ordered_json ToJSON(const SeatWindow& w);

// Up to five seating options, each applied only when given.
struct SeatOptions {
  std::optional<bool> AutoPostBlinds;
  std::optional<bool> SitOutAll;
  std::optional<bool> SitOutAllNextBigBlind;
  std::optional<bool> RunItTwice;
  std::optional<bool> AutoPostEntryBlind;
};
struct RestoreOptions {
  std::optional<bool> AutoPostBlinds;
  std::optional<bool> RunItTwice;
};

// "wait" waits for the big blind; anything else posts at once.
using ReturnChoice = std::string;

// The lobby's summary of a table (no JSON form).
struct LobbySeat {
  int64_t Seat = 0;
  std::string Name;
  int64_t Stack = 0;
  bool SittingOut = false;
  bool IsBot = false;
};
struct LobbyWait {
  int64_t Position = 0;  // from 1
  std::string Name;
};
struct LobbyInfo {
  int64_t Layout = 0;
  int64_t Players = 0;
  int64_t Humans = 0;
  std::vector<LobbySeat> Seats;
  int64_t Wait = 0;
  std::vector<LobbyWait> Waitlist;
  int64_t Reserved = 0;
  int64_t Bots = 0;
  int64_t AveragePot = 0;
  int64_t Hands = 0;
  int64_t HandsPerHour = 0;
  hand::Stakes Stakes;
  // The table's games and the one being dealt, shared with the table (never
  // changed; no copy per read).
  std::vector<std::shared_ptr<const variant::Spec>> Variants;
  std::shared_ptr<const variant::Spec> Current;
  int64_t RotationAt = 0;
  int64_t RotationOf = 0;
  std::string RotationName;
};

// The legal choices of a pending decision as the view shows them.
DecisionView DecisionFor(const hand::Decision& d, int64_t pot, const variant::Spec& game);

// A registered watcher: receive wake-ups from Queue; Cancel (at most once
// effective) unregisters it. Cancel before dropping the session.
struct Watcher {
  std::shared_ptr<WakeQueue> Queue;
  std::function<void()> Cancel;
};

class Session;

// Validates cfg, applies its defaults, builds the table and the first bots.
// clock: where time comes from; nullptr: wall time advanced monotonically.
base::Result<std::unique_ptr<Session>> New(Config cfg, std::shared_ptr<const base::Clock> clock = nullptr);

class Session : private NarrationHost {
 public:
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;
  ~Session() override;

  // The worker: one StepAt per tick (on the shared ticker's threads) until
  // stop is requested; no step runs after it returns. Then every bot seat
  // goes back to the budget once and no bot can be seated afterwards.
  void Run(std::stop_token stop);
  // Run without a waiting thread: Start registers the session with the ticker
  // and returns at once; Stop unregisters it (waiting out a step in progress,
  // so it must not be called holding anything a step may wait for) and gives
  // every bot seat back once. A session stopped first never starts; Start and
  // Stop each act at most once, and the destructor stops a started session.
  void Start(Ticker& ticker);
  void Start();
  void Stop();
  // One step at t (the zero time: now). True when it acted.
  bool StepAt(base::Time t);
  bool Step() { return StepAt(base::Time()); }
  // The sticky error, none while healthy.
  std::optional<base::Error> Err() const;
  // The owned table, without locking: not for use beside a running session.
  table::Table& Table() { return tbl_; }
  const Config& Cfg() const { return cfg_; }

  // ---- Player actions and publication ----
  base::Result<void> Act(int64_t seat, const Command& command);
  Watcher Watch();
  // A watcher whose queue calls `notify` on every wake-up it queues, under
  // the session's mutex: notify must only schedule work (no lock, no I/O).
  // Publications before the queue's wake-up is taken give no further call.
  Watcher Watch(std::function<void()> notify);
  harness::View View(int64_t seat);
  LobbyInfo Lobby();
  // ---- Show-cards choice ----
  base::Result<void> SetAutoMuck(int64_t seat, bool on);
  base::Result<void> ChooseShow(int64_t seat, std::string_view handID, bool show);

  int64_t BotSeats();
  bool Busted(int64_t seat);

  // ---- Notices and chat ----
  // Queues a pop-up notice after the ones still showing; a repeated ID or a
  // 65th live notice is ignored.
  void PopupNotice(TableNotice notice, base::Duration duration);
  // A chat line from key (the sender's login) shown under name. Posts even on
  // a failed session; refusals are sentences for the player.
  base::Result<void> Chat(std::string_view key, std::string_view name, std::string_view message, bool observer);
  void TournamentLobbyAnnouncement(std::string_view tournamentID, std::string_view text);

  // ---- Blind-post prompts and entry blinds ----
  base::Result<void> SetAutoPostBlinds(int64_t seat, bool on);
  // The answer to the prompt shown: token must be the prompt's own.
  base::Result<void> ReplyBlind(int64_t seat, std::string_view token, bool post);
  base::Result<void> SetEntryPostingDefault(int64_t seat, bool autoPost);

  // ---- Sit-out controls and client exit ----
  base::Result<void> SetSitOutNextBigBlind(int64_t seat, bool on);
  base::Result<void> SetAllSitOut(int64_t seat, bool on) { return SetAllSitOutMode(seat, on, false); }
  base::Result<void> SetAllSitOutMode(int64_t seat, bool afterHand, bool nextBigBlind);
  base::Result<void> RequestClientExit(int64_t seat);

  // ---- Get Chips, automatic top-ups, cash retirement ----
  std::optional<TopUpInfo> TopUpState(int64_t seat);
  // True when queued until the hand ends; false when applied at once.
  base::Result<bool> QueueTopUp(int64_t seat, std::string_view account, std::string_view requestID, int64_t amount,
                                ChargeFunc charge);
  void SetCashRetired(bool retired);

  // ---- Waitlist and seat offers ----
  base::Result<WaitlistPlacement> JoinWaitlist(std::string_view account);
  base::Result<void> LeaveWaitlist(std::string_view account);
  base::Result<SeatOfferView> ReserveSeat(std::string_view account, std::optional<int64_t> seat = std::nullopt);
  base::Result<int64_t> TakeOfferedSeat(std::string_view account, int64_t stack, const SeatOptions& options = {});
  // The take of the offer the client was shown.
  base::Result<int64_t> TakeReservedSeat(std::string_view account, int64_t stack, const SeatOfferView& expected,
                                         const SeatOptions& options = {});
  std::optional<int64_t> OfferFor(std::string_view account);
  WaitlistStatus WaitlistState(std::string_view account);
  base::Result<void> CancelReservation(std::string_view account, const SeatOfferView& expected);

  // ---- Seat operations ----
  base::Result<int64_t> SeatHuman(std::string_view name, int64_t stack, const SeatOptions& options = {});
  base::Result<void> RestoreSeat(int64_t seat, std::string_view name, int64_t stack,
                                 const RestoreOptions& options = {});
  base::Result<int64_t> Leave(int64_t seat);
  // Leave, with the hand left during and the seat's result in it (table::Table::Depart).
  base::Result<table::Departure> Depart(int64_t seat);
  // Wakes every watcher: the owner's records of the table changed (a seat's
  // owner removed), which the next view shows.
  void WakeWatchers();
  base::Result<void> Rebuy(int64_t seat, int64_t amount);
  base::Result<void> SitOut(int64_t seat);
  base::Result<void> CancelSitOut(int64_t seat);
  base::Result<void> Return(int64_t seat, std::string_view choice);
  base::Result<void> SetRunItTwice(int64_t seat, bool on);
  int64_t RatholeFloor(std::string_view name);
  void SetConnected(int64_t seat, bool open);
  std::vector<SeatWindow> SeatWindows();
  std::vector<table::ReleasedSeat> TakeReleased();
  std::vector<table::History> TakeHistory();
  std::vector<SeatHolding> Holdings();
  // Holdings, and in the same look the running hand's id (empty between
  // hands): the stacks hold no result of that hand, and every result of the
  // hands before it.
  std::vector<SeatHolding> Holdings(std::string& runningHand);
  // The same look, and the seats released and not taken yet (TakeReleased's
  // order) in it: a seat is in exactly one of the two.
  std::vector<SeatHolding> Holdings(std::string& runningHand, std::vector<table::ReleasedSeat>& released);
  // The same look, and the hands settled since the last TakeHistory, taken
  // as TakeHistory takes them: the stacks hold exactly their results and
  // those of the hands taken before.
  std::vector<SeatHolding> Holdings(std::string& runningHand, std::vector<table::ReleasedSeat>& released,
                                    std::vector<table::History>& settled);
  std::vector<SeatHolding> CashHoldings();
  void Drain();
  void Resume();
  void SetShutdown(base::Time at, std::string notice);
  void Announce(std::string_view text);
  bool Idle();
  bool HumanHandPending();
  int64_t Layout();
  int64_t Orbit();
  bool IsBot(int64_t seat);
  // The temperament the seat plays with (0 for a human).
  bot::Archetype BotArchetype(int64_t seat);
  // ".botfill" from the seated player `name` at a play-money cash table.
  base::Result<void> FillPlayMoneyBots(std::string_view name);

  // ---- Tournament play (tournament.cpp, tournament_seating.cpp) ----
  // Installs the manager's plan, restoring the checkpoint when it has stacks.
  base::Result<void> InstallTournament(const TournamentPlan& plan, const harness::TournamentSnapshot& snapshot);
  // The checkpoint; the zero record without a plan.
  harness::TournamentSnapshot TournamentSnapshot();
  // The checkpoint of handNumber is stored; any other number is stale.
  void AcknowledgeTournamentSave(int64_t handNumber);
  void HoldTournament();
  void TournamentAnnouncement(std::string_view text);
  void CloseTournamentAt(base::Time at);
  // The seat's player may leave without abandoning a live hand.
  bool TournamentExitReady(int64_t seat);
  void SetTournamentWaiting(bool waiting);
  base::Result<void> SeatTournamentPlayer(int64_t seat, std::string_view name, int64_t stack, bool bot);
  base::Result<void> SetTournamentRoster(std::span<const TournamentSeat> seats,
                                         const harness::TournamentSnapshot& checkpoint);
  base::Result<void> ApplyTournamentPurchases(const harness::TournamentSnapshot& checkpoint,
                                              base::Duration levelPause, bool addonDone);
  base::Result<void> UnseatTournamentEliminated(int64_t seat);
  // Counts an open connection of the seat's player; the returned function
  // ends it. It takes the session mutex itself: never run it under the mutex.
  std::function<void()> ConnectTournamentSeat(int64_t seat, std::string_view name);
  bool TournamentAway(int64_t seat);
  void PublishTournamentSeating();
  void FinishCoordinatedTournament(base::Time at, std::string_view line);
  void SetTournamentDealRequested(bool requested);
  void SetTournamentAdminPause(bool paused, base::Duration levelPause);
  void EndTournamentByAdmin(base::Time at, std::span<const std::string> lines);
  void SynchronizeTournamentBreak(base::Time now);

  // ---- Reads for tests, views and the lobby ----
  uint64_t Seq();
  uint64_t LogSeq();
  std::vector<std::string> LogLines();
  // Hands per hour at t.
  int64_t PerHour(base::Time t);
  int64_t BotTarget();
  int64_t BustSecondsForTest() const { return cfg_.BustSeconds; }
  std::string LastAction(int64_t seat);

 private:
  friend base::Result<std::unique_ptr<Session>> New(Config cfg, std::shared_ptr<const base::Clock> clock);
  // The tests' way to single routines of the step (session_probe_test_util.h).
  friend struct SessionProbe;
  Session(Config cfg, table::Table tbl, std::shared_ptr<const base::Clock> clock, base::Pcg rng);

  base::Time now() const { return clock_->Now(); }
  void fail(const base::Error& err);
  bool failed() const { return err_.has_value(); }

  // Publication.
  void publish();

  // Step helpers (stubs fill in as the features land).
  bool stepLocked(base::Time t);
  bool applyClientExits();
  bool expireOffers(base::Time t);
  bool unseatClosedWindows(base::Time t);
  bool applyManualTopUps();
  struct ManualTopUp {
    std::string name;
    std::string id;
    int64_t amount = 0;
    ChargeFunc charge;
  };
  base::Result<void> applyManualTopUp(int64_t seat, const ManualTopUp& request);
  std::optional<SeatOfferView> offerViewLocked(std::string_view account);
  void clearOfferDeadlinesLocked(std::string_view account);
  base::Result<int64_t> takeOfferedSeatLocked(std::string_view account, int64_t stack,
                                              const SeatOfferView* expected, const SeatOptions& options);
  void applySeatOptionsLocked(int64_t seat, const SeatOptions& options);
  bool autoTopUps(base::Time t);
  bool topUpCashBots();
  bool rebuyBustedBots();
  // The bot driver (bot_driver.cpp).
  struct PreflopPlan {
    const hand::Hand* hand = nullptr;
    int64_t handNumber = 0;
    size_t events = 0;
    int64_t seat = -1;
    hand::Action action;
  };
  bot::Archetype botArchetype(int64_t seat) const;
  base::Result<void> seatBotLocked(int64_t seat);
  base::Result<void> botAct(const hand::Hand& h, const hand::Decision& d);
  hand::Action botBetAction(const hand::Hand& h, const hand::Decision& d);
  std::optional<hand::Action> holdemBotAction(const hand::Hand& h, const hand::Decision& d);
  std::optional<hand::Action> razzBotAction(const hand::Hand& h, const hand::Decision& d);
  bool planFits(const PreflopPlan& plan, const hand::Hand& h, int64_t seat) const;
  void planPreflopBot(const hand::Hand& h, const hand::Decision& d);
  // The tournament plan's push/fold switch.
  bool botPushFold6040() const { return tour_ && tour_->plan.BotPushFold6040; }
  // Between hands: the requested fill, a yield, automatic bots, the turnover.
  bool seatBots(base::Time t);
  // Bots between hands (bot_upkeep.cpp).
  bool playMoney() const;
  int64_t activeSeats() const;
  std::vector<int64_t> botSeatList() const;
  bool waitlistEmpty() const;
  int64_t firstBotOrbit() const;
  bool automaticBotsLocked(base::Time now);
  bool leaveAutomaticBotLocked(int64_t seat, base::Time now);
  bool manualBotRequesterSeatedLocked(std::string_view name) const;
  bool fillManualBotsLocked();
  bool yieldManualBotLocked();
  bool retireManualBotsLocked();
  bool rotateBots();
  bool showPromptOpen(base::Time t);
  // Tournament play: step 17 (false: deal nothing now) and step 10d.
  bool tournamentBeforeHand(base::Time t);
  void tournamentSettled();
  void tournamentViewLocked(harness::View& v, int64_t seat) const;
  void dropTournamentSeat(int64_t seat);
  // Blind posts: returns {ready, changed}.
  std::pair<bool, bool> prepareBlindPosts(base::Time t);
  bool blindOfferCurrent() const;
  // Closes the open prompt; true when one was open.
  bool withdrawBlindOffer();
  void configureEntryPostingLocked(int64_t seat, bool autoPost, bool apply);
  base::Result<void> sitOutSeatCheck(int64_t seat) const;
  bool clientExiting(int64_t seat) const;
  void appendLogEntry(LogEntryPtr entry);
  bool hasTournament() const { return tour_.has_value(); }
  bool seatAway(int64_t seat) const;
  bool cashTable() const { return !tbl_.Tournament(); }

  // Decision clock, time bank, bust offers.
  void clearClock();
  bool armDeadline(const hand::Hand& h, int64_t seat);
  void armIfHuman();
  void chargeTimeBank(base::Time t);
  bool expireDecision(base::Time t);
  bool announceTimeBank(base::Time t);
  void armBustOffer();
  bool closeBustOffer(base::Time t);
  bool immediateTimeout(int64_t seat) const;

  // Dealer log and narration.
  void lineEvent(std::string_view text, std::string_view event);
  void consume();
  void onNewHand();
  void announceGameChange();
  std::string seatName(int64_t seat) const;
  std::string botName(int64_t seat) const;
  // NarrationHost.
  std::string SeatName(int64_t seat) const override { return seatName(seat); }
  void Line(std::string_view text, std::string_view event) override { lineEvent(text, event); }
  bool MayChooseShow(const hand::Hand& h, int64_t seat) const override;
  void RecordDraw(const hand::Hand& h, size_t eventIndex, int64_t seat) override;
  void OfferShows(const hand::Hand& h) override;
  void FinishHistory(const hand::Hand& h, const hand::HandEnded& ended) override;
  void BotCompliment(const hand::Hand& h) override;

  // Hand history, replay frames and the show-cards choice.
  void startHandHistory();
  std::vector<history::ReplayFrame> buildReplay(const history::Record& record);
  // The replay's observer view at each step, in order, with its label and the
  // seats' hole cards at that point; buildReplay writes them as frames.
  using ReplayVisitor =
      std::function<void(std::string label, const harness::View& v, const std::map<int, std::vector<std::string>>& priv)>;
  void replayViews(const history::Record& record, const ReplayVisitor& visit);
  bool pendingShows(base::Time t);
  void declineShow(int64_t seat);

  // Seats.
  int64_t seatStack(int64_t amount) const;
  void setRunItTwiceLocked(int64_t seat, bool on);
  base::Result<void> buyIn(int64_t seat, int64_t amount);
  void recordLeftWith(std::string_view name, int64_t chips);
  // The one way a bot seat is forgotten: its budget back, its state gone.
  void forgetManualBotLocked(int64_t seat);
  // Every bot seat back to the budget, once; no seating afterwards.
  void releaseBotBudgetLocked();
  bool isBot(int64_t seat) const;
  std::vector<SeatHolding> holdingsLocked(std::string& runningHand);
  std::vector<table::History> takeHistoryLocked();
  harness::View viewLocked(int64_t seat);
  StakesView stakesViewLocked() const;
  bool ownHandView(const hand::Hand& h, int64_t seat) const;
  std::optional<TopUpInfo> topUpInfoLocked(int64_t seat) const;
  int64_t perHourLocked(base::Time t) const;

  struct LeftStack {
    int64_t amount = 0;
    int64_t orbit = 0;
  };
  struct BustOffer {
    bool asked = false;
    base::Time until;
    bool closed = false;
  };
  struct HandSpeed {
    base::Time start;
    std::vector<base::Time> finished;  // at most 50, oldest first
  };

  // Table and control.
  Config cfg_;
  std::optional<variant::Rotation> rotation_;
  mutable std::mutex mu_;
  // Start and Stop; never taken by a step.
  std::mutex runMu_;
  Ticker* ticker_ = nullptr;
  uint64_t tickerEntry_ = 0;
  bool stopped_ = false;
  table::Table tbl_;
  base::Pcg rng_;
  std::optional<base::Error> err_;
  bool draining_ = false;
  std::map<int64_t, bool> bots_;
  std::shared_ptr<const base::Clock> clock_;

  // Publication.
  std::vector<std::shared_ptr<WakeQueue>> subs_;
  uint64_t seq_ = 0;

  // Decision clock and time bank.
  base::Time deadline_;
  int64_t deadlineSeat_ = -1;
  std::string deadlineKey_;
  base::Time actionStarted_;
  base::Time actionDeadline_;
  base::Time bankChargedThrough_;
  bool bankAnnounced_ = false;

  // Pacing.
  base::Time nextBotAt_;
  base::Time nextDealAt_;
  base::Time holdUntil_;
  base::Time nextHandAt_;
  HandSpeed speed_;

  // Seats and money.
  std::map<int64_t, int64_t> connected_;
  std::map<int64_t, base::Time> disconnectedAt_;
  std::vector<table::ReleasedSeat> released_;
  std::map<std::string, LeftStack, std::less<>> leftWith_;
  std::map<int64_t, table::ReleasedSeat> removed_;
  std::map<int64_t, BustOffer> busts_;
  std::map<int64_t, ManualTopUp> manualTopUps_;
  std::map<int64_t, std::string> resumeTopUp_;  // seat -> the player who may be topped up and returned
  base::Time nextAutoTopUpAt_;
  bool cashRetired_ = false;
  std::map<int64_t, std::string> clientExits_;  // seat -> the player who asked to exit
  struct BlindOffer {
    table::BlindPost post;
    std::string token;
    base::Time deadline;  // zero: none
  };
  std::optional<BlindOffer> blindOffer_;
  std::vector<table::BlindPost> blindApprovals_;
  std::map<int64_t, bool> entryAutoPost_;
  // Seat offers by "<account>|<stage>".
  std::map<std::string, base::Time, std::less<>> offerDeadlines_;
  std::map<std::string, std::string, std::less<>> offerTokens_;
  int64_t shutdownAt_ = 0;
  std::string shutdownNotice_;

  // Bots.
  std::map<int64_t, int64_t> botUntil_;
  std::map<int64_t, int64_t> botReturn_;
  std::map<int64_t, base::Time> botLeaveAt_;
  int64_t botTarget_ = 0;
  int64_t botOrbit_ = 0;
  int64_t nextBotTargetOrbit_ = 0;
  bool manualBots_ = false;
  bool manualBotFill_ = false;
  std::string manualBotOwner_;
  base::Time nextAutoBotAt_;
  std::map<int64_t, int64_t> autoBotOrbit_;
  std::map<int64_t, base::Time> autoBotReturn_;
  base::Time autoBotLonelyAt_;
  std::optional<PreflopPlan> preflopPlan_;

  // Dealer log and views.
  DealerLog log_;
  std::shared_ptr<LogWindowCache> logCache_ = std::make_shared<LogWindowCache>();
  Narrator narrator_;
  std::string lastGame_;
  std::optional<harness::Announce> announce_;
  std::map<int64_t, bool> autoMuck_;
  std::map<int64_t, ShowChoice> showChoices_;
  bool capturingHistory_ = false;
  std::vector<TableNotice> tableNotices_;
  struct ChatAllowance {
    double tokens = 0;
    base::Time at;
  };
  std::map<std::string, ChatAllowance, std::less<>> chatAllowances_;

  // Tournament play: absent at cash tables and before a plan is installed.
  std::optional<TournamentRuntime> tour_;

  // Hand history.
  // Shared with finishedHistories_ once closed: a show after the hand still
  // reaches the record the owner collects.
  std::shared_ptr<history::Record> currentHistory_;
  std::map<size_t, std::vector<std::string>> replayDraws_;
  std::map<std::string, std::shared_ptr<history::Record>> finishedHistories_;
  std::vector<hand::Event> pendingSettlementEvents_;
};

}  // namespace cardora::harness
