// One poker table around its hands: the configuration, the seats and their
// states, the button and the orbit count, the game rotation, the running
// hand with what is needed to settle it, the settled hands not yet taken,
// the seats the table released on its own, the waitlist and the seat offers.
//
// Contract:
// - A Table has no lock, clock, thread or randomness of its own beyond the
//   system's cryptographic source (seat entropy, salts, hand ids, server
//   seeds). Exactly one owner (the table session) calls it, holding its own
//   mutex around every call, and supplies all timing: the table keeps only
//   windows in whole seconds and time banks in milliseconds.
// - Every operation runs to completion and reports a refusal as an error
//   value; a refused operation changes nothing unless its comment says so.
//   Refusals are the fixed errors of errors.h, usually wrapped with the seat
//   ("%w: %d", "%w: seat %d") or the account ("%w: %s") by base::Detail, so
//   callers test them with base::Is.
// - Seats are numbered from 0 and Seats() always holds every seat of the
//   layout. A seat's AccountID holds the player's name.
// - List results (Seats, History, Variants, Waitlist, Offers, ...) are copies
//   the caller may keep after releasing its lock.
// - The running hand holds the live stacks; a seat's Stack is corrected when
//   the hand is settled. Hand()'s Context() holds the server seed: nothing
//   derived from it may be shown before the hand has ended.
// - Hand life: StartHand -> Next/Act/Draw/Timeout/AdvanceDeal until the hand
//   is Complete() -> Settle -> (later) TakeHistory.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "base/error.h"
#include "deck/deck.h"
#include "hand/hand.h"
#include "table/errors.h"
#include "variant/registry.h"
#include "variant/rotation.h"
#include "variant/spec.h"

namespace cardora::history {
struct Record;  // the hand-history record, attached by the session
}

namespace cardora::table {

// The seat layouts a table may have.
inline constexpr std::array<int64_t, 3> kLayouts = {2, 4, 6};
inline constexpr int64_t kMaxSeats = 6;
// How many settled pot totals AveragePot looks at.
inline constexpr size_t kRecentPots = 50;

// ---- Clock policy ----

// How long a player may think on each decision, and the personal time bank
// drawn on once that time is up. Whole seconds.
struct Clock {
  int64_t ActionSeconds = 0;         // per decision; 0: no action clock
  int64_t TimeBankSeconds = 0;       // size of a full bank
  int64_t TimeBankRegenSeconds = 0;  // added to every occupied seat after each settled hand

  // ErrNegativeClock, ErrEmptyBankRegen, ErrBankWithoutClock, tested in that order.
  base::Result<void> Validate() const;

  bool operator==(const Clock&) const = default;
};

// ---- Seats ----

// The five seat states. Their texts ("empty", "reserved", "playing",
// "sitting_out", "waiting_for_blind") come from Text().
enum class SeatState : uint8_t {
  kEmpty,            // nobody; the next deal and the waitlist may use it
  kReserved,         // held for AccountID, who holds a SeatOffer for it; no chips
  kPlaying,          // seated and taking part in hands
  kSittingOut,       // seated with chips (or busted) but not dealt in
  kWaitingForBlind,  // seated; dealt in once the big blind reaches the seat
};
std::string_view Text(SeatState state);
std::optional<SeatState> ParseSeatState(std::string_view text);

// A returning seat's choice about the blinds it missed: "post_blind" or
// "wait_for_blind"; any other text is accepted where no blind is owed.
using ReturnOption = std::string;
inline constexpr char kPostBlind[] = "post_blind";
inline constexpr char kWaitForBlind[] = "wait_for_blind";

class Table;

struct Seat {
  int64_t Index = 0;      // the seat number, kept while the seat is empty
  std::string AccountID;  // occupant or holder (the player's name)
  std::string Entropy;    // 64 hex characters, new for every seating
  int64_t Stack = 0;      // chips at the table (the hand holds the live stack)
  int64_t BoughtIn = 0;   // buy-in + rebuys + top-ups
  SeatState State = SeatState::kEmpty;
  bool SitOutPending = false;          // sit out once not live in a hand
  bool SitOutAllPending = false;       // the same, from the all-tables choice
  bool SitOutNextBigBlind = false;     // sit out when the next big blind reaches the seat
  bool SitOutAllNextBigBlind = false;  // the same, from the all-tables choice
  bool ManualBlinds = false;           // the player approves each blind post
  bool RunItTwice = false;             // consents to run a board twice

