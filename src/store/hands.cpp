// Hand ids and saving hands: the engine's log (hands, hand_players) and the
// history layer (history record and text, seats, rake, rake totals, the
// retention mark for play money, the replay record and its showdown).
//
// The history's JSON, text, replay payload and showdown details are built
// before the connection is taken (PrepareHistory): gzip and JSON work never
// holds it. Their errors are still reported where the save reaches them, so a
// replay that cannot be encoded does not fail a re-save of a stored history.
#include <fmt/format.h>

#include "base/json.h"
#include "store/store.h"

namespace cardora::store {

// Increment and read are one statement, so two callers cannot draw the same number. RETURNING sees
// the new value, hence the minus one: a counter at 10000000000 becomes 10000000001 and the caller
// gets 10000000000.
base::Result<std::string> Store::AllocateHandID() {
  return conn_.With([](sql::Tx& tx) -> base::Result<std::string> {
    auto st = tx.Row("UPDATE hand_id_counter SET next_id = next_id + 1 WHERE singleton = 1 RETURNING next_id - 1");
    if (!st) return std::unexpected(st.error());
    int64_t id = st->Int(0);
    // The update is complete only once the statement has run to its end.
    if (auto done = st->Exec(); !done) return std::unexpected(done.error());
    return std::to_string(id);
  });
}

// Draws a block of n consecutive ids with one update. With the counter at 10000000001 and n = 3 it
// moves to 10000000004, and the block starts at 10000000001. A count below one is refused before
// the connection is used, since a negative one would move the counter back onto ids already given
// out.
base::Result<std::vector<std::string>> Store::AllocateHandIDs(int64_t n) {
  if (n < 1) return base::Fail(fmt::format("store: allocate {} hand ids", n));
  return conn_.With([n](sql::Tx& tx) -> base::Result<std::vector<std::string>> {
    auto st = tx.Row(
        "UPDATE hand_id_counter SET next_id = next_id + ?1 WHERE singleton = 1 RETURNING next_id - ?1", n);
    if (!st) return std::unexpected(st.error());
    const int64_t first = st->Int(0);
    if (auto done = st->Exec(); !done) return std::unexpected(done.error());
    std::vector<std::string> ids;
    ids.reserve(size_t(n));
    for (int64_t i = 0; i < n; ++i) ids.push_back(std::to_string(first + i));
    return ids;
  });
}

base::Result<std::string> Store::AccountIDForName(std::string_view name) {
  return conn_.With([&](sql::Tx& tx) -> base::Result<std::string> {
    // NOCASE folds ASCII letters only. A name without an account comes back as an error, not as an
    // empty id.
    auto st = tx.Row("SELECT id FROM accounts WHERE name = ?1 COLLATE NOCASE", name);
    if (!st) return std::unexpected(st.error());
    return st->Text(0);
  });
}

// The result keeps a pointer to the record, so the record must outlive it. The payload may hold an
// encoding error, which is left there for saveTextHistory to report.
Store::PreparedHistory Store::PrepareHistory(const history::Record& record) {
  PreparedHistory h;
  h.record = &record;
  h.json = base::DumpJSON(history::ToJson(record));
  h.text = record.Text();
  h.startedAt = base::FormatRFC3339Fixed(record.StartedAt);
  h.endedAt = base::FormatRFC3339Fixed(record.EndedAt);
  h.hasReplay = !record.Replay.empty();
  if (h.hasReplay) {
    h.payload = history::EncodeReplay(record.Replay);
    h.showdownJson = base::DumpJSON(history::ToJson(history::DetailsFromReplay(record.Replay)));
  }
  return h;
}

namespace {

// The rake checks, in the order the save reports them; sums are checked.
base::Result<void> checkRake(const history::Record& r) {
  // Each seat's share is checked against its own contribution before anything is added up, so a
  // bad share is reported as such even when the total is wrong too.
  int64_t paid = 0;
  for (const auto& seat : r.Seats) {
    if (seat.RakePaid < 0 || seat.RakePaid > seat.Contributed) return std::unexpected(kInvalidRakeContribution);
  }
  for (const auto& seat : r.Seats) {
    if (__builtin_add_overflow(paid, seat.RakePaid, &paid)) return std::unexpected(kUnbalancedRake);
  }
  if (r.Rake < 0 || r.Rake != paid) return std::unexpected(kUnbalancedRake);
  // Only a hand with a rake rate must balance: the cap must cover the rake, and the rake plus all
  // nets must come to zero. For example, nets of -10, +8 and 0 with a rake of 2 pass.
  if (r.RakeBasisPoints > 0) {
    if (r.RakeCap < r.Rake) return std::unexpected(kUnbalancedRake);
    int64_t sum = r.Rake;
    for (const auto& seat : r.Seats) {
      if (__builtin_add_overflow(sum, seat.Net, &sum)) return std::unexpected(kUnbalancedRake);
    }
    if (sum != 0) return std::unexpected(kUnbalancedRake);
  }
  return {};
}

// Drops the row count of a write, so its outcome can be returned where only success or an error is
// wanted.
template <class T>
base::Result<void> ok(const base::Result<T>& r) {
  if (!r) return std::unexpected(r.error());
  return {};
}

template <class T>
base::Result<void> ok(const base::Result<T>& r, std::string_view prefix) {
  if (!r) return std::unexpected(base::Wrap(r.error(), prefix));
  return {};
}

}  // namespace

// Decides whether a history gets a retention mark. The first SELECT finds the tournament by the
// record's id, the second through the table the hand was played at. The inner subquery turns a
// mapped table whose tournament is gone into a row holding NULL, which differs from finding no
// row.
base::Result<bool> Store::playMoneyHistory(sql::Tx& tx, const history::Record& record) {
  if (record.Currency != history::kCurrencyPlay && record.Currency != history::kCurrencyTournament) return false;
  auto st = tx.Query(
      "SELECT coalesce(json_extract(data, '$.realMoney'), 0) FROM sng_records WHERE id = ?1 "
      "UNION ALL "
      "SELECT (SELECT coalesce(json_extract(r.data, '$.realMoney'), 0) FROM sng_records r "
      "WHERE r.id = t.tournament_id) FROM tournament_hand_tables t WHERE t.table_id = ?2 "
      "LIMIT 1",
      record.TournamentID, record.TableID);
  if (!st) return std::unexpected(st.error());
  auto row = st->Step();
  if (!row) return std::unexpected(row.error());
  // Neither the id nor the table leads to a tournament. Plain PLAY hands without a tournament id
  // are play money; a TOURNAMENT hand, or one naming an unknown tournament, is not marked and so
  // is not pruned.
  if (!*row) return record.Currency == history::kCurrencyPlay && record.TournamentID.empty();
  // A value of 0 (realMoney false or absent) is play money; a tournament
  // that no longer exists (NULL) is not.
  return sqlite3_column_type(st->raw(), 0) == SQLITE_INTEGER && st->Int(0) == 0;
}

base::Result<void> Store::saveTextHistory(sql::Tx& tx, const ReplayRetention& policy,
                                          const history::Record& record) {
  // Here the encoding work runs with the transaction already open. The prepared copy lasts until
  // the call returns.
  return saveTextHistory(tx, policy, PrepareHistory(record));
}

base::Result<void> Store::saveTextHistory(sql::Tx& tx, const ReplayRetention& policy, const PreparedHistory& h) {
  const history::Record& r = *h.record;
  // These checks come before the duplicate test, so an invalid history is refused even when its
  // hand is already stored.
  if (auto rake = checkRake(r); !rake) return rake;
  if (r.ID.empty() || r.StartedAt.IsZero() || r.EndedAt.IsZero()) return std::unexpected(kIncompleteHandHistory);
  auto play = playMoneyHistory(tx, r);
  if (!play) return std::unexpected(play.error());

  // This insert is the gate for everything below. The account totals are added to rather than
  // replaced, so passing here twice would count a hand's rake twice.
  auto inserted = tx.Run(
      "INSERT OR IGNORE INTO hand_history_records(hand_id, table_id, table_name, table_game, file_stakes, "
      "started_at, ended_at, record_json, text) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9)",
      r.ID, r.TableID, r.TableName, r.TableGame, r.FileStakes, h.startedAt, h.endedAt, h.json, h.text);
  if (!inserted) return std::unexpected(base::Wrap(inserted.error(), "store: save hand history"));
  if (*inserted == 0) return {};  // stored before: nothing below is written again
  // Must be read before the next insert changes the last row id. The replay record is stored under
  // the same sequence as its history.
  const int64_t sequence = tx.LastInsertRowid();

  if (*play) {
    if (auto done = ok(tx.Run("INSERT INTO play_hand_retention(hand_id, ended_at) VALUES (?1, ?2)", r.ID,
                              h.endedAt));
        !done) {
      return done;
    }
  }
  if (auto done = ok(tx.Run("INSERT INTO hand_rake(hand_id, amount, basis_points, cap) VALUES (?1, ?2, ?3, ?4)",
                            r.ID, r.Rake, r.RakeBasisPoints, r.RakeCap));
      !done) {
    return done;
  }
  for (const auto& seat : r.Seats) {
    if (auto done = ok(tx.Run("INSERT OR IGNORE INTO hand_history_seats(hand_id, seat, player_id, account_id, name, "
                              "bot, played, starting_stack, ending_stack, net) "
                              "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10)",
                              r.ID, seat.Seat, seat.PlayerID, seat.AccountID, seat.Name, seat.Bot, seat.Played,
                              seat.StartingStack, seat.EndingStack, seat.Net),
                       "store: save hand history seat");
        !done) {
      return done;
    }
    if (auto done = ok(tx.Run("INSERT INTO hand_rake_players(hand_id, seat, player_id, account_id, contributed, "
                              "amount) VALUES (?1, ?2, ?3, ?4, ?5, ?6)",
                              r.ID, seat.Seat, seat.PlayerID, seat.AccountID, seat.Contributed, seat.RakePaid));
        !done) {
      return done;
    }
    // Bots, seats without an account and seats that paid nothing get a hand_rake_players row above
    // but do not touch the running totals.
    if (!seat.Bot && !seat.AccountID.empty() && seat.RakePaid > 0) {
      // A total that would pass the largest integer becomes NULL and fails
      // the NOT NULL constraint instead of turning into a real number.
      if (auto done = ok(tx.Run("INSERT INTO account_rake_totals(account_id, amount) VALUES (?1, ?2) "
                                "ON CONFLICT(account_id) DO UPDATE SET amount = CASE "
                                "WHEN amount > 9223372036854775807 - excluded.amount THEN NULL "
                                "ELSE amount + excluded.amount END",
                                seat.AccountID, seat.RakePaid));
          !done) {
        return done;
      }
    }
  }

  if (!h.hasReplay) return {};
  if (!h.payload) return std::unexpected(h.payload.error());
  if (auto done = ok(tx.Run("INSERT OR IGNORE INTO hand_replay_records(hand_id, sequence, ended_at, payload) "
                            "VALUES (?1, ?2, ?3, ?4)",
                            r.ID, sequence, h.endedAt, sql::Blob{*h.payload}));
      !done) {
    return done;
  }
  if (auto done = saveShowdown(tx, r.ID, h.showdownJson); !done) return done;
  // Pruning shares the transaction with the insert, so an error here also undoes the history just
  // written.
  auto pruned = pruneReplayTx(tx, policy, now());
  if (!pruned) return std::unexpected(pruned.error());
  return {};
}

base::Result<void> Store::saveHandTx(sql::Tx& tx, const HandRecord& hand,
                                     const std::optional<PreparedHistory>& prepared,
                                     const base::Result<std::string>& seats, const std::string& settledAt) {
  // The seat list was encoded before the transaction; its error is reported here, ahead of the
  // first write.
  if (!seats) return std::unexpected(base::Wrap(seats.error(), "store: encode seats"));
  // A hands row that already exists is kept as it is, including its event log. The player and
  // history inserts below still run and add what is not there yet.
  if (auto done = ok(tx.Run("INSERT OR IGNORE INTO hands(id, table_id, number, variant_id, button, seats, pot, "
                            "events, settled_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9)",
                            hand.ID, hand.TableID, hand.Number, hand.VariantID, hand.Button, *seats, hand.Pot,
                            hand.Events, settledAt),
                     "store: save hand");
      !done) {
    return done;
  }
  for (const auto& [seat, account] : hand.Players) {
    if (auto done = ok(tx.Run("INSERT OR IGNORE INTO hand_players(hand_id, seat, account_id) VALUES (?1, ?2, ?3)",
                              hand.ID, seat, account),
                       "store: save hand player");
        !done) {
      return done;
    }
  }
  if (!prepared) return {};
  if (auto done = saveTextHistory(tx, replayPolicy_, *prepared); !done) return done;
  // Once the history is stored, the copy in the cash settlement row is emptied. For a hand without
  // such a row the update matches nothing, which is no error.
  return ok(tx.Run("UPDATE cash_usdc_hands SET record = '' WHERE hand_id = ?1", hand.ID));
}

// The ids are compared before any work, so a mismatch stores neither the hand nor its history. The
// prepared history points into hand, which stays alive for the whole call.
base::Result<void> Store::SaveHand(const HandRecord& hand) {
  if (hand.TextHistory && hand.TextHistory->ID != hand.ID) return std::unexpected(kHandIdentityMismatch);
  std::optional<PreparedHistory> prepared;
  if (hand.TextHistory) prepared = PrepareHistory(*hand.TextHistory);
  const auto seats = encodeInts(hand.Seats);
  const std::string settledAt = base::FormatRFC3339(hand.SettledAt);

  return conn_.Transaction([&](sql::Tx& tx) { return saveHandTx(tx, hand, prepared, seats, settledAt); }, "store");
}

Store::PreparedHand Store::prepareHand(const HandRecord& hand) {
  PreparedHand p{{}, std::nullopt, encodeInts(hand.Seats), base::FormatRFC3339(hand.SettledAt)};
  // The mismatch is recorded instead of returned, so one bad hand does not stop the rest of its
  // batch. Its history is then not prepared.
  if (hand.TextHistory && hand.TextHistory->ID != hand.ID) p.valid = std::unexpected(kHandIdentityMismatch);
  if (p.valid && hand.TextHistory) p.history = PrepareHistory(*hand.TextHistory);
  return p;
}

// Both spans must have the same length and order. There are two levels of failure: an inner result
// concerns one hand, while the outer error means a savepoint statement failed and the whole
// transaction has to be given up.
base::Result<std::vector<base::Result<void>>> Store::saveHandsIn(sql::Tx& tx, std::span<const HandRecord> hands,
                                                                 std::span<const PreparedHand> prepared) {
  std::vector<base::Result<void>> out(hands.size());
  for (size_t i = 0; i < hands.size(); ++i) {
    out[i] = prepared[i].valid;
    if (!out[i]) continue;
    // The savepoint lets one hand fail without losing those before it. ROLLBACK TO undoes the
    // hand's rows but leaves the savepoint open, so RELEASE has to follow in both cases.
    if (auto begun = tx.Run("SAVEPOINT save_hand"); !begun) return std::unexpected(begun.error());
    out[i] = saveHandTx(tx, hands[i], prepared[i].history, prepared[i].seats, prepared[i].settledAt);
    if (!out[i]) {
      if (auto undone = tx.Run("ROLLBACK TO save_hand"); !undone) return std::unexpected(undone.error());
    }
    if (auto released = tx.Run("RELEASE save_hand"); !released) return std::unexpected(released.error());
  }
  return out;
}

std::vector<base::Result<void>> Store::SaveHands(std::span<const HandRecord> hands) {
  std::vector<base::Result<void>> out(hands.size());
  if (hands.empty()) return out;
  // Everything that needs no connection is made first.
  std::vector<PreparedHand> prepared;
  prepared.reserve(hands.size());
  for (const HandRecord& hand : hands) prepared.push_back(prepareHand(hand));
  auto committed = conn_.Transaction(
      [&](sql::Tx& tx) -> base::Result<void> {
        auto saved = saveHandsIn(tx, hands, prepared);
        if (!saved) return std::unexpected(saved.error());
        out = std::move(*saved);
        return {};
      },
      "store");
  // When the transaction fails nothing of the batch is stored, so hands that had gone through must
  // report the failure as well. Hands refused during preparation keep their own, more exact error.
  if (!committed) {
    for (size_t i = 0; i < hands.size(); ++i) {
      if (!prepared[i].valid) {
        out[i] = prepared[i].valid;
      } else {
        out[i] = std::unexpected(committed.error());
      }
    }
  }
  return out;
}

}  // namespace cardora::store
