// Real-money cash positions: the cents each seated player has moved from the
// available to the committed bucket for one table, kept in the same
// transactions as the usdc_ledger rows that move the money.
#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "account/errors.h"
#include "base/json.h"
#include "store/encoding.h"
#include "store/money_errors.h"
#include "store/store.h"
#include "store/preferences_read.h"

namespace cardora::store {
namespace {

// Zero is refused for funding. CashOutUSDC has its own range check, because a seat may leave with
// nothing.
bool validCents(int64_t cents) { return cents >= 1 && cents <= kMaxCashCents; }

// The cents one account has committed at one table. A departed position belongs to a player who
// cashed out while part of the money was still held back; SettleCashUSDC pays out the rest and
// deletes the row.
struct Position {
  int64_t cents = 0;
  bool departed = false;
};

// When there is no position the error is kNoRows, which callers tell apart from a real failure.
base::Result<Position> readPosition(sql::Tx& tx, std::string_view tableID, std::string_view accountID) {
  auto st = tx.Row("SELECT cents, departed FROM cash_usdc_positions WHERE table_id = ?1 AND account_id = ?2", tableID,
                   accountID);
  if (!st) return std::unexpected(st.error());
  return Position{st->Int(0), st->Int(1) != 0};
}

// Drops the value of a successful statement and keeps only success or error, for callers that do
// not need the number of changed rows.
template <class T>
base::Result<void> positionsRan(const base::Result<T>& r) {
  if (!r) return std::unexpected(r.error());
  return {};
}

// The table of a buy-in, refund or cash-out row, noted beside the row just
// written under (account, kind, ref).
base::Result<void> noteTable(sql::Tx& tx, std::string_view accountID, std::string_view kind, std::string_view ref,
                             std::string_view tableID) {
  // Has to run after the ledger row is written in the same transaction, because the SELECT finds
  // that row's ID. If none matched, nothing would be inserted and no error would come back.
  return positionsRan(tx.Run("INSERT INTO cash_usdc_references(ledger_id, table_id) SELECT id, ?4 FROM usdc_ledger "
                    "WHERE account_id = ?1 AND kind = ?2 AND ref = ?3",
                    accountID, kind, ref, tableID));
}

// A stored row of the account under (kind, ref): its available delta and
// its table, which rows written before tables were noted lack (they match
// any table).
struct Written {
  int64_t available = 0;
  std::optional<std::string> table;