  // Neither "empty" nor "reserved".
  bool Occupied() const { return State != SeatState::kEmpty && State != SeatState::kReserved; }
  bool Free() const { return State == SeatState::kEmpty; }
  // Would be dealt in: "playing", not left out of the next deal, chips above 0.
  bool InHand() const { return State == SeatState::kPlaying && !sittingOutNext_ && Stack > 0; }
  bool Busted() const { return Occupied() && Stack <= 0; }
  bool SittingOut() const { return State == SeatState::kSittingOut || State == SeatState::kWaitingForBlind; }

  // Read-only views of the table's own bookkeeping.
  bool SittingOutNext() const { return sittingOutNext_; }  // left out of the next deal only
  int64_t SatOutAtOrbit() const { return satOutAtOrbit_; }  // -1 when not counting
  bool OwesBigBlindFlag() const { return owesBigBlind_; }
  bool OwesSmallBlindFlag() const { return owesSmallBlind_; }
  int64_t TimeBankMs() const { return timeBankMs_; }

  bool operator==(const Seat&) const = default;

 private:
  friend class Table;
  bool sittingOutNext_ = false;
  int64_t satOutAtOrbit_ = -1;
  bool owesBigBlind_ = false;
  bool owesSmallBlind_ = false;
  int64_t timeBankMs_ = 0;
};

// A seat the table emptied on its own (a long sit-out).
struct ReleasedSeat {
  int64_t Seat = 0;
  std::string AccountID;
  int64_t Stack = 0;   // chips the player leaves with, to be paid out by the money's owner
  std::string Reason;  // the table writes only "sit_out_expired"

  bool operator==(const ReleasedSeat&) const = default;
};
inline constexpr char kReasonSitOutExpired[] = "sit_out_expired";

// A seat's net result in one hand.
struct SeatDelta {
  int64_t Seat = 0;
  std::string AccountID;
  int64_t Delta = 0;  // net chips won (+) or lost (-)
  int64_t Stack = 0;  // the seat's stack after applying Delta

  bool operator==(const SeatDelta&) const = default;
};

// A player's departure from a seat: the chips taken away and, when the
// player left during a hand, that hand and the seat's net result in it
// (included in Chips).
struct Departure {
  int64_t Chips = 0;
  std::string HandID;
  int64_t HandChange = 0;

  bool operator==(const Departure&) const = default;
};

// ---- Blinds ----

// One forced post the next deal would take. Two posts are the same post when
// all five fields are equal (Entry changes with every seating).
struct BlindPost {
  int64_t Seat = 0;
  std::string Name;    // the seat's AccountID
  std::string Kind;    // "small blind", "big blind" or "missed blinds"
  int64_t Amount = 0;
  std::string Entry;   // the seat's Entropy

  // "big blind (50)".
  std::string String() const;

  bool operator==(const BlindPost&) const = default;
};
inline constexpr char kPostSmallBlind[] = "small blind";
inline constexpr char kPostBigBlind[] = "big blind";
inline constexpr char kPostMissedBlinds[] = "missed blinds";

// What a seat owes for blinds it missed.
struct Debt {
  int64_t Dead = 0;  // posted as dead money
  int64_t Live = 0;  // posted as a live bet

  bool operator==(const Debt&) const = default;
};

// ---- Settlement and history ----

// The money outcome of one hand.
struct Settlement {
  int64_t Rake = 0;
  std::string HandID;
  int64_t HandNumber = 0;
  std::string VariantID;
  int64_t Button = 0;
  std::string CurrencyID;
  std::vector<SeatDelta> Deltas;       // seats whose stack changed and seats that left, in seat order
  std::vector<ReleasedSeat> Released;  // seats released by this settlement
  std::vector<hand::Pot> Pots;
  std::vector<hand::Award> Awards;
  deck::Reveal Reveal;

  // The sum of Delta over Deltas.
  int64_t TotalDelta() const;

