// Pending credits: play chips owed to a member that the ledger has not
// booked yet (a refused cash-out or refund, a seat that could not be put
// back, a leaver's part of a hand). Each is written in the transaction that
// takes the chips off the table, so the chips are always in exactly one of a
// saved seat, a pending credit or the ledger; a booking removes it in the
// ledger row's own transaction.
//
// Hand departures: a member who leaves during a hand is paid the stack the
// hand cannot change any more, and the rest waits on the hand: the chips won
// in it are owed from the first seat snapshot that holds its settlement (the
// other players' stacks after it), the chips put into it come back if the
// process ends before any does (the others come back with their stacks from
// before it). Either way the record becomes a pending credit.
#include <fmt/format.h>

#include "store/store.h"

namespace cardora::store {
namespace {

constexpr const char* kSchema = R"sql(
CREATE TABLE IF NOT EXISTS pending_credits (
  account_id TEXT NOT NULL,
  amount INTEGER NOT NULL CHECK(typeof(amount)='integer' AND amount>0),
  currency TEXT NOT NULL,
  kind TEXT NOT NULL,
  reference TEXT NOT NULL,
  table_name TEXT NOT NULL DEFAULT '',
  stakes TEXT NOT NULL DEFAULT '',
  created_at TEXT NOT NULL,
  attempts INTEGER NOT NULL DEFAULT 0,
  last_error TEXT NOT NULL DEFAULT '',
  PRIMARY KEY (account_id, kind, reference)
);
CREATE TABLE IF NOT EXISTS hand_departures (
  hand_id TEXT NOT NULL,
  account_id TEXT NOT NULL,
  table_id TEXT NOT NULL,
  table_name TEXT NOT NULL DEFAULT '',
  stakes TEXT NOT NULL DEFAULT '',
  on_void INTEGER NOT NULL CHECK(typeof(on_void)='integer' AND on_void>=0),
  on_stored INTEGER NOT NULL CHECK(typeof(on_stored)='integer' AND on_stored>=0),
  created_at TEXT NOT NULL,
  PRIMARY KEY (hand_id, account_id)
);
)sql";

std::string departureRef(std::string_view handID, std::string_view accountID) {
  return fmt::format("hand/{}/{}", handID, accountID);
}

PendingCreditRecord departureCredit(const HandDeparture& d, int64_t amount) {
  PendingCreditRecord c;
  c.AccountID = d.AccountID;
  c.Amount = amount;
  c.Kind = "cashout";
  c.Ref = departureRef(d.HandID, d.AccountID);
  c.Label = d.Label;
  return c;
}

base::Result<std::vector<HandDeparture>> readDepartures(sql::Tx& tx, std::string_view where, std::string_view handID) {
  std::string q =
      "SELECT hand_id, account_id, table_id, table_name, stakes, on_void, on_stored FROM hand_departures";
  q += where;
  q += " ORDER BY created_at, rowid";
  auto st = where.empty() ? tx.Query(q) : tx.Query(q, handID);
  if (!st) return std::unexpected(st.error());
  std::vector<HandDeparture> out;
  for (;;) {
    auto more = st->Step();
    if (!more) return std::unexpected(more.error());
    if (!*more) break;
    out.push_back(HandDeparture{st->Text(0), st->Text(1), st->Text(2), LedgerTable{st->Text(3), st->Text(4)},
                                st->Int(5), st->Int(6)});
  }
  return out;
}

}  // namespace

