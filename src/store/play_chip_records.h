// The store's records of the play-chip ledger, per-account preferences, the
// seat snapshot and transfers between members (store.h).
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/error.h"
#include "base/time.h"
#include "store/sql.h"

namespace cardora::store {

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

// A Get Chips request as the store keeps it once charged: one per account
// and request id, with the table it was for and the amount asked (chips, or
// cents at a real-money table; the chips added may be fewer, when the stack
// grew while it waited for a hand to end).
struct ChipRequestRecord {
  std::string AccountID;
  std::string RequestID;
  std::string TableID;
  int64_t Amount = 0;
};
// A request id charged before with another table or amount.
inline const base::Error kChipRequestChanged = base::Error::Fixed("store: chip request reused with other details");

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
// The two refusals of a note's content, recognisable by identity.
inline const base::Error kPlayerNoteTooLong =
    base::Error::Fixed("use up to five lines and 1,000 characters for a player note");
inline const base::Error kPlayerNoteColor = base::Error::Fixed("choose a tag color from the picker");
// Absent or null keys stay empty; other types: "store: malformed player note".
base::Result<PlayerNote> PlayerNoteFromJson(const nlohmann::json& j);

// One seat of the seat snapshot: the chips in front of a seated member.
struct SeatRecord {
  std::string TableID;
  int64_t Seat = 0;
  std::string AccountID;
  int64_t Stack = 0;
  bool SittingOut = false;
  // The seating this row belongs to: fixed when the member sits down (the
  // buy-in's reference) and kept across restarts, so that the payback of a
  // seat that cannot be put back names this seating and no other.
  std::string Seating;

  bool operator==(const SeatRecord&) const = default;
};

// A member's part of a running hand, kept when the member left the table
// before the hand was settled: what the member is owed if the hand is lost
// (OnVoid, the chips put into it) and once the seat snapshot holds its
// settlement (OnStored, the chips won in it). Exactly one of the two is
// paid, as a pending credit with the reference "hand/<hand>/<account>".
struct HandDeparture {
  std::string HandID;
  std::string AccountID;
  std::string TableID;
  LedgerTable Label;
  int64_t OnVoid = 0;
  int64_t OnStored = 0;

  bool operator==(const HandDeparture&) const = default;
};

// A play-chip credit the ledger did not book yet, kept in the file with its
// fixed reference until a booking (or a row already booked under it) removes it.
struct PendingCreditRecord {
  std::string AccountID;
  int64_t Amount = 0;
  std::string Currency = "chips";
  std::string Kind;  // the ledger kind it books: "cashout" or "refund"
  std::string Ref;
  LedgerTable Label;  // an empty Name: no table tag
  std::string CreatedAt;
  int64_t Attempts = 0;
  std::string LastError;
  // Written with the credit, in its transaction.
  std::optional<HandDeparture> Part;
};

// The count and the sum of the pending credits.
struct PendingCreditTotals {
  int64_t Count = 0;
  int64_t Chips = 0;
};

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

}  // namespace cardora::store