  bool operator==(const Settlement&) const = default;
};

// One settled hand kept for the session. The finished hand itself is kept,
// shared and never changed again, so its event log and result are not copied
// at settlement; copies of a History share it.
struct History {
  std::shared_ptr<history::Record> TextHistory;  // empty; the session attaches it
  std::string HandID;
  int64_t HandNumber = 0;
  std::string VariantID;
  int64_t Button = 0;
  std::vector<int64_t> Seats;  // dealt in, ascending
  std::shared_ptr<const hand::Hand> Finished;
  table::Settlement Settlement;  // made before seats were released: Released is empty

  // The hand's event log.
  const std::vector<hand::Event>& Events() const { return Finished->Events(); }
  // The hand's result.
  const hand::Result& Hand() const { return Finished->ResultRef(); }
  // The streets the hand never dealt (empty unless it was won without a
  // showdown before the last street of a board game).
  std::vector<hand::RabbitStreet> Rabbit() const { return Finished->RabbitHunt(); }
};

// ---- Waitlist and seat offers ----

// A place in line. In reports Position counts from 1.
struct WaitlistEntry {
  std::string AccountID;
  int64_t Position = 0;

  bool operator==(const WaitlistEntry&) const = default;
};

// "offered" (window SeatOfferSeconds) or "accepted" (window BuyInSeconds).
using OfferStage = std::string;
inline constexpr char kOffered[] = "offered";
inline constexpr char kAccepted[] = "accepted";

// "seated" or "passed".
using OfferOutcome = std::string;
inline constexpr char kSeated[] = "seated";
inline constexpr char kPassed[] = "passed";

// A held ("reserved") seat offered to one player.
struct SeatOffer {
  int64_t Seat = 0;
  std::string AccountID;
  OfferStage Stage;
  int64_t Seconds = 0;  // the window of this stage

  bool operator==(const SeatOffer&) const = default;
};

// The answer to joining the waitlist.
struct WaitlistPlacement {
  std::string AccountID;
  int64_t Position = 0;            // place in line from 1; 0 when a seat was offered at once
  std::optional<SeatOffer> Offer;  // the offer made at once

  bool operator==(const WaitlistPlacement&) const = default;
};

// ---- Rabbit hunt ----

// The streets the last settled hand never dealt, shown to a seat that asked.
struct Rabbit {
  std::string HandID;
  int64_t AskedBy = 0;
  std::vector<hand::RabbitStreet> Streets;

  // Every card of every street, street after street.
  std::vector<hand::RabbitCard> Cards() const;

  bool operator==(const Rabbit&) const = default;
};

// ---- Configuration ----

// Supplies the identifier of the next hand (decimal text from the store).
using HandIDAllocator = std::function<base::Result<std::string>()>;

struct Config {
  bool PacedStreets = false;      // handed to every hand's Context
  bool Tournament = false;        // no rake, top-ups or leaving mid-hand; level stakes
  int64_t RakeBasisPoints = 0;    // 0..10000; forced to 0 at USDC and tournament tables
  HandIDAllocator AllocateHandID; // empty: the table makes "<ID>-h<n>-<64 hex>"
  std::string ID;                 // required
  std::string CurrencyID;         // "PLAY" (default when empty) or "USDC"; anything at a tournament
  hand::Stakes Stakes;
  int64_t Layout = 0;             // 2, 4 or 6
  std::string Salt;               // table salt of every shuffle; empty: 32 random hex characters
  // Where a rotation's games are looked up; read only inside New. nullptr:
  // variant::BuiltinRegistry().
  const variant::Registry* Registry = nullptr;
  bool AllowRabbitHunt = false;
  int64_t MaxSitOutOrbits = 0;    // 0: never release a sitting-out seat
  table::Clock Clock;
  int64_t SeatOfferSeconds = 0;   // 0 becomes 10
  int64_t BuyInSeconds = 0;       // 0 becomes 10
  int64_t DefaultBuyIn = 0;       // 0 becomes MinBuyIn, else MaxBuyIn
  int64_t MinBuyIn = 0;           // 0: no bound
  int64_t MaxBuyIn = 0;           // 0: no bound
  variant::Spec Spec;             // the one game, when there is no rotation
  std::optional<variant::Rotation> Rotation;  // mixed games; Spec is then ignored
};

// Validates cfg (the first failure wins, texts exact) and builds the table:
// Layout empty seats, button 0, hand number 0.
base::Result<Table> New(Config cfg);

// ---- The table ----

class Table {
 public:
  Table(const Table&) = default;
  Table& operator=(const Table&) = default;
  Table(Table&&) noexcept = default;
  Table& operator=(Table&&) noexcept = default;