// Once per database: the tables above, and the seating of each saved seat
// (rows saved before it existed get one of their own, once).
//
// Before seatings, the payback of a saved seat that could not be put back
// was booked as "orphan/<table>/<seat>/<account>/<stack>", and a start
// killed between that booking and the rewrite of the saved seats left the
// row behind. Such a row keeps its old reference: its seating is its stack,
// which makes the payback's reference the booked one (found booked, not paid
// again). A booking older than the row's last write belongs to an earlier
// seating with the same values, which the row does not share: the row gets
// a seating of its own like every other. The ledger's times have whole
// seconds, the row's more: a booking in the second of the write counts as
// the row's.
base::Result<void> Store::migrateSeatCredits() {
  return conn_.Transaction([](sql::Tx& tx) -> base::Result<void> {
    if (auto made = tx.Script(kSchema); !made) return made;
    auto has = tx.Int("SELECT count(*) FROM pragma_table_info('table_seats') WHERE name = 'seating'");
    if (!has) return std::unexpected(has.error());
    if (*has == 0) {
      if (auto added = tx.Run("ALTER TABLE table_seats ADD COLUMN seating TEXT NOT NULL DEFAULT ''"); !added) {
        return std::unexpected(added.error());
      }
      auto paid = tx.Run(
          "UPDATE table_seats SET seating = CAST(stack AS TEXT) WHERE seating = '' AND EXISTS ("
          "SELECT 1 FROM ledger l WHERE l.account_id = table_seats.account_id AND l.kind = 'cashout' "
          "AND l.ref = 'orphan/' || table_seats.table_id || '/' || table_seats.seat || '/' || "
          "table_seats.account_id || '/' || table_seats.stack "
          "AND substr(l.created_at, 1, 19) >= substr(table_seats.updated_at, 1, 19))");
      if (!paid) return std::unexpected(paid.error());
    }
    auto named = tx.Run("UPDATE table_seats SET seating = 'saved/' || lower(hex(randomblob(12))) WHERE seating = ''");
    if (!named) return std::unexpected(named.error());
    return {};
  }, "store: migrate seat credits");
}

base::Result<void> Store::insertPendingCreditIn(sql::Tx& tx, const PendingCreditRecord& c) {
  if (c.Amount > 0) {
    const std::string created = c.CreatedAt.empty() ? base::FormatRFC3339Nano(now()) : c.CreatedAt;
    auto kept = tx.Run(
        "INSERT OR IGNORE INTO pending_credits(account_id, amount, currency, kind, reference, table_name, stakes, "
        "created_at, attempts, last_error) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10)",
        c.AccountID, c.Amount, c.Currency, c.Kind, c.Ref, c.Label.Name, c.Label.Stakes, created, c.Attempts,
        c.LastError);
    if (!kept) return std::unexpected(base::Wrap(kept.error(), "store: pending credit"));
  }
  if (c.Part) return recordDepartureIn(tx, *c.Part);
  return {};
}

base::Result<void> Store::recordDepartureIn(sql::Tx& tx, const HandDeparture& d) {
  if (d.OnVoid == 0 && d.OnStored == 0) return {};
  auto kept = tx.Run(
      "INSERT OR IGNORE INTO hand_departures(hand_id, account_id, table_id, table_name, stakes, on_void, on_stored, "
      "created_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)",
      d.HandID, d.AccountID, d.TableID, d.Label.Name, d.Label.Stakes, d.OnVoid, d.OnStored,
      base::FormatRFC3339Nano(now()));
  if (!kept) return std::unexpected(base::Wrap(kept.error(), "store: hand departure"));
  return {};
}

base::Result<void> Store::settleStoredDeparturesIn(sql::Tx& tx, std::string_view handID) {
  auto departed = readDepartures(tx, " WHERE hand_id = ?1", handID);
  if (!departed) return std::unexpected(base::Wrap(departed.error(), "store: hand departures"));
  if (departed->empty()) return {};
  for (const HandDeparture& d : *departed) {
    if (auto owed = insertPendingCreditIn(tx, departureCredit(d, d.OnStored)); !owed) return owed;
  }
  auto done = tx.Run("DELETE FROM hand_departures WHERE hand_id = ?1", handID);
  if (!done) return std::unexpected(base::Wrap(done.error(), "store: hand departures"));
  return {};
}

base::Result<std::vector<PendingCreditRecord>> Store::SettleHandDepartures() {
  std::vector<PendingCreditRecord> made;
  auto done = conn_.Transaction(
      [&](sql::Tx& tx) -> base::Result<void> {
        made.clear();
        auto departed = readDepartures(tx, "", "");
        if (!departed) return std::unexpected(departed.error());
        for (const HandDeparture& d : *departed) {
          PendingCreditRecord c = departureCredit(d, d.OnVoid);
          if (auto owed = insertPendingCreditIn(tx, c); !owed) return owed;
          if (c.Amount > 0) made.push_back(std::move(c));
        }
        if (auto cleared = tx.Run("DELETE FROM hand_departures"); !cleared) return std::unexpected(cleared.error());
        return {};
      },
      "store: hand departures");
  if (!done) return std::unexpected(done.error());
  return made;
}

base::Result<std::vector<HandDeparture>> Store::HandDepartures() {
  return conn_.With([&](sql::Tx& tx) -> base::Result<std::vector<HandDeparture>> {
    auto departed = readDepartures(tx, "", "");
    if (!departed) return std::unexpected(base::Wrap(departed.error(), "store: hand departures"));
    return departed;
  });
}

