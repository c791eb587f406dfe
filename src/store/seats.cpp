// The seat snapshot: the chips in front of every seated member of every cash
// table, replaced whole once a second so a restart can put everybody back.
#include <fmt/format.h>

#include "store/store.h"

namespace cardora::store {
namespace {

// The version the snapshot writes of this thread expect (SeatsUnchangedSince).
thread_local std::optional<uint64_t> seatsExpectedVersion;
// The hands whose settlement the snapshot writes of this thread reflect
// (SnapshotSettles); null when none.
thread_local const std::vector<std::string>* snapshotSettles = nullptr;
// The finished hands the snapshot writes of this thread store (SnapshotHands);
// null when none.
thread_local Store::SnapshotHands* snapshotHands = nullptr;

}  // namespace

Store::SnapshotHands::SnapshotHands(std::span<const HandRecord> hands) : outer_(snapshotHands), hands_(hands) {
  prepared_.reserve(hands.size());
  for (const HandRecord& hand : hands) prepared_.push_back(prepareHand(hand));
  snapshotHands = this;
}

Store::SnapshotHands::~SnapshotHands() { snapshotHands = outer_; }

Store::SeatsUnchangedSince::SeatsUnchangedSince(uint64_t version) : outer_(seatsExpectedVersion) {
  seatsExpectedVersion = version;
}

Store::SeatsUnchangedSince::~SeatsUnchangedSince() { seatsExpectedVersion = outer_; }

Store::SnapshotSettles::SnapshotSettles(std::vector<std::string> hands)
    : outer_(snapshotSettles), hands_(std::move(hands)) {
  snapshotSettles = &hands_;
}

Store::SnapshotSettles::~SnapshotSettles() { snapshotSettles = outer_; }

base::Result<void> Store::replaceSeatsIn(sql::Tx& tx, std::span<const SeatRecord> seats) {
  // Movements commit one at a time on the connection, which this
  // transaction holds: the version read here is final until it ends.
  if (seatsExpectedVersion && *seatsExpectedVersion != seatsVersion_.load()) return base::Fail(kSeatsChanged);
  // The hands whose results the stacks below hold, in the same commit.
  if (SnapshotHands* hands = snapshotHands; hands != nullptr) {
    auto saved = saveHandsIn(tx, hands->hands_, hands->prepared_);
    if (!saved) return std::unexpected(base::Wrap(saved.error(), "store: seats: hands"));
    tx.OnCommit([hands, results = std::move(*saved)]() mutable {
      hands->committed_ = true;
      hands->results_ = std::move(results);
    });
  }
  // The stacks written below hold these hands' results: their leavers'
  // winnings are owed from this commit on.
  if (snapshotSettles != nullptr) {
    for (const std::string& hand : *snapshotSettles) {
      if (auto settled = settleStoredDeparturesIn(tx, hand); !settled) return settled;
    }
  }
  const std::string updatedAt = base::FormatRFC3339Nano(now());
  if (auto cleared = tx.Run("DELETE FROM table_seats"); !cleared) {
    return std::unexpected(base::Wrap(cleared.error(), "store: seats: clear"));
  }
  // One prepared insert for every row: a snapshot costs one commit.
  auto insert = tx.Prepare(
      "INSERT INTO table_seats(table_id, seat, account_id, stack, sitting_out, updated_at, seating) "
      "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)");
  if (!insert) return std::unexpected(base::Wrap(insert.error(), "store: seats"));
  for (const SeatRecord& seat : seats) {
    sqlite3_reset(insert->raw());
    insert->BindAll(seat.TableID, seat.Seat, seat.AccountID, seat.Stack, seat.SittingOut, updatedAt, seat.Seating);
    if (auto done = insert->Exec(); !done) {
      return std::unexpected(base::Wrap(done.error(), fmt::format("store: seat {}/{}", seat.TableID, seat.Seat)));
    }
  }
  return {};
}

base::Result<void> Store::moveSeatChipsIn(sql::Tx& tx, std::string_view tableID, std::string_view accountID,
                                          int64_t chips, int64_t untakenSeat) {
  // Counted before the commit: a snapshot read meanwhile cannot be written.
  seatsVersion_.fetch_add(1);
  const std::string updatedAt = base::FormatRFC3339Nano(now());
  auto moved = tx.Run(
      "UPDATE table_seats SET stack = stack + ?1, updated_at = ?2 WHERE table_id = ?3 AND account_id = ?4 AND seat >= 0",
      chips, updatedAt, tableID, accountID);
  if (!moved) return std::unexpected(base::Wrap(moved.error(), "store: seat chips"));
  if (tx.Changes() > 0) return {};
  if (chips > 0) {
    // The untaken row is a seating of its own: its seat number is unique to
    // the movement.
    auto saved = tx.Run(
        "INSERT INTO table_seats(table_id, seat, account_id, stack, sitting_out, updated_at, seating) "
        "VALUES (?1, ?2, ?3, ?4, 1, ?5, ?6)",
        tableID, untakenSeat, accountID, chips, updatedAt, fmt::format("untaken/{}/{}", tableID, untakenSeat));
    if (!saved) return std::unexpected(base::Wrap(saved.error(), "store: seat chips"));
    return {};
  }
  auto dropped = tx.Run("DELETE FROM table_seats WHERE table_id = ?1 AND seat = ?2 AND account_id = ?3", tableID,
                        untakenSeat, accountID);
  if (!dropped) return std::unexpected(base::Wrap(dropped.error(), "store: seat chips"));
  return {};
}

base::Result<void> Store::ReplaceSeats(std::span<const SeatRecord> seats,
                                       std::span<const PendingCreditRecord> credits) {
  bool bodyDone = false;
  auto result = conn_.Transaction([&](sql::Tx& tx) -> base::Result<void> {
    // The credits first: a hand departure among them may be settled by
    // the snapshot.
    for (const PendingCreditRecord& credit : credits) {
      if (auto kept = insertPendingCreditIn(tx, credit); !kept) return kept;
    }
    auto replaced = replaceSeatsIn(tx, seats);
    bodyDone = replaced.has_value();
    return replaced;
  }, "store: seats");
  // A failing COMMIT comes back unwrapped; the body's errors carry their own text.
  if (!result && bodyDone) return std::unexpected(base::Wrap(result.error(), "store: seats"));
  return result;
}

base::Result<std::vector<SeatRecord>> Store::Seats() {
  return conn_.With([&](sql::Tx& tx) -> base::Result<std::vector<SeatRecord>> {
    auto st = tx.Query(
        "SELECT table_id, seat, account_id, stack, sitting_out, seating FROM table_seats ORDER BY table_id, seat");
    if (!st) return std::unexpected(base::Wrap(st.error(), "store: seats"));
    std::vector<SeatRecord> seats;
    while (true) {
      auto more = st->Step();
      if (!more) return std::unexpected(base::Wrap(more.error(), "store: seats"));
      if (!*more) break;
      seats.push_back(SeatRecord{st->Text(0), st->Int(1), st->Text(2), st->Int(3), st->Int(4) != 0, st->Text(5)});
    }
    return seats;
  });
}

base::Result<void> Store::DeleteSeats() {
  return conn_.With([&](sql::Tx& tx) -> base::Result<void> {
    if (auto done = tx.Run("DELETE FROM table_seats"); !done) {
      return std::unexpected(base::Wrap(done.error(), "store: seats"));
    }
    return {};
  });
}

}  // namespace cardora::store