  // ---- Accessors ----

  const std::string& ID() const { return cfg_.ID; }
  const std::string& CurrencyID() const { return cfg_.CurrencyID; }
  bool Tournament() const { return cfg_.Tournament; }
  bool PacedStreets() const { return cfg_.PacedStreets; }
  int64_t RakeBasisPoints() const { return cfg_.RakeBasisPoints; }
  // The configured stakes; at a tournament table playing a blind game with
  // a BlindAnte above 0, Ante reads BlindAnte.
  hand::Stakes Stakes() const;
  int64_t Layout() const { return cfg_.Layout; }
  std::vector<table::Seat> Seats() const { return seats_; }
  // Copy of seat i; ErrNoSuchSeat wrapped with i when out of range.
  base::Result<table::Seat> Seat(int64_t i) const;
  // Read-only access to seat i without a copy; nullptr when out of range.
  const table::Seat* SeatRef(int64_t i) const;
  int64_t Button() const { return button_; }
  int64_t Orbit() const { return orbit_; }
  int64_t OrbitHands() const { return handsThisOrbit_; }
  int64_t HandNumber() const { return handNumber_; }
  // The running hand, or the completed one until Settle; nullptr between hands.
  const hand::Hand* Hand() const { return hand_ ? &*hand_ : nullptr; }
  hand::Hand* Hand() { return hand_ ? &*hand_ : nullptr; }
  // The identifier and dealt seats of the last started hand.
  const std::string& HandID() const { return handID_; }
  const std::vector<int64_t>& HandSeats() const { return handSeats_; }
  std::vector<table::History> History() const { return history_; }
  std::vector<variant::Spec> Variants() const;
  int64_t RotationIndex() const;
  // The game dealt next (with antes switched on under the blind-game ante rule).
  variant::Spec CurrentVariant() const;
  // The same game without a copy.
  const variant::Spec& CurrentSpec() const { return *currentShared(); }
  // The games and the current game as the table holds them: shared and never
  // changed, so a holder may read them after the caller's lock is released.
  const std::vector<std::shared_ptr<const variant::Spec>>& SharedVariants() const { return variants_; }
  std::shared_ptr<const variant::Spec> SharedCurrentVariant() const { return currentShared(); }
  // The game after the current one in the rotation (itself for a single game).
  variant::Spec NextVariant() const;
  int64_t DefaultBuyIn() const { return cfg_.DefaultBuyIn; }
  int64_t MinBuyIn() const { return cfg_.MinBuyIn; }
  int64_t MaxBuyIn() const { return cfg_.MaxBuyIn; }
  int64_t SeatOfferSeconds() const { return cfg_.SeatOfferSeconds; }
  int64_t BuyInSeconds() const { return cfg_.BuyInSeconds; }
  bool AllowRabbitHunt() const { return cfg_.AllowRabbitHunt; }
  int64_t MaxSitOutOrbits() const { return cfg_.MaxSitOutOrbits; }
  const std::string& Salt() const { return cfg_.Salt; }
  // Seats for which InHand holds.
  int64_t PlayersInHand() const;

  // ---- Seating, leaving, sitting out ----
  // Seat errors: ErrNoSuchSeat or ErrSeatEmpty ("empty" or "reserved"),
  // wrapped with the seat number, unless a comment says "bare".