base::Result<void> Store::SavePendingCredit(const PendingCreditRecord& credit,
                                            const std::span<const SeatRecord>* seats) {
  return conn_.Transaction(
      [&](sql::Tx& tx) -> base::Result<void> {
        if (auto kept = insertPendingCreditIn(tx, credit); !kept) return kept;
        if (seats != nullptr) return replaceSeatsIn(tx, *seats);
        return {};
      },
      "store: pending credit");
}

base::Result<void> Store::SavePendingCreditAtSeat(const PendingCreditRecord& credit, std::string_view tableID,
                                                  int64_t untakenSeat) {
  if (!Persistent()) return SavePendingCredit(credit, nullptr);
  return conn_.Transaction(
      [&](sql::Tx& tx) -> base::Result<void> {
        if (auto kept = insertPendingCreditIn(tx, credit); !kept) return kept;
        return moveSeatChipsIn(tx, tableID, credit.AccountID, -credit.Amount, untakenSeat);
      },
      "store: pending credit");
}

base::Result<std::vector<PendingCreditRecord>> Store::PendingCredits() {
  return conn_.With([&](sql::Tx& tx) -> base::Result<std::vector<PendingCreditRecord>> {
    auto st = tx.Query(
        "SELECT account_id, amount, currency, kind, reference, table_name, stakes, created_at, attempts, last_error "
        "FROM pending_credits ORDER BY created_at, rowid");
    if (!st) return std::unexpected(base::Wrap(st.error(), "store: pending credits"));
    std::vector<PendingCreditRecord> out;
    for (;;) {
      auto more = st->Step();
      if (!more) return std::unexpected(base::Wrap(more.error(), "store: pending credits"));
      if (!*more) break;
      PendingCreditRecord c;
      c.AccountID = st->Text(0);
      c.Amount = st->Int(1);
      c.Currency = st->Text(2);
      c.Kind = st->Text(3);
      c.Ref = st->Text(4);
      c.Label = LedgerTable{st->Text(5), st->Text(6)};
      c.CreatedAt = st->Text(7);
      c.Attempts = st->Int(8);
      c.LastError = st->Text(9);
      out.push_back(std::move(c));
    }
    return out;
  });
}

base::Result<PendingCreditTotals> Store::PendingCreditTotals() {
  return conn_.With([&](sql::Tx& tx) -> base::Result<store::PendingCreditTotals> {
    auto row = tx.Row("SELECT count(*), COALESCE(SUM(amount), 0) FROM pending_credits");
    if (!row) return std::unexpected(base::Wrap(row.error(), "store: pending credits"));
    return store::PendingCreditTotals{row->Int(0), row->Int(1)};
  });
}

base::Result<bool> Store::BookPendingCredit(const PendingCreditRecord& c) {
  bool bookedNow = false;
  auto done = conn_.Transaction(
      [&](sql::Tx& tx) -> base::Result<void> {
        bookedNow = false;
        const LedgerTable* tag = c.Label.Name.empty() ? nullptr : &c.Label;
        std::span<const LedgerTable> tags;
        if (tag != nullptr) tags = std::span<const LedgerTable>(tag, 1);
        auto booked = adjustIn(tx, c.AccountID, c.Amount, c.Kind, c.Ref, tags);
        if (booked) {
          bookedNow = true;
        } else if (!base::Is(booked.error(), kLedgerEntryExists)) {
          return std::unexpected(booked.error());
        }
        auto removed = tx.Run("DELETE FROM pending_credits WHERE account_id = ?1 AND kind = ?2 AND reference = ?3",
                              c.AccountID, c.Kind, c.Ref);
        if (!removed) return std::unexpected(base::Wrap(removed.error(), "store: pending credit"));
        return {};
      },
      "store: book pending credit");
  if (!done) return std::unexpected(done.error());
  return bookedNow;
}

void Store::NotePendingCreditFailure(const PendingCreditRecord& c, std::string_view error) {
  (void)conn_.With([&](sql::Tx& tx) -> base::Result<void> {
    (void)tx.Run(
        "UPDATE pending_credits SET attempts = attempts + 1, last_error = ?4 "
        "WHERE account_id = ?1 AND kind = ?2 AND reference = ?3",
        c.AccountID, c.Kind, c.Ref, error);
    return {};
  });
}

}  // namespace cardora::store
