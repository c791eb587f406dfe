// The tournament record: one SNGTournament per tournament of any kind, which
// is also the document the store keeps (record_json.h), with the properties
// every tournament rule derives from it.
//
// A record is never changed in place once the manager holds it: a change
// copies it (CloneSNG), changes the copy and saves the copy at the revision
// it was read at (TournamentManager::save).
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/time.h"
#include "config/config.h"
#include "floor/table_entry.h"
#include "harness/tournament.h"

namespace cardora::tournament {

inline constexpr std::string_view kRegistering = "Registering";
inline constexpr std::string_view kRunning = "Running";
inline constexpr std::string_view kFinished = "Finished";
inline constexpr std::string_view kVoided = "Voided";

// One line of a deal negotiation's chat.
struct DealMessage {
  std::string Name;
  std::string Text;
  int64_t At = 0;
  bool operator==(const DealMessage&) const = default;
};

// The players' deal negotiation, open or agreed.
struct TournamentNegotiation {
  std::string ID;
  std::string Leader;
  base::Time StartedAt;
  base::Time Until;
  int64_t Draft = 0;
  int64_t Proposed = 0;
  int64_t Proposal = 0;
  bool VoteOpen = false;
  std::map<std::string, std::string> Votes;
  std::vector<DealMessage> Chat;
  bool operator==(const TournamentNegotiation&) const = default;
};

// The last administrator control applied.
struct TournamentAdminAction {
  std::string Actor;
  std::string Key;
  std::string Kind;
  std::string Quote;
  base::Time At;
  bool operator==(const TournamentAdminAction&) const = default;
};

// An open rebuy or add-on decision round.
struct TournamentPurchaseRound {
  int64_t PriorLevelPauseMs = 0;
  std::string ID;
  std::string Kind;
  base::Time StartedAt;
  base::Time Until;
  int64_t Chips = 0;
  bool operator==(const TournamentPurchaseRound&) const = default;
};

// One entrant. A new entrant is all zero but Seat, which is -1.
struct SNGPlayer {
  bool PendingSeat = false;
  bool DealWish = false;
  int64_t Rebuys = 0;
  int64_t Addons = 0;
  int64_t ExtraPaid = 0;
  int64_t AddedChips = 0;
  int64_t RebuyHand = 0;
  std::string PurchaseOffer;
  std::string PurchaseDecision;
  std::string RegistrationIP;
  std::string EntrantID;
  std::string TableID;
  int64_t Bank = 0;
  bool Away = false;
  int64_t Assignment = 0;
  std::string MoveMessage;
  std::string PlayerID;  // "bot:" + key for a bot
  std::string AccountID;  // empty for a bot
  std::string Name;
  bool Bot = false;
  int64_t Seat = -1;
  int64_t Stack = 0;
  int64_t Place = 0;
  int64_t Prize = 0;
  int64_t EntryPaid = 0;
  int64_t FeePaid = 0;
  int64_t Refund = 0;
  bool StartAck = false;
  bool ResultAck = false;
  bool operator==(const SNGPlayer&) const = default;
};

// One table of a coordinated tournament.
struct TableState {
  std::string ID;
  int64_t Number = 0;
  harness::TournamentSnapshot Snapshot;
  base::Time RetiredAt;
  floor::TableEntryPtr Entry;  // the live table; not stored
};

struct SNGTournament {
  std::string WeeklySlot;
  std::string OfferingKey;
  int64_t SeatsPerTable = 0;
  bool LateRegClosed = false;
  std::optional<TournamentNegotiation> Negotiation;
  std::optional<TournamentNegotiation> DealAgreement;
  int64_t DealEpoch = 0;
  std::map<std::string, std::string> DealRequests;
  bool PlayerDeal = false;
  std::vector<std::string> DealSummary;
  bool AdminPaused = false;
  base::Time AdminPausedAt;
  std::optional<TournamentAdminAction> AdminAction;
  bool AdminDeal = false;
  std::optional<TournamentPurchaseRound> PurchaseRound;
  bool AddonDone = false;
  int64_t LevelPauseMs = 0;
  std::string CreatedBy;
  bool AllowUnderfunded = false;
  std::string CustomName;
  int64_t Guarantee = 0;
  int64_t HouseOverlay = 0;
  std::string Treasury;
  std::string AdminRequest;
  int64_t Number = 0;
  bool RealMoney = false;
  bool StartingAnnounced = false;
  std::string ID;
  std::string Name;
  std::string Game;
  int64_t MaxPlayers = 0;
  std::vector<int64_t> Payouts;
  int64_t PaidPlacesFirstTable = 0;
  int64_t PaidPlacesExtraTable = 0;
  std::string Kind;
  std::string ProfileID;
  std::string ProfileLabel;
  std::string PayoutMode;
  base::Time ScheduledAt;
  int64_t MinPlayers = 0;
  int64_t Round = 0;
  bool SeatingPending = false;
  std::vector<TableState> Tables;
  std::string Status;
  config::SNGSettings Config;
  std::vector<SNGPlayer> Players;
  base::Time StartsAt;
  base::Time FinishedAt;
  base::Time CreatedAt;
  base::Time NextBotAt;
  harness::TournamentSnapshot Snapshot;

  // Not stored: the store's revision of the row this record was read from
  // or last saved as (0: never saved), and the single table's live entry.
  int64_t Revision = 0;
  floor::TableEntryPtr Table;
};

// ---- Derived properties ----

// The field limit: 0 for "mtt"; else MaxPlayers when 2, 12, 18 or 24, and 6
// for any other value.
int64_t Capacity(const SNGTournament& t);
// Seats per table: for "mtt" SeatsPerTable when 2, 4 or 6; else 2 when the
// capacity is 2, else 6.
int64_t TableSeats(const SNGTournament& t);
// Whether purchases are offered (rebuys or an add-on).
bool OffersPurchases(const SNGTournament& t);
// Run by the multi-table engine: "mtt", a capacity of 7 or more,
// double-or-nothing, or purchases offered.
bool Coordinated(const SNGTournament& t);
// ProfileID, or "standard" when empty.
std::string ProfileIDOf(const SNGTournament& t);
// All tables pause together near the end of every hour: "mtt" or a capacity
// above 6.
bool SynchronizedBreaks(const SNGTournament& t);
// The payouts in force: the record's own, else its settings'.
const std::vector<int64_t>& PayoutsInForce(const SNGTournament& t);
// The six-max no-limit hold'em 60/40 sit-and-go whose bots play push-or-fold.
bool BotPushFold6040(const SNGTournament& t);
// An empty weekly occurrence still registering and scheduled after now.
bool PreserveEmptyWeekly(const SNGTournament& t, base::Time now);
// Registering or Running.
bool Open(const SNGTournament& t);

}  // namespace cardora::tournament