  // Seats a player as "playing" after the free-seat and buy-in checks.
  base::Result<void> SeatPlayer(int64_t seat, std::string_view account, int64_t stack);
  // SeatPlayer without the buy-in check (players saved before a restart).
  base::Result<void> RestorePlayer(int64_t seat, std::string_view account, int64_t stack);
  // Seats a player as "waiting_for_blind".
  base::Result<void> SeatPlayerWaitingForBlind(int64_t seat, std::string_view account, int64_t stack);
  // Adds chips (also during a hand: settlement keeps them).
  base::Result<void> Rebuy(int64_t seat, int64_t amount);
  // Empties the seat and returns the chips the player takes away. During a
  // hand only a folded cash player of a running hand (or anyone once the hand
  // is complete) may leave; the seat's result is then fixed at once.
  base::Result<int64_t> Leave(int64_t seat);
  // Leave, with the hand the player left during (if any) and the seat's
  // result in it, which Chips already counts.
  base::Result<Departure> Depart(int64_t seat);
  // The seat's player left during the current hand.
  bool HandSeatVacated(int64_t seat) const;
  // Sits out now, or after the hand when still live in it.
  base::Result<void> SitOut(int64_t seat);
  base::Result<void> CancelSitOut(int64_t seat);
  // Leaves the seat out of the next deal only.
  base::Result<void> SitOutNext(int64_t seat);
  // Bare seat errors.
  base::Result<void> SetSitOutNextBigBlind(int64_t seat, bool on);
  base::Result<void> SetAllSitOutNextBigBlind(int64_t seat, bool on);
  base::Result<void> QueueAllSitOut(int64_t seat, bool on);
  // Back to play from "sitting_out" or "waiting_for_blind".
  base::Result<void> Return(int64_t seat, std::string_view option);
  // The entry choice of a newly seated player: "wait_for_blind" waits for
  // the big blind in a blind game.
  base::Result<void> ReturnForEntry(int64_t seat, std::string_view option);
  // Orbits a "sitting_out" seat has been out; 0 otherwise.
  int64_t SitOutOrbits(int64_t seat) const;
  // Seats the table released on its own, emptied on taking.
  std::vector<ReleasedSeat> TakeReleased();
  std::vector<ReleasedSeat> PendingReleased() const { return released_; }

  // ---- Next deal and blinds ----

  // No hand running and the next deal has at least two players.
  bool CanStartHand() const;
  // Both false unless the seat is occupied and the current game uses blinds.
  bool OwesSmallBlind(int64_t seat) const;
  bool OwesBigBlind(int64_t seat) const;
  Debt BlindDebt(int64_t seat) const;
  // The forced posts of the next deal: small blind, big blind, then missed
  // blinds in seat order. ErrHandRunning, or the plan's ErrNotEnoughPlayers.
  base::Result<std::vector<BlindPost>> BlindPosts() const;
  // ManualBlinds = !on. Bare seat errors.
  base::Result<void> SetAutoPostBlinds(int64_t seat, bool on);
  // Between hands, sits out the seats that asked to sit out when the big
  // blind reaches them; true when any did.
  bool ApplyNextBigBlindSitOuts();

  // ---- Clock and time bank ----

  bool HasClock() const { return cfg_.Clock.ActionSeconds > 0; }
  table::Clock Clock() const { return cfg_.Clock; }
  // Seconds for the seat's decision: the action clock plus its bank, rounded up.
  int64_t ActionAllowance(int64_t seat) const;
  int64_t TimeBank(int64_t seat) const;  // whole seconds, rounded up
  int64_t TimeBankMilliseconds(int64_t seat) const;
  base::Result<void> SpendTimeBank(int64_t seat, int64_t seconds);
  base::Result<void> SpendTimeBankMilliseconds(int64_t seat, int64_t milliseconds);

  // ---- Waitlist and seat offers ----
  // Invariants: an account is at most once in line; a "reserved" seat has
  // exactly one offer, naming that seat and its holder; nobody seated or
  // holding an offer joins the line. Whenever the line is not empty, every
  // "empty" seat is reserved for its head (the waitlist fill), after Leave,
  // StartHand, Settle and the operations below.