  bool at(std::string_view tableID) const { return !table || *table == tableID; }
};

base::Result<Written> readWritten(sql::Tx& tx, std::string_view accountID, std::string_view kind,
                                  std::string_view ref) {
  // The LEFT JOIN still finds a ledger row that has no table noted. With an inner join such a row
  // would look as if it had never been written, and a retry would not be recognised.
  auto st = tx.Row("SELECT l.available_delta, r.table_id FROM usdc_ledger l "
                   "LEFT JOIN cash_usdc_references r ON r.ledger_id = l.id "
                   "WHERE l.account_id = ?1 AND l.kind = ?2 AND l.ref = ?3",
                   accountID, kind, ref);
  if (!st) return std::unexpected(st.error());
  Written w{st->Int(0), std::nullopt};
  if (!st->IsNull(1)) w.table = st->Text(1);
  return w;
}

// Ignores case, so "Ann" and "ann" lead to the same account. SettleCashUSDC therefore has to
// compare account IDs as well as names.
base::Result<std::string> accountIDByName(sql::Tx& tx, std::string_view name) {
  auto st = tx.Row("SELECT id FROM accounts WHERE name = ?1 COLLATE NOCASE", name);
  if (!st) return std::unexpected(st.error());
  return st->Text(0);
}

}  // namespace

base::Result<int64_t> Store::CashAvailableCents(std::string_view accountID) {
  auto buckets = conn_.With([&](sql::Tx& tx) { return usdcBuckets(tx, accountID); });
  if (!buckets) return std::unexpected(buckets.error());
  if (buckets->Available < 0) return std::unexpected(kInvalidRealMoneyBalance);
  // The division drops units short of a whole cent, so the answer is never more than the account
  // holds. The cap keeps it within what a single funding accepts.
  return std::min(buckets->Available / kUnitsPerCent, kMaxCashCents);
}

// Moves money from available to committed and records it as the seat's position, inside the
// caller's transaction. The ledger row is written before the limits are checked, so the caller
// must roll back on any error. With newSeat the account must have no position at the table;
// without it there must be one that has not departed.
base::Result<void> Store::fundCashTx(sql::Tx& tx, std::string_view tableID, std::string_view accountID, int64_t cents,
                                     std::string_view ref, bool newSeat, std::string_view tableName,
                                     std::string_view stakes) {
  if (!validCents(cents)) return std::unexpected(kInvalidCashFunding);
  const int64_t units = cents * kUnitsPerCent;
  // Available falls by the same units by which committed rises, so the account's total stays as it
  // was.
  if (auto done = cashJournal(tx, accountID, "cash_buyin", ref, -units, units, tableName, stakes); !done) return done;
  if (auto noted = noteTable(tx, accountID, "cash_buyin", ref, tableID); !noted) return noted;
  auto funded = tx.Int("SELECT coalesce(sum(cents), 0) FROM cash_usdc_positions WHERE table_id = ?1", tableID);
  if (!funded) return std::unexpected(funded.error());
  // The sum was read before this funding reached the positions, so the new cents are added by
  // hand. It covers all seats of the table, departed ones included.
  if (*funded + cents > kMaxCashCents) return std::unexpected(kTableFundingLimit);
  auto position = readPosition(tx, tableID, accountID);
  if (!position) {
    if (!base::Is(position.error(), kNoRows)) return std::unexpected(position.error());
    // A top-up cannot open a seat. Only a caller that asks for a new one gets a position row.
    if (!newSeat) return std::unexpected(kNoFundedCashSeat);
    if (auto done = positionsRan(tx.Run("INSERT INTO cash_usdc_positions(table_id, account_id, cents, departed) "
                               "VALUES (?1, ?2, ?3, 0)",
                               tableID, accountID, cents));
        !done) {
      return done;
    }
  } else {
    // Either the player's earlier seat at this table is still open, or it has departed and waits
    // for its hand to settle. Adding money would mix the new funds with a sum that is about to be
    // paid out.
    if (newSeat || position->departed) return std::unexpected(kCashSeatSettling);
    if (position->cents + cents > kMaxCashCents) return std::unexpected(kCashStackLimit);
    if (auto done = positionsRan(tx.Run("UPDATE cash_usdc_positions SET cents = cents + ?3 WHERE table_id = ?1 AND "
                               "account_id = ?2",
                               tableID, accountID, cents));
        !done) {
      return done;
    }
  }
  // The last word lies with the account's balances as they stand after the ledger row; an error
  // here undoes the funding.
  return cashBalancesValid(tx, accountID);
}

base::Result<void> Store::FundCashUSDC(std::string_view tableID, std::string_view accountID, int64_t cents,
                                       std::string_view ref, bool newSeat, const LedgerTable& table) {
  // Bad arguments are turned away before a transaction is opened.
  if (!validCents(cents) || tableID.empty() || ref.empty()) return std::unexpected(kInvalidCashBuyIn);
  // Each error is passed on as it is, including one for a reference already in use. Refunds and
  // cash-outs differ here, as they report a genuine repeat as success.
  return conn_.Transaction([&](sql::Tx& tx) {
    return fundCashTx(tx, tableID, accountID, cents, ref, newSeat, table.Name, table.Stakes);
  });
}

// Takes back one whole buy-in, found by its reference. The amount must match what that buy-in
// moved, so a part of it cannot be refunded.
base::Result<void> Store::RefundCashUSDC(std::string_view tableID, std::string_view accountID, int64_t cents,
                                         std::string_view ref, bool removeWhenEmpty, const LedgerTable& table) {
  // Lives outside the transaction body, because a repeat must leave the body as an error to roll
  // back and is turned into success only afterwards.
  bool repeated = false;
  auto done = conn_.Transaction([&](sql::Tx& tx) -> base::Result<void> {
    auto buyin = readWritten(tx, accountID, "cash_buyin", ref);
    if (!buyin) return std::unexpected(buyin.error());
    // The refund undoes that buy-in at its own table, or nothing: at
    // another table it would draw down a position the buy-in never funded.
    if (!buyin->at(tableID)) return std::unexpected(kCashReferenceReused);
    // A buy-in's available delta is negative, so this is the positive number of units it took.
    const int64_t units = -buyin->available;
    // The range tests come first, so the multiplication only ever sees cents within the limit.
    if (cents <= 0 || cents > kMaxCashCents || cents * kUnitsPerCent != units) {
      return std::unexpected(kInvalidCashRefund);
    }
    if (auto journal = cashJournal(tx, accountID, "cash_refund", ref, units, -units, table.Name, table.Stakes);
        !journal) {
      if (base::Is(journal.error(), kLedgerEntryExists)) repeated = true;
      return journal;
    }
    if (auto noted = noteTable(tx, accountID, "cash_refund", ref, tableID); !noted) return noted;
    // The conditions stand in the UPDATE itself: the position must still hold the cents and must
    // not have departed. If it does not match, no row changes and the check below rolls back the
    // ledger row too.
    auto changed = tx.Run("UPDATE cash_usdc_positions SET cents = cents - ?3 WHERE table_id = ?1 AND "
                          "account_id = ?2 AND cents >= ?3 AND departed = 0",
                          tableID, accountID, cents);
    if (!changed) return std::unexpected(changed.error());
    if (*changed != 1) return std::unexpected(kCashRefundPositionChanged);
    // Deletes the row only when nothing is left. After a buy-in of 500 and a top-up of 200,
    // refunding the top-up leaves 500 and the position stays.
    if (removeWhenEmpty) {
      if (auto removed = positionsRan(tx.Run("DELETE FROM cash_usdc_positions WHERE table_id = ?1 AND account_id = ?2 AND "
                                    "cents = 0",
                                    tableID, accountID));
          !removed) {
        return removed;
      }
    }
    return cashBalancesValid(tx, accountID);
  });
  // The refund was made before: the transaction rolled back, nothing new.
  if (!done && repeated) return {};
  return done;
}

// Pays a leaving player the given cents from the position. If that is all of it, the position is
// deleted; otherwise the rest stays committed under a departed row until SettleCashUSDC closes it
// with a hand's result.
base::Result<void> Store::CashOutUSDC(std::string_view tableID, std::string_view accountID, int64_t cents,
                                      std::string_view ref, const LedgerTable& table) {
  // Zero is accepted: a player whose whole stack is still in play leaves with nothing now but must
  // be marked as departed.
  if (cents < 0 || cents > kMaxCashCents || ref.empty()) return std::unexpected(kInvalidCashOut);
  bool repeated = false;
  auto done = conn_.Transaction([&](sql::Tx& tx) -> base::Result<void> {
    const int64_t units = cents * kUnitsPerCent;
    // The manager retries a cash-out with its reference: the same table
    // and cents again are that retry, anything else a reference misused
    // (succeeding would pay nothing and leave the money committed).
    auto seen = readWritten(tx, accountID, "cash_cashout", ref);
    if (seen) {
      if (!seen->at(tableID) || seen->available != units) return std::unexpected(kCashReferenceReused);
      repeated = true;
      return std::unexpected(kLedgerEntryExists);  // rolls back; reported as success below
    }
    // No earlier row is the normal case here; any other error ends the cash-out.
    if (!base::Is(seen.error(), kNoRows)) return std::unexpected(seen.error());
    auto position = readPosition(tx, tableID, accountID);
    if (!position) return std::unexpected(position.error());
    // A seat departs only once, so a second cash-out under a new reference is refused, as is one
    // for more than the position holds.
    if (position->departed || position->cents < cents) return std::unexpected(kCashPositionNotReady);
    if (auto journal = cashJournal(tx, accountID, "cash_cashout", ref, units, -units, table.Name, table.Stakes);
        !journal) {
      return journal;
    }
    if (auto noted = noteTable(tx, accountID, "cash_cashout", ref, tableID); !noted) return noted;
    // With a position of 1000 and a cash-out of 700, the row stays with 300 cents and departed
    // set. A hand won by 200 then pays out 500, and one lost by 300 leaves nothing to pay.
    auto changed = cents == position->cents
                       ? tx.Run("DELETE FROM cash_usdc_positions WHERE table_id = ?1 AND account_id = ?2", tableID,
                                accountID)
                       : tx.Run("UPDATE cash_usdc_positions SET cents = cents - ?3, departed = 1 WHERE table_id = ?1 "
                                "AND account_id = ?2",
                                tableID, accountID, cents);
    if (!changed) return std::unexpected(changed.error());
    return cashBalancesValid(tx, accountID);
  });
  if (!done && repeated) return {};
  return done;
}

// Applies one hand's results to the committed money and positions of its seats, at most once per
// hand ID. With events and a start time it also stores a checkpoint of the hand, which
// RecoverCashUSDC can later turn into history. All checks and writes share one transaction, and
// the caller's record is changed only after that succeeded.
base::Result<void> Store::SettleCashUSDC(history::Record* record, const std::optional<std::string>& events) {
  // Rake must be zero because the seats' results have to cancel out exactly, which is checked once
  // all of them are applied.
  if (record == nullptr || record->Currency != "USDC" || !record->TournamentID.empty() || record->ID.empty() ||
      record->TableID.empty() || record->Rake != 0 || record->RakeBasisPoints != 0 || record->Seats.size() > 6) {
    return std::unexpected(kInvalidCashResult);
  }
  const history::Record& r = *record;
  const bool checkpoint = events.has_value() && !r.StartedAt.IsZero();
  // The replay frames are the bulk of the checkpoint: encode them before
  // the connection is taken.
  std::string replayJson = "[]";
  if (checkpoint) {
    replayJson = "[";
    for (size_t i = 0; i < r.Replay.size(); ++i) {
      auto frame = history::ReplayFrameJson(r.Replay[i]);
      if (!frame) return std::unexpected(frame.error());
      if (i > 0) replayJson += ',';
      replayJson += *frame;
    }
    replayJson += ']';
  }
  std::vector<int64_t> played;
  int64_t pot = 0;
  // Only seats that played go on the seat list, but the pot adds up every seat's contribution.
  for (const auto& seat : r.Seats) {
    if (seat.Played) played.push_back(seat.Seat);
    pot += seat.Contributed;
  }
  auto seatList = encodeInts(played);
  if (!seatList) return std::unexpected(seatList.error());
  const std::string settledAt = base::FormatRFC3339(r.EndedAt);
  // The checkpoint's record, built here too; only its seats, which gain
  // their account ids in the transaction, are written there.
  nlohmann::ordered_json recordJson;
  if (checkpoint) recordJson = history::ToJson(r);

  std::vector<history::Seat> seats = r.Seats;  // written back after the commit
  auto done = conn_.Transaction([&](sql::Tx& tx) -> base::Result<void> {
    // The row written at the end of this body is the mark that a hand is settled. Finding it makes
    // a repeated call succeed without moving money again.
    auto settled = tx.Row("SELECT 1 FROM cash_usdc_hands WHERE hand_id = ?1", r.ID);
    if (settled) return {};  // settled before: commit of nothing
    if (!base::Is(settled.error(), kNoRows)) return std::unexpected(settled.error());
    seats = r.Seats;
    std::vector<std::string_view> names;
    std::vector<std::string_view> accounts;
    int64_t sum = 0;
    for (auto& seat : seats) {
      bool seen = std::find(names.begin(), names.end(), seat.Name) != names.end();
      // A result counts only if it agrees with its stacks: 1000 at the start and 700 at the end
      // must come with a net of -300. Bots and repeated names are refused, since each seat must
      // lead to one real account.
      if (seat.Bot || seat.Name.empty() || seen || seat.StartingStack < 0 || seat.StartingStack > kMaxCashCents ||
          seat.EndingStack < 0 || seat.EndingStack > kMaxCashCents ||
          seat.Net != seat.EndingStack - seat.StartingStack) {
        return std::unexpected(kInvalidCashSeatResult);
      }
      names.push_back(seat.Name);
      auto id = accountIDByName(tx, seat.Name);
      if (!id) return std::unexpected(id.error());
      seat.AccountID = *id;
      seat.PlayerID = "account:" + *id;
      // Names that differ only in case find one account: one player in two
      // seats, whose results would be applied to one position twice.
      if (std::find(accounts.begin(), accounts.end(), seat.AccountID) != accounts.end()) {
        return std::unexpected(kCashSeatsShareAccount);
      }
      accounts.push_back(seat.AccountID);
      // Summed before the level seats are skipped, so that every seat enters the zero-sum check.
      sum += seat.Net;
      auto position = readPosition(tx, r.TableID, seat.AccountID);
      if (seat.Net == 0) {
        // A level seat needs no position; a departed one is closed all the
        // same, its rest paid out below, or it would stay committed.
        if (!position && base::Is(position.error(), kNoRows)) continue;
        if (position && !position->departed) continue;
      }
      if (!position) return std::unexpected(position.error());
      // Starts from the stored position and not from the ending stack, so committed money outside
      // the starting stack is kept. A position of 1000 with a hand played from 800 down to 500
      // becomes 700.
      const int64_t amount = position->cents + seat.Net;
      // A loss larger than the position is refused, as it would take committed money that belongs
      // to another table.
      if (amount < 0 || amount > kMaxCashCents) return std::unexpected(kCashResultExceedsPosition);
      if (seat.Net != 0) {
        // Only the committed bucket changes: won or lost chips stay at the table until they are
        // cashed out.
        if (auto journal = cashJournal(tx, seat.AccountID, "cash_result", r.ID, 0, seat.Net * kUnitsPerCent, "", "");
            !journal) {
          return journal;
        }
      }
      // The result was journalled just before, so committed now holds the full amount. For 300
      // left behind and a win of 200, the ledger first gains 200 and then releases 500 to
      // available.
      if (position->departed) {
        const int64_t units = amount * kUnitsPerCent;
        // The suffix sets this payout's reference apart from the bare hand ID used for the result,
        // and it ties the payout to the hand that released the money.
        const std::string ref = r.ID + "/departed";
        if (auto journal = cashJournal(tx, seat.AccountID, "cash_cashout", ref, units, -units, r.TableName, "");
            !journal) {
          return journal;
        }
        if (auto noted = noteTable(tx, seat.AccountID, "cash_cashout", ref, r.TableID); !noted) return noted;
        if (auto removed = positionsRan(tx.Run("DELETE FROM cash_usdc_positions WHERE table_id = ?1 AND account_id = ?2",
                                      r.TableID, seat.AccountID));
            !removed) {
          return removed;
        }
      } else if (auto updated = positionsRan(tx.Run("UPDATE cash_usdc_positions SET cents = ?3 WHERE table_id = ?1 AND "
                                           "account_id = ?2",
                                           r.TableID, seat.AccountID, amount));
                 !updated) {
        return updated;
      }
      if (auto valid = cashBalancesValid(tx, seat.AccountID); !valid) return valid;
    }
    // The seats only win from each other, so -300 for one needs +300 among the rest. A failure
    // here rolls back every seat's ledger rows and positions.
    if (sum != 0) return std::unexpected(kCashNotZeroSum);

    std::string archive;
    if (checkpoint) {
      if (auto inserted = positionsRan(tx.Run("INSERT INTO hands(id, table_id, number, variant_id, button, seats, pot, events, "
                                     "settled_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9)",
                                     r.ID, r.TableID, r.Number, r.Game, r.Button, *seatList, pot, *events,
                                     settledAt));
          !inserted) {
        return inserted;
      }
      for (const auto& seat : seats) {
        // A seat that was dealt out gets no hand_players row, in line with the seat list built
        // above.
        if (!seat.Played) continue;
        if (auto inserted = positionsRan(tx.Run("INSERT INTO hand_players(hand_id, seat, account_id) VALUES (?1, ?2, ?3)",
                                       r.ID, seat.Seat, seat.AccountID));
            !inserted) {
          return inserted;
        }
      }
      // The record was encoded before the account IDs were known, so its seats are replaced with
      // the filled-in copies.
      nlohmann::ordered_json& seatsJson = recordJson["seats"];
      seatsJson = nlohmann::ordered_json::array();
      for (const auto& seat : seats) seatsJson.push_back(history::ToJson(seat));
      // Joined as text because the replay is already encoded; parsing it again just to nest it
      // would be wasted work while the connection is held.
      archive = "{\"record\":" + base::DumpJSON(recordJson) + ",\"replay\":" + replayJson + "}";
    }
    // Written for every settled hand. Without a checkpoint the record is empty, which tells
    // RecoverCashUSDC that there is nothing to import.
    return positionsRan(tx.Run("INSERT INTO cash_usdc_hands(hand_id, table_id, record, settled_at) VALUES (?1, ?2, ?3, ?4)",
                      r.ID, r.TableID, archive, base::FormatRFC3339Nano(now())));
  });
  if (!done) return done;
  // The caller sees account and player IDs only once they are committed. After an error its record
  // is as it was.
  record->Seats = std::move(seats);
  return {};
}

// Gives every open position back to its player's available money and saves the stored checkpoints
// as hand history. Both happen in one transaction, so a checkpoint that cannot be read also undoes
// the returned money and the positions remain for another attempt.
base::Result<void> Store::RecoverCashUSDC() {
  // Part of each recovery reference, so that a later recovery of the same table does not collide
  // with this one. The table ID added below separates one account's positions at several tables.
  const std::string random = RandomReference();
  return conn_.Transaction([&](sql::Tx& tx) -> base::Result<void> {
    struct Open {
      std::string table, id;
      int64_t cents;
    };
    std::vector<Open> positions;
    {
      // All rows are copied out first, so the statement is finished before the loop below starts
      // writing. Departed positions are included, because their rest is committed money too.
      auto st = tx.Query("SELECT table_id, account_id, cents FROM cash_usdc_positions ORDER BY table_id, account_id");
      if (!st) return std::unexpected(st.error());
      for (;;) {
        auto more = st->Step();
        if (!more) return std::unexpected(more.error());
        if (!*more) break;
        positions.push_back({st->Text(0), st->Text(1), st->Int(2)});
      }
    }
    for (const auto& p : positions) {
      const int64_t units = p.cents * kUnitsPerCent;
      // Releases the whole position from committed to available, the opposite direction of a
      // buy-in.
      if (auto journal =
              cashJournal(tx, p.id, "cash_recovery", random + "/" + p.table, units, -units, p.table, "");
          !journal) {
        return journal;
      }
      if (auto valid = cashBalancesValid(tx, p.id); !valid) return valid;
    }
    // Handles one checkpoint per pass, so only one hand is held in memory. The loop ends because
    // each pass empties the record it has read and the query skips empty ones.
    for (;;) {
      std::string handID, text;
      {
        auto st = tx.Row("SELECT hand_id, record FROM cash_usdc_hands WHERE record <> '' LIMIT 1");
        if (!st) {
          if (base::Is(st.error(), kNoRows)) break;
          return std::unexpected(st.error());
        }
        handID = st->Text(0);
        text = st->Text(1);
      }
      auto doc = base::ParseJSON(text);
      if (!doc) return std::unexpected(doc.error());
      if (!doc->is_object() || !doc->contains("record") || (*doc)["record"].is_null()) {
        return std::unexpected(kInvalidCashCheckpoint);
      }
      auto record = history::RecordFromJson((*doc)["record"]);
      if (!record) return std::unexpected(record.error());
      // The frames are stored beside the record and not in it, so they are put back before the
      // history is saved.
      if (doc->contains("replay") && !(*doc)["replay"].is_null()) {
        auto frames = history::DecodeReplay((*doc)["replay"].dump());
        if (!frames) return std::unexpected(frames.error());
        record->Replay = std::move(*frames);
      }
      if (auto saved = saveTextHistory(tx, replayPolicy_, *record); !saved) return saved;
      // Only the record is emptied. The row itself must stay, or SettleCashUSDC would no longer
      // know that the hand was settled.
      if (auto cleared = positionsRan(tx.Run("UPDATE cash_usdc_hands SET record = '' WHERE hand_id = ?1", handID)); !cleared) {
        return cleared;
      }
    }
    // Deleted in the same transaction that returned the money; positions left behind would be paid
    // out again by the next recovery.
    return positionsRan(tx.Run("DELETE FROM cash_usdc_positions"));
  });
}

// Tops up a seated player by their saved preferences and returns the stack they should now have,
// not the amount added. Zero means that nothing was done: no preferences, top-up switched off, a
// stack that is high enough, or too little money available.
base::Result<int64_t> Store::FundCashAutoTopUp(std::string_view name, std::string_view tableID, int64_t stack,
                                               int64_t bigBlind, int64_t minBuyIn, int64_t maxBuyIn,
                                               const LedgerTable& table) {
  // Gives every call its own reference, so repeated top-ups at one table are separate ledger rows.
  const std::string random = RandomReference();
  auto accountID = conn_.With([&](sql::Tx& tx) { return accountIDByName(tx, name); });
  if (!accountID) return std::unexpected(accountID.error());
  bool unaffordable = false;
  auto target = conn_.Transaction([&](sql::Tx& tx) -> base::Result<int64_t> {
    auto saved = ReadBuyInPreferences(tx, *accountID);
    if (!saved) return std::unexpected(saved.error());
    if (!*saved) return 0;
    const store::BuyInPreferences& prefs = **saved;
    if (auto valid = prefs.Validate(); !valid) return std::unexpected(valid.error());
    // Validated preferences keep BelowBB and TargetBB within 10,000 and the
    // big blind within 100,000: no product overflows.
    if (!prefs.AutoTopUp || bigBlind < 1 || bigBlind > 100000 || stack >= prefs.BelowBB * bigBlind) return 0;
    // With TargetBB 100 and a big blind of 50 the goal is 5000, so a stack of 1500 is funded with
    // 3500. If the maximum buy-in is 4000, the goal drops to 4000 and the funding to 2500.
    int64_t goal = prefs.TargetBB * bigBlind;
    if (goal < minBuyIn) goal = minBuyIn;
    // Applied after the minimum, so the maximum wins should the two contradict each other.
    if (goal > maxBuyIn) goal = maxBuyIn;
    // The maximum may have pulled the goal down to the stack or below it, and the difference
    // funded next must be positive.
    if (stack >= goal) return 0;
    const std::string ref = fmt::format("{}/auto/{}", tableID, random);
    // Passing false for newSeat means that the player must already have a position here that has
    // not departed.
    auto funded = fundCashTx(tx, tableID, *accountID, goal - stack, ref, false, table.Name, table.Stakes);
    if (!funded) {
      // The error still has to leave the body so that the transaction rolls back; the flag lets
      // the caller's side turn it into a plain zero.
      if (base::Is(funded.error(), account::kInsufficientChips)) unaffordable = true;
      return std::unexpected(funded.error());
    }
    return goal;
  });
  if (!target && unaffordable) return 0;
  return target;
}

}  // namespace cardora::store
