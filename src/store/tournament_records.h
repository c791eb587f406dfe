// The store's records of tournaments: the saved document, registrations,
// escrow movements, permanent numbers and a member's history (store.h).
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/error.h"
#include "base/time.h"

namespace cardora::store {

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

// The refunds of a void, one per participant in the order given: what the
// pool still holds, shared by stake. When the pool covers every stake each
// participant gets its stake back; otherwise each gets
// floor(stake * pool / sum of stakes) and the units left over go one each to
// the participants in order. The refunds add up to min(pool, sum of stakes)
// (0 for an empty or negative pool), none exceeds its stake and none is
// negative; a stake of 0 or below gets 0.
std::vector<int64_t> VoidRefunds(std::span<const int64_t> stakes, int64_t pool);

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

}  // namespace cardora::store