  // Appends the account to the line; with an empty seat it is offered at once.
  base::Result<WaitlistPlacement> JoinWaitlist(std::string_view account);
  // Takes the account out of the line and drops its offers (a held seat
  // passes on). ErrNotOnWaitlist with the account.
  base::Result<void> LeaveWaitlist(std::string_view account);
  std::vector<table::WaitlistEntry> Waitlist() const;
  base::Result<table::WaitlistEntry> WaitlistEntry(std::string_view account) const;
  // Holds the asked seat (or the first empty one) for a player buying in;
  // the same offer again for a repeated request.
  base::Result<SeatOffer> ReserveSeat(std::string_view account, std::optional<int64_t> seat = std::nullopt);
  std::vector<SeatOffer> Offers() const { return offers_; }
  // The account's first offer.
  std::optional<SeatOffer> OfferFor(std::string_view account) const;
  // The holder of the seat's offer buys in with stack (buy-in checked).
  base::Result<void> TakeSeat(int64_t seat, std::string_view account, int64_t stack);
  base::Result<void> TakeSeatWaitingForBlind(int64_t seat, std::string_view account, int64_t stack);
  // Moves the account's offers to "accepted". Not for players: an accepted
  // offer that lapses seats its holder with DefaultBuyIn chips nobody paid
  // for (ExpireOffer), so a path that has not charged the buy-in must never
  // call this.
  base::Result<void> AcceptSeat(std::string_view account);
  // Drops the account's offers; the seat passes to the next in line.
  base::Result<void> DeclineSeat(std::string_view account);
  // The window ran out: "passed" (the seat passes on), or "seated" for an
  // accepted offer at a table with a default buy-in.
  base::Result<OfferOutcome> ExpireOffer(std::string_view account);

  // ---- Top-ups, rabbit hunt, run it twice, tournament rules ----

  // Raises a cash seat's stack to target between hands (buy-in checked).
  base::Result<void> TopUpTo(int64_t seat, int64_t target);
  // The undealt streets of the last settled hand (until TakeHistory), for a
  // seat dealt into it.
  base::Result<table::Rabbit> RabbitHunt(int64_t seat) const;
  // A no-limit or pot-limit board game at a cash table.
  bool SupportsRunItTwice() const;
  // The seat's consent to run a board twice; passed on to a present hand
  // (which ignores it once decided). Bare seat errors.
  base::Result<void> SetRunItTwice(int64_t seat, bool on);
  // A new blind level at a tournament table between hands.
  base::Result<void> SetTournamentStakes(const hand::Stakes& stakes);
  // Sits a tournament seat with chips in, owing nothing and posting automatically.
  void TournamentSitIn(int64_t seat);
  // Restores a checkpoint: one stack per seat, time banks in milliseconds
  // (may be shorter), the hand number and the button. Nothing changes on a refusal.
  base::Result<void> RestoreTournament(std::span<const int64_t> stacks, std::span<const int64_t> timeBanks,
                                       int64_t handNumber, int64_t button);
  // A hand is present and the seat's player was dealt into it: a player
  // who took the seat after its dealt player left is not in that hand.
  bool SeatInCurrentHand(int64_t seat) const { return inHandSeats(seat); }

  // ---- Hands ----

  // Starts the next hand (see hand_cycle.cpp for the steps); the hand stays
  // owned by the table.
  base::Result<hand::Hand*> StartHand();
  // The hand's decision; nullopt without a hand or when nothing waits.
  std::optional<hand::Decision> Next() const;
  // Moves passed to the hand; ErrNoHand without one. An accepted move runs
  // the pending sit-outs; a refused one (wrapping hand::ErrIllegalAction)
  // changes nothing.
  base::Result<void> Act(const hand::Action& action);
  base::Result<void> Draw(std::span<const int64_t> discards);
  base::Result<void> AdvanceDeal();
  // The hand's default move; a seat that had to call or fold is sat out.
  base::Result<void> Timeout();
  // Settles the completed hand: stacks, history, button, orbit, time banks,
  // rotation, busted seats, released seats. ErrNoHand or ErrHandNotComplete.
  base::Result<table::Settlement> Settle();
  // The settled hands not yet taken; the table's list is then empty.
  std::vector<table::History> TakeHistory();
  // Mean of the last 50 settled pot totals, rounded toward zero.
  int64_t AveragePot() const;

 private:
  friend base::Result<Table> New(Config cfg);
  Table() = default;

  // The next deal worked out on the seats' states and stacks (deal_plan.cpp).
  struct Plan {
    int64_t button = 0;
    std::array<bool, kMaxSeats> dealt{};
    int64_t count = 0;
    std::array<int64_t, kMaxSeats> entering{};
    int64_t enteringCount = 0;
    int64_t smallBlindSeat = -1;
    int64_t bigBlindSeat = -1;
  };
  base::Result<Plan> plan() const;
  // (small, big) blind seats by the deal's rule over the seats marked in
  // `in`, going round from the seat after `button`; -1 each with fewer than two.
  std::pair<int64_t, int64_t> blindSeats(int64_t button, const std::array<bool, kMaxSeats>& in) const;
  // (owes small, owes big) of an occupied seat in a blind game.
  std::pair<bool, bool> owes(int64_t seat) const;
  bool handRunning() const { return hand_ && !hand_->Complete(); }
  // A seat's place in a hand belongs to the player dealt in, known by the
  // seating's entropy (new for every seating), not to the seat number.
  bool dealtPlayerSits(int64_t seat) const;  // the last started hand's
  bool inHandSeats(int64_t seat) const;      // a hand is present and dealtPlayerSits
  bool handLive(int64_t seat) const;         // inHandSeats and not folded

  // The current game, with antes on under the blind-game ante rule.
  const std::shared_ptr<const variant::Spec>& currentShared() const;
  bool blindAnteRule(const variant::Spec& spec) const;

  // Time banks (time_bank.cpp).
  int64_t fullBankMs() const;
  void refillTimeBanks();

  // Seating (seating.cpp).
  base::Result<void> checkFreeSeat(int64_t seat, std::string_view account, int64_t stack) const;
  base::Result<void> checkBuyIn(int64_t amount) const;
  base::Result<void> checkSeat(int64_t seat) const;
  base::Result<void> checkSeatBare(int64_t seat) const;
  void seatPlayer(int64_t seat, std::string_view account, int64_t stack, SeatState state);
  void resetSeat(int64_t seat);
  void sitOutNow(int64_t seat);
  // Sits out every pending seat that is not live in a hand; a bit per seat handled.
  uint32_t runPendingSitOuts();
  base::Result<void> returnSeat(int64_t seat, std::string_view option, bool entry);
  void releaseLongSitOuts(std::vector<ReleasedSeat>& out);

  // Waitlist (waitlist.cpp): offers empty seats to the head of the line.
  void fillWaitlist();
  void dropOffers(std::string_view account);
  const SeatOffer* firstOffer(std::string_view account) const;
  bool inLine(std::string_view account) const;
  bool seated(std::string_view account) const;
  base::Result<void> takeSeat(int64_t seat, std::string_view account, int64_t stack, SeatState state);
  void sitIn(table::Seat& s);

  Config cfg_;
  std::vector<table::Seat> seats_;
  // The games in rotation order, and for each the copy with antes switched on
  // (the same pointer for a game without blinds).
  std::vector<std::shared_ptr<const variant::Spec>> variants_;
  std::vector<std::shared_ptr<const variant::Spec>> anteVariants_;
  int64_t button_ = 0;
  int64_t orbit_ = 0;
  int64_t orbitStartButton_ = 0;
  int64_t handsThisOrbit_ = 0;
  int64_t rotationIndex_ = 0;
  int64_t gameStartOrbit_ = 0;
  int64_t handsThisGame_ = 0;
  std::optional<hand::Hand> hand_;
  std::string handID_;
  int64_t handButton_ = 0;
  std::shared_ptr<const variant::Spec> handVariant_;
  std::vector<int64_t> handStacks_;
  std::vector<std::optional<SeatDelta>> handDeparted_;  // per seat, during one hand
  std::vector<int64_t> handSeats_;
  std::array<std::string, kMaxSeats> handEntropy_;  // per dealt seat: its seating's Entropy
  int64_t handNumber_ = 0;
  std::vector<table::History> history_;
  std::vector<ReleasedSeat> released_;
  std::vector<std::string> waitlist_;
  std::vector<SeatOffer> offers_;
  std::vector<int64_t> recentPots_;  // oldest first, at most kRecentPots
};

}  // namespace cardora::table

template <>
struct fmt::formatter<cardora::table::SeatState> : fmt::formatter<std::string_view> {
  template <class Ctx>
  auto format(cardora::table::SeatState s, Ctx& ctx) const {
    return fmt::formatter<std::string_view>::format(cardora::table::Text(s), ctx);
  }
};
